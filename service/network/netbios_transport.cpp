/*
 * Serves the console and member protocols over NetBIOS. Open resets each adapter (LANA), adds the
 * group name and this computer's unique name, then posts asynchronous listens and receives. Step
 * re-posts finished listens and hands arrived messages to handleRequest: member messages are
 * handled here, everything else goes to the router. A block waits in kWithRouter until SendReply
 * sets kToPost, and the reply finds it by receives_ index and generation_. Member requests are
 * attributed to the session a member's name called from, never to a name alone.
 */
#include "service/network/netbios_transport.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "common/record_file.h"
#include "service/network/node_info.h"

namespace service {

namespace {

using protocol::NIDIMessage;

constexpr const char* kGroupName = "Quorvex III";
constexpr const char* kUniqueSuffix = "QV3";
// Twelve name characters plus the three-character suffix fit a 16-byte name and still leave a zero
// byte.
constexpr size_t kComputerNameChars = 12;
// The origin flag that marks a request as having arrived over NetBIOS.
constexpr uint8_t kFlagNetBios = 0x02;
// The domainRole values written into node information replies.
constexpr uint8_t kNodeTypePrimary = 0;
constexpr uint8_t kNodeTypeBackup = 1;
constexpr uint8_t kNodeTypeOther = 2;

// A member answers calls to the first 12 characters of its computer name
// (the address field) followed by the suffix text in its socket value.
NetBiosName memberName(const protocol::NIDIText<32>& address, const std::array<uint8_t, 4>& suffix) {
    // For example, address "WORKSTATION-0042" with suffix bytes "AB\0\0" gives "WORKSTATION-AB".
    // The suffix stops at its first zero byte.
    std::string text = address.str().substr(0, kComputerNameChars);
    for (uint8_t c : suffix) {
        if (c == 0) {
            break;
        }
        text.push_back(static_cast<char>(c));
    }
    return ToNetBiosName(text);
}

bool endsWithSuffix(const NetBiosName& name) {
    const std::string text = NetBiosNameText(name);
    const std::string suffix = kUniqueSuffix;
    // A cheap filter applied before the member table is scanned for a caller's name.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string NetBiosGroupNameText() {
    return kGroupName;
}

std::string NetBiosUniqueNameText(const std::string& computerName) {
    return computerName.substr(0, kComputerNameChars) + kUniqueSuffix;
}

std::string NetBiosAlternativeNameText(const std::string& computerName) {
    // A name that fits the unique name has no alternative; the empty result then leaves
    // alternative_[0] zero. Otherwise the alternative is the suffix followed by the name from its
    // fourth character, cut to 16 bytes when converted.
    if (computerName.size() <= kComputerNameChars) {
        return std::string();
    }
    return kUniqueSuffix + computerName.substr(3);
}

NetBiosTransport::NetBiosTransport(const UdpServerParts& parts, std::unique_ptr<NetBiosApi> api,
                                   ComputerNames& names)
    : parts_(parts),
      api_(std::move(api)),
      names_(names),
      memberProtocol_(parts),
      requestPayload_(protocol::kNidiPayloadExtended) {}

NetBiosTransport::~NetBiosTransport() {
    Close();
}

std::vector<NetBiosTransport::LanaInfo> NetBiosTransport::lanas() const {
    std::vector<LanaInfo> list;
    for (const auto& l : lanas_) {
        list.push_back(l.info);
    }
    return list;
}

// Synchronous commands and failed starts return at once. A started asynchronous command is polled
// every kPollMs until it completes or kCommandTimeoutMs passes. A command still pending after
// Cancel counts as cancelled.
uint8_t NetBiosTransport::run(Ncb& ncb) {
    // Reset first, so that a code left in a reused block is not taken as this command's
    // completion.
    ncb.complete.store(ncb::kPending);
    const uint8_t started = api_->Submit(ncb);
    if ((ncb.command & ncb::kAsync) == 0 || started != ncb::kOk) {
        return started;
    }
    // Every wait is bounded: a command the adapter never completes is
    // cancelled, which also frees the block.
    const int64_t deadline = parts_.clock.nowMs() + kCommandTimeoutMs;
    while (ncb.complete.load() == ncb::kPending) {
        if (parts_.clock.nowMs() >= deadline) {
            api_->Cancel(ncb);
            break;
        }
        parts_.clock.sleepMs(kPollMs);
    }
    const uint8_t code = ncb.complete.load();
    return code == ncb::kPending ? ncb::kCancelled : code;
}

bool NetBiosTransport::Open() {
    unavailableReason_.clear();
    // The switch-off flag file and a missing API both stop the open with unavailableReason_ left
    // empty.
    if (!api_ || common::FileExists(parts_.settings.path(kSwitchOffFlag))) {
        return false;
    }
    unavailableReason_ = api_->unavailableReason();
    if (!unavailableReason_.empty()) {
        return false;
    }
    const std::string computer = names_.computerName();
    if (computer.empty()) {
        return true;  // the names are not known yet: the next step tries again
    }
    group_ = ToNetBiosName(NetBiosGroupNameText());
    unique_ = ToNetBiosName(NetBiosUniqueNameText(computer));
    alternative_ = ToNetBiosName(NetBiosAlternativeNameText(computer));
    if (!enumerateLanas()) {
        return false;
    }
    addNames();
    // A LANA counts only if it is usable and holds both names. When none does, every name added is
    // removed again and the list is emptied.
    const bool any = std::any_of(lanas_.begin(), lanas_.end(), [](const Lana& l) {
        return l.info.state == kUsable && l.hasGroup && l.hasUnique;
    });
    if (!any) {
        for (auto& l : lanas_) {
            deleteNames(l);
        }
        lanas_.clear();
        return false;
    }
    // Each LANA gets 256 session slots, so any one-byte lsn indexes them directly.
    sessions_.assign(lanas_.size(), std::array<Session, 256>{});
    memberSessions_.fill(MemberSession{});
    for (size_t i = 0; i < lanas_.size(); ++i) {
        const Lana& l = lanas_[i];
        if (l.info.state != kUsable) {
            continue;
        }
        // Every usable LANA gets kListensPerLana listens and kReceivesPerLana receives. The first
        // kDatagramReceivesPerLana of the receives take group datagrams; the rest take session
        // data. index is the block's position in receives_, which a router reply uses to find it
        // again.
        for (size_t k = 0; k < kListensPerLana; ++k) {
            auto p = std::make_unique<PostedNcb>();
            p->kind = PostedNcb::kListen;
            p->lanaIndex = i;
            listens_.push_back(std::move(p));
        }
        for (size_t k = 0; k < kReceivesPerLana; ++k) {
            auto p = std::make_unique<PostedNcb>();
            p->lanaIndex = i;
            p->kind = k < kDatagramReceivesPerLana ? PostedNcb::kGroupDatagram : PostedNcb::kSessionReceive;
            p->index = receives_.size();
            receives_.push_back(std::move(p));
        }
    }
    for (auto& p : listens_) {
        post(*p);
    }
    for (auto& p : receives_) {
        post(*p);
    }
    // A new generation makes replies routed under an earlier open be dropped.
    ++generation_;
    open_.store(true);
    return true;
}

bool NetBiosTransport::enumerateLanas() {
    std::array<uint8_t, 256> list{};
    Ncb enumerate;
    enumerate.command = ncb::Enumerate;
    enumerate.buffer = list.data();
    enumerate.length = static_cast<uint16_t>(list.size());
    if (run(enumerate) != ncb::kOk) {
        return false;
    }
    const size_t held = std::min<size_t>(enumerate.length, list.size());
    // The count in byte 0 is limited to the bytes returned. For example, a length of 3 with byte 0
    // equal to 5 gives 2 LANAs, read from bytes 1 and 2.
    const size_t count = held == 0 ? 0 : std::min<size_t>(list[0], held - 1);
    lanas_.clear();
    for (size_t i = 0; i < count && lanas_.size() < kMaxLanas; ++i) {
        Lana l;
        l.info.lana = list[1 + i];
        Ncb reset;
        reset.command = ncb::Reset;
        reset.lana = l.info.lana;
        // A LANA whose reset or status query fails stays in the list with that state, so lanas()
        // reports it. It is never given names or blocks.
        if (run(reset) != ncb::kOk) {
            l.info.state = kResetFailed;
            lanas_.push_back(l);
            continue;
        }
        // Names a run before this one may have left behind.
        for (const NetBiosName& name : {unique_, alternative_, group_}) {
            // An empty alternative name has a zero first byte and is skipped.
            if (name[0] != 0) {
                deleteName(l.info.lana, name);
            }
        }
        std::array<uint8_t, 512> status{};
        Ncb adapter;
        adapter.command = ncb::AdapterStatus;
        adapter.lana = l.info.lana;
        adapter.callname = ToNetBiosName("*");
        adapter.buffer = status.data();
        adapter.length = static_cast<uint16_t>(status.size());
        if (run(adapter) != ncb::kOk) {
            l.info.state = kStatusFailed;
        }
        lanas_.push_back(l);
    }
    return true;
}

void NetBiosTransport::addNames() {
    // Saved so that a retry under the alternative name starts each LANA from its state after
    // enumeration. This undoes kNameFailed or kGroupTestFailed set by the failed pass.
    std::vector<uint8_t> before;
    for (const auto& l : lanas_) {
        before.push_back(l.info.state);
    }
    // This loops at most twice. Once unique_ equals alternative_, addNamesOnce can no longer
    // return false.
    while (!addNamesOnce()) {
        // The unique name is taken: every LANA starts again under the
        // alternative name.
        for (size_t i = 0; i < lanas_.size(); ++i) {
            deleteNames(lanas_[i]);
            lanas_[i].info.state = before[i];
        }
        unique_ = alternative_;
    }
}

// False when the unique name was taken and the alternative is to be tried.
bool NetBiosTransport::addNamesOnce() {
    for (auto& l : lanas_) {
        if (l.info.state != kUsable) {
            continue;
        }
        Ncb group;
        group.command = ncb::AddGroupName;
        group.lana = l.info.lana;
        group.name = group_;
        if (run(group) != ncb::kOk) {
            l.info.state = kNameFailed;
            continue;
        }
        l.hasGroup = true;
        l.info.groupNumber = group.num;
        // A one-byte datagram to the group checks that the group name can send before the unique
        // name is added. If it fails, the group name is removed again.
        uint8_t probe = 0;
        Ncb test;
        test.command = ncb::DatagramSend;
        test.lana = l.info.lana;
        test.num = l.info.groupNumber;
        test.callname = group_;
        test.buffer = &probe;
        test.length = 1;
        if (run(test) != ncb::kOk) {
            deleteNames(l);
            l.info.state = kGroupTestFailed;
            continue;
        }
        Ncb unique;
        unique.command = ncb::AddName;
        unique.lana = l.info.lana;
        unique.name = unique_;
        if (run(unique) == ncb::kOk) {
            l.hasUnique = true;
            l.uniqueAdded = unique_;
            l.info.uniqueNumber = unique.num;
            continue;
        }
        // Only a computer name longer than the unique name holds has an
        // alternative, and it is tried once.
        if (alternative_[0] != 0 && unique_ != alternative_) {
            return false;
        }
        // When there is no alternative, or on the alternative's own try, only this LANA loses its
        // names and the other LANAs go on.
        deleteNames(l);
        l.info.state = kNameFailed;
    }
    return true;
}

void NetBiosTransport::deleteName(uint8_t lana, const NetBiosName& name) {
    // Sessions using the name are hung up before it is deleted. The result of the delete itself is
    // ignored.
    hangUpSessionsOf(lana, name);
    Ncb remove;
    remove.command = ncb::DeleteName;
    remove.lana = lana;
    remove.name = name;
    run(remove);
}

void NetBiosTransport::deleteNames(Lana& l) {
    if (l.hasUnique) {
        deleteName(l.info.lana, l.uniqueAdded);
    }
    if (l.hasGroup) {
        deleteName(l.info.lana, group_);
    }
    l.hasUnique = false;
    l.hasGroup = false;
    l.info.groupNumber = 0;
    l.info.uniqueNumber = 0;
}

void NetBiosTransport::hangUpSessionsOf(uint8_t lana, const NetBiosName& name) {
    // Room for the header plus 255 entries, the most a one-byte session count can give: 4 + 255 ×
    // 36 = 9184 bytes.
    std::array<uint8_t, ncb::kSessionHeaderSize + 255 * ncb::kSessionEntrySize> status{};
    Ncb ncb;
    ncb.command = ncb::SessionStatus | ncb::kAsync;
    ncb.lana = lana;
    ncb.name = name;
    ncb.buffer = status.data();
    ncb.length = static_cast<uint16_t>(status.size());
    if (run(ncb) != ncb::kOk) {
        return;
    }
    const size_t held = std::min<size_t>(ncb.length, status.size());
    if (held < ncb::kSessionHeaderSize) {
        return;
    }
    // Limited both by the count in byte 1 and by the whole entries that fit in the bytes returned.
    const size_t count = std::min<size_t>(status[1], (held - ncb::kSessionHeaderSize) / ncb::kSessionEntrySize);
    for (size_t i = 0; i < count; ++i) {
        Ncb hangup;
        hangup.command = ncb::Hangup | ncb::kAsync;
        hangup.lana = lana;
        hangup.lsn = status[ncb::kSessionHeaderSize + i * ncb::kSessionEntrySize];
        run(hangup);
    }
}

void NetBiosTransport::hangUp(size_t lanaIndex, uint8_t lsn) {
    // 0 stands for a datagram and kNoSession for a member registered by datagram; neither has a
    // session to hang up.
    if (lsn == 0 || lsn == kNoSession || lanaIndex >= lanas_.size()) {
        return;
    }
    Ncb hangup;
    hangup.command = ncb::Hangup | ncb::kAsync;
    hangup.lana = lanas_[lanaIndex].info.lana;
    hangup.lsn = lsn;
    run(hangup);
    // The session slot and any member link are cleared whatever the hangup returned.
    sessionEnded(lanaIndex, lsn);
}

bool NetBiosTransport::isLocalName(uint8_t lana, const NetBiosName& name) {
    std::array<uint8_t, 512> status{};
    Ncb adapter;
    adapter.command = ncb::AdapterStatus;
    adapter.lana = lana;
    adapter.callname = ToNetBiosName("*");
    adapter.buffer = status.data();
    adapter.length = static_cast<uint16_t>(status.size());
    if (run(adapter) != ncb::kOk) {
        return false;
    }
    const size_t held = std::min<size_t>(adapter.length, status.size());
    if (held < 2) {
        return false;
    }
    // For example, 38 bytes returned allow at most (38 − 2) / 18 = 2 entries. Each name is
    // compared on all 16 bytes, starting at 2 + 18i.
    const size_t count = std::min<size_t>(common::getU16(status.data()), (held - 2) / ncb::kNameEntrySize);
    for (size_t i = 0; i < count; ++i) {
        if (std::equal(name.begin(), name.end(), status.begin() + 2 + i * ncb::kNameEntrySize)) {
            return true;
        }
    }
    return false;
}

void NetBiosTransport::post(PostedNcb& p) {
    const Lana& l = lanas_[p.lanaIndex];
    Ncb& ncb = p.ncb;
    ncb.lana = l.info.lana;
    ncb.lsn = 0;
    ncb.callname = NetBiosName{};
    ncb.buffer = p.buffer.data();
    ncb.length = static_cast<uint16_t>(p.buffer.size());
    // Listens wait on the unique name for any caller ("*") and need no buffer. Datagram receives
    // use the group's name number. Session receives use ReceiveAny on the unique name's number,
    // which takes data from any of its sessions.
    if (p.kind == PostedNcb::kListen) {
        ncb.command = ncb::Listen | ncb::kAsync;
        ncb.name = l.uniqueAdded;
        ncb.callname = ToNetBiosName("*");
        ncb.buffer = nullptr;
        ncb.length = 0;
    } else if (p.datagram()) {
        ncb.command = ncb::DatagramReceive | ncb::kAsync;
        ncb.num = l.info.groupNumber;
    } else {
        ncb.command = ncb::ReceiveAny | ncb::kAsync;
        ncb.num = l.info.uniqueNumber;
    }
    ncb.complete.store(ncb::kPending);
    // The state is set before Submit, so a completion that arrives at once is still seen as
    // kPosted.
    p.state.store(kPosted);
    const uint8_t started = api_->Submit(ncb);
    if (started != ncb::kOk) {
        // Taken as a completion with that error at the next step.
        ncb.complete.store(started == ncb::kPending ? ncb::kCancelled : started);
    }
}

bool NetBiosTransport::Step() {
    if (!open_.load()) {
        return Open();
    }
    // Listens are re-posted as soon as they finish. Receives wait in kWithRouter until their reply
    // has been sent.
    for (auto& p : listens_) {
        if (p->ncb.complete.load() != ncb::kPending) {
            listenCompleted(*p);
            post(*p);
        }
    }
    for (auto& p : receives_) {
        const uint8_t state = p->state.load();
        if (state == kToPost) {
            post(*p);
        } else if (state == kPosted && p->ncb.complete.load() != ncb::kPending) {
            receiveCompleted(*p);
        }
    }
    // NetBIOS carries the broadcast shutdown value, so true is passed.
    memberProtocol_.SendDue([this](int member, NIDIMessage& notice) { sendNotice(member, notice); }, true);
    return true;
}

void NetBiosTransport::listenCompleted(PostedNcb& p) {
    const uint8_t lsn = p.ncb.lsn;
    // A failed listen, or one without a usable session number, changes no table; Step re-posts it
    // anyway.
    if (p.ncb.complete.load() != ncb::kOk || lsn == 0 || lsn == kNoSession) {
        return;
    }
    Session& session = sessions_[p.lanaIndex][lsn];
    // The slot is reset so that nothing from an earlier session with the same number survives.
    session = Session{};
    session.open = true;
    session.caller = p.ncb.callname;
    // A caller named like this computer is the computer itself only when
    // the name is one this computer holds: a name is no proof of a sender.
    const std::string computer = names_.computerName().substr(0, kComputerNameChars);
    const std::string caller = NetBiosNameText(p.ncb.callname);
    if (!computer.empty() && caller.compare(0, computer.size(), computer) == 0) {
        session.own = isLocalName(lanas_[p.lanaIndex].info.lana, p.ncb.callname);
    }
    // The caller is compared with every active member's name. Each match links that member to this
    // session, so requests on the session are later attributed to it.
    if (endsWithSuffix(p.ncb.callname)) {
        for (size_t i = 0; i < MemberTable::kEntries; ++i) {
            MemberTable::Entry entry;
            if (parts_.members.Get(i, entry) && entry.ActiveFlag != 0 &&
                memberName(entry.MemberAddress, entry.MemberSocket) == p.ncb.callname) {
                memberSessions_[i] = MemberSession{p.lanaIndex, lsn};
            }
        }
    }
}

void NetBiosTransport::receiveCompleted(PostedNcb& p) {
    const uint8_t code = p.ncb.complete.load();
    // Datagrams have no session and use slot 0, which a listen never opens.
    const uint8_t lsn = p.datagram() ? 0 : p.ncb.lsn;
    if (code == ncb::kOk) {
        const size_t length = std::min<size_t>(p.ncb.length, p.buffer.size());
        // Only a normal-marker message with byte 1 zero and at least a full header is handled.
        // Anything else hangs up the session (for a datagram, lsn 0 makes that a no-op) and
        // re-posts the block.
        if (length >= protocol::kNidiHeaderSize && p.buffer[0] == protocol::kNidiMarkerNormal && p.buffer[1] == 0) {
            handleRequest(p, length);
            return;
        }
        hangUp(p.lanaIndex, lsn);
        post(p);
        return;
    }
    if (code == ncb::kSessionOutOfRange || code == ncb::kSessionClosed || code == ncb::kSessionEndedAbnormally) {
        // The session is gone already: nothing to hang up.
        if (lsn != 0) {
            sessionEnded(p.lanaIndex, lsn);
        }
        post(p);
        return;
    }
    // For any other error the session, if there is one, is hung up and the block re-posted.
    hangUp(p.lanaIndex, lsn);
    post(p);
}

void NetBiosTransport::sessionEnded(size_t lanaIndex, uint8_t lsn) {
    if (lanaIndex < sessions_.size()) {
        sessions_[lanaIndex][lsn] = Session{};
    }
    // A session number is given out again later: a member must not keep it.
    for (auto& m : memberSessions_) {
        if (m.lanaIndex == lanaIndex && m.lsn == lsn) {
            m = MemberSession{};
        }
    }
}

int NetBiosTransport::memberWithSession(size_t lanaIndex, uint8_t lsn) const {
    if (lsn == 0 || lsn == kNoSession) {
        return -1;
    }
    for (size_t i = 0; i < memberSessions_.size(); ++i) {
        MemberTable::Entry entry;
        if (memberSessions_[i].lanaIndex == lanaIndex && memberSessions_[i].lsn == lsn &&
            parts_.members.Get(i, entry) && entry.ActiveFlag != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void NetBiosTransport::handleRequest(PostedNcb& p, size_t length) {
    NIDIMessage request;
    protocol::NIDIUnpackPaddedMessage(request, p.buffer.data(), length);
    const uint8_t lsn = p.datagram() ? 0 : p.ncb.lsn;
    // For a datagram this reads slot 0, which is never open. The caller then comes from the
    // datagram's own callname, and the local-sender flag is never set.
    const Session& session = sessions_[p.lanaIndex][lsn];
    const NetBiosName caller = p.datagram() ? p.ncb.callname : session.caller;
    if (handleMemberMessage(p, request, caller)) {
        return;
    }
    RequestOrigin origin;
    origin.flags = kFlagNetBios | kFlagFromRequestPort;
    if (!p.datagram() && session.open && session.own) {
        origin.flags |= kFlagLocalSender;
    }
    // senderIp is derived through senderKeys_ from all 16 bytes of the caller's name.
    origin.senderIp = senderKeys_.keyFor(caller.data(), caller.size());
    const size_t capacity = ReplyLength(request.id);
    std::memcpy(requestPayload_.data(), request.payload.data(), capacity);
    p.requestId = request.id;
    // kWithRouter keeps Step from re-posting the block while its reply is outstanding.
    p.state.store(kWithRouter);
    // A reply that comes after the transport closed (the blocks are gone
    // then) or reopened is dropped.
    const size_t index = p.index;
    const uint32_t generation = generation_.load();
    const auto reply = [this, index, generation](const uint8_t* data, size_t size, uint8_t result) {
        if (open_.load() && generation_.load() == generation && index < receives_.size()) {
            SendReply(*receives_[index], data, size, result);
        }
    };
    // A zero result from RouteRequest sets the block to be re-posted at the next step without
    // waiting for a reply.
    if (parts_.router.RouteRequest(request.id, requestPayload_.data(), capacity, kPriorityNetwork, reply, origin) ==
        0) {
        p.state.store(kToPost);
    }
}

bool NetBiosTransport::handleMemberMessage(PostedNcb& p, NIDIMessage& request, const NetBiosName& caller) {
    const uint8_t lsn = p.datagram() ? 0 : p.ncb.lsn;
    switch (request.id) {
        case protocol::msg::MemberRegister: {
            const auto registration = protocol::NIDIGetRecord<protocol::NIDIMemberRegisterDataType>(request);
            // The access code goes to the member registered: only a caller
            // may register itself.
            if (memberName(registration.memberAddress, registration.MemberSocket) == caller) {
                // The LANA index is stored with the entry; sendNotice reads it back to choose the
                // adapter.
                const int index = parts_.members.Register(registration, static_cast<uint8_t>(p.lanaIndex),
                                                          parts_.computers);
                if (index >= 0) {
                    memberSessions_[static_cast<size_t>(index)] =
                        MemberSession{p.lanaIndex, p.datagram() ? kNoSession : lsn};
                    // The code goes back on the registration's own session.
                    memberProtocol_.SendAccessCode(index, [&](int member, NIDIMessage& notice) {
                        if (p.datagram()) {
                            sendNotice(member, notice);
                        } else {
                            sendOnSession(p.lanaIndex, lsn, notice);
                        }
                    });
                    // The first status notice follows through sendNotice, which calls the member's
                    // name.
                    memberProtocol_.SendStatus(index,
                                               [this](int member, NIDIMessage& notice) { sendNotice(member, notice); });
                }
            }
            post(p);
            return true;
        }
        case protocol::msg::MemberUnregister: {
            // For a datagram lsn is 0, which memberWithSession rejects, so only a request on a
            // linked session can unregister a member.
            const int index = memberWithSession(p.lanaIndex, lsn);
            if (index >= 0) {
                parts_.members.UnregisterAt(static_cast<size_t>(index));
                memberSessions_[static_cast<size_t>(index)] = MemberSession{};
            }
            post(p);
            return true;
        }
        case protocol::msg::MemberEntry: {
            const uint8_t result = memberProtocol_.FillMemberEntry(request);
            p.requestId = request.id;
            // The state is set as for a routed request, so that SendReply stamps the request id
            // and releases the block.
            p.state.store(kWithRouter);
            SendReply(p, request.payload.data(), ReplyLength(request.id), result);
            return true;
        }
        case protocol::msg::MemberShutdownReport:
            memberProtocol_.RecordShutdownReport(memberWithSession(p.lanaIndex, lsn), request);
            post(p);
            return true;
        default:
            return false;
    }
}

void NetBiosTransport::SendReply(PostedNcb& p, const uint8_t* payload, size_t length, uint8_t result) {
    NIDIMessage reply;
    reply.marker = protocol::kNidiMarkerNormal;
    reply.result = result;
    reply.id = p.requestId;
    // Replies always travel as normal messages, so the payload is cut to the normal size.
    std::memcpy(reply.payload.data(), payload, std::min(length, protocol::kNidiPayloadNormal));
    // Node information replies get the domain role and this computer's names, put in place of the
    // interface fields.
    if (reply.id == protocol::msg::NodeInfo || reply.id == protocol::msg::NodeInfoAccess) {
        auto info = protocol::NIDIGetRecord<protocol::NIDIGetNodeInfoType>(reply);
        ServerInfo server;
        info.domainRole = kNodeTypeOther;
        if (names_.server(server)) {
            if ((server.type & ServerInfo::kPrimaryDomainController) != 0) {
                info.domainRole = kNodeTypePrimary;
            } else if ((server.type & ServerInfo::kBackupDomainController) != 0) {
                info.domainRole = kNodeTypeBackup;
            }
        }
        const std::string computer = names_.computerName();
        ApplyInterfaceToNodeInfo(info, names_.displayName(), computer, 0);
        // On NetBIOS the interface fields name the computer, its domain and
        // the suffix of the service's unique name.
        info.hostName.assign(names_.domainName());
        info.address.assign(computer);
        info.port.assign(kUniqueSuffix);
        protocol::NIDISetRecord(reply, info);
    }
    const Lana& l = lanas_[p.lanaIndex];
    // A datagram reply goes from the unique name to the requester's name. A session reply goes
    // back on the request's own session.
    if (p.datagram()) {
        std::array<uint8_t, protocol::kNidiRecordNormal> datagram{};
        const size_t size = protocol::NIDIPackPaddedMessage(reply, datagram.data(), datagram.size());
        Ncb send;
        send.command = ncb::DatagramSend | ncb::kAsync;
        send.lana = l.info.lana;
        send.num = l.info.uniqueNumber;
        send.callname = p.ncb.callname;
        send.buffer = datagram.data();
        send.length = static_cast<uint16_t>(size);
        run(send);  // failures are ignored
    } else {
        sendOnSession(p.lanaIndex, p.ncb.lsn, reply);
    }
    // kToPost lets the next Step post the block again.
    p.state.store(kToPost);
}

bool NetBiosTransport::sendOnSession(size_t lanaIndex, uint8_t lsn, const NIDIMessage& message) {
    std::array<uint8_t, protocol::kNidiRecordNormal> buffer{};
    // A message that could not be packed (size 0) is not sent.
    const size_t size = protocol::NIDIPackPaddedMessage(message, buffer.data(), buffer.size());
    if (size == 0) {
        return false;
    }
    Ncb send;
    send.command = ncb::Send | ncb::kAsync;
    send.lana = lanas_[lanaIndex].info.lana;
    send.lsn = lsn;
    send.buffer = buffer.data();
    send.length = static_cast<uint16_t>(size);
    return run(send) == ncb::kOk;
}

void NetBiosTransport::sendNotice(int memberIndex, NIDIMessage& notice) {
    MemberTable::Entry entry;
    uint8_t lanaIndex = 0;
    // lanaIndex comes from the member's entry, as stored at registration. A LANA that is gone or
    // unusable leaves the notice unsent.
    if (memberIndex < 0 || !parts_.members.Get(static_cast<size_t>(memberIndex), entry, &lanaIndex) ||
        entry.ActiveFlag == 0 || lanaIndex >= lanas_.size() || lanas_[lanaIndex].info.state != kUsable) {
        return;  // nowhere to send it
    }
    notice.result = 0;
    const Lana& l = lanas_[lanaIndex];
    // Each notice opens a session to the member's name, sends once and hangs up. Failures after
    // the call are ignored.
    Ncb call;
    call.command = ncb::Call | ncb::kAsync;
    call.lana = l.info.lana;
    call.name = l.uniqueAdded;
    call.callname = memberName(entry.MemberAddress, entry.MemberSocket);
    if (run(call) != ncb::kOk) {
        return;  // the member keeps its entry
    }
    sendOnSession(lanaIndex, call.lsn, notice);
    Ncb hangup;
    hangup.command = ncb::Hangup | ncb::kAsync;
    hangup.lana = l.info.lana;
    hangup.lsn = call.lsn;
    run(hangup);
}

void NetBiosTransport::Close() {
    // exchange ensures names are deleted only once, even when the destructor runs Close again.
    const bool wasOpen = open_.exchange(false);
    if (api_) {
        for (auto* list : {&listens_, &receives_}) {
            for (auto& p : *list) {
                // Blocks still pending are cancelled before their storage is freed below, since
                // the API could otherwise still write into them.
                if (p->state.load() == kPosted && p->ncb.complete.load() == ncb::kPending) {
                    api_->Cancel(p->ncb);
                }
            }
        }
        if (wasOpen) {
            for (auto& l : lanas_) {
                deleteNames(l);
            }
        }
    }
    listens_.clear();
    receives_.clear();
    lanas_.clear();
    sessions_.clear();
}

}  // namespace service
