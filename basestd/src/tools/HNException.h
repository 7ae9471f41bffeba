// The one exception type of the base library, and the throw and catch
// reports written under the module "EXCP". The exception carries only its
// kind; the message lives in the throw report.
#pragma once
#include <exception>
#include "HNLog.h"

class HNException : public std::exception {
public:
    enum { HN_EXC_ERROR = 1, HN_EXC_WARNING = 2, HN_EXC_CONSOLE = 3 };
    explicit HNException(int kind) : kind(kind) {}
    ~HNException() override = default;
    int kind;
};

// Catch report of an HNException by kind (error: EXCP level 2, warning:
// level 3, console: bare marker on standard error, other: nothing). func is
// the handler's function, named by the missed-log notice. Never throws.
void hnCatchReport(const HNException& e, const char* marker, const char* file, int line,
                   const char* func = "hnCatchReport");
// Catch report of anything else: the bare marker at EXCP level 3.
void hnCatchReportOther(const char* marker, const char* file, int line, const char* func = "hnCatchReportOther");

// Throw report and throw: HNTHROW(HNException::HN_EXC_ERROR, "strlen: Arg is NULL");
// The throw happens whether or not the report was logged.
#define HNTHROW(kind, parts)                               \
    do {                                                   \
        const int hnk__ = (kind);                          \
        if (hnk__ == HNException::HN_EXC_ERROR) {          \
            HNLOG(HN_LOGM_EXCP, 2, "NET: " << parts);      \
        } else if (hnk__ == HNException::HN_EXC_WARNING) { \
            HNLOG(HN_LOGM_EXCP, 3, "SET: " << parts);      \
        }                                                  \
        throw HNException(hnk__);                          \
    } while (0)

// Handlers, placed after a try block:
//   try { ... } HN_CATCH_ECT
// rethrows at once after the "ECT" report;
//   try { ... } HN_CATCH_ECSP(fallback statements)
// reports "ECSP" and runs the fallback (hne__ names the exception there);
//   try { ... } HN_CATCH_IGNORED
// reports "EC ignored" and goes on.
// A handling that ends in "ECEPT" calls HN_REPORT(e, "ECEPT") and rethrows;
// handlers of other exception types report with HN_REPORT_OTHER(marker).
#define HN_CATCH_ECT                                               \
    catch (HNException & hne__) {                                  \
        hnCatchReport(hne__, "ECT", __FILE__, __LINE__, __func__); \
        throw;                                                     \
    }

#define HN_CATCH_ECSP(...)                                          \
    catch (HNException & hne__) {                                   \
        hnCatchReport(hne__, "ECSP", __FILE__, __LINE__, __func__); \
        __VA_ARGS__;                                                \
    }

#define HN_CATCH_IGNORED                                                  \
    catch (HNException & hne__) {                                         \
        hnCatchReport(hne__, "EC ignored", __FILE__, __LINE__, __func__); \
    }

#define HN_REPORT(e, marker) hnCatchReport((e), (marker), __FILE__, __LINE__, __func__)
#define HN_REPORT_OTHER(marker) hnCatchReportOther((marker), __FILE__, __LINE__, __func__)
