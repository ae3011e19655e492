/*
 * Maps each take case to its fixed word; Unknown and numbers outside the enumeration leave the
 * switch and share one fallback.
 */
#include "model/TakeCase.h"

namespace ravelto::model {

const char* takeCaseName(TakeCase takeCase) {
    switch (takeCase) {
        case TakeCase::Takes:
            return "takes";
        case TakeCase::AuNoRecord:
            return "au-no-record";
        case TakeCase::LiveOnly:
            return "live-only";
        case TakeCase::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace ravelto::model
