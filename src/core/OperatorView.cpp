#include "core/OperatorView.h"

namespace orvane {

const char* noticeName(Notice notice)
{
    switch (notice) {
    case Notice::CommFailure: return "CommFailureNotice";
    case Notice::UpdateDone: return "UpdateDoneNotice";
    case Notice::VerifyDone: return "VerifyDoneNotice";
    case Notice::UncheckedDone: return "UncheckedDoneNotice";
    case Notice::UpdateFailed: return "UpdateFailedNotice";
    case Notice::VerifyMismatch: return "VerifyMismatchNotice";
    case Notice::RadioUnchanged: return "RadioUnchangedNotice";
    }
    return "UnknownNotice";
}

}  // namespace orvane
