#pragma once
// An XCP UPS played by the test on a fake serial line: it takes the request
// frames the driver writes, records them, and answers with frames the test
// has set up per command byte.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"

namespace commtest {

using Bytes = std::vector<uint8_t>;

// One frame with its checksum.
Bytes Frame(uint8_t id, uint8_t sequence, const Bytes& data);
// A block response: data split into frames of at most chunk bytes, numbered
// from 1, the last with bit 7.
Bytes BlockReply(uint8_t command, const Bytes& data, size_t chunk = 255);
// An acknowledge: result, command, echoed parameters, extra data.
Bytes AckReply(uint8_t result, uint8_t command, const Bytes& params, const Bytes& extra = {});
// A request frame as the driver sends it.
Bytes Request(uint8_t command, const Bytes& params = {});

// Identification block contents.
struct IdentityShape {
    uint8_t ratingKva = 2;
    uint16_t rating50Va = 0;  // used when ratingKva is 0
    uint8_t phases = 1;
    std::string model = "Test 2000";
    Bytes meterMap;  // format byte per meter number from 1
    Bytes alarmMap;  // bit j of byte k: alarm 8k + j
};
Bytes IdentificationData(const IdentityShape& shape);

// Forwards to a shared fake so that the test keeps the far end while the
// connection owns its line.
class SharedLine : public platform::SerialLine {
public:
    explicit SharedLine(std::shared_ptr<platform::FakeSerialLine> fake) : fake_(std::move(fake)) {}
    bool setBaud(uint32_t baud) override { return fake_->setBaud(baud); }
    uint32_t baud() const override { return fake_->baud(); }
    bool setFraming(int dataBits, platform::Parity parity, platform::StopBits stopBits) override {
        return fake_->setFraming(dataBits, parity, stopBits);
    }
    void setReadTimeouts(int64_t totalMs, int64_t intervalMs) override { fake_->setReadTimeouts(totalMs, intervalMs); }
    long read(uint8_t* buffer, size_t count) override { return fake_->read(buffer, count); }
    long write(const uint8_t* bytes, size_t count) override { return fake_->write(bytes, count); }
    long bytesWaiting() override { return fake_->bytesWaiting(); }
    bool purgeInput() override { return fake_->purgeInput(); }
    bool purgeOutput() override { return fake_->purgeOutput(); }
    bool setBreak(bool on) override { return fake_->setBreak(on); }
    platform::LineResult setDtr(bool on) override { return fake_->setDtr(on); }
    platform::LineResult setRts(bool on) override { return fake_->setRts(on); }
    platform::LineResult readModemLines(platform::ModemLines& out) override { return fake_->readModemLines(out); }

private:
    std::shared_ptr<platform::FakeSerialLine> fake_;
};

struct ReceivedRequest {
    uint8_t command = 0;
    Bytes params;
    int64_t atMs = 0;  // clock time it was written
};

class FakeXcpUps {
public:
    using Handler = std::function<Bytes(const Bytes& params)>;

    explicit FakeXcpUps(platform::Clock& clock);

    // Opens the fake line (every open gives a view of the same line).
    comm::SerialOpener opener();
    platform::FakeSerialLine& line() { return *line_; }
    int opens() const { return opens_; }

    // Answers to a command byte (any parameters).
    void on(uint8_t command, Handler handler);
    void block(uint8_t command, const Bytes& data, size_t chunk = 255);
    void ack(uint8_t command, uint8_t result = '1');
    // The UPS hears nothing at other speeds.
    void answerOnlyAt(uint32_t baud) { onlyBaud_ = baud; }
    // Standard identification, command list and empty alarm/meter blocks.
    void standardUps(const IdentityShape& shape, const Bytes& commands);

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> requestsFor(uint8_t command) const;
    std::vector<Bytes> authorizations() const;
    void clearRequests();

private:
    void received(const Bytes& bytes);

    platform::Clock& clock_;
    std::shared_ptr<platform::FakeSerialLine> line_;
    mutable std::mutex mutex_;
    Bytes pending_;
    std::map<uint8_t, Handler> handlers_;
    std::vector<ReceivedRequest> requests_;
    std::vector<Bytes> authorizations_;
    uint32_t onlyBaud_ = 0;
    int opens_ = 0;
};

// A command list block: count, stride 1, the commands.
Bytes CommandList(const Bytes& commands);

}  // namespace commtest
