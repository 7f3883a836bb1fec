/*
 * Runs XCP requests against a UPS that only offers a text service menu on a serial line.
 * TerminalOpen logs in, turns remote control on with "pr 99 0", moves the link to 9600 baud if
 * needed, and logs out. After that, terminalWrite hands each request frame to TerminalExchange,
 * which builds a response frame into the state's reply queue, and terminalRead hands that queue
 * out. Menu commands are typed one character at a time, and the line is purged before each reply
 * is read. Front-panel and self-test readings are cached in TerminalState, and pending self-tests
 * only move on when a request arrives.
 */
#include "comm/transports/transport_terminal.h"

#include <cstring>
#include <string_view>

#include "comm/transports/transport_socket.h"
#include "comm/transports/transport_terminal_parse.h"
#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// The typing pauses (10 ms before each character, 200 ms after the text) add up fast: a
// five-character command costs at least 250 ms before any reply is read.
constexpr int64_t kCharacterGapMs = 10;
constexpr int64_t kAfterTextMs = 200;
constexpr int64_t kMenuReadTimeoutMs = 100;
constexpr int64_t kProbeReadTimeoutMs = 500;
constexpr int64_t kProbeSettleMs = 500;
constexpr int64_t kProbeAnswerWaitMs = 1000;
// The probe reads at most this many bytes after "d 17", so its answer must appear in the first 16
// bytes.
constexpr size_t kProbeReplyMax = 16;
constexpr int64_t kSetUpWaitMs = 1000;
// The set-up reply is read in one call of up to 145 bytes, and the remote-control answer is
// searched for anywhere in it.
constexpr size_t kSetUpReplyMax = 145;
constexpr int kSetUpTries = 3;
constexpr int kQueryTries = 2;
constexpr int kFrontPanelTries = 2;
constexpr size_t kFrontPanelMinimum = 16;
constexpr int64_t kFrontPanelValidMs = 2000;
constexpr int64_t kTestResultsValidMs = 600000;
constexpr size_t kTestResultsReplyMax = 141;
constexpr int64_t kTestResultsPauseMs = 500;
// Leading blanks skipped before a reply; a line of nothing else ends it.
constexpr size_t kMaxLeadingBlanks = 64;
// Number replies are cut at 17 characters, counting the first non-blank one.
constexpr size_t kNumberReplyMax = 17;
// The default test duration and nominal frequency are only used when the menu query fails; the
// nominal frequency is in Hz x 100, so 6000 is 60 Hz.
constexpr uint32_t kDefaultTestDuration = 60;
constexpr uint32_t kDefaultNominalFrequency = 6000;

// Baud rate codes of menu parameter 95.
constexpr uint32_t kMenuBaud = 9600;
constexpr uint32_t kMenuBaudCode = 13;
// This is the number of times the rate switch is asked for. The first wait is 1 s and later waits
// are 2 s.
constexpr int kMaxSpeedSwitchAttempts = 5;
constexpr int64_t kFirstSwitchWaitMs = 1000;
constexpr int64_t kLaterSwitchWaitMs = 2000;
constexpr int64_t kSwitchSettleMs = 500;

// This text is searched for in the reply to "d 17" during the probe.
constexpr const char* kProbeAnswer = "17 W";
constexpr const char* kRemoteControlOn = "pr 99 0\r";
// This text is searched for in the reply to the remote-control-on command.
constexpr const char* kRemoteControlOnAnswer = "Con Ctrl    0";
constexpr const char* kRemoteControlOff = "pr 99 15\r";
// Two carriage returns come first, then the log-out command.
constexpr const char* kLogOut = "\r\rpw\r";

// Failure codes of the failure frame.
constexpr uint8_t kFailureOutOfRange = 0x35;
constexpr uint8_t kFailureNotSupported = 0x32;
constexpr uint8_t kFailureOther = 0x34;
constexpr uint8_t kAckAccepted = 0x31;
// This is the fourth byte of every response frame setResponseFrame builds.
constexpr uint8_t kSingleLastFrame = 0x81;
constexpr uint8_t kHornCommand = 0x95;
// A horn command whose first parameter is this value is a query, and its acknowledge omits the
// parameter echo.
constexpr uint8_t kHornQuery = 0xFF;

platform::Clock& clockOf(XcpConnection& connection) { return XcpClockOf(&connection); }
void terminalSleepMs(XcpConnection& connection, int64_t ms) { XcpSleep(ms, clockOf(connection)); }
void purge(XcpConnection& connection) { SerialPurgeBoth(connection); }

// Does nothing when there is no serial state or no open line. It keeps timeoutMs in step with the
// line so readTimeoutOf can later restore it.
void setReadTimeout(XcpConnection& connection, int64_t ms) {
    SerialTransportState* serial = SerialStateOf(connection);
    if (serial != nullptr && serial->line) {
        serial->timeoutMs = static_cast<uint32_t>(ms);
        serial->line->setReadTimeouts(ms, 0);
    }
}

// Returns 0 when there is no serial state. Callers that restore this value then set a 0 ms
// timeout.
int64_t readTimeoutOf(XcpConnection& connection) {
    SerialTransportState* serial = SerialStateOf(connection);
    return serial != nullptr ? serial->timeoutMs : 0;
}

// A zero-length request returns at once without reading. Otherwise the count comes from
// connection.bytesRead after the read, and the read's own return code is not looked at.
size_t readBytes(XcpConnection& connection, uint8_t* buffer, size_t max) {
    if (max == 0) {
        return 0;
    }
    SerialPortRead(connection, buffer, static_cast<uint32_t>(max));
    return connection.bytesRead;
}

// Callers ignore the returned code; a failed write just shows up as an empty or unusable reply.
int32_t sendLine(XcpConnection& connection, const std::string& line) {
    return TerminalSendText(connection, line.data(), line.size());
}

bool isBlank(uint8_t byte) { return byte == ' ' || byte == '\r' || byte == '\n' || byte == '\t'; }

// A reply as the menu routines read it: blanks skipped, then the first
// character and up to max - 1 more.
std::string readReply(XcpConnection& connection, size_t max) {
    std::string reply;
    uint8_t byte = 0;
    for (size_t skipped = 0; skipped < kMaxLeadingBlanks; ++skipped) {
        if (readBytes(connection, &byte, 1) != 1) {
            return reply;
        }
        if (!isBlank(byte)) {
            reply.push_back(static_cast<char>(byte));
            break;
        }
    }
    if (reply.empty() || max < 2) {
        return reply;
    }
    std::vector<uint8_t> rest(max - 1);
    const size_t got = readBytes(connection, rest.data(), rest.size());
    reply.append(reinterpret_cast<const char*>(rest.data()), got);
    return reply;
}

// Sends a display command and reads its reply, up to two tries; parse()
// decides whether a reply will do.
template <typename Parse>
int32_t query(XcpConnection& connection, const char* command, size_t max, Parse parse) {
    // The code starts at XCPERR_NOINPUT, so if every try gets an empty reply the result is
    // XCPERR_NOINPUT. If all tries fail, the code from the last try is returned.
    int32_t code = XCPERR_NOINPUT;
    for (int attempt = 0; attempt < kQueryTries; ++attempt) {
        // Purging before each try keeps late output from an earlier command from being parsed as
        // this reply.
        purge(connection);
        sendLine(connection, std::string(command) + "\r");
        const std::string reply = readReply(connection, max);
        code = reply.empty() ? XCPERR_NOINPUT : parse(std::string_view(reply));
        if (code == XCPERR_NOERROR) {
            break;
        }
    }
    return code;
}

// A single-frame response with the given id and data.
int32_t setResponseFrame(TerminalState& state, uint8_t id, const std::vector<uint8_t>& data) {
    // The length byte holds one byte, so empty data and data over 255 bytes are both rejected.
    if (data.empty() || data.size() > 0xFF) {
        return XCPERR_BADLENGTH;
    }
    // The frame is SFD, id, data length, 0x81, the data, then a checksum over everything before
    // it. For example, failure data {0x34, 0x95} gives a 7-byte frame.
    std::vector<uint8_t> frame{XCP_SFD, id, static_cast<uint8_t>(data.size()), kSingleLastFrame};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(XcpChecksum(frame.data(), frame.size()));
    // The reply queue holds 512 bytes; a frame that does not fit is reported as
    // XCPERR_BUFFERTOOSMALL.
    return state.reply.assign(frame.data(), frame.size()) ? XCPERR_NOERROR : XCPERR_BUFFERTOOSMALL;
}

void setFailureFrame(TerminalState& state, int32_t code, uint8_t command) {
    // Only the out-of-range and not-supported codes have their own failure bytes; every other
    // error, including XCPERR_NOINPUT, becomes 0x34.
    const uint8_t failure = code == XCPERR_PARAMOUTOFRANGE     ? kFailureOutOfRange
                            : code == XCPERR_BLOCKNOTSUPPORTED ? kFailureNotSupported
                                                               : kFailureOther;
    // The length counts the two data bytes the frame really carries.
    setResponseFrame(state, XCP_ID_ACK, {failure, command});
}

// A number the menu is asked for the first time it is needed; field keeps
// it (0 until read). When the menu fails, field takes fallback (0: ask again
// next time).
uint32_t numberOnce(XcpConnection& connection, uint32_t& field, const char* command, uint32_t fallback,
                    uint32_t (*convert)(uint32_t) = nullptr) {
    // A stored value of 0 means "not read yet", so a fallback of 0 or a converted value of 0 makes
    // the next call ask the menu again.
    if (field == 0) {
        uint32_t value = 0;
        if (TerminalQueryNumber(connection, command, kNumberReplyMax, &value) == XCPERR_NOERROR) {
            field = convert != nullptr ? convert(value) : value;
        } else {
            field = fallback;
        }
    }
    return field;
}

// A self-test started or running: its result moves on as time passes.
void followPendingTest(XcpConnection& connection, TerminalState& state) {
    // Uses wall-clock seconds, the same scale as pendingDeadline. Nothing changes until the
    // deadline has passed.
    const int64_t now = clockOf(connection).wallSeconds();
    if (state.pendingTest == TERMINAL_PENDING_NONE || now <= state.pendingDeadline) {
        return;
    }
    // A running test past its deadline is taken as finished. Clearing testResultsValid makes the
    // next results block read "d tr" again instead of using the cache.
    if (state.pendingTest == TERMINAL_PENDING_BATTERY_RUNNING ||
        state.pendingTest == TERMINAL_PENDING_SYSTEM_RUNNING) {
        state.pendingTest = TERMINAL_PENDING_NONE;
        state.testResultsValid = false;
        return;
    }
    const uint32_t duration = TerminalTestDuration(connection, state);
    // A started test that never showed as running is given up once a full test duration has passed
    // beyond its deadline. For example, with deadline 1000 and duration 60, it is given up at now
    // 1061.
    if (now > state.pendingDeadline + duration) {
        state.pendingTest = TERMINAL_PENDING_NONE;
        state.testResultsValid = false;
        return;
    }
    const bool battery = state.pendingTest == TERMINAL_PENDING_BATTERY_STARTED;
    uint8_t& result = battery ? state.batteryResult : state.systemResult;
    result = TERMINAL_TEST_STARTED;
    // Forces a fresh front-panel read. If columns 16 and 17 are non-zero, the test counts as
    // running and gets a new deadline. For example, at now 1030 with duration 60, the new deadline
    // is 1090.
    if (TerminalReadFrontPanel(connection, state, true) == XCPERR_NOERROR &&
        FrontPanelDecimal(state.frontPanel, 16, 2) != 0) {
        state.pendingTest = battery ? TERMINAL_PENDING_BATTERY_RUNNING : TERMINAL_PENDING_SYSTEM_RUNNING;
        result = TERMINAL_TEST_RUNNING;
        state.pendingDeadline = now + duration;
    }
}

int32_t terminalRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    // bytesRead is reset first, so a call that fails reports no bytes.
    connection.bytesRead = 0;
    TerminalState* state = TerminalStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    return HandOut(state->reply, buffer, count, &connection.bytesRead);
}

int32_t terminalWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    connection.bytesWritten = 0;
    TerminalState* state = TerminalStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The old reply is dropped before the exchange. When the exchange rejects the frame's length
    // early, no frame is left and reads get nothing.
    state->reply.reset();
    const int32_t code = TerminalExchange(connection, bytes, count);
    // The whole count is reported as written even when the exchange fails; the failure travels as
    // the response frame and the return code.
    connection.bytesWritten = count;
    return code;
}

}  // namespace

TerminalState* TerminalStateOf(XcpConnection& connection) {
    SerialTransportState* serial = SerialStateOf(connection);
    // The dynamic_cast gives null when the serial state carries a sub-protocol state of another
    // type.
    return serial != nullptr ? dynamic_cast<TerminalState*>(serial->subProtocolState.get()) : nullptr;
}

const SerialSubProtocol& TerminalSubProtocol() {
    static constexpr SerialSubProtocol routines{TerminalOpen, TerminalClose, terminalRead, terminalWrite,
                                                nullptr,      TerminalProbe, nullptr};
    return routines;
}

int32_t TerminalSendText(XcpConnection& connection, const char* text, size_t n) {
    // The pause comes before each character. A failed write returns at once and skips the trailing
    // 200 ms pause.
    for (size_t i = 0; i < n; ++i) {
        terminalSleepMs(connection, kCharacterGapMs);
        const int32_t code = SerialPortWrite(connection, reinterpret_cast<const uint8_t*>(text + i), 1);
        if (code != XCPERR_NOERROR) {
            return code;
        }
    }
    terminalSleepMs(connection, kAfterTextMs);
    return XCPERR_NOERROR;
}

size_t TerminalSendAndRead(XcpConnection& connection, const char* text, size_t n, uint8_t* buffer, size_t max,
                           int64_t waitMs, int64_t readTimeoutMs) {
    // The old timeout is saved and put back only when a temporary timeout was given. A
    // readTimeoutMs of 0 leaves the current timeout in place.
    const int64_t previousTimeout = readTimeoutOf(connection);
    if (readTimeoutMs > 0) {
        setReadTimeout(connection, readTimeoutMs);
    }
    purge(connection);
    // The send result is ignored. With a null buffer nothing is read and 0 is returned, which the
    // probe uses for commands whose replies it throws away.
    TerminalSendText(connection, text, n);
    if (waitMs > 0) {
        terminalSleepMs(connection, waitMs);
    }
    const size_t got = buffer != nullptr ? readBytes(connection, buffer, max) : 0;
    if (readTimeoutMs > 0) {
        setReadTimeout(connection, previousTimeout);
    }
    return got;
}

int32_t TerminalQueryNumber(XcpConnection& connection, const char* command, size_t max, uint32_t* value) {
    return query(connection, command, max,
                 [&](std::string_view reply) { return TerminalParseNumber(reply, value); });
}

int32_t TerminalQueryText(XcpConnection& connection, const char* command, size_t max, std::string* text) {
    // The text skip is only applied for replies of 34 bytes or more, which is the size the block
    // builders ask for.
    const size_t skip = max >= 34 ? kTerminalTextSkip : 0;
    return query(connection, command, max,
                 [&](std::string_view reply) { return TerminalParseText(reply, skip, text); });
}

int32_t TerminalReadFrontPanel(XcpConnection& connection, TerminalState& state, bool force) {
    const int64_t now = clockOf(connection).nowMs();
    // The cache is used only when it is not forced, valid, under 2000 ms old and longer than 16
    // characters.
    if (!force && state.frontPanelValid && now - state.frontPanelAtMs < kFrontPanelValidMs &&
        state.frontPanel.size() > kFrontPanelMinimum) {
        return XCPERR_NOERROR;
    }
    for (int attempt = 0; attempt < kFrontPanelTries; ++attempt) {
        purge(connection);
        sendLine(connection, "f\r");
        // The echo, the line end and the line itself.
        std::vector<uint8_t> received(kFrontPanelMax + kMaxLeadingBlanks);
        const size_t got = readBytes(connection, received.data(), received.size());
        std::string line =
            TerminalFrontPanelFrom(std::string_view(reinterpret_cast<const char*>(received.data()), got));
        if (line.size() > kFrontPanelMinimum) {
            state.frontPanel = std::move(line);
            // The timestamp is taken after the read, not from the earlier now, so the 2 s lifetime
            // counts from when the line arrived.
            state.frontPanelAtMs = clockOf(connection).nowMs();
            state.frontPanelValid = true;
            // The model code comes from the four digits at column 74. The five model codes listed
            // clear standardFamily, which changes how mode() and the mode alarm read the panel.
            state.modelCode = FrontPanelDecimal(state.frontPanel, 74, 4);
            const uint32_t model = state.modelCode;
            state.standardFamily = !(model == 956 || model == 957 || model == 970 || model == 971 || model == 972);
            return XCPERR_NOERROR;
        }
    }
    // Marking the cache invalid makes the next call read the panel again even when not forced.
    state.frontPanelValid = false;
    return XCPERR_NOINPUT;
}

int32_t TerminalReadTestResults(XcpConnection& connection, TerminalState& state) {
    const int64_t now = clockOf(connection).nowMs();
    // Results stay cached for 10 minutes unless followPendingTest clears testResultsValid.
    if (state.testResultsValid && now - state.testResultsAtMs < kTestResultsValidMs) {
        return XCPERR_NOERROR;
    }
    purge(connection);
    sendLine(connection, "d tr\r");
    const std::string reply = readReply(connection, kTestResultsReplyMax);
    // After the pause, the purge drops any output still arriving after the 141-byte read.
    terminalSleepMs(connection, kTestResultsPauseMs);
    purge(connection);
    if (reply.empty()) {
        return XCPERR_NOINPUT;
    }
    const TerminalTestResults results = TerminalParseTestResults(reply);
    state.batteryResult = results.battery;
    state.systemResult = results.system;
    // The stored time is the start of the call, not the end of the read.
    state.testResultsAtMs = now;
    state.testResultsValid = true;
    return XCPERR_NOERROR;
}

uint32_t TerminalLowBatteryThreshold(XcpConnection& connection, TerminalState& state) {
    return numberOnce(connection, state.lowBatteryThreshold, "d lb", 0, [](uint32_t setting) -> uint32_t {
        // The menu setting is turned into a threshold by ranges. For example, 1700 gives 134, 2400
        // gives 260, 5000 gives 530, and anything above 9600 gives 1370. The fallback of 0 means a
        // failed query is retried next time.
        return setting <= 1700 ? 134 : setting <= 3600 ? 260 : setting <= 9600 ? 530 : 1370;
    });
}

uint32_t TerminalTestDuration(XcpConnection& connection, TerminalState& state) {
    return numberOnce(connection, state.testDuration, "d btt", kDefaultTestDuration);
}

uint32_t TerminalNominalFrequency(XcpConnection& connection, TerminalState& state) {
    return numberOnce(connection, state.nominalFrequency, "d nf", kDefaultNominalFrequency);
}

void TerminalLogIn(XcpConnection& connection) {
    // Two carriage returns come before the password, which is taken from the connection's menu
    // settings.
    std::string line = "\r\r" + connection.menuSettings.terminalPassword + "\r";
    TerminalSendText(connection, line.data(), line.size());
    // The local copy of the command, password included, is overwritten with zeros once it has been
    // typed.
    std::fill(line.begin(), line.end(), '\0');
    purge(connection);
}

void TerminalLogOut(XcpConnection& connection) {
    TerminalSendText(connection, kLogOut, std::strlen(kLogOut));
    purge(connection);
}

int32_t TerminalProbe(XcpConnection& connection) {
    if (SerialStateOf(connection) == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Sends the wake sequence and then the cancel sequence, each under a 500 ms read timeout with
    // no reply kept. After a settle, "d 17" is sent and its reply is searched for the probe
    // answer. Only serial state is needed, so this works before TerminalOpen.
    static const char kWake[] = {17, 13, 13, 13};
    static const char kCancel[] = {8, 3, 3, 13};
    static const char kAsk[] = "d 17\r";
    purge(connection);
    TerminalSendAndRead(connection, kWake, sizeof kWake, nullptr, 0, 0, kProbeReadTimeoutMs);
    purge(connection);
    TerminalSendAndRead(connection, kCancel, sizeof kCancel, nullptr, 0, 0, kProbeReadTimeoutMs);
    terminalSleepMs(connection, kProbeSettleMs);
    purge(connection);
    uint8_t reply[kProbeReplyMax];
    const size_t got =
        TerminalSendAndRead(connection, kAsk, sizeof kAsk - 1, reply, sizeof reply, kProbeAnswerWaitMs, 0);
    const bool present = FindBytes(reply, got, kProbeAnswer) != std::string::npos;
    terminalSleepMs(connection, kProbeSettleMs);
    purge(connection);
    return present ? XCPERR_NOERROR : XCPERR_NOINPUT;
}

namespace {

// Switches the UPS and the line to the menu's rate; false when the UPS
// never confirmed it (the line is then back at the configured rate).
bool switchToMenuBaud(XcpConnection& connection) {
    // The serial state is not checked for null here; TerminalOpen has already checked it before
    // calling.
    SerialTransportState* serial = SerialStateOf(connection);
    const uint32_t configured = serial->baud;
    const std::string command = "pr 95 " + std::to_string(kMenuBaudCode) + "\r";
    // Each attempt sends "pr 95 13" at the line's current rate, waits, moves the local port to
    // 9600, and reads "d 95" back. Only a reply of exactly 13 counts as success.
    for (int attempt = 0; attempt < kMaxSpeedSwitchAttempts; ++attempt) {
        if (attempt > 0) {
            // The UPS did not take the new rate: ask again at the old one.
            SerialSetSpeed(connection, configured);
        }
        sendLine(connection, command);
        terminalSleepMs(connection, attempt == 0 ? kFirstSwitchWaitMs : kLaterSwitchWaitMs);
        // If the local port cannot change rate, the attempt is skipped without a read-back; the
        // next attempt first goes back to the configured rate.
        if (SerialSetSpeed(connection, kMenuBaud) != XCPERR_NOERROR) {
            continue;
        }
        terminalSleepMs(connection, kSwitchSettleMs);
        purge(connection);
        uint32_t code = 0;
        if (TerminalQueryNumber(connection, "d 95", kNumberReplyMax, &code) == XCPERR_NOERROR &&
            code == kMenuBaudCode) {
            return true;
        }
    }
    // After five failed attempts, the port is put back at the configured rate, so the caller is
    // left talking at that rate.
    SerialSetSpeed(connection, configured);
    return false;
}

}  // namespace

int32_t TerminalOpen(XcpConnection& connection) {
    SerialTransportState* serial = SerialStateOf(connection);
    if (serial == nullptr || !serial->line) {
        return XCPERR_CONNNOTOPEN;
    }
    // Any earlier terminal state is replaced. All caches start empty, so the first requests will
    // query the menu.
    serial->subProtocolState = std::make_unique<TerminalState>();
    setReadTimeout(connection, kMenuReadTimeoutMs);
    TerminalLogIn(connection);
    bool remote = false;
    // Up to three tries. Each one purges, sends "pr 99 0", waits 1 s and reads up to 145 bytes,
    // stopping as soon as the expected answer is found.
    for (int attempt = 0; attempt < kSetUpTries && !remote; ++attempt) {
        uint8_t reply[kSetUpReplyMax];
        const size_t got = TerminalSendAndRead(connection, kRemoteControlOn, std::strlen(kRemoteControlOn), reply,
                                               sizeof reply, kSetUpWaitMs, 0);
        remote = FindBytes(reply, got, kRemoteControlOnAnswer) != std::string::npos;
    }
    // The rate switch is skipped when the line already runs at 9600. If remote control was never
    // confirmed or the switch failed, the state is freed so TerminalStateOf returns null
    // afterwards.
    if (!remote || (serial->baud != kMenuBaud && !switchToMenuBaud(connection))) {
        serial->subProtocolState.reset();
        return XCPERR_CONNNOTOPEN;
    }
    TerminalLogOut(connection);
    return XCPERR_NOERROR;
}

// Needs an open terminal state. It logs in, sends "pr 99 15", and logs out; the state itself is
// not freed here.
int32_t TerminalClose(XcpConnection& connection) {
    if (TerminalStateOf(connection) == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    purge(connection);
    TerminalLogIn(connection);
    TerminalSendText(connection, kRemoteControlOff, std::strlen(kRemoteControlOff));
    TerminalLogOut(connection);
    purge(connection);
    return XCPERR_NOERROR;
}

int32_t TerminalExchange(XcpConnection& connection, const uint8_t* request, uint32_t count) {
    TerminalState* state = TerminalStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // A request frame: start, parameter count + 1, command, parameters, checksum.
    if (request == nullptr || count < 4 || request[0] != XCP_SFD || request[1] == 0 ||
        count < static_cast<uint32_t>(request[1]) + 3) {
        return XCPERR_BADLENGTH;
    }
    const uint8_t command = request[2];
    const uint8_t* params = request + 3;
    const uint32_t paramCount = request[1] - 1u;
    // lastCommand is recorded and pending tests are moved on before any block is built, so the
    // status and test blocks see up-to-date results.
    state->lastCommand = command;
    followPendingTest(connection, *state);

    int32_t code = XCPERR_BLOCKNOTSUPPORTED;
    if (TerminalIsBlockRequest(command)) {
        std::vector<uint8_t> data;
        code = TerminalBuildBlock(connection, *state, command, data);
        if (code == XCPERR_NOERROR) {
            // A block answer's frame id is the request code minus 0x30. For example, '4' (0x34) is
            // answered with id 4 and ';' (0x3B) with id 0x0B.
            code = setResponseFrame(*state, static_cast<uint8_t>(command - 0x30), data);
        }
    } else if (TerminalIsControlCommand(command)) {
        std::vector<uint8_t> extra;
        code = TerminalControl(connection, *state, command, params, paramCount, extra);
        if (code == XCPERR_NOERROR) {
            // The horn query answers with its data byte in place of the echo.
            const bool hornQuery = command == kHornCommand && paramCount > 0 && params[0] == kHornQuery;
            // The acknowledge carries 0x31, the command, the echoed parameters (left out for the
            // horn query), then any extra data the command returned.
            std::vector<uint8_t> data{kAckAccepted, command};
            if (!hornQuery) {
                data.insert(data.end(), params, params + paramCount);
            }
            data.insert(data.end(), extra.begin(), extra.end());
            code = setResponseFrame(*state, XCP_ID_ACK, data);
        }
    }
    // Any failure, including an unknown command or a frame that does not fit, replaces the reply
    // with a failure frame naming the command.
    if (code != XCPERR_NOERROR) {
        setFailureFrame(*state, code, command);
    }
    return code;
}

}  // namespace comm
