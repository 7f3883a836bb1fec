/*
 * Builds and tears down a controller. The full constructor opens a channel to an address and reads
 * its node information. It throws when no answer comes or when the node is a member, and otherwise
 * creates the UPS and the feature components on that channel, then starts polling. The light
 * constructor builds only discovery and access codes. Each controller swaps in a process-wide
 * discovery object, while every live discovery object is listed under one mutex so that a
 * departing controller can detach them all from its channel. Node information is cached under its
 * own mutex for the getters and the capability checks.
 */
#include "core/objects/controller.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <new>

#include "core/objects/custom_alert_text.h"
#include "core/objects/customized_alert_set.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_manual.h"
#include "core/objects/shutdown_schedule.h"

namespace core {

namespace {

constexpr const char* kMissingText = "Controller communications error (possibly not found.)";
constexpr const char* kMemberText = "Controller communications error (Member)";
constexpr size_t kAddressLength = 32;
// The node information's entry for id 254 says whether the others hold.
constexpr size_t kCapabilityValid = 254;
// The highest id that isCapable looks up; the validity entry itself is never returned as a
// capability.
constexpr int16_t kLastCapability = 253;

// Declared in this order so that the current object, released at exit,
// still finds the lock and the list.
std::mutex findControllersMutex;
// Every discovery object still alive, the replaced ones a dialog holds
// included: each must leave the channel of a controller that goes. An
// object leaves this list and is deleted under the lock, so that a
// controller going on another thread never sees it half gone.
std::vector<QVFindControllers*> discoveryObjects;
// The object handed out by getFindControllers; each controller that installs one replaces it.
std::shared_ptr<QVFindControllers> findControllers;

void DeleteDiscoveryObject(QVFindControllers* object) {
    // The unique_ptr owns the object from the start, so the object is deleted even if taking the
    // lock throws.
    std::unique_ptr<QVFindControllers> owned(object);
    std::lock_guard<std::mutex> lock(findControllersMutex);
    discoveryObjects.erase(std::remove(discoveryObjects.begin(), discoveryObjects.end(), object),
                           discoveryObjects.end());
    // The explicit reset deletes the object while the lock is still held. Without it, the
    // unique_ptr, declared first, would be destroyed only after the lock was released.
    owned.reset();
}

platform::Clock& ClockOf(const QVChannelOptions& options) {
    // Falls back to the real clock when the options name none.
    return options.clock != nullptr ? *options.clock : platform::realClock();
}

void ApplyPorts(SafeCommunication& channel, const QVChannelOptions& options) {
    NIDICommunication& engine = channel.GetEngine();
    // A port of 0 in the options keeps the engine's current port, so requestPort 0 with
    // discoveryPort 5000 changes only discovery.
    engine.SetPorts(options.requestPort != 0 ? options.requestPort : engine.GetRequestPort(),
                    options.discoveryPort != 0 ? options.discoveryPort : engine.GetDiscoveryPort());
}

// This computer's IPv4 interface addresses that are up, loopback last.
std::vector<std::string> LocalAddresses() {
    std::vector<std::string> others;
    std::vector<std::string> loopback;
    ifaddrs* list = nullptr;
    // A failure gives an empty list, and getLocalAddress then returns an empty string.
    if (getifaddrs(&list) != 0) return {};
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Skips entries that have no address and any that are not IPv4.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        ((entry->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : others).emplace_back(text);
    }
    freeifaddrs(list);
    // Loopback addresses go after all the others, so front() is a non-loopback address whenever
    // one is up.
    others.insert(others.end(), loopback.begin(), loopback.end());
    return others;
}

}  // namespace

QVController::DiscoveryRelease::~DiscoveryRelease() {
    // A detach waits for a discovery call in progress on that object; such
    // a call never takes this lock.
    std::lock_guard<std::mutex> lock(findControllersMutex);
    // Every listed object, replaced ones included, drops this controller's channel.
    for (QVFindControllers* object : discoveryObjects) object->DetachFrom(channel);
}

QVController::QVController(const std::string& address, NotificationCallback callback, void* userData,
                           const QVChannelOptions& options)
    : QVFeatureComponent(nullptr), channel_(UnicodeToAnsi(address), ClockOf(options)) {
    ApplyPorts(channel_, options);
    ups_ = std::make_unique<QVUPS>(&channel_, callback, userData);
    // The channel hands polling data to QVUPS::ConsumerCallback, with the UPS as its context.
    channel_.SetClientCallback(ups_.get(), &QVUPS::ConsumerCallback);
    setChannel(&channel_);

    QVPreferences& preferences = AccessCorePreferences();
    // Retries and timeout come from the core preferences, and each is 3 when unset.
    channel_.SetNumOfRetries(QVPreferences::ToInt(preferences.Get("Retries", "3")));
    channel_.SetTimeout(QVPreferences::ToInt(preferences.Get("TimeoutValue", "3")));

    // With no answer this throws ExceptionControllerMissing, before any feature component exists.
    ReadNodeInfo();
    const NIDIGetNodeInfoType node = NodeInfo();
    ups_->setTopology(node.upsKind);
    // A member node ends construction, and the exception carries its controller's address cut to
    // 32 characters.
    if (node.nodeType == kMemberNode) {
        ExceptionMember member;
        member.SetMessage(kMemberText);
        member.SetControllerAddress(node.controllerAddress.str().substr(0, kAddressLength));
        throw member;
    }

    // These two components get this controller as well as the channel.
    shutdownSchedule_ = std::make_unique<QVShutdownSchedule>(&channel_, this);
    powerFailTiming_ = std::make_unique<QVPowerFailTiming>(&channel_, this);
    accumulators_ = std::make_unique<QVAccumulators>(&channel_);
    // Makes this controller's discovery object the process's current one.
    InstallFindControllers();
    batteryReplaceDate_ = std::make_unique<QVBatteryReplaceDate>(&channel_);
    customizedAlertSet_ = std::make_unique<QVCustomizedAlertSet>(&channel_);
    shutdownManual_ = std::make_unique<QVShutdownManual>(&channel_);
    accessCodes_ = std::make_unique<QVAccessCodes>(&channel_);
    dumpLog_ = std::make_unique<QVDumpLog>(&channel_);
    customAlertText_ = std::make_unique<QVCustomAlertText>(&channel_);
    globalShutdownPrefs_ = std::make_unique<QVGlobalShutdownPrefs>(&channel_);
    diagnostics_ = std::make_unique<QVDiagnostics>(&channel_);
    hornStatus_ = std::make_unique<QVUPSHornStatus>(&channel_);
    powerAnomalies_ = std::make_unique<QVPowerAnomalies>(&channel_);

    // Loads the UPS's identity, and its communication settings with it.
    ups_->getModelName();

    // pollingHeld_ true means polling runs; SuspendPolling and ResumePolling depend on this
    // starting value.
    pollingHeld_ = true;
    channel_.StartPolling();
    driverVersionCached_ = false;
}

QVController::QVController(const std::string& address, const QVChannelOptions& options)
    : QVFeatureComponent(nullptr), channel_(UnicodeToAnsi(address), ClockOf(options)) {
    ApplyPorts(channel_, options);
    // There is no UPS here: the callback has a null context and drops all polling data.
    channel_.SetClientCallback(nullptr, [](void*, CPollingData*) {});
    setChannel(&channel_);
    InstallFindControllers();
    accessCodes_ = std::make_unique<QVAccessCodes>(&channel_);
}

QVController::~QVController() {
    // Polling stops before any component is released, and the UPS is released last.
    channel_.StopPolling();
    powerAnomalies_.reset();
    hornStatus_.reset();
    diagnostics_.reset();
    dumpLog_.reset();
    accessCodes_.reset();
    shutdownManual_.reset();
    batteryReplaceDate_.reset();
    accumulators_.reset();
    // The timing's member loads sit in the UPS's segments: it goes first.
    powerFailTiming_.reset();
    shutdownSchedule_.reset();
    customizedAlertSet_.reset();
    customAlertText_.reset();
    globalShutdownPrefs_.reset();
    ups_.reset();
}

void QVController::InstallFindControllers() {
    // DeleteDiscoveryObject is the deleter, so the last holder to let go removes the object from
    // discoveryObjects under the lock.
    std::shared_ptr<QVFindControllers> fresh(std::make_unique<QVFindControllers>(&channel_).release(),
                                             &DeleteDiscoveryObject);
    std::shared_ptr<QVFindControllers> previous;
    {
        std::lock_guard<std::mutex> lock(findControllersMutex);
        // The old object moves out under the lock; a dialog that still holds it keeps it alive and
        // listed.
        previous = std::move(findControllers);
        findControllers = fresh;
        discoveryObjects.push_back(fresh.get());
    }
    // Released outside the lock, which its deleter takes.
}

// The caller gets a counted reference, so the object stays valid even if another controller
// replaces the current one afterward.
std::shared_ptr<QVFindControllers> QVController::getFindControllers() {
    std::lock_guard<std::mutex> lock(findControllersMutex);
    return findControllers;
}

void QVController::ReadNodeInfo() {
    NIDINodeInfo request;
    request.ConstructGetMsg();
    try {
        // The request asks the channel to suspend polling.
        channel_.SendAndGetMessage(request, true);
    } catch (const ExceptionCommunicationsError& failure) {
        ExceptionControllerMissing missing;
        // The communication status becomes the exception's code.
        missing.SetCode(failure.GetStatus());
        missing.SetMessage(kMissingText);
        throw missing;
    }
    // The record and its data copy are both replaced under nodeInfoMutex_, so NodeInfo never sees
    // one updated without the other.
    std::lock_guard<std::mutex> lock(nodeInfoMutex_);
    nodeInfo_ = request;
    nodeInfoCopy_ = request.GetData();
}

void QVController::reinitializeNodeInfo() { ReadNodeInfo(); }

NIDIGetNodeInfoType QVController::NodeInfo() const {
    std::lock_guard<std::mutex> lock(nodeInfoMutex_);
    return nodeInfo_.GetData();
}

// Each getter works on a locked copy of the node information and converts one of its text fields.
std::string QVController::getControllerHostName() const { return AnsiToUnicode(NodeInfo().hostName.str()); }
std::string QVController::getControllerName() const { return AnsiToUnicode(NodeInfo().groupName.str()); }
std::string QVController::getControllerAddress() const { return AnsiToUnicode(NodeInfo().address.str()); }
std::string QVController::getControllerHostInfo() const { return AnsiToUnicode(NodeInfo().description.str()); }
std::string QVController::getOperatingSystem() const { return AnsiToUnicode(NodeInfo().osName.str()); }
std::string QVController::getSoftwareVersion() const { return AnsiToUnicode(NodeInfo().softwareVersion.str()); }
uint8_t QVController::getTopology() const { return NodeInfo().upsKind; }

uint8_t QVController::isCapable(int16_t id) {
    // A zero validity entry triggers a new read. A controller that does not answer then makes
    // every id report 0.
    if (NodeInfo().servedIds[kCapabilityValid] == 0) {
        try {
            reinitializeNodeInfo();
        } catch (const ExceptionControllerMissing&) {
            return 0;
        }
    }
    // Ids outside 0 to 253 give 0, so -1 and 254 both report 0.
    if (id < 0 || id > kLastCapability) return 0;
    const NIDIGetNodeInfoType node = NodeInfo();
    // The validity entry is checked again on the fresh copy. The id's own entry is returned only
    // when the validity entry is nonzero.
    return node.servedIds[kCapabilityValid] != 0 ? node.servedIds[static_cast<size_t>(id)] : 0;
}

std::string QVController::getDriverVersion() {
    // The version is fetched only once. A communication failure returns an empty string and leaves
    // the cache unset, so the next call asks again.
    if (!driverVersionCached_) {
        NIDIGetXCPDriverVersionData request;
        request.ConstructGetMsg();
        try {
            channel_.SendAndGetMessage(request, false);
            driverVersion_ = AnsiToUnicode(request.GetData().text.str());
            driverVersionCached_ = true;
        } catch (const ExceptionCommunicationsError&) {
            return {};
        }
    }
    return driverVersion_;
}

QVController::MemberInfo QVController::getMemberInfo(uint16_t n) {
    // n counts from 1, so member 1 is entries[0]. A value of 0, or one above kMaxMembers, throws.
    if (n < 1 || n > kMaxMembers) throw ExceptionInvalidArgument();
    NIDIGetMemberList list;
    list.ConstructGetMsg();
    channel_.SendAndGetMessage(list, false);
    const protocol::NIDIMemberEntryDataType entry = list.GetData().entries[static_cast<size_t>(n - 1)];
    const std::string address = entry.MemberAddress.str();
    // An inactive entry, or one with an empty address, counts as no member.
    if (entry.ActiveFlag == 0 || address.empty()) {
        ExceptionInvalidArgument none;
        none.SetMessage("No member computer has that number.");
        throw none;
    }
    NIDINodeInfo request;
    request.ConstructGetMsg();
    // The node information is asked of the member's own address, with polling suspended.
    channel_.SendAndGetMessageTo(address, request, true);
    const NIDIGetNodeInfoType node = request.GetData();
    return {AnsiToUnicode(node.hostName.str()), AnsiToUnicode(node.address.str()), AnsiToUnicode(node.osName.str()),
            AnsiToUnicode(node.softwareVersion.str())};
}

bool QVController::isMember(const std::string& address) {
    // Without a power-fail timing component, as with the light constructor, no address counts as a
    // member.
    if (!powerFailTiming_) return false;
    try {
        powerFailTiming_->refreshMemberList();
    } catch (const ExceptionCommunicationsError&) {
        return false;
    }
    for (int i = 0; i < powerFailTiming_->getNumMembers(); ++i) {
        const MemberItems* member = powerFailTiming_->getMember(i);
        // Entries marked as the controller are skipped, and only an exact text match counts.
        if (!member->isController && member->address == address) return true;
    }
    return false;
}

void QVController::setConsoleAccessCode(const std::string& code) {
    channel_.SetConsoleAccessCode(UnicodeToAnsi(code));
}

std::vector<std::string> QVController::getLocalAddresses() { return LocalAddresses(); }

std::string QVController::getLocalAddress() {
    const std::vector<std::string> addresses = LocalAddresses();
    return addresses.empty() ? std::string() : addresses.front();
}

uint8_t QVController::isControllerLocal() const {
    const std::string controller = getControllerAddress();
    // Only exact text equality with an up IPv4 interface address makes the controller local.
    for (const std::string& own : LocalAddresses()) {
        if (own == controller) return 1;
    }
    return 0;
}

void QVController::SuspendPolling() {
    // Suspending twice has no further effect; ResumePolling mirrors this check.
    if (!pollingHeld_) return;
    channel_.SuspendPolling();
    pollingHeld_ = false;
}

void QVController::ResumePolling() {
    if (pollingHeld_) return;
    channel_.ResumePolling();
    pollingHeld_ = true;
}

QVController* NewController(const std::string& address, NotificationCallback callback, void* userData,
                            const QVChannelOptions& options) {
    try {
        // Only an allocation failure gives null. Other exceptions from the constructor, such as
        // ExceptionMember or ExceptionControllerMissing, reach the caller.
        return new QVController(address, callback, userData, options);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::future<std::unique_ptr<QVController>> OpenControllerAsync(const std::string& address,
                                                              NotificationCallback callback, void* userData,
                                                              const QVChannelOptions& options) {
    // Address and options are captured by copy, so the caller's arguments need not outlive the
    // call. Construction runs on its own thread, and any exception it throws comes out of the
    // future's get.
    return std::async(std::launch::async, [address, callback, userData, options] {
        return std::make_unique<QVController>(address, callback, userData, options);
    });
}

}  // namespace core
