#pragma once
// What every object of core's object model stands on: the component base
// with its request channel and the process-wide edit transaction, the load
// and computer bases, and the text hooks between the console and the
// protocol's records.
//
// One transaction is open at a time in the whole process: a dialog opens it
// on one component and may close it on another.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/client/exceptions.h"
#include "core/client/nidi_base.h"
#include "core/client/polling_suspender.h"
#include "core/client/safe_communication.h"

namespace core {

// Text going to the service and coming from it: both copy the text up to
// its first zero unchanged (texts are UTF-8 on both sides).
std::string UnicodeToAnsi(const std::string& text);
std::string AnsiToUnicode(const std::string& text);
// The folder of the running program, ending in '/'; empty when unknown.
std::string GetModuleFolder();

// ExceptionRefused with the record's result and id.
[[noreturn]] void ThrowRefused(const NIDIBase& record);
// The same when the record's result is not 0 (accepted).
void ThrowIfRefused(const NIDIBase& record);

class QVFeatureComponent {
public:
    explicit QVFeatureComponent(SafeCommunication* channel = nullptr) : channel_(channel) {}
    QVFeatureComponent(const QVFeatureComponent&) = default;
    QVFeatureComponent& operator=(const QVFeatureComponent&) = default;
    virtual ~QVFeatureComponent();

    // Re-reads the component's state from the service; the base does nothing.
    virtual void refresh();
    // Opens the process-wide transaction; ExceptionInvalidOperation when one
    // is open already.
    virtual void beginTransaction();
    // Close it; ExceptionInvalidOperation when none is open.
    virtual void commit();
    virtual void rollback();

    static bool IsTransactionInProgress() { return transactionInProgress_.load(); }

protected:
    SafeCommunication* channel() const { return channel_; }
    void setChannel(SafeCommunication* channel) { channel_ = channel; }
    // The channel, or ExceptionInvalidOperation for an object without one.
    SafeCommunication& requireChannel() const;

    // Opens the transaction, then runs load (which re-reads the state); a
    // load that throws closes the transaction again before the exception
    // goes on, so a failed dialog does not lock out every later one.
    void beginTransactionWith(const std::function<void()>& load);

private:
    SafeCommunication* channel_;
    static std::atomic<bool> transactionInProgress_;
};

// A load powered by a UPS segment.
class QVUPSLoad {
public:
    // A new load counts down from the service's default of 5 minutes.
    static constexpr uint16_t kDefaultCountdownMinutes = 5;
    virtual ~QVUPSLoad();
    uint16_t getCountdownTime() const { return countdownTime_; }
    void setCountdownTime(uint16_t minutes) { countdownTime_ = minutes; }

private:
    uint16_t countdownTime_ = kDefaultCountdownMinutes;
};

// The address of a load's computer; the object model resolves none, so
// both texts are empty.
class QVIPAddress {
public:
    std::string toString() const { return {}; }
    std::string getHostName() const { return {}; }
};

// A computer that runs the monitoring service: the controller or a member.
class QVVoltsentinel : public QVUPSLoad {
public:
    ~QVVoltsentinel() override;
    virtual std::string getOperatingSystem() const { return {}; }
    virtual std::string getSoftwareVersion() const { return {}; }
    virtual bool isController() const = 0;
    uint16_t getTimeNeededToShutdown() const { return 0; }
    void setTimeNeededToShutdown(uint16_t) {}
    QVIPAddress getHostAddress() const { return {}; }
};

// A load that is not a computer.
class QVNonComputerLoad : public QVUPSLoad {
public:
    ~QVNonComputerLoad() override;
};

}  // namespace core
