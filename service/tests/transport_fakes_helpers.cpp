/*
 * Fakes for IPX, NetBIOS and computer-name lookup, plus a bench that runs the real service core
 * behind a request router and queue, so transport code can be tested without a network.
 * FakeIpxNetwork keeps bound addresses and per-socket receive queues, keyed by socket id under one
 * mutex; each Socket it hands out holds a reference to that state and removes itself on
 * destruction, so the network must outlive every socket. FakeNetBios parks Listen, ReceiveAny,
 * DatagramReceive and any stalled command in pending_ until a test method takes the first match,
 * fills it and stores its completion code; every other command runs at once in runLocked.
 * TransportBench routes each request through dispatch, where test handlers come before the core
 * dispatcher, and runWorker drains the queue.
 */
#include "transport_fakes.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

namespace service_test {

using service::Ncb;
namespace ncb = service::ncb;

IpxAddress MakeIpxAddress(std::array<uint8_t, 4> network, std::array<uint8_t, 6> node, uint16_t socket) {
    IpxAddress address;
    address.network = network;
    address.node = node;
    address.socket = socket;
    return address;
}

// ---- IPX ----

class FakeIpxNetwork::Socket : public service::IpxSocket {
public:
    Socket(FakeIpxNetwork& network, int id, IpxAddress local) : network_(network), id_(id), local_(local) {}
    // Erasing the queue discards datagrams not yet read, and openSockets() drops by one.
    ~Socket() override {
        std::lock_guard<std::mutex> lock(network_.mutex_);
        network_.bound_.erase(id_);
        network_.queues_.erase(id_);
    }
    int adapterCount() override {
        std::lock_guard<std::mutex> lock(network_.mutex_);
        return static_cast<int>(network_.adapterList.size());
    }
    bool adapterAddress(int index, IpxAddress& out) override {
        std::lock_guard<std::mutex> lock(network_.mutex_);
        if (index < 0 || static_cast<size_t>(index) >= network_.adapterList.size()) {
            return false;
        }
        out = network_.adapterList[static_cast<size_t>(index)];
        return true;
    }
    // Every send is recorded and reports the full size as written. Nothing is delivered to a
    // single address here; only the broadcast echo below queues data. A broadcast is recognised by
    // node alone, so network and socket of the target play no part in that test.
    long sendTo(const IpxAddress& to, const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(network_.mutex_);
        network_.sent_.push_back({local_, to, std::vector<uint8_t>(data, data + size)});
        const bool broadcast = to.node == service::IpxBroadcast(0).node;
        if (broadcast && network_.echoBroadcasts) {
            // The network hands a broadcast to every socket of its number, this one too.
            for (const auto& [id, address] : network_.bound_) {
                if (address.socket == to.socket) {
                    // The echoed source is echoSource with the sender's socket number, e.g. a
                    // sender on socket 0x8060 sees from.socket 0x8060.
                    IpxAddress from = network_.echoSource;
                    from.socket = local_.socket;
                    network_.queues_[id].push_back({from, std::vector<uint8_t>(data, data + size)});
                }
            }
        }
        return static_cast<long>(size);
    }
    // Never blocks: an empty queue returns false at once. A datagram longer than capacity is cut,
    // and the rest is lost with it, e.g. 600 bytes into a 512-byte buffer gives received 512 and
    // 88 bytes gone.
    bool receiveFrom(uint8_t* buffer, size_t capacity, size_t& received, IpxAddress& from) override {
        std::lock_guard<std::mutex> lock(network_.mutex_);
        auto& queue = network_.queues_[id_];
        if (queue.empty()) {
            return false;
        }
        const auto& next = queue.front();
        received = std::min(capacity, next.bytes.size());
        std::memcpy(buffer, next.bytes.data(), received);
        from = next.from;
        queue.pop_front();
        return true;
    }

private:
    FakeIpxNetwork& network_;
    int id_;
    IpxAddress local_;
};

std::unique_ptr<service::IpxSocket> FakeIpxNetwork::open(const IpxAddress& local, bool allowBroadcast,
                                                         service::IpxBindResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A socket is taken if it is listed in busySockets, or if another bound socket has the
    // identical full address with a nonzero socket. So socket 0 never clashes with a bound one,
    // and equal socket numbers on different nodes both bind.
    const bool taken = busySockets.count(local.socket) != 0 ||
                       std::any_of(bound_.begin(), bound_.end(), [&](const auto& b) {
                           return local.socket != 0 && b.second == local;
                       });
    if (taken) {
        result = service::IpxBindResult::SocketInUse;
        return nullptr;
    }
    result = service::IpxBindResult::Ok;
    // Ids only grow and are never reused, so a new socket never picks up a closed socket's bound_
    // or queue entry.
    const int id = nextId_++;
    bound_[id] = local;
    // opened_ keeps every successful open, including sockets closed since.
    opened_.push_back({local, allowBroadcast});
    return std::make_unique<Socket>(*this, id, local);
}

// Queues to the first bound socket with this exact address, lowest id first; if none matches, the
// datagram is silently dropped.
void FakeIpxNetwork::deliver(const IpxAddress& to, const IpxAddress& from, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, address] : bound_) {
        if (address == to) {
            queues_[id].push_back({from, bytes});
            return;
        }
    }
}

// Returns a copy taken under the lock, so tests can read it while sockets send from other threads.
std::vector<FakeIpxNetwork::Sent> FakeIpxNetwork::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<FakeIpxNetwork::Opened> FakeIpxNetwork::opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

size_t FakeIpxNetwork::openSockets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bound_.size();
}

void FakeIpxNetwork::clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

// ---- NetBIOS ----

void FakeNetBios::complete(Ncb& ncb, uint8_t code) {
    // The store is what a waiter sees, so callers set the Ncb's other fields before calling this.
    ncb.complete.store(code);
}

// Takes no lock: callers hold mutex_. The first match in posting order wins; the async bit is
// ignored and num is compared only when anyNum is false.
Ncb* FakeNetBios::takePosted(uint8_t lana, uint8_t command, uint8_t num, bool anyNum) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        Ncb* n = *it;
        if (n->lana == lana && (n->command & ~ncb::kAsync) == command && (anyNum || n->num == num)) {
            pending_.erase(it);
            return n;
        }
    }
    return nullptr;
}

uint8_t FakeNetBios::openSession(uint8_t lana, const NetBiosName& local, const NetBiosName& remote) {
    // Session numbers come from nextSession_ in sequence and are never reused; the uint8_t wraps
    // after 255. Callers hold mutex_.
    const uint8_t lsn = nextSession_++;
    sessions_.push_back({lana, lsn, local, remote});
    return lsn;
}

// Plays a remote caller answering a posted Listen. It returns 0 when no Listen is waiting,
// otherwise the new session number.
uint8_t FakeNetBios::call(uint8_t lana, const std::string& caller) {
    std::lock_guard<std::mutex> lock(mutex_);
    Ncb* listen = takePosted(lana, ncb::Listen);
    if (listen == nullptr) {
        return 0;
    }
    listen->lsn = openSession(lana, listen->name, service::ToNetBiosName(caller));
    listen->callname = service::ToNetBiosName(caller);
    complete(*listen, ncb::kOk);
    return listen->lsn;
}

bool FakeNetBios::receive(uint8_t lana, uint8_t command, const std::vector<uint8_t>& bytes,
                          const std::function<void(Ncb&)>& fill) {
    std::lock_guard<std::mutex> lock(mutex_);
    Ncb* receive = takePosted(lana, command);
    if (receive == nullptr) {
        return false;
    }
    // The copy is limited by the Ncb's length. For example, 600 bytes into a length of 512 leaves
    // length 512 and completes with kIncomplete, and the surplus is dropped. fill runs before
    // completion, so its fields are in place when the waiter wakes.
    const size_t size = std::min<size_t>(bytes.size(), receive->length);
    std::memcpy(receive->buffer, bytes.data(), size);
    receive->length = static_cast<uint16_t>(size);
    fill(*receive);
    complete(*receive, size < bytes.size() ? ncb::kIncomplete : ncb::kOk);
    return true;
}

bool FakeNetBios::sessionData(uint8_t lana, uint8_t lsn, const std::vector<uint8_t>& bytes) {
    return receive(lana, ncb::ReceiveAny, bytes, [&](Ncb& n) { n.lsn = lsn; });
}

bool FakeNetBios::groupDatagram(uint8_t lana, const std::string& caller, const std::vector<uint8_t>& bytes) {
    return receive(lana, ncb::DatagramReceive, bytes, [&](Ncb& n) { n.callname = service::ToNetBiosName(caller); });
}

// Completes a waiting ReceiveAny with the given error code and session, and copies no data.
bool FakeNetBios::failReceive(uint8_t lana, uint8_t lsn, uint8_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    Ncb* receive = takePosted(lana, ncb::ReceiveAny);
    if (receive == nullptr) {
        return false;
    }
    receive->lsn = lsn;
    complete(*receive, code);
    return true;
}

std::vector<FakeNetBios::Sent> FakeNetBios::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void FakeNetBios::clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

// Counts waiting Ncbs of one command, whether they were posted async or not.
size_t FakeNetBios::posted(uint8_t command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), [&](const Ncb* n) {
        return (n->command & ~ncb::kAsync) == command;
    }));
}

std::vector<std::string> FakeNetBios::localNames(uint8_t lana) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> list;
    const auto found = names_.find(lana);
    if (found != names_.end()) {
        for (const auto& n : found->second) {
            list.push_back(n.name);
        }
    }
    return list;
}

size_t FakeNetBios::cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

// Posted and stalled commands return kOk without a completion; the Ncb stays in pending_ as a raw
// pointer, so the caller must keep it alive until it completes or is cancelled. An async submit of
// an immediate command also returns kOk, and its real code goes only into complete.
uint8_t FakeNetBios::Submit(Ncb& ncb) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t command = ncb.command & ~ncb::kAsync;
    const bool async = (ncb.command & ncb::kAsync) != 0;
    const bool posted = command == ncb::Listen || command == ncb::ReceiveAny || command == ncb::DatagramReceive;
    if (posted || stalledCommands.count(command) != 0) {
        pending_.push_back(&ncb);
        return ncb::kOk;
    }
    const uint8_t code = runLocked(ncb);
    complete(ncb, code);
    return async ? ncb::kOk : code;
}

uint8_t FakeNetBios::runLocked(Ncb& ncb) {
    const uint8_t command = ncb.command & ~ncb::kAsync;
    const std::string name = service::NetBiosNameText(ncb.name);
    // operator[] creates an empty name list for a lana not seen before.
    auto& local = names_[ncb.lana];
    switch (command) {
        case ncb::Enumerate: {
            // The buffer needs a count byte plus one byte per lana, e.g. two lanas need a length
            // of at least 3.
            if (enumerateFails || ncb.length < lanaNumbers.size() + 1) {
                return 0x40;
            }
            ncb.buffer[0] = static_cast<uint8_t>(lanaNumbers.size());
            std::copy(lanaNumbers.begin(), lanaNumbers.end(), ncb.buffer + 1);
            ncb.length = static_cast<uint16_t>(lanaNumbers.size() + 1);
            return ncb::kOk;
        }
        case ncb::Reset:
            if (resetFails.count(ncb.lana) != 0) {
                return 0x23;
            }
            // Reset clears this lana's names only; open sessions are kept.
            local.clear();
            return ncb::kOk;
        case ncb::AdapterStatus: {
            if (statusFails.count(ncb.lana) != 0) {
                return 0x05;
            }
            std::vector<std::string> all;
            for (const auto& n : local) all.push_back(n.name);
            // Extra names come after the registered ones, so a small buffer cuts them first. Room
            // is (length - 2) / kNameEntrySize entries after the 2-byte count.
            all.insert(all.end(), extraLocalNames.begin(), extraLocalNames.end());
            size_t count = std::min(all.size(), (size_t{ncb.length} - 2) / ncb::kNameEntrySize);
            std::memset(ncb.buffer, 0, ncb.length);
            common::putU16(ncb.buffer, static_cast<uint16_t>(count));
            for (size_t i = 0; i < count; ++i) {
                const auto field = service::ToNetBiosName(all[i]);
                std::copy(field.begin(), field.end(), ncb.buffer + 2 + i * ncb::kNameEntrySize);
            }
            ncb.length = static_cast<uint16_t>(2 + count * ncb::kNameEntrySize);
            return ncb::kOk;
        }
        case ncb::AddGroupName:
        case ncb::AddName: {
            const bool group = command == ncb::AddGroupName;
            // Duplicates are checked on this lana for both kinds. namesTakenElsewhere blocks only
            // unique names. nextNumber_ is shared by all lanas.
            for (const auto& n : local) {
                if (n.name == name) {
                    return ncb::kDuplicateName;
                }
            }
            if (!group && namesTakenElsewhere.count(name) != 0) {
                return ncb::kNameInUse;
            }
            local.push_back({name, nextNumber_++, group});
            ncb.num = local.back().number;
            return ncb::kOk;
        }
        case ncb::DeleteName: {
            const auto before = local.size();
            local.erase(std::remove_if(local.begin(), local.end(), [&](const LocalName& n) { return n.name == name; }),
                        local.end());
            // Removes every entry with this name and fails only if none was found.
            return local.size() < before ? ncb::kOk : 0x15;
        }
        case ncb::SessionStatus: {
            // Lists sessions on this lana whose local name equals ncb.name. The count goes in byte
            // 1, and each session number goes at the start of its entry after the header.
            std::vector<uint8_t> lsns;
            for (const auto& s : sessions_) {
                if (s.lana == ncb.lana && s.local == ncb.name) lsns.push_back(s.lsn);
            }
            std::memset(ncb.buffer, 0, ncb.length);
            ncb.buffer[1] = static_cast<uint8_t>(lsns.size());
            for (size_t i = 0; i < lsns.size(); ++i) {
                ncb.buffer[ncb::kSessionHeaderSize + i * ncb::kSessionEntrySize] = lsns[i];
            }
            ncb.length = static_cast<uint16_t>(ncb::kSessionHeaderSize + lsns.size() * ncb::kSessionEntrySize);
            return ncb::kOk;
        }
        case ncb::DatagramSend:
            // A datagram to the group name fails only on lanas listed in groupTestFails; otherwise
            // it is recorded just like Send.
            if (service::NetBiosNameText(ncb.callname) == service::NetBiosGroupNameText() &&
                groupTestFails.count(ncb.lana) != 0) {
                return 0x3C;
            }
            [[fallthrough]];
        case ncb::Send:
            sent_.push_back({command, ncb.lana, ncb.lsn, ncb.callname,
                             std::vector<uint8_t>(ncb.buffer, ncb.buffer + ncb.length)});
            return ncb::kOk;
        case ncb::Call: {
            // A Call is recorded even when nobody answers it.
            sent_.push_back({command, ncb.lana, 0, ncb.callname, {}});
            if (answeringNames.count(service::NetBiosNameText(ncb.callname)) == 0) {
                return ncb::kNoAnswer;
            }
            ncb.lsn = openSession(ncb.lana, ncb.name, ncb.callname);
            return ncb::kOk;
        }
        case ncb::Hangup:
            // A Hangup is recorded and succeeds even if no such session exists.
            sent_.push_back({command, ncb.lana, ncb.lsn, {}, {}});
            sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                           [&](const Session& s) { return s.lana == ncb.lana && s.lsn == ncb.lsn; }),
                            sessions_.end());
            return ncb::kOk;
        default:
            return 0x03;
    }
}

// Every call counts as a cancel, even for an Ncb that was not pending, and each one completes with
// kCancelled.
void FakeNetBios::Cancel(Ncb& ncb) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), &ncb), pending_.end());
    ++cancelled_;
    complete(ncb, ncb::kCancelled);
}

bool FakeComputerNames::workstation(std::string& computer, std::string& domain) {
    if (!answers) {
        return false;
    }
    computer = computer_;
    domain = domain_;
    return true;
}

// info is left untouched when haveServer is false.
bool FakeComputerNames::server(service::ServerInfo& info) {
    if (haveServer) {
        info = serverInfo;
    }
    return haveServer;
}

// ---- the bench ----

TransportBench::TransportBench(uint8_t transport) {
    // The config must be on disk before the core is built, because the core reads it from this
    // root.
    root_.writeStandardConfig(DefaultSettings(kCode), transport);
    service::ServiceCore::Setup setup;
    setup.osName = [] { return std::string("Test OS"); };
    core_ = std::make_unique<service::ServiceCore>(platform::InstallPaths(root_.root()), options_, clock_, log_,
                                                   setup);
    // Settings are read before the network group and UPS data are loaded, and all three happen
    // before the router exists.
    core_->settings().ReadServiceConfig(options_);
    core_->network().LoadNetworkGroup();
    core_->device().InitUpsData();
    // The router's callback goes through dispatch, so handlers_ can override single ids.
    router_ = std::make_unique<service::RequestRouter>(
        core_->modes(), queue_, [this](uint8_t id, uint8_t* data, size_t length, const service::RequestOrigin& o) {
            return dispatch(id, data, length, o);
        });
}

TransportBench::~TransportBench() = default;

uint8_t TransportBench::dispatch(uint8_t id, uint8_t* data, size_t length, const service::RequestOrigin& origin) {
    // Each routed request is logged with its origin before a handler is chosen, including ones a
    // test handler answers.
    routed_.push_back({id, origin});
    const auto handler = handlers_.find(id);
    if (handler != handlers_.end()) {
        return handler->second(data, length);
    }
    return core_->dispatcher().DispatchRequest(id, data, length, origin);
}

// Holds references to the router, core parts and clock, so the bench must outlive any server built
// from them.
service::UdpServerParts TransportBench::parts() {
    return service::UdpServerParts{*router_,           core_->members(), core_->computers(),
                                   core_->settings(), core_->device(),  clock_};
}

// Runs until nothing is ready, so work queued by a handler is run in the same call.
void TransportBench::runWorker() {
    while (queue_.readyCount() > 0) {
        queue_.workerStep([this](uint8_t id, uint8_t* data, size_t length, const service::RequestOrigin& o) {
            return dispatch(id, data, length, o);
        });
    }
}

std::vector<uint8_t> PackedRequest(uint8_t id, const std::vector<uint8_t>& payload, uint8_t marker, uint8_t result) {
    protocol::NIDIMessage message;
    message.marker = marker;
    message.result = result;
    message.id = id;
    // A payload longer than the message's payload field is cut to fit. The buffer starts at the
    // extended record size and shrinks to the length the packer reports.
    std::copy_n(payload.begin(), std::min(payload.size(), message.payload.size()), message.payload.begin());
    std::vector<uint8_t> bytes(protocol::kNidiRecordExtended);
    bytes.resize(protocol::NIDIPackPaddedMessage(message, bytes.data(), bytes.size()));
    return bytes;
}

protocol::NIDIMessage UnpackPacked(const std::vector<uint8_t>& bytes) {
    protocol::NIDIMessage message;
    // The unpack result is not checked, so bytes that fail to unpack give a default message.
    protocol::NIDIUnpackPaddedMessage(message, bytes.data(), bytes.size());
    return message;
}

}  // namespace service_test
