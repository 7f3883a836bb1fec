#pragma once
// The document's core part: the controller of the connection, what the
// console knows of it (read on the worker when it connected), and the
// snapshot cache of the UPS's meter values that the live views fill and
// read while they paint. A value the UPS does not report is held as
// kMissing, which every reader tests.
//
// The cache is cleared whenever the controller changes, so that no view
// shows the readings of one UPS as those of another.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/controller.h"
#include "core/objects/meters_and_status.h"

namespace console {

constexpr int32_t kMissing = INT32_MIN;  // 0x80000000

// What the console keeps of a connected controller, all read off the window
// thread when the connection was made.
struct ConnectionInfo {
    std::string hostName;
    std::string address;
    std::string model;
    bool shutdownInverter = false;
    bool shutdownPrefsInitialized = false;
    bool dryContact = false;
    bool multiPhase = false;
    int topology = 0;
    // Capabilities the frame asks for: 27 and 28 (tests), 30 and 31
    // (shutdown commands).
    bool capable27 = false;
    bool capable28 = false;
    bool capable30 = false;
    bool capable31 = false;
    // What the main views' commands ask besides: power graph (20),
    // scheduled shutdown (114), and the UPS's kind.
    bool capable20 = false;
    bool capable114 = false;
    bool kvr = false;
    bool halvern = false;
    bool otherMaker = false;
    bool usbPort = false;
    int upsProtocol = 0;
    // This computer is a member of the controller's group (asked at start).
    bool localIsMember = false;
};

// A copy of the live meters, taken in one pass.
struct MeterReadings {
    std::vector<core::QVMeter> input;
    std::vector<core::QVMeter> output;
    std::vector<core::QVMeter> battery;
    int32_t loadPercent[3] = {kMissing, kMissing, kMissing};
};
MeterReadings ReadMeters(const core::QVMetersAndStatus& meters);

struct SnapshotCache {
    int32_t inVoltage = kMissing;
    int32_t inPhaseVoltage[3] = {kMissing, kMissing, kMissing};
    int32_t inLineVoltage[3] = {kMissing, kMissing, kMissing};
    int32_t inBypassValue[7] = {kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing};
    int32_t outVoltage = kMissing;
    int32_t outPhaseVoltage[3] = {kMissing, kMissing, kMissing};
    int32_t outLineVoltage[3] = {kMissing, kMissing, kMissing};
    int32_t outVaSingle = kMissing;
    int32_t outVaPhase[3] = {kMissing, kMissing, kMissing};
    int32_t outVaRating = kMissing;
    int32_t batteryTime = kMissing;  // minutes x 100 + seconds
    int32_t inPhaseValueSingle = 0;
    int32_t inPhaseValue[3] = {0, 0, 0};
    int32_t inFrequency = 0;  // hundredths of a hertz
    int32_t inValue16 = 0;
    int32_t inValue21 = 0;
    int32_t outPhaseValueSingle = 0;
    int32_t outPhaseValue[3] = {0, 0, 0};
    int32_t loadPercent[3] = {kMissing, kMissing, kMissing};
    int32_t outFrequency = 0;  // hundredths of a hertz
    int32_t outWattsPhase[3] = {kMissing, kMissing, kMissing};
    int32_t outWattRating = 0;
    int32_t batteryValue3 = 0;
    int32_t batteryValue7 = 0;
    int32_t batteryState = 8;
    int32_t batteryValue5 = 0;
    int32_t batteryTemperature = 0;  // degrees Celsius
    int32_t inVoltageLow = kMissing;
    int32_t inVoltageHigh = kMissing;
    int32_t inVoltageHigh2 = kMissing;
    int32_t outVoltageLow = kMissing;
    int32_t outVoltageHigh = kMissing;
    int32_t outValue0 = kMissing;
    int32_t outputMode = kMissing;  // 1 on battery, 2 on bypass
    int32_t alarmFlag = 0;          // set by the event view
    int32_t timeOnBattery = 0;
    int32_t onBatteryCount = 0;

    // Fills every group the readings have meters for; a group without
    // meters keeps its values.
    void Fill(const MeterReadings& readings);
};

class Core {
public:
    virtual ~Core();

    core::QVController* GetController() const { return controller_.get(); }
    bool HasController() const { return connected_; }
    const ConnectionInfo& Info() const { return info_; }
    const std::string& GetControllerAddressText() const { return info_.address; }
    const std::string& GetControllerHostNameText() const { return info_.hostName; }
    const std::string& GetModelNameText() const { return info_.model; }
    bool IsMultiPhase() const { return info_.multiPhase; }
    unsigned GetTopology() const { return static_cast<unsigned>(info_.topology) & 0xFFu; }

    // Fill the cache from the controller's meters (no request is made);
    // nothing while not connected. Refresh also takes the counters, which
    // the caller read on a worker.
    void RefreshMetersOnly(const MeterReadings& readings);
    void Refresh(const MeterReadings& readings, int32_t timeOnBattery, int32_t onBatteryCount);
    const SnapshotCache& Cache() const { return cache_; }
    void SetAlarmFlag(int32_t flag) { cache_.alarmFlag = flag; }

    int32_t GetInputWarnHigh() const { return WarnHigh(cache_.inVoltageHigh, cache_.inVoltageLow); }
    int32_t GetInputWarnLow() const { return WarnLow(cache_.inVoltageHigh, cache_.inVoltageLow); }
    int32_t GetOutputWarnHigh() const { return WarnHigh(cache_.outVoltageHigh, cache_.outVoltageLow); }
    int32_t GetOutputWarnLow() const { return WarnLow(cache_.outVoltageHigh, cache_.outVoltageLow); }
    int32_t GetInputScaleMax() const { return ScaleMax(cache_.inVoltageHigh); }
    int32_t GetOutputScaleMax() const { return ScaleMax(cache_.outVoltageHigh); }
    // Minutes and seconds of run time; -1 and -1 while unknown.
    void GetBatteryTime(int& major, int& minor) const;
    // 0 to 7, or 8 for no state.
    int32_t GetBatteryState() const { return cache_.batteryState == kMissing ? 8 : cache_.batteryState; }

    // The warning band inside a nominal range, and the top of a meter's
    // scale; kMissing when a bound is.
    static int32_t WarnHigh(int32_t high, int32_t low);
    static int32_t WarnLow(int32_t high, int32_t low);
    static int32_t ScaleMax(int32_t high);

protected:
    // Takes a new connection (controller may be null only in tests that
    // drive the document without a service); clears the cache. The old
    // controller goes to RetireController.
    void SetConnection(std::unique_ptr<core::QVController> controller, const ConnectionInfo& info);
    // Drops the connection; the controller goes to RetireController.
    void ClearConnection();
    // Ends a controller that is no longer the document's (its threads end
    // with it); a derived document may end it where no request still uses it.
    virtual void RetireController(std::unique_ptr<core::QVController> controller);

private:
    std::unique_ptr<core::QVController> controller_;
    bool connected_ = false;
    ConnectionInfo info_;
    SnapshotCache cache_;
};

}  // namespace console
