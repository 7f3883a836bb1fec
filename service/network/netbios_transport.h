#pragma once
// The console protocol and the member protocol over NetBIOS, when the group
// file chooses it: on every LAN adapter (LANA) the service registers the
// group name all services share and a unique name of its own, receives
// requests as group datagrams and on sessions, answers each the way it came,
// and calls member computers by name to deliver notices. Messages travel in
// the packed form (the padding holes removed), normal messages only, in
// 768-byte buffers.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/nidi.h"
#include "service/network/computer_names.h"
#include "service/network/member_protocol.h"
#include "service/network/netbios_api.h"
#include "service/network/sender_keys.h"
#include "service/network/udp_server.h"

namespace service {

// The names the service registers: "Quorvex III"; the computer name cut to
// 12 characters followed by "QV3"; for a computer name longer than that, the
// whole name with its first three characters replaced by "QV3" (empty
// otherwise), tried when the first unique name is taken.
std::string NetBiosGroupNameText();
std::string NetBiosUniqueNameText(const std::string& computerName);
std::string NetBiosAlternativeNameText(const std::string& computerName);

class NetBiosTransport {
public:
    static constexpr size_t kMaxLanas = 8;
    static constexpr size_t kListensPerLana = 3;
    static constexpr size_t kReceivesPerLana = 7;
    static constexpr size_t kDatagramReceivesPerLana = 2;  // the first receives of each LANA
    static constexpr size_t kBufferSize = protocol::kNidiRecordNormal;
    static constexpr int64_t kPollMs = 100;
    // A command that has not completed by then is cancelled.
    static constexpr int64_t kCommandTimeoutMs = 60 * 1000;
    static constexpr const char* kSwitchOffFlag = "Flags/NONBIOS";

    enum LanaState : uint8_t {
        kUsable = 0,
        kResetFailed = 1,
        kStatusFailed = 2,
        kNameFailed = 3,
        kGroupTestFailed = 4,
    };
    struct LanaInfo {
        uint8_t lana = 0;
        uint8_t state = kUsable;
        uint8_t groupNumber = 0;
        uint8_t uniqueNumber = 0;
    };

    // api: none when this computer has no NetBIOS at all.
    NetBiosTransport(const UdpServerParts& parts, std::unique_ptr<NetBiosApi> api, ComputerNames& names);
    ~NetBiosTransport();
    NetBiosTransport(const NetBiosTransport&) = delete;
    NetBiosTransport& operator=(const NetBiosTransport&) = delete;

    // One step of the network thread: the first steps open (until the
    // computer name is known), later ones take what completed and send the
    // notices due. False switches NetBIOS off for the run.
    bool Step();
    // Cancels what is posted, hangs up and deletes the names.
    void Close();
    bool IsOpen() const { return open_.load(); }
    // Set when a step returned false because the computer has no NetBIOS.
    const std::string& unavailableReason() const { return unavailableReason_; }

    bool IsOwnName(const std::string& name) const { return names_.IsOwnName(name); }
    void StartMemberStatusRound() { memberProtocol_.StartStatusRound(); }

    std::vector<LanaInfo> lanas() const;
    std::string uniqueName() const { return NetBiosNameText(unique_); }

private:
    enum ReceiveState : uint8_t { kWithRouter = 0, kToPost = 1, kPosted = 2 };
    static constexpr uint8_t kNoSession = 255;

    struct Lana {
        LanaInfo info;
        bool hasGroup = false;
        bool hasUnique = false;
        NetBiosName uniqueAdded{};
    };
    struct PostedNcb {
        Ncb ncb;
        std::array<uint8_t, kBufferSize> buffer{};
        enum Kind : uint8_t { kListen, kGroupDatagram, kSessionReceive };
        Kind kind = kListen;
        size_t index = 0;  // in its list
        size_t lanaIndex = 0;
        bool datagram() const { return kind == kGroupDatagram; }
        std::atomic<uint8_t> state{kToPost};
        uint8_t requestId = 0;  // of the request with the router
    };
    struct Session {
        bool open = false;
        bool own = false;  // this computer calling its own service
        NetBiosName caller{};
    };
    struct MemberSession {
        size_t lanaIndex = 0;
        uint8_t lsn = kNoSession;
    };
    using Deliver = MemberProtocol::Deliver;

    bool Open();
    bool enumerateLanas();
    void addNames();
    bool addNamesOnce();
    // Hangs up the name's sessions and deletes it.
    void deleteName(uint8_t lana, const NetBiosName& name);
    void deleteNames(Lana& lana);
    void hangUpSessionsOf(uint8_t lana, const NetBiosName& name);
    void hangUp(size_t lanaIndex, uint8_t lsn);
    bool isLocalName(uint8_t lana, const NetBiosName& name);
    uint8_t run(Ncb& ncb);
    void post(PostedNcb& p);

    void listenCompleted(PostedNcb& p);
    void receiveCompleted(PostedNcb& p);
    void handleRequest(PostedNcb& p, size_t length);
    bool handleMemberMessage(PostedNcb& p, protocol::NIDIMessage& request, const NetBiosName& caller);
    void SendReply(PostedNcb& p, const uint8_t* payload, size_t length, uint8_t result);
    bool sendOnSession(size_t lanaIndex, uint8_t lsn, const protocol::NIDIMessage& message);
    void sendNotice(int memberIndex, protocol::NIDIMessage& notice);
    void sessionEnded(size_t lanaIndex, uint8_t lsn);
    int memberWithSession(size_t lanaIndex, uint8_t lsn) const;

    UdpServerParts parts_;
    std::unique_ptr<NetBiosApi> api_;
    ComputerNames& names_;
    MemberProtocol memberProtocol_;
    SenderKeys senderKeys_;
    std::string unavailableReason_;

    std::atomic<bool> open_{false};
    std::atomic<uint32_t> generation_{0};  // of the blocks posted by the last opening
    NetBiosName group_{};
    NetBiosName unique_{};
    NetBiosName alternative_{};
    std::vector<Lana> lanas_;
    std::vector<std::array<Session, 256>> sessions_;  // per LANA, by session number
    std::array<MemberSession, MemberTable::kEntries> memberSessions_{};
    std::vector<std::unique_ptr<PostedNcb>> listens_;
    std::vector<std::unique_ptr<PostedNcb>> receives_;
    std::vector<uint8_t> requestPayload_;
};

}  // namespace service
