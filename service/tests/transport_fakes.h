#pragma once
// Fake IPX and NetBIOS networks for the transports' tests, and a bench that
// gives a transport the service parts it needs with a router that records
// who asked.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "protocol/nidi.h"
#include "service/network/computer_names.h"
#include "service/network/ipx_network.h"
#include "service/network/netbios_api.h"
#include "service/host/service_core.h"
#include "service/network/udp_server.h"
#include "service_test_helpers.h"

namespace service_test {

using service::IpxAddress;
using service::NetBiosName;

IpxAddress MakeIpxAddress(std::array<uint8_t, 4> network, std::array<uint8_t, 6> node, uint16_t socket = 0);

// An IPX network of this computer's adapters and the datagrams the test
// puts in front of them.
class FakeIpxNetwork : public service::IpxNetwork {
public:
    struct Sent {
        IpxAddress from;  // the socket's bound address
        IpxAddress to;
        std::vector<uint8_t> bytes;
    };
    struct Opened {
        IpxAddress local;
        bool broadcast = false;
    };

    std::string unavailable;                 // reported as the reason when set
    std::vector<IpxAddress> adapterList;     // what the adapter queries report
    std::set<uint16_t> busySockets;          // socket numbers another program holds
    bool echoBroadcasts = false;             // broadcasts come back from echoSource
    IpxAddress echoSource;

    // A datagram for the socket bound to this node's socket number.
    void deliver(const IpxAddress& to, const IpxAddress& from, const std::vector<uint8_t>& bytes);
    std::vector<Sent> sent() const;
    std::vector<Opened> opened() const;  // every bind that succeeded
    size_t openSockets() const;
    void clearSent();

    std::string unavailableReason() const override { return unavailable; }
    std::unique_ptr<service::IpxSocket> open(const IpxAddress& local, bool allowBroadcast,
                                             service::IpxBindResult& result) override;

private:
    class Socket;
    struct Queued {
        IpxAddress from;
        std::vector<uint8_t> bytes;
    };
    mutable std::mutex mutex_;
    std::map<int, IpxAddress> bound_;  // open sockets by id
    std::map<int, std::deque<Queued>> queues_;
    std::vector<Sent> sent_;
    std::vector<Opened> opened_;
    int nextId_ = 1;
};

// NetBIOS on a few adapters: the test plays the callers and the sessions.
class FakeNetBios : public service::NetBiosApi {
public:
    struct Sent {
        uint8_t command = 0;  // without the asynchronous bit
        uint8_t lana = 0;
        uint8_t lsn = 0;
        NetBiosName callname{};
        std::vector<uint8_t> bytes;
    };

    std::string unavailable;
    bool enumerateFails = false;
    std::vector<uint8_t> lanaNumbers{0};
    std::set<uint8_t> resetFails;
    std::set<uint8_t> statusFails;
    std::set<uint8_t> groupTestFails;
    std::set<std::string> namesTakenElsewhere;  // unique names another computer holds
    std::set<std::string> answeringNames;       // names that take calls
    std::set<std::string> extraLocalNames;      // other names this computer holds
    std::set<uint8_t> stalledCommands;          // commands that never complete by themselves

    // A caller's call is taken by a posted listen; its session number, or 0
    // when no listen was posted.
    uint8_t call(uint8_t lana, const std::string& caller);
    // Data on a session, taken by a posted session receive; false when none.
    bool sessionData(uint8_t lana, uint8_t lsn, const std::vector<uint8_t>& bytes);
    // A group datagram taken by a posted datagram receive.
    bool groupDatagram(uint8_t lana, const std::string& caller, const std::vector<uint8_t>& bytes);
    // A posted session receive completes with an error on a session.
    bool failReceive(uint8_t lana, uint8_t lsn, uint8_t code);

    std::vector<Sent> sent() const;  // sends, datagrams, calls and hang-ups, in order
    void clearSent();
    size_t posted(uint8_t command) const;  // pending asynchronous commands of a kind
    std::vector<std::string> localNames(uint8_t lana) const;
    size_t cancelled() const;

    std::string unavailableReason() const override { return unavailable; }
    uint8_t Submit(service::Ncb& ncb) override;
    void Cancel(service::Ncb& ncb) override;

private:
    struct LocalName {
        std::string name;
        uint8_t number = 0;
        bool group = false;
    };
    struct Session {
        uint8_t lana = 0;
        uint8_t lsn = 0;
        NetBiosName local{};
        NetBiosName remote{};
    };
    uint8_t runLocked(service::Ncb& ncb);
    // A posted receive of that command takes the bytes; fill sets the rest.
    bool receive(uint8_t lana, uint8_t command, const std::vector<uint8_t>& bytes,
                 const std::function<void(service::Ncb&)>& fill);
    service::Ncb* takePosted(uint8_t lana, uint8_t command, uint8_t num = 0, bool anyNum = true);
    uint8_t openSession(uint8_t lana, const NetBiosName& local, const NetBiosName& remote);
    static void complete(service::Ncb& ncb, uint8_t code);

    mutable std::mutex mutex_;
    std::map<uint8_t, std::vector<LocalName>> names_;
    std::vector<Session> sessions_;
    std::vector<service::Ncb*> pending_;
    std::vector<Sent> sent_;
    size_t cancelled_ = 0;
    uint8_t nextNumber_ = 2;
    uint8_t nextSession_ = 1;
};

class FakeComputerNames : public service::ComputerNameSource {
public:
    FakeComputerNames(std::string computer, std::string domain)
        : computer_(std::move(computer)), domain_(std::move(domain)) {}
    bool haveServer = false;
    service::ServerInfo serverInfo;
    bool answers = true;

    bool workstation(std::string& computer, std::string& domain) override;
    bool server(service::ServerInfo& info) override;

private:
    std::string computer_;
    std::string domain_;
};

// The service's parts for a transport under test: a service in a temporary
// install root, driven by hand, and a router whose requests are recorded.
// A handler set for an id answers in place of the service's dispatcher.
class TransportBench {
public:
    static constexpr const char* kCode = "s3cret";
    struct Routed {
        uint8_t id = 0;
        service::RequestOrigin origin;
    };
    using Handler = std::function<uint8_t(uint8_t* data, size_t length)>;

    explicit TransportBench(uint8_t transport);
    ~TransportBench();

    service::UdpServerParts parts();
    service::ServiceCore& core() { return *core_; }
    platform::VirtualClock& clock() { return clock_; }
    const TempInstallRoot& root() const { return root_; }
    // Lets the worker answer what waits in the queue.
    void runWorker();
    std::vector<Routed> routed() const { return routed_; }
    void clearRouted() { routed_.clear(); }
    void setHandler(uint8_t id, Handler handler) { handlers_[id] = std::move(handler); }

private:
    uint8_t dispatch(uint8_t id, uint8_t* data, size_t length, const service::RequestOrigin& origin);

    TempInstallRoot root_;
    platform::VirtualClock clock_;
    platform::MemoryEventLog log_;
    service::ServiceOptions options_;
    std::unique_ptr<service::ServiceCore> core_;
    service::RequestQueue queue_;
    std::unique_ptr<service::RequestRouter> router_;
    std::vector<Routed> routed_;
    std::map<uint8_t, Handler> handlers_;
};

// A console-protocol message in the packed form: marker, result, id and
// payload, holes removed, 768 bytes.
std::vector<uint8_t> PackedRequest(uint8_t id, const std::vector<uint8_t>& payload = {},
                                   uint8_t marker = protocol::kNidiMarkerNormal, uint8_t result = 0);
// The host form of a received packed message.
protocol::NIDIMessage UnpackPacked(const std::vector<uint8_t>& bytes);

}  // namespace service_test
