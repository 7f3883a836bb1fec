#pragma once
// The shutdown timing of the group of computers one UPS powers: the
// controller (entry 0) and the member computers registered with its
// service, each with its countdown, the time it needs to shut down and the
// load segment it hangs on; and the UPS's load segments with their run time
// on battery (power-off delay), restart delay, number of loads and mode.
//
// The read asks the controller's service and each member's own service; a
// member that does not answer is dropped from the list and flagged. The run
// time of a segment follows the computers on it (countdown + shutdown time,
// as a running maximum over the segments in order); the service stores
// 1000 for such a segment. A save writes back only what changed since the
// transaction began.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/feature_component.h"
#include "core/client/nidi_records.h"
#include "core/objects/ups.h"

namespace core {

class QVController;

struct MemberItems {
    uint16_t countdownTime = 0;  // minutes
    uint16_t shutdownTime = 0;   // minutes
    std::string networkName;     // at most 32 characters each
    std::string address;
    std::string socket;
    uint16_t loadSegment = 0;
    bool isController = false;
    std::string operatingSystem;  // filled by GetMemberData
    std::string softwareVersion;
};

struct LoadSegmentItems {
    uint16_t powerOffDelay = 0;  // minutes on battery
    uint16_t powerOnDelay = 0;   // restart delay as the service keeps it
    uint16_t numLoads = 0;
    QVRunTimeModes runTimeMode = RUNTIME_MODE_LOADS;
};

// One member computer as a load of a UPS segment.
class QVMember : public QVVoltsentinel {
public:
    QVMember(std::string network, std::string address, std::string socket, uint16_t channel)
        : network_(std::move(network)), address_(std::move(address)), socket_(std::move(socket)), channel_(channel) {}
    ~QVMember() override;
    std::string getNetwork() const { return network_; }
    std::string getAddress() const { return address_; }
    std::string getSocket() const { return socket_; }
    uint16_t getChannel() const { return channel_; }
    bool isController() const override { return false; }

private:
    std::string network_;
    std::string address_;
    std::string socket_;
    uint16_t channel_;
};

class QVPowerFailTiming : public QVFeatureComponent {
public:
    static constexpr int32_t PFRT_MAX = 1440;     // shown for an empty segment without a run time
    static constexpr int32_t PFRT_SETVAL = 1000;  // stored for a segment that follows its loads
    static constexpr int32_t DEFAULT_COUNTDOWNTIME = 5;
    static constexpr int32_t DEFAULT_SHUTDOWNTIME = 3;
    static constexpr int32_t DEFAULT_CHANNEL = 0;
    static constexpr int kSegmentValues = 64;
    // The controller's segment is asked again while the service is not
    // ready to say it, this often and this far apart; the channel's idle
    // callback cuts the pauses short as it does the requests (status 30).
    static constexpr int kSegmentReadAttempts = 100;
    static constexpr int kSegmentReadPauseMs = 300;

    QVPowerFailTiming(SafeCommunication* channel, QVController* controller);
    ~QVPowerFailTiming() override;
    QVPowerFailTiming(const QVPowerFailTiming&) = delete;
    QVPowerFailTiming& operator=(const QVPowerFailTiming&) = delete;

    // The full read, appended to what is held (callers clear first).
    void refresh() override;
    // Opens the transaction, reads everything and keeps the values to
    // compare with on save; a failed read closes the transaction again.
    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    void clear();

    // Each opens and closes the transaction itself (ExceptionInvalidOperation
    // while another is open).
    void refreshMemberList();
    void refreshLoadSegmentList();
    void copyMemberList();
    void isDirty();
    void MakeChannelDirty();
    // Writes what changed; a write the service refuses throws
    // ExceptionRefused (a refused run-time write passes when
    // tolerateRefusal is set).
    void saveData(bool tolerateRefusal = false);
    void saveMemberInfo();
    void saveLSInfo(bool tolerateRefusal);
    void getPFRT();
    void setPFRT(bool tolerateRefusal);

    MemberItems* getMember(int index) const;
    int getNumMembers() const { return static_cast<int>(members_.size()); }
    LoadSegmentItems* getLoadSegment(int segment) const;
    int getNumLoadSegments() const { return static_cast<int>(loadSegments_.size()); }
    int getNumLoads(int segment) const;
    void SetPowerOnDelay(int delay, int segment);
    void SetPowerOffDelay(int delay, int segment);
    int moveItem(int target, MemberItems* computer);
    void setInverterOn(bool on);
    void restoreDefaults();
    void updateRuntime(int minutes);
    int getLongestRuntime() const { return longestRuntime_; }
    bool hasUnassigned() const;
    bool hasUnassignedByMember() const;
    bool hasMixedAssignment() const;
    bool hasUnavailableMembers() const { return unavailableMembers_; }
    bool segmentHasController(int segment) const;
    bool segmentHasMember(int segment) const;
    int getControllerLoadSegmentNumber() const;
    void GetMemberData();
    void removeMember(int index);

private:
    struct ChangeFlags {
        bool countdown = false;
        bool shutdownTime = false;
        bool segment = false;
    };

    void getMemberList();
    void getRestartDelay();
    void getLoadSegmentAssignments();
    void getCountdownTimes();
    void getShutdownTimes();
    // Asks the controller (index 0) and each member in turn with record,
    // handing each answer to take.
    void askEveryComputer(NIDIBase& record, const std::function<void(size_t)>& take);
    void updateCore();
    void updateRuntimeMode(bool all);
    void setLoadSegmentAssignments(size_t index);
    void setCountdownTimes(size_t index);
    void setShutdownTimes(size_t index);
    void setRestartDelay();
    // To the controller for entry 0, else to the member's own address.
    void Ask(size_t index, NIDIBase& record);
    void ReleaseLoads();

    bool unavailableMembers_ = false;
    QVController* controller_;
    std::vector<std::unique_ptr<LoadSegmentItems>> loadSegments_;
    std::vector<ChangeFlags> changeFlags_;
    std::vector<std::unique_ptr<MemberItems>> members_;
    std::vector<MemberItems> savedValues_;
    NIDIPowerFailRuntimeDataType runTimes_{};
    NIDIRestartDelayDataType restartDelays_{};
    uint32_t controllerTiming_ = 0;
    int32_t longestRuntime_ = 0;
    NIDIGetNodeInfoType controllerNode_{};
    NIDIGetMemberListDataType memberTable_{};
    std::vector<NIDIChannelForceComputerDataType> computerEntries_;
    // Member loads handed to the UPS's segments; they point here. The
    // segments are the UPS's: a re-read of its segments replaces them, so
    // they are held weakly and a gone one needs no release.
    std::vector<std::unique_ptr<QVMember>> memberLoads_;
    std::vector<std::weak_ptr<QVLoadSegment>> loadedSegments_;
};

}  // namespace core
