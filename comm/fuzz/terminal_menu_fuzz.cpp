// Feeds terminal-menu screens to the menu parsers and, as a menu UPS's
// answers (one screen per command line, screens separated by 0xFF), to the
// terminal-menu transport building every block and carrying out control
// commands.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/xcp/transport_serial.h"
#include "comm/transports/transport_terminal.h"
#include "comm/transports/transport_terminal_parse.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"

namespace {

// Splits the input into screens, so no screen can itself contain this byte.
constexpr uint8_t kScreenSeparator = 0xFF;

// Always returns at least one screen. Empty input gives one empty screen, and "A", 0xFF, 0xFF, "B"
// gives three screens with an empty one in the middle.
std::vector<std::vector<uint8_t>> screensOf(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> screens(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == kScreenSeparator) {
            screens.emplace_back();
        } else {
            screens.back().push_back(data[i]);
        }
    }
    return screens;
}

// Runs every menu parser on one screen and discards all results.
void parseScreen(std::string_view screen) {
    using namespace comm;
    uint32_t number = 0;
    TerminalParseNumber(screen, &number);
    std::string text;
    TerminalParseText(screen, 0, &text);
    TerminalParseText(screen, kTerminalTextSkip, &text);
    const std::string panel = TerminalFrontPanelFrom(screen);
    // Positions step 0, 3, 6 and so on while below kFrontPanelMax + 4, so the last ones lie past
    // kFrontPanelMax.
    for (size_t position = 0; position < kFrontPanelMax + 4; position += 3) {
        FrontPanelDecimal(panel, position, 6);
        FrontPanelHex(panel, position, 2);
    }
    TerminalParseTestResults(screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    const std::vector<std::vector<uint8_t>> screens = screensOf(data, size);
    for (const std::vector<uint8_t>& screen : screens) {
        parseScreen(std::string_view(reinterpret_cast<const char*>(screen.data()), screen.size()));
    }

    platform::VirtualClock clock(1700000000, 0);
    // The opener moves owned into the connection. The raw pointer keeps reaching the same line for
    // the write handler.
    auto owned = std::make_unique<platform::FakeSerialLine>(clock);
    platform::FakeSerialLine* line = owned.get();
    size_t next = 0;
    // Each carriage return among the written bytes queues the next screen. A write of "X\rY\r"
    // queues two, and once the screens run out, commands get no answer.
    line->onWrite([&](const std::vector<uint8_t>& bytes) {
        for (uint8_t byte : bytes) {
            if (byte == '\r' && next < screens.size()) {
                line->queueInput(screens[next++]);
            }
        }
    });
    auto connection = XcpCreateConnection(clock);
    // Moving owned leaves it empty, so only the first open receives the line.
    connection->serialOpener = [&owned](const std::string&, uint32_t, platform::Clock&, std::string*) {
        return std::unique_ptr<platform::SerialLine>(std::move(owned));
    };
    // A failed connect ends the run before any menu state is set.
    if (XcpConnect(XCP_TYPE_SERIAL, "fuzz", nullptr, 9600, 0, XCP_CONNECT_NOVERIFY, connection.get()) !=
        XCPERR_NOERROR) {
        return 0;
    }
    // The menu as if it had been opened.
    SerialStateOf(*connection)->subProtocolState = std::make_unique<TerminalState>();
    connection->variant = XCP_VARIANT_TERMINAL;

    int32_t code = 0;
    // Each listed block is released and then read; only code keeps the outcome.
    for (uint8_t block : {'1', '3', '4', '5', '6', ';', '<', '?'}) {
        XcpReleaseBlock(block, 0, nullptr, connection.get());
        XcpReadBlock(block, &code, connection.get());
    }
    const uint8_t offDelay[] = {10, 0};
    // The three control commands carry two, zero and three parameter bytes. Their answers come
    // only from whatever screens remain.
    XcpCommandSimple(0x93, 2, offDelay, &code, connection.get());
    XcpCommandSimple(0xB1, 0, nullptr, &code, connection.get());
    const uint8_t hornQuery[] = {0xFF, 0, 6};
    XcpCommandSimple(0x95, 3, hornQuery, &code, connection.get());
    return 0;
}
