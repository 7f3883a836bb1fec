// Feeds arbitrary bytes to the UPScode II reply parsers (lines, command
// list, value lists, identity, values, binary frames) and, as what a UPS
// answers every request with on a fake line, to the driver's connect,
// poll and binary requests.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "answering_line.h"
#include "comm/tests/fake_ups_host.h"
#include "comm/drivers/upscode_driver.h"
#include "comm/drivers/upscode_reply.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    const std::vector<std::string> lines = UpsCodeReplyLines(data, size);
    std::array<bool, upscode_row::kCount> rows{};
    ParseUpsCodeCommandList(lines, rows);
    std::vector<UpsCodePair> pairs;
    ParseUpsCodeStatus(lines, pairs);
    ParseUpsCodeNominals(lines, pairs);
    std::string text;
    ParseUpsCodeIdentity(lines, "ACPN", text);
    for (const std::string& line : lines) {
        int32_t value = 0;
        ParseUpsCodeValue(line, value);
        UpsCodeAlarmFor(line);
    }
    UpsCodeBinaryReply reply;
    ParseUpsCodeBinary(data, size, reply);

    const std::vector<uint8_t> answer(data, data + size);
    platform::VirtualClock clock(1700000000, 0);
    commtest::FakeUpsHost host;
    host.retries = 1;
    host.link.deviceName = "fuzz";
    fuzzsupport::Settings settings(2, 0);
    UpsDataBlock block;
    VendorUsbLink usb(SystemVendorUsbDriver(), clock);
    UpsCodeOptions options;
    options.serialOpener = fuzzsupport::AnsweringOpener(clock, answer);
    UpsCode driver(host, settings, block, usb, clock, options);
    driver.Connect();
    driver.Poll();
    UpsInfoRecord info;
    driver.GetUpsInfo(info);
    uint16_t seconds = 0;
    driver.GetRestartDelay(1, seconds);
    uint8_t buffer[9] = {0x21, 2, 1, 2};
    driver.BinaryCommand(buffer, sizeof buffer);
    uint8_t value = 0;
    driver.ReadBinaryValue(1, value);
    return 0;
}
