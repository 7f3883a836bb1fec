/*
 * NetworkPart owns the UDP, NetBIOS and IPX transports and the computer-name reader, and drives
 * them from the network thread. LoadNetworkGroup reads the group record and turns on the one
 * transport it names. Each Step then steps every enabled transport. A failing NetBIOS or IPX step
 * turns that transport off and, when it gives a reason, serves on UDP instead with a warning.
 * Every step also runs the broadcast-list builder until its list file appears or its attempts run
 * out.
 */
#include "service/network/network.h"

#include "common/record_file.h"
#include "service/base/message_table.h"
#include "service/base/process_control.h"

namespace service {

namespace {

constexpr const char* kListBuilder = "VoltsentinelBroadcastList";
constexpr const char* kListFile = "Config/Voltsentinel.lst";
// If the list file has not appeared within this time after a start, the next step starts the
// builder again.
constexpr int64_t kListBuilderTimeMs = 60 * 1000;

}  // namespace

TransportNetworks SystemTransportNetworks() {
    TransportNetworks networks;
    networks.ipx = std::make_unique<SystemIpxNetwork>();
    networks.netBios = std::make_unique<SystemNetBios>();
    networks.names = std::make_unique<SystemComputerNames>();
    return networks;
}

// The factory is called only when it is set; otherwise every pointer is null, and the delegated
// constructor replaces only a null names source with the system one.
NetworkPart::NetworkPart(const UdpServerParts& parts, RequestModeTable& modes, UdpServer::Ports ports,
                         std::function<std::vector<LocalAddress>()> listAddresses,
                         const std::function<TransportNetworks()>& networks, platform::EventLog* log)
    : NetworkPart(parts, modes, ports, std::move(listAddresses), networks ? networks() : TransportNetworks{}, log) {}

NetworkPart::NetworkPart(const UdpServerParts& parts, RequestModeTable& modes, UdpServer::Ports ports,
                         std::function<std::vector<LocalAddress>()> listAddresses, TransportNetworks networks,
                         platform::EventLog* log)
    : parts_(parts),
      modes_(modes),
      log_(log),
      names_(parts.clock, networks.names ? std::move(networks.names) : std::make_unique<SystemComputerNames>()),
      udp_(parts, ports, std::move(listAddresses)),
      ipx_(parts, std::move(networks.ipx), [this] { return names_.computerName(); }),
      netBios_(parts, std::move(networks.netBios), names_) {}

uint16_t NetworkPart::LoadNetworkGroup() {
    std::array<uint8_t, common::GroupRecord::kSize> bytes{};
    if (common::ReadRecordFile(parts_.clock, parts_.settings.path(files::kGroup), bytes.data(), bytes.size(), 0,
                               common::SeekOrigin::Start, 1, bytes.size()) != common::kFileOk) {
        // On a read failure nothing is changed, and every transport keeps its earlier flag.
        return kTextNoGroupFile;
    }
    const auto group = common::unpackRecord<common::GroupRecord>(bytes.data(), bytes.size());
    if (group.transport != common::GroupRecord::kUdp && group.transport != common::GroupRecord::kNetBios &&
        group.transport != common::GroupRecord::kIpx) {
        // An unknown transport also returns before any state changes.
        return kTextNoNetwork;
    }
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        group_ = group;
    }
    // Exactly one of the three flags ends up true, matching the record's transport.
    active_ = group.transport;
    udpEnabled_ = group.transport == common::GroupRecord::kUdp;
    netBiosEnabled_ = group.transport == common::GroupRecord::kNetBios;
    ipxEnabled_ = group.transport == common::GroupRecord::kIpx;
    parts_.members.Init();
    return 0;
}

void NetworkPart::Step() {
    names_.Read();  // until known; the names pace their own retries
    // A transport whose step fails is off until the service restarts.
    if (netBiosEnabled_.load() && !netBios_.Step()) {
        netBiosEnabled_ = false;
        serveOnUdpInstead("NetBIOS", netBios_.unavailableReason());
    }
    if (udpEnabled_.load() && !udp_.Step()) {
        // UDP has no fallback; it stays off.
        udpEnabled_ = false;
    }
    if (ipxEnabled_.load() && !ipx_.Step()) {
        ipxEnabled_ = false;
        serveOnUdpInstead("IPX", ipx_.unavailableReason());
    }
    broadcastListStep();
}

void NetworkPart::Receive() {
    if (udpEnabled_.load()) {
        udp_.Receive();
    }
}

std::vector<int> NetworkPart::wakeFds() {
    std::vector<int> fds = udpEnabled_.load() ? udp_.wakeFds() : std::vector<int>{};
    // The status-round event is always included, so StartMemberStatusRound can wake the thread
    // even when UDP is off.
    fds.push_back(statusRoundStarted_.fd());
    return fds;
}

bool NetworkPart::needsSteps() const {
    // True while anything still needs polling. That covers NetBIOS or IPX being on, UDP on but not
    // yet open, and the list unfinished. It also covers names unknown, any member slot in use, or
    // a UDP status round running.
    return netBiosEnabled_.load() || ipxEnabled_.load() || (udpEnabled_.load() && !udp_.IsOpen()) || !listDone_ ||
           !names_.known() || parts_.members.NextInUse(0) >= 0 || udp_.statusRoundActive();
}

void NetworkPart::serveOnUdpInstead(const char* transport, const std::string& reason) {
    // Switched off by its flag file, no address, or a socket taken: the
    // transport stays off without a word, as the group chose it.
    if (reason.empty()) {
        return;
    }
    if (log_ != nullptr) {
        log_->report(platform::EventLevel::Warning, std::string(transport) + " is not available here: " + reason +
                                                        ". The console protocol is served on UDP instead.");
    }
    // Switching active_ makes IsOwnAddressText check UDP addresses from now on.
    active_ = common::GroupRecord::kUdp;
    udpEnabled_ = true;
}

void NetworkPart::Close() {
    netBios_.Close();
    udp_.Close();
    ipx_.Close();
}

bool NetworkPart::IsOwnAddressText(const std::string& address) const {
    switch (active_.load()) {
        case common::GroupRecord::kIpx:
            return ipx_.IsOwnAddressText(address);
        case common::GroupRecord::kNetBios:
            return netBios_.IsOwnName(address);
        default:
            return udp_.IsOwnAddressText(address);
    }
}

void NetworkPart::StartMemberStatusRound() {
    udp_.StartMemberStatusRound();
    ipx_.StartMemberStatusRound();
    netBios_.StartMemberStatusRound();
    // The event is set only after all three transports have started their rounds.
    statusRoundStarted_.set();
}

common::GroupRecord NetworkPart::group() const {
    std::lock_guard<std::mutex> lock(groupMutex_);
    return group_;
}

void NetworkPart::broadcastListStep() {
    if (listDone_) {
        return;
    }
    const std::string listFile = parts_.settings.path(kListFile);
    if (!listStarted_) {
        // The count is tested before it is decremented, so every start, including a restart after
        // a timeout, uses one attempt.
        if (listAttempts_-- <= 0) {
            listDone_ = true;  // given up
            return;
        }
        const std::string builder = parts_.settings.path("Bin") + "/" + kListBuilder;
        if (!common::FileExists(builder)) {
            listDone_ = true;
            return;
        }
        // The old file is removed first, so only output written after this start can finish the
        // list.
        common::RemoveFile(listFile);
        // A builder still running from before is ended, and counts as this start.
        if (!KillProcessByName(kListBuilder, parts_.settings.path("Bin"))) {
            RunProgram(builder, {});
        }
        listStarted_ = true;
        listStartMs_ = parts_.clock.nowMs();
    }
    if (common::FileExists(listFile)) {
        // These modes change only once the list file exists; a builder that gives up leaves them
        // as they were.
        modes_.set(61, kModeAtOnce);
        modes_.set(62, kModeAtOnce);
        modes_.set(142, kModeAtOnce);
        listDone_ = true;
        return;
    }
    if (parts_.clock.nowMs() - listStartMs_ > kListBuilderTimeMs) {
        listStarted_ = false;
    }
}

}  // namespace service
