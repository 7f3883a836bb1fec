/*
 * NetworkPart reads the group file that chooses the network transport and runs one network step at
 * a time. It switches on UDP only; a group that names another known transport loads, but the
 * service stays off the network. Each step runs the UDP server while it is enabled and then
 * advances the broadcast user-list builder, which is started, watched for its list file and
 * restarted if no list appears in time.
 */
#include "service/network.h"

#include "common/record_file.h"
#include "service/message_table.h"
#include "service/process_control.h"

namespace service {

namespace {

constexpr const char* kListBuilder = "VoltsentinelBroadcastList";
constexpr const char* kListFile = "Config/Voltsentinel.lst";
// Each builder start gets this long, one minute, to produce its list file before the next step
// starts it again.
constexpr int64_t kListBuilderTimeMs = 60 * 1000;

}  // namespace

NetworkPart::NetworkPart(const UdpServerParts& parts, RequestModeTable& modes, UdpServer::Ports ports,
                         std::function<std::vector<LocalAddress>()> listAddresses)
    : parts_(parts), modes_(modes), udp_(parts, ports, std::move(listAddresses)) {}

uint16_t NetworkPart::LoadNetworkGroup() {
    std::array<uint8_t, common::GroupRecord::kSize> bytes{};
    if (common::ReadRecordFile(parts_.clock, parts_.settings.path(files::kGroup), bytes.data(), bytes.size(), 0,
                               common::SeekOrigin::Start, 1, bytes.size()) != common::kFileOk) {
        return kTextNoGroupFile;
    }
    const auto group = common::unpackRecord<common::GroupRecord>(bytes.data(), bytes.size());
    if (group.transport != common::GroupRecord::kUdp && group.transport != common::GroupRecord::kNetBios &&
        group.transport != common::GroupRecord::kIpx) {
        return kTextNoNetwork;
    }
    {
        std::lock_guard<std::mutex> lock(groupMutex_);
        group_ = group;
    }
    // NetBIOS and IPX have no transport on this platform: a group that
    // names them leaves the service off the network.
    udpEnabled_ = group.transport == common::GroupRecord::kUdp;
    // The member table is set up only after the transport has been accepted.
    parts_.members.Init();
    return 0;
}

void NetworkPart::Step() {
    if (udpEnabled_.load() && !udp_.Step()) {
        // A failed UDP step switches UDP off, and no later step turns it on again.
        udpEnabled_ = false;  // off until the service restarts
    }
    broadcastListStep();
}

void NetworkPart::Close() {
    udp_.Close();
}

bool NetworkPart::IsOwnAddressText(const std::string& address) const {
    return udp_.IsOwnAddressText(address);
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
        // The post-decrement allows five starts: the checks see 5, 4, 3, 2 and 1, and the sixth
        // check sees 0 and gives up.
        if (listAttempts_-- <= 0) {
            listDone_ = true;  // given up
            return;
        }
        const std::string builder = parts_.settings.path("Bin") + "/" + kListBuilder;
        if (!common::FileExists(builder)) {
            listDone_ = true;
            return;
        }
        // The old list is removed first, so a list file that appears afterwards comes from this
        // run.
        common::RemoveFile(listFile);
        // A builder still running from before is ended, and counts as this start.
        if (!KillProcessByName(kListBuilder)) {
            RunProgram(builder, {});
        }
        listStarted_ = true;
        listStartMs_ = parts_.clock.nowMs();
    }
    if (common::FileExists(listFile)) {
        // The finished list sets these three request modes to at-once. After that, every later
        // step returns at once.
        modes_.set(61, kModeAtOnce);
        modes_.set(62, kModeAtOnce);
        modes_.set(142, kModeAtOnce);
        listDone_ = true;
        return;
    }
    // A start at 1000 ms with no list yet at 61001 ms exceeds 60000 ms, so the next step makes a
    // new start and uses another attempt.
    if (parts_.clock.nowMs() - listStartMs_ > kListBuilderTimeMs) {
        listStarted_ = false;
    }
}

}  // namespace service
