// Plays an arbitrary UPS on the far end of a SHUT link: each write of the
// driver is answered by the next chunk of the input. First the link's own
// requests (into buffers of exactly the asked size, so a store past one is
// caught), then a whole connection: negotiation, descriptors, reports, the
// blocks built from them, and close.
//
// Input: chunks, each a length byte and that many bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/shut/shut_link.h"
#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_frame.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"

namespace {

class Script {
public:
    Script(const uint8_t* data, size_t size) {
        for (size_t pos = 0; pos < size;) {
            const size_t n = std::min<size_t>(data[pos], size - pos - 1);
            chunks_.emplace_back(data + pos + 1, data + pos + 1 + n);
            pos += 1 + n;
        }
    }
    std::vector<uint8_t> next() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (chunks_.empty()) {
            return {};
        }
        std::vector<uint8_t> chunk = std::move(chunks_.front());
        chunks_.erase(chunks_.begin());
        return chunk;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> chunks_;
};

comm::SerialOpener ScriptedOpener(Script& script) {
    return [&script](const std::string&, uint32_t baud, platform::Clock& clock, std::string*) {
        auto line = std::make_unique<platform::FakeSerialLine>(clock, baud);
        platform::FakeSerialLine* far = line.get();
        line->onWrite([far, &script](const std::vector<uint8_t>&) {
            const std::vector<uint8_t> answer = script.next();
            if (!answer.empty()) {
                far->queueInput(answer);
            }
        });
        return std::unique_ptr<platform::SerialLine>(std::move(line));
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    platform::VirtualClock clock(1700000000, 0);
    {
        Script script(data, size);
        std::unique_ptr<XcpConnection> connection = XcpCreateConnection(clock);
        connection->address = "fuzz";
        connection->connectionType = XCP_TYPE_SERIAL;
        connection->serialOpener = ScriptedOpener(script);
        if (SerialPortOpenWithDefault(*connection, kShutBaseBaud, kShutBaseBaud) != XCPERR_NOERROR) {
            return 0;
        }
        std::atomic<bool> stop{false};
        ShutLink link(*connection, stop);
        link.negotiate();
        std::vector<uint8_t> small(kShutClassDescriptorSize);
        link.getDescriptor(SHUT_DESCRIPTOR_HID, small.data(), small.size());
        std::vector<uint8_t> report(kShutReportMax);
        link.getReport(1, report.data(), report.size());
        std::vector<uint8_t> text(kShutStringMax);
        link.getString(2, text.data(), text.size());
        const uint8_t values[] = {4, 0x78, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        link.setReport(values, sizeof values);
    }
    Script script(data, size);
    int32_t code = 0;
    std::unique_ptr<XcpConnection> connection =
        XcpOpenAuto(XCP_TYPE_SERIAL, "fuzz", nullptr, kShutBaseBaud, 0, XCP_CONNECT_SHUT, &code, clock,
                    ScriptedOpener(script));
    if (connection) {
        for (uint8_t id : {'1', '3', '4', '5', '6', ';', '<', 'A'}) {
            XcpReleaseBlock(id, 0, nullptr, connection.get());
            XcpReadBlock(id, &code, connection.get());
        }
        XcpCloseConnection(connection);
    }
    return 0;
}
