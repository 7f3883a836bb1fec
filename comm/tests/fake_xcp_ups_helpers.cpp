/*
 * Builds the byte frames exchanged with an XCP UPS and runs a fake UPS on a fake serial line.
 * Writes by the code under test reach received(), which cuts complete request frames out of
 * pending_, logs them and queues the answers of handlers set through on(), block(), ack() or
 * standardUps() as line input. opener() hands each connection a SharedLine over the same line_, so
 * baud, buffered bytes and handlers persist across reopens. mutex_ guards the handlers, pending_
 * and both request logs.
 */
#include <algorithm>

#include "fake_xcp_ups.h"

namespace commtest {

namespace {

// Returns the negated 8-bit sum, so all bytes plus the checksum add up to 0 modulo 256: {0xAB,
// 0x01} sums to 0xAC and gets 0x54, and 0xAC + 0x54 = 0x100.
uint8_t checksumOf(const Bytes& bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
    }
    return static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

// Reply layout: 0xAB, block id, one-byte data length, sequence byte, data, checksum over
// everything before it.
Bytes Frame(uint8_t id, uint8_t sequence, const Bytes& data) {
    Bytes frame{0xAB, id, static_cast<uint8_t>(data.size()), sequence};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(checksumOf(frame));
    return frame;
}

// Cuts data into frames of at most chunk bytes with sequences 1, 2, ... and 0x80 added on the
// last, so 250 bytes at chunk 100 give sequence bytes 0x01, 0x02 and 0x83. Being a do-while, empty
// data still yields one empty frame with sequence 0x81.
Bytes BlockReply(uint8_t command, const Bytes& data, size_t chunk) {
    Bytes out;
    // '1' (0x31) answers with id 1, '<' (0x3C) with id 0x0C.
    const uint8_t id = static_cast<uint8_t>(command - 0x30);
    size_t pos = 0;
    uint8_t sequence = 1;
    do {
        const size_t n = std::min(chunk, data.size() - pos);
        const bool last = pos + n >= data.size();
        const Bytes part(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
        const Bytes frame = Frame(id, static_cast<uint8_t>(sequence | (last ? 0x80 : 0)), part);
        out.insert(out.end(), frame.begin(), frame.end());
        pos += n;
        ++sequence;
    } while (pos < data.size());
    return out;
}

// One frame with id 9 and sequence 0x81, whose data is the result, the command, the echoed
// parameters and then extra.
Bytes AckReply(uint8_t result, uint8_t command, const Bytes& params, const Bytes& extra) {
    Bytes data{result, command};
    data.insert(data.end(), params.begin(), params.end());
    data.insert(data.end(), extra.begin(), extra.end());
    return Frame(9, 0x81, data);
}

// Requests carry no id or sequence byte, and the length counts the command byte, so command 0x40
// alone is {0xAB, 1, 0x40, checksum}, which received() finds as 1 + 3 bytes.
Bytes Request(uint8_t command, const Bytes& params) {
    Bytes frame{0xAB, static_cast<uint8_t>(params.size() + 1), command};
    frame.insert(frame.end(), params.begin(), params.end());
    frame.push_back(checksumOf(frame));
    return frame;
}

Bytes IdentificationData(const IdentityShape& shape) {
    Bytes data{1, 0x34, 0x12, shape.ratingKva};  // version 12.34, minor byte first
    // A zero kVA rating is followed by rating50Va, low byte first: 0x0123 gives 0x23, 0x01.
    if (shape.ratingKva == 0) {
        data.push_back(static_cast<uint8_t>(shape.rating50Va & 0xFF));
        data.push_back(static_cast<uint8_t>(shape.rating50Va >> 8));
    }
    data.push_back(shape.phases);
    data.push_back(0);
    data.push_back(static_cast<uint8_t>(shape.model.size()));
    data.insert(data.end(), shape.model.begin(), shape.model.end());
    data.push_back(static_cast<uint8_t>(shape.meterMap.size()));
    data.insert(data.end(), shape.meterMap.begin(), shape.meterMap.end());
    data.push_back(static_cast<uint8_t>(shape.alarmMap.size()));
    data.insert(data.end(), shape.alarmMap.begin(), shape.alarmMap.end());
    return data;
}

// Layout: the number of commands, a 1, then the command bytes.
Bytes CommandList(const Bytes& commands) {
    Bytes data{static_cast<uint8_t>(commands.size()), 1};
    data.insert(data.end(), commands.begin(), commands.end());
    return data;
}

FakeXcpUps::FakeXcpUps(platform::Clock& clock)
    : clock_(clock), line_(std::make_shared<platform::FakeSerialLine>(clock)) {
    line_->onWrite([this](const Bytes& bytes) { received(bytes); });
}

comm::SerialOpener FakeXcpUps::opener() {
    return [this](const std::string&, uint32_t baud, platform::Clock&, std::string*) {
        ++opens_;
        line_->setBaud(baud);
        return std::unique_ptr<platform::SerialLine>(std::make_unique<SharedLine>(line_));
    };
}

void FakeXcpUps::on(uint8_t command, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[command] = std::move(handler);
}

void FakeXcpUps::block(uint8_t command, const Bytes& data, size_t chunk) {
    on(command, [command, data, chunk](const Bytes&) { return BlockReply(command, data, chunk); });
}

void FakeXcpUps::ack(uint8_t command, uint8_t result) {
    on(command, [command, result](const Bytes& params) { return AckReply(result, command, params); });
}

// 0xA0 gets the identification block framed with block '1''s id 1.
void FakeXcpUps::standardUps(const IdentityShape& shape, const Bytes& commands) {
    const Bytes ident = IdentificationData(shape);
    block('1', ident);
    on(0xA0, [ident](const Bytes&) { return BlockReply('1', ident); });
    block(0x40, CommandList(commands));
}

std::vector<ReceivedRequest> FakeXcpUps::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<ReceivedRequest> FakeXcpUps::requestsFor(uint8_t command) const {
    std::vector<ReceivedRequest> out;
    for (const ReceivedRequest& request : requests()) {
        if (request.command == command) {
            out.push_back(request);
        }
    }
    return out;
}

std::vector<Bytes> FakeXcpUps::authorizations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return authorizations_;
}

void FakeXcpUps::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    authorizations_.clear();
}

void FakeXcpUps::received(const Bytes& bytes) {
    Bytes reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With onlyBaud_ set, writes at another baud or with other than 8 data bits get no reply
        // and also drop any half-received frame.
        if (onlyBaud_ != 0 && (line_->baud() != onlyBaud_ || line_->dataBits() != 8)) {
            pending_.clear();
            return;
        }
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        for (;;) {
            // Bytes before the next 0xAB sync byte are discarded; with no 0xAB at all the buffer
            // empties.
            const auto start = std::find(pending_.begin(), pending_.end(), 0xAB);
            pending_.erase(pending_.begin(), start);
            // A frame is its length byte plus 3 bytes; an incomplete one waits in pending_ for
            // later writes. The checksum is not verified.
            if (pending_.size() < 2 || pending_.size() < pending_[1] + 3u) {
                break;
            }
            const size_t size = pending_[1] + 3u;
            const Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(size));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(size));
            const uint8_t command = frame[2];
            const Bytes params(frame.begin() + 3, frame.end() - 1);
            // 0xCF goes only to authorizations_: it is not logged in requests_ and never answered.
            if (command == 0xCF) {
                authorizations_.push_back(params);
                continue;
            }
            requests_.push_back({command, params, clock_.nowMs()});
            const auto handler = handlers_.find(command);
            if (handler != handlers_.end()) {
                // The handler runs with mutex_ held, so it must not call locking members of this
                // object.
                const Bytes answer = handler->second(params);
                reply.insert(reply.end(), answer.begin(), answer.end());
            }
        }
    }
    // Answers to every frame of one write are queued together after the lock is released, in
    // request order.
    if (!reply.empty()) {
        line_->queueInput(reply);
    }
}

}  // namespace commtest
