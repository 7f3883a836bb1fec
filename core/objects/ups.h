#pragma once
// The UPS that the controller's service watches: its live data (meters and
// status), its identity (model, serial number, firmware), its load segments,
// and the receiver of the polling threads. Each polled record that changed
// or failed comes to Callback on the channel's consumer thread, which
// updates the meters and tells the console what happened through one
// notification code (QVUPS::eChange).
//
// The notification callback runs on the consumer thread: it must only hand
// the code over (post it to the console's queue) and must not call back
// into core.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/comm_setting.h"
#include "core/objects/data_collection.h"
#include "core/objects/event_log.h"
#include "core/objects/feature_component.h"
#include "core/objects/meter_log.h"
#include "core/objects/meters_and_status.h"
#include "core/client/nidi_records.h"

namespace core {

// The console's notification callback: (user data, code, parameter).
using NotificationCallback = int (*)(void* userData, unsigned code, unsigned parameter);

// What a load segment does when the computers it feeds are down.
enum QVRunTimeModes : int32_t {
    RUNTIME_MODE_LOADS = 0,    // switched off when its computers are down
    RUNTIME_MODE_STAY_ON = 1,  // stays on
    RUNTIME_MODE_DELAY = 2,    // switched off after its own delay
};

// One switched output segment of the UPS. The loads are not owned. The UPS
// owns its segments; an object that adds loads keeps a weak reference
// (QVUPS::shareLoadSegment), because reInitLoadSegments replaces them.
class QVLoadSegment {
public:
    uint16_t getRunTime() const { return runTime_; }
    void setRunTime(uint16_t minutes) { runTime_ = minutes; }
    uint16_t getRestartDelay() const { return restartDelay_; }
    void setRestartDelay(uint16_t minutes) { restartDelay_ = minutes; }
    QVRunTimeModes getRunTimeMode() const { return runTimeMode_; }
    void setrunTimeMode(QVRunTimeModes mode) { runTimeMode_ = mode; }
    bool getRemainOff() const { return remainOff_; }
    void setRemainOff(bool remainOff) { remainOff_ = remainOff; }

    size_t getNumLoads() const { return loads_.size(); }
    // ExceptionInvalidArgument for an index at or past the count.
    QVUPSLoad* getLoad(size_t index) const;
    void addLoad(QVUPSLoad* load) { loads_.push_back(load); }
    // Takes the load out of the list without deleting it.
    QVUPSLoad* removeLoad(size_t index);
    bool getOutputState() const { return false; }
    void setOutputState(bool) {}

private:
    uint16_t runTime_ = 0;
    uint16_t restartDelay_ = 0;
    QVRunTimeModes runTimeMode_ = RUNTIME_MODE_LOADS;
    bool remainOff_ = false;
    std::vector<QVUPSLoad*> loads_;
};

class QVUPS : public QVFeatureComponent {
public:
    enum eChange : unsigned {
        NOTIFY_NONE = 0,
        NOTIFY_CONTROLLER_LOST = 1,  // the load-percent poll got no answer
        NOTIFY_UPS_STATUS = 2,
        NOTIFY_INPUT_DATA = 3,
        NOTIFY_OUTPUT_DATA = 4,
        NOTIFY_BATTERY_DATA = 5,
        NOTIFY_LOAD_PERCENT = 8,
        NOTIFY_COMM_LOST = 9,  // all three meter records failing, or result 7
    };
    // Failure flags of the meter records.
    static constexpr int kInputFailed = 1;
    static constexpr int kOutputFailed = 2;
    static constexpr int kBatteryFailed = 4;
    static constexpr int kAllMetersFailed = 7;
    static constexpr int kDryContactTopology = 6;

    // Reads the load segments (message 69): ExceptionCommunicationsError
    // when that fails.
    QVUPS(SafeCommunication* channel, NotificationCallback callback, void* userData);
    ~QVUPS() override;

    QVMetersAndStatus* getMetersAndStatus() const { return meters_.get(); }
    QVEventLog* getEventLog() const { return eventLog_.get(); }
    QVBatteryLog* getBatteryLog() const { return batteryLog_.get(); }
    QVTimeToRetainLogs* getTimeToRetainLogs() const { return retainLogs_.get(); }
    QVMeterLog* getMeterLog() const { return meterLog_.get(); }
    QVCommSetting* getCommSetting() const { return commSetting_.get(); }
    QVUPSCommParams* getUPSCommParams() const { return commParams_.get(); }

    // Identity: model name and serial number (re)read the UPS information
    // first when it was never read, the last read failed, or the
    // communication settings changed; a failed read gives empty texts.
    std::string getModelName();
    std::string getSerialNumber();
    // From the held information, without a request.
    std::string getModelNumber() const;
    std::string getFirmwareVersion() const;
    bool IsHalvernUPS();
    bool IsAPC();
    bool IsKVR();
    // The same tests on a model name read earlier (no request).
    static bool IsAPCModel(const std::string& model);
    static bool IsKVRModel(const std::string& model);
    bool IsKVRUPS();
    bool IsDryContactUPS() const { return getTopology() == kDryContactTopology; }
    int getTopology() const { return topology_.load(); }
    void setTopology(int topology) { topology_.store(topology); }
    // The UPS protocol byte of the communication settings read last (no
    // request).
    int getUPSProtocol() const;
    // Phases from the validity of meters 3/6, 4/7 and 5/8; -1 when none.
    int getNumberOfPhases() const;
    int getNumberOfInputPhases() const;

    // Load segments, segment 0 (the main output) included. While the
    // service refused the last read, the getters read once more first.
    uint16_t getNumLoadSegments();
    uint16_t getNumLoadSegmentsOnly();
    // Null for an index at or past the count. The pointer is good until the
    // next reInitLoadSegments (or a getter's re-read of refused segments).
    QVLoadSegment* getLoadSegment(uint16_t index);
    // The same segment for a holder that outlives a re-read: it expires
    // when the segments are read again. Empty for an index past the count.
    std::weak_ptr<QVLoadSegment> shareLoadSegment(uint16_t index);
    void reInitLoadSegments();

    static void SetCommSettingChangeFlag(bool changed) { m_CommSettingsChanged.store(changed); }
    static bool GetCommSettingChangeFlag() { return m_CommSettingsChanged.load(); }
    static void SetUpdateNumLoadSegmentsFlag(bool update) { m_UpdateNumLoadSegments.store(update); }
    static bool GetUpdateNumLoadSegmentsFlag() { return m_UpdateNumLoadSegments.load(); }
    // The last code sent to a console; kept across controllers.
    static eChange GetPreviousChange() { return static_cast<eChange>(m_prevChange.load()); }
    static int GetStatusFlags() { return m_nUPSStatusFlags.load(); }

    // Clears the polling snapshots: every record counts as changed at its
    // next poll.
    void ResetUPSPollingData();

    // The consumer's copy of one polled record. Throws
    // ExceptionInvalidNotification for an answered id that is not polled;
    // ConsumerCallback (what the channel calls) catches it there.
    void Callback(CPollingData* data);
    static void ConsumerCallback(void* self, CPollingData* data);

private:
    static bool ModelIn(const std::string& model, const std::vector<std::string>& names);
    int PhasesOf(int count, QVMeter (QVMetersAndStatus::*meter)(uint16_t) const) const;
    void ReadLoadSegments();
    void RereadWhileStale();
    void ReadIdentity();

    std::atomic<int> topology_{0};
    std::unique_ptr<QVMetersAndStatus> meters_;
    std::unique_ptr<QVEventLog> eventLog_;
    std::unique_ptr<QVBatteryLog> batteryLog_;
    std::unique_ptr<QVTimeToRetainLogs> retainLogs_;
    std::unique_ptr<QVMeterLog> meterLog_;
    std::unique_ptr<NIDIUPSInfo> upsInfo_;
    std::unique_ptr<QVCommSetting> commSetting_;
    std::unique_ptr<QVUPSCommParams> commParams_;
    NotificationCallback callback_;
    void* userData_;
    bool loadSegmentsStale_ = false;
    std::vector<std::shared_ptr<QVLoadSegment>> loadSegments_;

    static std::atomic<bool> m_CommSettingsChanged;
    static std::atomic<bool> m_UpdateNumLoadSegments;
    static std::atomic<bool> m_bUPSInfoValid;
    static std::atomic<int> m_nUPSStatusFlags;
    static std::atomic<unsigned> m_prevChange;
};

}  // namespace core
