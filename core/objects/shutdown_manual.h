#pragma once
// The operator's immediate UPS shutdowns (short, long and permanent, ids 29
// to 31) and the service's two global shutdown preferences (ids 132/133):
// whether the operating system and whether the UPS inverter are shut down.

#include <cstdint>

#include "core/objects/feature_component.h"
#include "core/client/nidi_records.h"

namespace core {

class QVShutdownManual : public QVFeatureComponent {
public:
    // A shutdown waits up to a minute for the service, one attempt.
    static constexpr int kTimeoutSeconds = 60;

    explicit QVShutdownManual(SafeCommunication* channel);
    ~QVShutdownManual() override;

    // Segment 0 is the whole UPS; the time value passes through to the
    // service. Each throws ExceptionCommunicationsError without an answer,
    // and ExceptionRefused with the service's result when it refuses (3, or
    // 8 for a wrong access code).
    void DoShortShutdown(int segment, int timeValue);
    void DoLongShutdown(int segment, int timeValue);
    void DoPermShutdown(int segment);

private:
    void Send(NIDIBase& record);

    NIDIShutdownShort short_;
    NIDIShutdownLong long_;
    NIDIShutdownPerm perm_;
};

class QVGlobalShutdownPrefs : public QVFeatureComponent {
public:
    // Byte 1 of a reply when the service holds no preferences yet.
    static constexpr uint8_t kNotInitialized = 0xFF;

    explicit QVGlobalShutdownPrefs(SafeCommunication* channel);
    ~QVGlobalShutdownPrefs() override;

    // Reads both preferences (id 132).
    void getGlobalShutdownPrefs();
    void refresh() override { getGlobalShutdownPrefs(); }
    void beginTransaction() override;
    // Writes both preferences (id 133); runs inside another component's
    // transaction and leaves the transaction as it is. A refusal throws
    // ExceptionRefused.
    void commit() override { setGlobalShutdownPrefs(); }
    // Back to the values of the last read; the transaction stays as it is.
    void rollback() override;

    bool getShutdownOS() const { return shutdownOS_; }
    void setShutdownOS(bool shutdown) { shutdownOS_ = shutdown; }
    bool getShutdownInverter() const { return shutdownInverter_; }
    void setShutdownInverter(bool shutdown) { shutdownInverter_ = shutdown; }
    bool isGlobalShutdownPrefsInitialized() const { return initialized_; }
    bool isClean() const { return clean_; }

protected:
    void setGlobalShutdownPrefs();

private:
    bool clean_ = true;
    bool savedShutdownOS_ = false;
    bool savedShutdownInverter_ = true;
    bool shutdownOS_ = false;
    bool shutdownInverter_ = true;
    bool initialized_ = false;
};

}  // namespace core
