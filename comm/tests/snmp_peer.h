#pragma once
// A private net-snmp agent for the SNMP transport's tests: snmpd on
// 127.0.0.1 at a free port with its own configuration in a temporary
// folder (read and write communities of its own), serving a simulated UPS
// network card through pass_persist from sim's snmpfixture. It never
// touches the system's snmpd service, and it is stopped (with bounded
// waits) when the object goes away.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/snmp/snmp_ber.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"

namespace commtest {

constexpr const char* kSnmpd = "/usr/sbin/snmpd";
constexpr const char* kSnmpFixture = QV_BUILD_DIR "/Bin/snmpfixture";
constexpr const char* kReadCommunity = "qv-read";
constexpr const char* kWriteCommunity = "qv-write";

inline bool snmpdInstalled() { return ::access(kSnmpd, X_OK) == 0; }

class SnmpPeer {
public:
    // card: "upsmib", "powernet" or "2947"; state: lines over the card's
    // defaults (see sim/snmp_fixture.h).
    bool start(const std::string& card, const std::string& state, std::string* error,
               const std::string& readCommunity = kReadCommunity) {
        card_ = card;
        readCommunity_ = readCommunity;
        setState(state);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce(error)) {
                return true;
            }
            agent_.reset();
        }
        return false;
    }

    uint16_t port() const { return port_; }
    // Rewrites the state; the fixture applies it at its next request.
    void setState(const std::string& state) {
        // A fresh file each time, so its change is seen even within one tick.
        const std::string temporary = dir_.file("state.new");
        std::ofstream(temporary) << state;
        ::rename(temporary.c_str(), dir_.file("state.txt").c_str());
    }
    // What snmpd asked the card, one "GET/GETNEXT/SET ..." line each.
    std::vector<std::string> log() const {
        std::ifstream file(dir_.file("fixture.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> logLines(const std::string& prefix) const {
        std::vector<std::string> matching;
        for (const std::string& line : log()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                matching.push_back(line);
            }
        }
        return matching;
    }
    void clearLog() { ::truncate(dir_.file("fixture.log").c_str(), 0); }

    // Sends a datagram to the agent from a socket of our own and returns
    // its answer (empty after timeoutMs of real time).
    std::vector<uint8_t> exchange(const uint8_t* bytes, size_t count, int64_t timeoutMs = 2000) {
        std::unique_ptr<platform::UdpSocket> socket =
            platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
        if (!socket || socket->sendTo(platform::SocketAddress::loopback(port_), bytes, count) < 0) {
            return {};
        }
        std::vector<uint8_t> answer(comm::kSnmpDatagramMax);
        platform::Datagram datagram;
        if (socket->receiveFrom(answer.data(), answer.size(), timeoutMs, datagram) != platform::SocketResult::Ok) {
            return {};
        }
        answer.resize(datagram.size);
        return answer;
    }

private:
    std::vector<std::string> roots() const {
        if (card_ == "powernet") {
            return {".1.3.6.1.4.1.318"};
        }
        if (card_ == "2947") {
            return {".1.3.6.1.4.1.2947"};
        }
        return {".1.3.6.1.2.1.33", ".1.3.6.1.4.1.534"};
    }

    static uint16_t freePort() {
        std::unique_ptr<platform::UdpSocket> socket =
            platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
        return socket ? socket->localPort() : 0;
    }

    bool startOnce(std::string* error) {
        port_ = freePort();
        if (port_ == 0) {
            *error = "no free port";
            return false;
        }
        std::ostringstream conf;
        conf << "agentaddress udp:127.0.0.1:" << port_ << "\n"
             << "rocommunity " << readCommunity_ << " 127.0.0.1\n"
             << "rwcommunity " << kWriteCommunity << " 127.0.0.1\n";
        for (const std::string& root : roots()) {
            conf << "pass_persist " << root << " " << kSnmpFixture << " --card " << card_ << " --root " << root
                 << " --state " << dir_.file("state.txt") << " --log " << dir_.file("fixture.log") << "\n";
        }
        std::ofstream(dir_.file("snmpd.conf")) << conf.str();
        platform::ProcessOptions options;
        options.extraEnvironment = {"SNMP_PERSISTENT_DIR=" + dir_.path() + "/persist", "MIBS=", "MIBDIRS=/dev/null"};
        agent_ = platform::ChildProcess::start({kSnmpd, "-C", "-c", dir_.file("snmpd.conf"), "-f", "-Lf",
                                                dir_.file("snmpd.log"), "-M", "/dev/null", "-m", "", "-p",
                                                dir_.file("snmpd.pid")},
                                               options, error);
        if (!agent_) {
            return false;
        }
        // Ready once every card process answers (the first request starts it).
        for (const std::string& root : roots()) {
            if (!answers(root)) {
                *error = "snmpd did not answer on port " + std::to_string(port_);
                return false;
            }
        }
        clearLog();
        return true;
    }

    // A GetNext under root with the read community gets an answer.
    bool answers(const std::string& root) {
        std::vector<uint32_t> arcs;
        std::stringstream text(root.substr(1));
        for (std::string arc; std::getline(text, arc, '.');) {
            arcs.push_back(static_cast<uint32_t>(std::stoul(arc)));
        }
        comm::SnmpOid oid;
        comm::SnmpEncodeOid(arcs, oid);
        comm::SnmpMessage message;
        comm::SnmpStartMessage(message, comm::SNMP_GETNEXT_REQUEST, readCommunity_, 0x01000001);
        comm::SnmpAddBinding(message, oid, comm::BER_NULL, {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!agent_->running()) {
                return false;
            }
            if (!exchange(message.bytes.data(), message.length, 200).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    platform::TempDir dir_;
    std::string card_;
    std::string readCommunity_;
    uint16_t port_ = 0;
    std::unique_ptr<platform::ChildProcess> agent_;
};

}  // namespace commtest
