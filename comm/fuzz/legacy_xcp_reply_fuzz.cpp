// Feeds arbitrary bytes to the legacy XCP driver's reply checks (frames,
// plug-and-play text, speed list) and, as what a UPS answers every request
// with on a fake line, to the driver's connect and poll.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/legacy_xcp.h"
#include "comm/drivers/legacy_xcp_frame.h"
#include "answering_line.h"
#include "comm/tests/fake_ups_host.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    LegacyXcpReply reply;
    ParseLegacyXcpReply(data, size, reply);
    IsValidPnpIdText(data, size);
    ParseLegacyXcpSpeedList(data, size);

    const std::vector<uint8_t> answer(data, data + size);
    platform::VirtualClock clock(1700000000, 0);
    commtest::FakeUpsHost host;
    host.retries = 1;
    host.link.deviceName = "fuzz";
    fuzzsupport::Settings settings(5, 9600);
    UpsDataBlock block;
    XcpBlockValues values;
    XcpUps xcp(host, block, values, clock);
    VendorUsbLink usb(SystemVendorUsbDriver(), clock);
    LegacyXcpOptions options;
    options.serialOpener = fuzzsupport::AnsweringOpener(clock, answer);
    LegacyXcp driver(host, settings, block, values, xcp, usb, clock, options);
    if (driver.Connect() == ups_result::Done) {
        driver.Poll();
        UpsTestResultRecord result;
        driver.GetSystemTestResult(result);
        uint16_t seconds = 0;
        driver.GetRestartDelay(1, seconds);
    }
    return 0;
}
