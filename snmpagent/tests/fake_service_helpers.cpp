/*
 * Answers the agent's UDP requests from a background thread. run() polls the socket with a 20 ms
 * timeout and logs every datagram of at least 3 bytes under mutex_. If answer() has registered a
 * reply for the id byte and silence is off, it sends a 512-byte reply made of 0xFE, the result
 * byte, the id, and up to 509 payload bytes. answer(), requests(), count() and waitFor() share
 * that mutex, so they are safe to call while the thread runs. NodeInfo, Meters and Status build
 * zero-filled payloads with fields at fixed offsets.
 */
#include "fake_service.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/little_endian.h"
#include "platform/clock.h"

namespace agent_test {

FakeService::FakeService(uint32_t ip, uint16_t port)
    : socket_(platform::UdpSocket::open(platform::SocketAddress{ip, port}, platform::realClock())) {
    // If the bind fails, no thread starts and ok() is false. thread_ is then not joinable, so the
    // destructor skips the join.
    if (socket_) {
        port_ = socket_->localPort();
        thread_ = std::thread([this] { run(); });
    }
}

FakeService::~FakeService() {
    // run() checks running_ once per pass, so the join waits at most about one 20 ms receive
    // timeout.
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void FakeService::answer(uint8_t id, uint8_t result, const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[id] = {result, payload};
}

std::vector<ReceivedRequest> FakeService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t FakeService::count(uint8_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const ReceivedRequest& r) { return r.id == id; }));
}

bool FakeService::waitFor(uint8_t id, size_t n, int64_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (count(id) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This last check counts a request that arrived during the final sleep. With a zero or
    // negative timeout it is the only check.
    return count(id) >= n;
}

void FakeService::run() {
    std::vector<uint8_t> buffer(10240);
    while (running_) {
        platform::Datagram got;
        // A timeout or error skips the pass, and so does a datagram too short to hold the id at
        // byte 2; such datagrams are never recorded.
        if (socket_->receiveFrom(buffer.data(), buffer.size(), 20, got) != platform::SocketResult::Ok ||
            got.size < 3) {
            continue;
        }
        ReceivedRequest request;
        request.id = buffer[2];
        request.size = got.size;
        // The payload is everything after the 3-byte header. A 768-byte datagram gives 765 payload
        // bytes.
        request.payload.assign(buffer.begin() + 3, buffer.begin() + static_cast<long>(got.size));
        // The reply is always 512 bytes. A shorter payload is padded with zeros, and a longer one
        // is cut at 509 bytes.
        std::vector<uint8_t> reply(512, 0);
        bool send = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            const auto a = answers_.find(request.id);
            if (a != answers_.end() && !silent_) {
                reply[0] = 0xFE;
                reply[1] = a->second.first;
                // The default replyId_ of -1 echoes the request's id. Any other value is sent as
                // its low 8 bits.
                reply[2] = replyId_ >= 0 ? static_cast<uint8_t>(replyId_.load()) : request.id;
                std::copy_n(a->second.second.begin(), std::min<size_t>(a->second.second.size(), 509),
                            reply.begin() + 3);
                send = true;
            }
        }
        if (send) {
            // Sending happens after the lock is released, so a slow send never blocks answer() or
            // count().
            platform::UdpSocket* from = replyFrom_.load();
            (from != nullptr ? from : socket_.get())->sendTo(got.from, reply.data(), reply.size());
        }
    }
}

std::vector<uint8_t> FakeService::NodeInfo(uint8_t nodeType, const std::string& address,
                                           const std::string& controller, const std::vector<uint8_t>& served) {
    std::vector<uint8_t> info(498, 0);
    const std::string version = "Quorvex (6.0.4.1)";
    std::copy(version.begin(), version.end(), info.begin() + 75);
    info[101] = nodeType;
    std::copy(address.begin(), address.end(), info.begin() + 134);
    std::copy(controller.begin(), controller.end(), info.begin() + 203);
    // Each served id sets byte 241+id. Id 255 lands on byte 496, inside the 498 bytes.
    for (uint8_t id : served) info[241 + id] = 1;
    return info;
}

std::vector<uint8_t> FakeService::Meters(const std::vector<std::pair<int, int32_t>>& values) {
    std::vector<uint8_t> record(500, 0);
    for (const auto& [slot, value] : values) {
        // The slot's valid flag is byte slot, and its value goes at 100+4*slot. Slot 2 sets byte 2
        // and writes bytes 108 to 111.
        record[static_cast<size_t>(slot)] = 1;
        common::putU32(record.data() + 100 + 4 * slot, static_cast<uint32_t>(value));
    }
    return record;
}

std::vector<uint8_t> FakeService::Status(const std::vector<int>& alarms, uint32_t time) {
    std::vector<uint8_t> record(508, 0);
    for (int i : alarms) {
        // Alarm i sets byte 20+i and writes the time at 180+4*i. Alarm 3 sets byte 23 and writes
        // the time at bytes 192 to 195.
        record[20 + static_cast<size_t>(i)] = 1;
        common::putU32(record.data() + 180 + 4 * i, time);
    }
    return record;
}

}  // namespace agent_test
