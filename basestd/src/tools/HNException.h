// The one exception type of the base library, and the throw and catch
// reports written under the module "EXCP".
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
// level 3, console: bare marker on standard error, other: nothing).
void hnCatchReport(const HNException& e, const char* marker, const char* file, int line);
// Catch report of anything else: the bare marker at EXCP level 3.
void hnCatchReportOther(const char* marker, const char* file, int line);

// Throw report and throw: HNTHROW(HNException::HN_EXC_ERROR, "strlen: Arg is NULL");
#define HNTHROW(kind, parts)                                                            \
    do {                                                                                \
        if ((kind) == HNException::HN_EXC_ERROR) {                                      \
            HNLOG(HN_LOGM_EXCP, 2, "NET: " << parts);                                   \
        } else if ((kind) == HNException::HN_EXC_WARNING) {                             \
            HNLOG(HN_LOGM_EXCP, 3, "SET: " << parts);                                   \
        }                                                                               \
        throw HNException(kind);                                                        \
    } while (0)

// Handlers, placed after a try block:
//   try { ... } HN_CATCH_ECT
// rethrows at once after the "ECT" report;
//   try { ... } HN_CATCH_ECSP(fallback statements)
// reports "ECSP" and runs the fallback;
//   try { ... } HN_CATCH_IGNORED
// reports "EC ignored" and goes on.
// For a handling that ends in "ECEPT", call HN_REPORT_ECEPT(e) and rethrow.
#define HN_CATCH_ECT                                                                    \
    catch (HNException & hne__) {                                                       \
        hnCatchReport(hne__, "ECT", __FILE__, __LINE__);                                \
        throw;                                                                          \
    }

#define HN_CATCH_ECSP(...)                                                              \
    catch (HNException & hne__) {                                                       \
        hnCatchReport(hne__, "ECSP", __FILE__, __LINE__);                               \
        __VA_ARGS__;                                                                    \
    }

#define HN_CATCH_IGNORED                                                                \
    catch (HNException & hne__) {                                                       \
        hnCatchReport(hne__, "EC ignored", __FILE__, __LINE__);                         \
    }

#define HN_REPORT(e, marker) hnCatchReport((e), (marker), __FILE__, __LINE__)
#define HN_REPORT_OTHER(marker) hnCatchReportOther((marker), __FILE__, __LINE__)
