#pragma once
// The UPS's system and battery tests started through the service, the
// results of the last test of each kind, and the UPS's audible alarm. Each
// operation goes to the service at the given address, or to the bound
// controller when the address is null.

#include <cstdint>

#include "core/client/nidi_records.h"
#include "core/objects/setting_component.h"

namespace core {

class QVDiagnostics : public QVSettingComponent {
public:
    // What a start returns.
    static constexpr int kTestStarted = 1;
    static constexpr int kTestRefused = 2;
    static constexpr int kTestFailed = 0;

    explicit QVDiagnostics(SafeCommunication* channel);
    ~QVDiagnostics() override;

    int StartSystemTest(const char* address);
    int StartBatteryTest(const char* address);
    // 1 when the service had a result (kept for the getters below), else 0.
    int GetSystemTestResult(const char* address);
    int GetBatteryTestResult(const char* address);
    // From the result read last; 0 before any.
    int GetSystemTestCode() const { return testResultRecord_.GetSystemTestResult().status; }
    long GetSystemTestDate() const { return static_cast<int32_t>(testResultRecord_.GetSystemTestResult().value); }
    int GetBatteryTestCode() const { return testResultRecord_.GetBatteryTestResult().status; }
    long GetBatteryTestDate() const {
        return static_cast<int32_t>(testResultRecord_.GetBatteryTestResult().value);
    }

private:
    int StartTest(uint8_t id, const char* address);
    int GetTestResult(uint8_t id, const char* address);

    NIDIStartTest startTestRecord_;
    NIDITestResult testResultRecord_;
};

class QVUPSHornStatus : public QVSettingComponent {
public:
    explicit QVUPSHornStatus(SafeCommunication* channel);
    ~QVUPSHornStatus() override;

    // The alarm state, or the service's result code when it is not 0.
    int GetUPSHornStatus(const char* address);
    // The reply's result and the alarm state apart: a result of 1 is not
    // the state "disabled". The state counts only when the result is 0.
    struct HornReading {
        int result = 0;
        int state = 0;
    };
    HornReading ReadUPSHornStatus(const char* address);
    // The state the next SetUPSHornStatus sends.
    void SetHornStatus(unsigned char state) { hornStatus_ = state; }
    // The service's result code (0: the state was taken).
    int SetUPSHornStatus(const char* address);

private:
    int Exchange(bool set, const char* address);

    uint8_t hornStatus_ = 0;
    NIDIUPSHornStatusData hornRecord_;
};

}  // namespace core
