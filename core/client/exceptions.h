#pragma once
// The exceptions core throws. The console catches Exception around every
// call into core and shows one error box; ExceptionCore is the base of all
// that core itself throws. what() is the standard one: the text that matters
// is the message, read through GetMessage().

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace core {

class QVShutdownEvent;

class Exception : public std::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    void SetCode(int32_t code) { code_ = code; }
    // A null text leaves the message empty.
    void SetMessage(const char* text) { message_ = text != nullptr ? text : ""; }
    int32_t GetCode() const { return code_; }
    const std::string& GetMessage() const { return message_; }

private:
    int32_t code_ = 0;
    std::string message_;
};

class ExceptionCore : public Exception {
public:
    ~ExceptionCore() override;
};

// A request that ended without an answer: status 12 (no answer in time or
// the send failed), 30 (cancelled by the idle callback) or 0 (no free
// request slot), with the failed record's own message id.
class ExceptionCommunicationsError : public ExceptionCore {
public:
    ExceptionCommunicationsError() = default;
    ExceptionCommunicationsError(int32_t status, int32_t messageId) : status_(status), messageId_(messageId) {}
    ~ExceptionCommunicationsError() override;

    void SetStatus(int32_t status) { status_ = status; }
    void SetMessageID(int32_t messageId) { messageId_ = messageId; }
    int32_t GetStatus() const { return status_; }
    int32_t GetMessageID() const { return messageId_; }

private:
    int32_t status_ = 0;
    int32_t messageId_ = 0;
};

// The service answered and refused: every refused request in core throws
// this one type. GetResult() is the service's result byte (3 for a refused
// value, 8 for a wrong access code, ...), also given as the status and the
// code; GetMessageID() the refused record's id. It is a communications
// error too, so that a caller that only reports "not done" needs one catch;
// a caller that tells a refusal apart catches this first.
class ExceptionRefused : public ExceptionCommunicationsError {
public:
    static constexpr const char* kText = "The service refused the request.";
    ExceptionRefused(int32_t result, int32_t messageId);
    ~ExceptionRefused() override;
    int32_t GetResult() const { return GetStatus(); }
};

class ExceptionControllerMissing : public ExceptionCore {
public:
    ~ExceptionControllerMissing() override;
};
class ExceptionInvalidOperation : public ExceptionCore {
public:
    ~ExceptionInvalidOperation() override;
};
class ExceptionInvalidArgument : public ExceptionCore {
public:
    ~ExceptionInvalidArgument() override;
};
class ExceptionInvalidNotification : public ExceptionCore {
public:
    ~ExceptionInvalidNotification() override;
};

// Carries a second text: the address of the controller a member belongs to.
class ExceptionWithControllerAddress : public ExceptionCore {
public:
    ~ExceptionWithControllerAddress() override;
    void SetControllerAddress(const std::string& address) { controllerAddress_ = address; }
    const std::string& GetControllerAddress() const { return controllerAddress_; }

private:
    std::string controllerAddress_;
};

class ExceptionMember : public ExceptionWithControllerAddress {
public:
    ~ExceptionMember() override;
};
class ExceptionMemberFound : public ExceptionWithControllerAddress {
public:
    ~ExceptionMemberFound() override;
};

// The two schedule events in conflict: the one already scheduled and the new
// one; either may be absent. The events are immutable copies, so copies of
// the exception may share them; the last owner deletes them.
class ExceptionInvalidSchedule : public ExceptionCore {
public:
    ExceptionInvalidSchedule() = default;
    ExceptionInvalidSchedule(std::shared_ptr<const QVShutdownEvent> scheduledEvent,
                             std::shared_ptr<const QVShutdownEvent> newEvent)
        : scheduledEvent_(std::move(scheduledEvent)), newEvent_(std::move(newEvent)) {}
    ~ExceptionInvalidSchedule() override;

    const QVShutdownEvent* GetScheduledEvent() const { return scheduledEvent_.get(); }
    const QVShutdownEvent* GetNewEvent() const { return newEvent_.get(); }

private:
    std::shared_ptr<const QVShutdownEvent> scheduledEvent_;
    std::shared_ptr<const QVShutdownEvent> newEvent_;
};

}  // namespace core
