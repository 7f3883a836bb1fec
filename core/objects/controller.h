#pragma once
// The console's handle on one monitoring service (the controller). It owns
// the request channel through which it and its components talk to the
// service, the node information the service reported about itself, the UPS
// object with the live data, and the components of the service's state.
//
// NewController opens a full controller: it asks the service for its load
// segments and node information, builds the components and starts the two
// polling threads, whose changes reach the console through the
// notification callback (QVUPS). The address-only constructor makes a light
// controller for discovery and access codes: it sends nothing and polls
// nothing.
//
// Every call that talks to the service blocks until it is answered, for at
// most attempts x seconds (3 x 3 by default; the preferences "Retries" and
// "TimeoutValue" set them for a full controller): the console makes such
// calls from a worker thread, or cancels them through the idle callback,
// which runs every 100 ms while a request waits. Getters of cached values
// never send.

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/objects/access_codes.h"
#include "core/objects/counters.h"
#include "core/objects/diagnostics.h"
#include "core/objects/feature_component.h"
#include "core/objects/find_controllers.h"
#include "core/client/nidi_records.h"
#include "core/objects/ups.h"
#include "platform/clock.h"

namespace core {

class QVCustomAlertText;
class QVCustomizedAlertSet;
class QVGlobalShutdownPrefs;
class QVPowerFailTiming;
class QVShutdownManual;
class QVShutdownSchedule;

// Where and on which clock a controller's channel runs; ports of 0 are the
// service's own (3069 requests, 3068 discovery). Tests use the others.
struct QVChannelOptions {
    platform::Clock* clock = nullptr;
    uint16_t requestPort = 0;
    uint16_t discoveryPort = 0;
};

class QVController : public QVFeatureComponent, public QVVoltsentinel {
public:
    struct MemberInfo {
        std::string hostName;
        std::string address;
        std::string operatingSystem;
        std::string softwareVersion;
    };
    static constexpr uint8_t kMemberNode = 2;
    static constexpr int kMaxMembers = 64;

    // The full controller (see above). Throws ExceptionCommunicationsError
    // when the first request (load segments, message 69) or the UPS's
    // communication settings fail, ExceptionControllerMissing when the node
    // information fails, ExceptionMember when the address is a member
    // computer's (carrying its controller's address).
    QVController(const std::string& address, NotificationCallback callback, void* userData,
                 const QVChannelOptions& options = {});
    // The light controller: channel, discovery and access codes only.
    explicit QVController(const std::string& address, const QVChannelOptions& options = {});
    // Stops the polling threads first.
    ~QVController() override;
    QVController(const QVController&) = delete;
    QVController& operator=(const QVController&) = delete;

    // Owned components; null when not built (a light controller has only
    // the access codes).
    QVUPS* getUps() const { return ups_.get(); }
    QVAccessCodes* getAccessCode() const { return accessCodes_.get(); }
    QVGlobalShutdownPrefs* getGlobalShutdownPrefs() const { return globalShutdownPrefs_.get(); }
    QVCustomAlertText* getCustomAlertText() const { return customAlertText_.get(); }
    QVCustomizedAlertSet* getCustomizedAlert() const { return customizedAlertSet_.get(); }
    QVShutdownSchedule* getShutdownSchedule() const { return shutdownSchedule_.get(); }
    QVPowerFailTiming* GetPFRT() const { return powerFailTiming_.get(); }
    QVShutdownManual* getShutdownManual() const { return shutdownManual_.get(); }
    // Whether a member computer of this group (not the controller) has
    // exactly this address; false when the member list cannot be read.
    bool isMember(const std::string& address);
    QVAccumulators* getAccumulators() const { return accumulators_.get(); }
    QVBatteryReplaceDate* getBatteryReplaceDate() const { return batteryReplaceDate_.get(); }
    QVDumpLog* getDumpLog() const { return dumpLog_.get(); }
    QVDiagnostics* getDiagnostics() const { return diagnostics_.get(); }
    QVUPSHornStatus* getUPSHornStatus() const { return hornStatus_.get(); }
    QVPowerAnomalies* getPowerAnomalies() const { return powerAnomalies_.get(); }
    // The process-wide discovery object (built by the controller made last),
    // shared: it stays usable for as long as the caller holds it, even when
    // a controller opened meanwhile (on any thread) replaces it. Null before
    // the first controller.
    static std::shared_ptr<QVFindControllers> getFindControllers();

    // From the node information read last; no request.
    std::string getControllerHostName() const;
    std::string getControllerName() const;
    std::string getControllerAddress() const;
    std::string getControllerHostInfo() const;
    std::string getOperatingSystem() const override;
    std::string getSoftwareVersion() const override;
    uint8_t getTopology() const;
    bool isController() const override { return true; }
    // Whether the service serves message id now; reads the node information
    // again first while its capability block is marked empty; 0 when that
    // fails or for an id outside 0-253.
    uint8_t isCapable(int16_t id);
    // ExceptionControllerMissing when the service does not answer.
    void reinitializeNodeInfo();
    // The service's UPS driver version, asked once per controller; empty
    // while the request fails (the next call asks again).
    std::string getDriverVersion();
    // Member n (1 to 64) of the service's table: ExceptionInvalidArgument
    // for another n or a free entry, ExceptionCommunicationsError when the
    // service or the member does not answer.
    MemberInfo getMemberInfo(uint16_t n);

    void setConsoleAccessCode(const std::string& code);
    int GetNumOfRetries() const { return channel_.GetNumOfRetries(); }
    int GetTimeout() const { return channel_.GetTimeout(); }
    // Values of 0 or less are ignored.
    void SetNumOfRetries(int retries) { channel_.SetNumOfRetries(retries); }
    void SetTimeout(int seconds) { channel_.SetTimeout(seconds); }
    void SetDefaults() { channel_.SetDefaults(); }
    void SetIdleCallback(IdleCallback idle) { channel_.SetIdleCallback(std::move(idle)); }

    // This computer's first IPv4 address from its interfaces (one that is
    // not loopback when there is one); empty when none.
    static std::string getLocalAddress();
    // All of them, up, loopback last.
    static std::vector<std::string> getLocalAddresses();
    // True when the controller's address is one of this computer's own
    // addresses (loopback included).
    uint8_t isControllerLocal() const;
    uint8_t isPolling() const { return channel_.isPolling() ? 1 : 0; }
    // The controller's own single suspension of polling; repeated calls
    // change nothing until the other one is made.
    void SuspendPolling();
    void ResumePolling();

    // The base's edit operations do nothing for the controller.
    void refresh() override {}
    void beginTransaction() override {}
    void commit() override {}
    void rollback() override {}

    SafeCommunication& GetChannel() { return channel_; }

private:
    // Detaches the process-wide discovery object from the channel when the
    // controller goes, also from a constructor that throws.
    struct DiscoveryRelease {
        SafeCommunication* channel;
        ~DiscoveryRelease();
    };

    void ReadNodeInfo();
    void InstallFindControllers();
    NIDIGetNodeInfoType NodeInfo() const;

    bool driverVersionCached_ = false;
    std::string driverVersion_;
    NIDINodeInfo nodeInfo_;
    NIDIGetNodeInfoType nodeInfoCopy_{};
    mutable std::mutex nodeInfoMutex_;
    bool pollingHeld_ = false;
    SafeCommunication channel_;
    DiscoveryRelease discoveryRelease_{&channel_};
    std::unique_ptr<QVUPS> ups_;
    std::unique_ptr<QVGlobalShutdownPrefs> globalShutdownPrefs_;
    std::unique_ptr<QVCustomAlertText> customAlertText_;
    std::unique_ptr<QVCustomizedAlertSet> customizedAlertSet_;
    std::unique_ptr<QVShutdownSchedule> shutdownSchedule_;
    std::unique_ptr<QVPowerFailTiming> powerFailTiming_;
    std::unique_ptr<QVShutdownManual> shutdownManual_;
    std::unique_ptr<QVAccessCodes> accessCodes_;
    std::unique_ptr<QVAccumulators> accumulators_;
    std::unique_ptr<QVBatteryReplaceDate> batteryReplaceDate_;
    std::unique_ptr<QVDumpLog> dumpLog_;
    std::unique_ptr<QVDiagnostics> diagnostics_;
    std::unique_ptr<QVUPSHornStatus> hornStatus_;
    std::unique_ptr<QVPowerAnomalies> powerAnomalies_;
};

// Opens a full controller; null when memory cannot be had. Exceptions of
// the constructor reach the caller. The caller owns the result.
QVController* NewController(const std::string& address, NotificationCallback callback, void* userData,
                            const QVChannelOptions& options = {});

// The same on a thread of its own, for a window thread that must not wait:
// the future yields the controller, or rethrows the constructor's exception.
std::future<std::unique_ptr<QVController>> OpenControllerAsync(const std::string& address,
                                                              NotificationCallback callback, void* userData,
                                                              const QVChannelOptions& options = {});

}  // namespace core
