#include "core/client/exceptions.h"

namespace core {

// Out of line so that the family's type information lives once, in core,
// and a handler in the console matches what core throws.
Exception::~Exception() = default;
ExceptionCore::~ExceptionCore() = default;
ExceptionCommunicationsError::~ExceptionCommunicationsError() = default;
ExceptionRefused::ExceptionRefused(int32_t result, int32_t messageId)
    : ExceptionCommunicationsError(result, messageId) {
    SetCode(result);
    SetMessage(kText);
}
ExceptionRefused::~ExceptionRefused() = default;
ExceptionControllerMissing::~ExceptionControllerMissing() = default;
ExceptionInvalidOperation::~ExceptionInvalidOperation() = default;
ExceptionInvalidArgument::~ExceptionInvalidArgument() = default;
ExceptionInvalidNotification::~ExceptionInvalidNotification() = default;
ExceptionWithControllerAddress::~ExceptionWithControllerAddress() = default;
ExceptionMember::~ExceptionMember() = default;
ExceptionMemberFound::~ExceptionMemberFound() = default;
ExceptionInvalidSchedule::~ExceptionInvalidSchedule() = default;

}  // namespace core
