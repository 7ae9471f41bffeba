// Catch reports.
#include "HNException.h"

#include <cstdio>

// Printing the object's address lets several reports about one exception, such as those from
// nested handlers, be matched. The position logged is the handler's, passed in by the macros.
void hnCatchReport(const HNException& e, const char* marker, const char* file, int line, const char* func) {
    switch (e.kind) {
        case HNException::HN_EXC_ERROR:
            HNLOG_AT(HN_LOGM_EXCP, 2, file, line, func, marker << " - " << static_cast<const void*>(&e));
            break;
        case HNException::HN_EXC_WARNING:
            HNLOG_AT(HN_LOGM_EXCP, 3, file, line, func, marker << " - " << static_cast<const void*>(&e));
            break;
        case HNException::HN_EXC_CONSOLE:
            // Formatting a null marker with %s would be undefined, so an empty line is printed
            // instead.
            std::fprintf(stderr, "%s\n", marker == nullptr ? "" : marker);
            std::fflush(stderr);
            break;
        default: break;
    }
}

void hnCatchReportOther(const char* marker, const char* file, int line, const char* func) {
    HNLOG_AT(HN_LOGM_EXCP, 3, file, line, func, marker);
}
