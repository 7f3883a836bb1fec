#pragma once
// The terminal-menu transport: drives a UPS that offers a text service menu
// instead of XCP, as serial variant 2. Each XCP request the engine writes is
// carried out with menu commands and answered with an XCP response frame
// that the engine's next reads take: block requests from the parsed menu
// output and fixed tables, control commands as menu commands behind a
// log-in with the service password (a setting of the connection).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/xcp/transport_serial.h"
#include "comm/transports/transport_socket.h"
#include "comm/xcp/xcp_connection.h"

namespace comm {

constexpr size_t kTerminalReplyBufferSize = 512;

// Self-test results as the transport keeps them.
constexpr uint8_t TERMINAL_TEST_UNKNOWN = 0;
constexpr uint8_t TERMINAL_TEST_RUNNING = 1;
constexpr uint8_t TERMINAL_TEST_PASSED = 2;
constexpr uint8_t TERMINAL_TEST_STARTED = 3;
constexpr uint8_t TERMINAL_TEST_FAILED = 4;

// Pending self-test.
constexpr uint8_t TERMINAL_PENDING_NONE = 0;
constexpr uint8_t TERMINAL_PENDING_BATTERY_RUNNING = 1;
constexpr uint8_t TERMINAL_PENDING_BATTERY_STARTED = 2;
constexpr uint8_t TERMINAL_PENDING_SYSTEM_RUNNING = 3;
constexpr uint8_t TERMINAL_PENDING_SYSTEM_STARTED = 4;

// Output state.
constexpr uint8_t TERMINAL_OUTPUT_IDLE = 0;
constexpr uint8_t TERMINAL_OUTPUT_OFF_PENDING = 1;
constexpr uint8_t TERMINAL_OUTPUT_OFF_THEN_RESTART = 2;
constexpr uint8_t TERMINAL_OUTPUT_RESTART_PENDING = 3;

// A synthesized block kept for a while.
struct TerminalCachedBlock {
    std::vector<uint8_t> data;
    int64_t builtAtMs = 0;
    bool valid = false;
};

struct TerminalState : XcpTransportState {
    uint8_t batteryResult = TERMINAL_TEST_UNKNOWN;
    uint8_t systemResult = TERMINAL_TEST_UNKNOWN;
    uint8_t pendingTest = TERMINAL_PENDING_NONE;
    int64_t pendingDeadline = 0;  // seconds since 1970
    uint32_t testDuration = 0;    // seconds ("d btt"); 0 until read
    uint8_t outputState = TERMINAL_OUTPUT_IDLE;
    int64_t offTime = 0;      // seconds since 1970, 0 none
    int64_t restartTime = 0;  // likewise
    int32_t restartDelay = 30;  // seconds
    int32_t offDelay = 15;      // seconds
    uint8_t horn = 0;           // 0 disabled, 1 enabled, 2 muted
    uint32_t modelCode = 0;     // from the front-panel line; 0 until read
    bool standardFamily = true;
    uint32_t nominalFrequency = 0;     // Hz x 100 ("d nf"); 0 until read
    uint32_t lowBatteryThreshold = 0;  // from "d lb"; 0 until read

    std::string frontPanel;  // at most kFrontPanelMax characters
    int64_t frontPanelAtMs = 0;
    bool frontPanelValid = false;
    int64_t testResultsAtMs = 0;
    bool testResultsValid = false;
    TerminalCachedBlock identification;
    TerminalCachedBlock configuration;
    TerminalCachedBlock limits;

    // The synthesized response the dispatcher's reads hand out.
    ByteQueue<kTerminalReplyBufferSize> reply;
    uint8_t lastCommand = 0;
};

// The terminal state of an open variant-2 link, or null.
TerminalState* TerminalStateOf(XcpConnection& connection);

// The routines the serial transport hands variant 2 to.
const SerialSubProtocol& TerminalSubProtocol();

// 0 when a terminal menu answers on the open serial line, else
// XCPERR_NOINPUT.
int32_t TerminalProbe(XcpConnection& connection);
// Logs in, sets the menu up for remote control, brings the line to 9600
// baud, logs out. XCPERR_CONNNOTOPEN on failure (nothing is left open).
int32_t TerminalOpen(XcpConnection& connection);
// Hands control back to the panel; the state is freed by the caller.
int32_t TerminalClose(XcpConnection& connection);
// Carries out one XCP request frame and leaves the response frame in the
// state's reply buffer (a failure frame when it fails).
int32_t TerminalExchange(XcpConnection& connection, const uint8_t* request, uint32_t count);

// Menu routines over the serial line.
// Types the n characters one at a time (10 ms before each), then 200 ms.
int32_t TerminalSendText(XcpConnection& connection, const char* text, size_t n);
// Optional temporary read timeout (0: none), purge, send, optional wait,
// optional read of up to max bytes; returns the bytes read.
size_t TerminalSendAndRead(XcpConnection& connection, const char* text, size_t n, uint8_t* buffer, size_t max,
                           int64_t waitMs, int64_t readTimeoutMs);
// A display command's number (max 17 or 34 bytes of reply are read).
int32_t TerminalQueryNumber(XcpConnection& connection, const char* command, size_t max, uint32_t* value);
// A display command's text (at most 64 characters).
int32_t TerminalQueryText(XcpConnection& connection, const char* command, size_t max, std::string* text);
// The front-panel line: the cached one while it is fresh, unless force.
int32_t TerminalReadFrontPanel(XcpConnection& connection, TerminalState& state, bool force);
// The self-test results: cached while fresh.
int32_t TerminalReadTestResults(XcpConnection& connection, TerminalState& state);
// The low-battery threshold, read from the menu the first time it is needed.
uint32_t TerminalLowBatteryThreshold(XcpConnection& connection, TerminalState& state);
// The self-test duration in seconds, read once (60 when the menu fails).
uint32_t TerminalTestDuration(XcpConnection& connection, TerminalState& state);
// The nominal frequency x 100, read once (60 Hz when the menu fails).
uint32_t TerminalNominalFrequency(XcpConnection& connection, TerminalState& state);
// Logs in with the service password, or out.
void TerminalLogIn(XcpConnection& connection);
void TerminalLogOut(XcpConnection& connection);

// Blocks and control commands (transport_terminal_blocks.cpp,
// transport_terminal_control.cpp).
bool TerminalIsBlockRequest(uint8_t command);
bool TerminalIsControlCommand(uint8_t command);
// The data of a block request.
int32_t TerminalBuildBlock(XcpConnection& connection, TerminalState& state, uint8_t command,
                           std::vector<uint8_t>& data);
// Carries out a control command; extra gets data the acknowledge carries
// after the echo.
int32_t TerminalControl(XcpConnection& connection, TerminalState& state, uint8_t command, const uint8_t* params,
                        uint32_t paramCount, std::vector<uint8_t>& extra);

}  // namespace comm
