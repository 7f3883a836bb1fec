// XCP control commands carried out as terminal-menu commands behind a
// log-in: switching the output off and on with delays, the horn, the output
// delays, and the self-tests.

#include <algorithm>
#include <string>

#include "comm/transports/transport_terminal.h"
#include "comm/transports/transport_terminal_parse.h"

namespace comm {

namespace {

// XCP command bytes that run() dispatches on; it answers XCPERR_BLOCKNOTSUPPORTED to any byte not
// listed here.
constexpr uint8_t kOnNow = 0x89;
constexpr uint8_t kOffRestart = 0x8A;
constexpr uint8_t kOffNow = 0x8B;
constexpr uint8_t kOnAfterMinutes = 0x91;
constexpr uint8_t kOffAfterMinutes = 0x93;
constexpr uint8_t kHorn = 0x95;
constexpr uint8_t kOutputParameter = 0x97;
constexpr uint8_t kBatteryTest = 0xB1;
constexpr uint8_t kSystemTest = 0xB2;

// kHornSet is both the id horn() requires in params[0] when setting and the one byte it appends to
// extra for a query.
constexpr uint8_t kHornSet = 6;
constexpr uint8_t kControlHornQuery = 0xFF;
constexpr uint8_t kHornDisabled = 0;
constexpr uint8_t kHornEnabled = 1;
constexpr uint8_t kHornMuted = 2;

// Sub-commands of kOutputParameter, taken from params[0]; their 16-bit value is read from
// params[2] and params[3].
constexpr uint8_t kStoreOffDelay = 1;
constexpr uint8_t kStoreRestartDelay = 2;
constexpr uint8_t kOffAfterSeconds = 3;
constexpr uint8_t kOnAfterSeconds = 4;

// Limits of the menu's delays.
constexpr int64_t kMinimumDelay = 5;
constexpr int64_t kMaximumRestartDelay = 9999;
// 166 minutes is 9960 seconds, below kFirstBadSeconds, while 167 would give 10020. 1092 minutes is
// 65520 seconds, which is passed to offAfter.
constexpr uint32_t kMaximumOnMinutes = 166;
constexpr uint32_t kMaximumOffMinutes = 1092;
constexpr uint32_t kFirstBadSeconds = 10000;

constexpr int64_t kSessionPauseMs = 500;
constexpr int64_t kTestStartGraceSeconds = 5;

// offTime and pendingDeadline are absolute seconds on this clock, so they compare directly with
// later readings of it.
int64_t controlNowSeconds(XcpConnection& connection) { return XcpClockOf(&connection).wallSeconds(); }

void send(XcpConnection& connection, const std::string& line) {
    TerminalSendText(connection, line.data(), line.size());
}

int64_t clampRestart(int64_t seconds) { return std::clamp<int64_t>(seconds, 1, kMaximumRestartDelay); }

// Little-endian, low byte first: params {0x2C, 0x01} give 300. The caller must make sure offset +
// 1 is below the parameter count.
uint32_t u16At(const uint8_t* params, uint32_t offset) {
    return static_cast<uint32_t>(params[offset]) | (static_cast<uint32_t>(params[offset + 1]) << 8);
}

// The 16-bit value that leads the parameters; false when they are too short.
bool leadingU16(const uint8_t* params, uint32_t count, uint32_t& value) {
    if (count < 2) {
        return false;
    }
    value = u16At(params, 0);
    return true;
}

// One control session: the menu commands of one XCP command.
class Session {
public:
    // Holds references only; TerminalControl builds one per command and drops it after run().
    Session(XcpConnection& connection, TerminalState& state) : connection_(connection), state_(state) {}

    bool pending() const { return state_.outputState != TERMINAL_OUTPUT_IDLE; }

    // Switches the output on now and drops whatever was pending.
    void onNow() {
        // Sends "off c" then "sm a"; afterwards outputState, offTime and restartTime are cleared,
        // so pending() reports false.
        send(connection_, "off c\r");
        send(connection_, "sm a\r");
        state_.outputState = TERMINAL_OUTPUT_IDLE;
        state_.offTime = 0;
        state_.restartTime = 0;
    }

    // Off after offSeconds, then on again after the restart delay.
    void offThenRestart(int64_t offSeconds) {
        // The stored restartDelay goes to the menu before the off command, which carries the "a"
        // suffix here.
        send(connection_, "pr ar " + std::to_string(state_.restartDelay) + "\r");
        send(connection_, "off " + std::to_string(offSeconds) + " a\r");
        state_.outputState = TERMINAL_OUTPUT_OFF_THEN_RESTART;
        state_.offTime = controlNowSeconds(connection_) + offSeconds;
    }

    // Also stores the delay as offDelay, which onAfter later reuses as the off time of an
    // off-then-restart.
    void offAfter(int64_t seconds) {
        send(connection_, "off " + std::to_string(seconds) + "\r");
        state_.outputState = TERMINAL_OUTPUT_OFF_PENDING;
        state_.offTime = controlNowSeconds(connection_) + seconds;
        state_.offDelay = static_cast<int32_t>(seconds);
    }

    // On after a delay in seconds (cancelling what was pending); below the
    // shortest delay the output goes on now.
    void onAfter(int64_t seconds, bool switchWithMenu) {
        // When something was pending, it is cancelled and scheduling goes on even below
        // kMinimumDelay: a delay of 3 then yields restartDelay 3 instead of switching on at once.
        if (pending()) {
            onNow();
        } else if (seconds < kMinimumDelay) {
            onNow();
            return;
        }
        state_.restartDelay = static_cast<int32_t>(clampRestart(seconds));
        // The off part uses the stored offDelay, raised to at least 5 seconds: offDelay 0 gives 5,
        // and offDelay 30 gives 30.
        const int64_t off = std::max<int64_t>(state_.offDelay, kMinimumDelay);
        // With switchWithMenu, the menu gets "sm a" instead of an "off" command. Both paths leave
        // OFF_THEN_RESTART with offTime set off seconds from now.
        if (switchWithMenu) {
            send(connection_, "pr ar " + std::to_string(state_.restartDelay) + "\r");
            send(connection_, "sm a\r");
            state_.outputState = TERMINAL_OUTPUT_OFF_THEN_RESTART;
            state_.offTime = controlNowSeconds(connection_) + off;
        } else {
            offThenRestart(off);
        }
    }

    // A value beyond the menu's range: refused, and what was pending is
    // dropped.
    int32_t outOfRange() {
        if (pending()) {
            onNow();
        }
        return XCPERR_PARAMOUTOFRANGE;
    }

    int32_t horn(const uint8_t* params, uint32_t count, std::vector<uint8_t>& extra) {
        // A query is tested before the length check, so a single byte suffices; it only appends
        // kHornSet to extra and sends nothing.
        if (count >= 1 && params[0] == kControlHornQuery) {
            extra.push_back(kHornSet);
            return XCPERR_NOERROR;
        }
        if (count < 2 || params[0] != kHornSet) {
            return XCPERR_UNRECOGNIZED;
        }
        // Disabled and muted both send "shutup", but the state keeps which of the two was asked.
        // Every other value sends "unshutup" and is stored as kHornEnabled.
        if (params[1] == kHornDisabled || params[1] == kHornMuted) {
            send(connection_, "shutup\r");
            state_.horn = params[1];
        } else {
            send(connection_, "unshutup\r");
            state_.horn = kHornEnabled;
        }
        return XCPERR_NOERROR;
    }

    int32_t outputParameter(const uint8_t* params, uint32_t count) {
        // Four bytes are needed: params[0] picks the sub-command and params[2..3] hold the value;
        // params[1] is not read.
        if (count < 4) {
            return XCPERR_PARAMINVALID;
        }
        const uint32_t value = u16At(params, 2);
        switch (params[0]) {
        // offDelay is stored without a range check and takes effect only when onAfter next
        // schedules a restart.
        case kStoreOffDelay: state_.offDelay = static_cast<int32_t>(value); return XCPERR_NOERROR;
        case kStoreRestartDelay:
            if (value >= kFirstBadSeconds) {
                return XCPERR_PARAMOUTOFRANGE;
            }
            state_.restartDelay = static_cast<int32_t>(value);
            return XCPERR_NOERROR;
        case kOffAfterSeconds:
            // Zero switches on now; 1 to 4 seconds are raised to 5, so a value of 3 calls
            // offAfter(5).
            if (value == 0) {
                onNow();
            } else {
                offAfter(std::max<int64_t>(value, kMinimumDelay));
            }
            return XCPERR_NOERROR;
        case kOnAfterSeconds:
            if (value >= kFirstBadSeconds) {
                return XCPERR_PARAMOUTOFRANGE;
            }
            onAfter(value, true);
            return XCPERR_NOERROR;
        default: return XCPERR_UNRECOGNIZED;
        }
    }

    int32_t selfTest(bool battery) {
        const int32_t code = TerminalReadFrontPanel(connection_, state_, true);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        // Characters 16 and 17 of the front-panel line are read as a decimal number. A nonzero
        // value marks both results started, clears pendingTest and sends nothing.
        if (FrontPanelDecimal(state_.frontPanel, 16, 2) != 0) {
            // A test already runs.
            state_.batteryResult = TERMINAL_TEST_STARTED;
            state_.systemResult = TERMINAL_TEST_STARTED;
            state_.pendingTest = TERMINAL_PENDING_NONE;
            return XCPERR_NOERROR;
        }
        TerminalTestDuration(connection_, state_);
        send(connection_, "stst\r");
        // Both tests send the same "stst"; pendingTest records which XCP command asked, and only
        // that test's result becomes running.
        state_.pendingTest = battery ? TERMINAL_PENDING_BATTERY_STARTED : TERMINAL_PENDING_SYSTEM_STARTED;
        state_.pendingDeadline = controlNowSeconds(connection_) + kTestStartGraceSeconds;
        (battery ? state_.batteryResult : state_.systemResult) = TERMINAL_TEST_RUNNING;
        return XCPERR_NOERROR;
    }

    int32_t run(uint8_t command, const uint8_t* params, uint32_t count, std::vector<uint8_t>& extra) {
        switch (command) {
        case kOnNow: onNow(); return XCPERR_NOERROR;
        case kOffRestart: {
            // The leading 16-bit value is the off delay in seconds. Fewer than two parameter bytes
            // is invalid, and zero switches on now.
            uint32_t delay = 0;
            if (!leadingU16(params, count, delay)) {
                return XCPERR_PARAMINVALID;
            }
            if (delay == 0) {
                onNow();
                return XCPERR_NOERROR;
            }
            // The stored restartDelay is clamped before offThenRestart sends it, so a stored 0
            // goes out as 1.
            state_.restartDelay = static_cast<int32_t>(clampRestart(state_.restartDelay));
            offThenRestart(std::max<int64_t>(delay, kMinimumDelay));
            return XCPERR_NOERROR;
        }
        case kOffNow:
            // Sent with a delay of 5 seconds, the same as kMinimumDelay. outputState is reset to
            // idle and offTime is left as it was.
            send(connection_, "off 5\r");
            state_.outputState = TERMINAL_OUTPUT_IDLE;
            return XCPERR_NOERROR;
        case kOnAfterMinutes: {
            uint32_t minutes = 0;
            if (!leadingU16(params, count, minutes)) {
                return XCPERR_PARAMINVALID;
            }
            // Zero minutes only clears outputState and sends nothing, unlike kOffAfterMinutes,
            // where zero switches on now.
            if (minutes == 0) {
                state_.outputState = TERMINAL_OUTPUT_IDLE;
                return XCPERR_NOERROR;
            }
            if (minutes > kMaximumOnMinutes) {
                return outOfRange();
            }
            // Minutes become seconds, 10 giving 600. With false, onAfter goes through
            // offThenRestart and sends an off command.
            onAfter(static_cast<int64_t>(minutes) * 60, false);
            return XCPERR_NOERROR;
        }
        case kOffAfterMinutes: {
            uint32_t minutes = 0;
            if (!leadingU16(params, count, minutes)) {
                return XCPERR_PARAMINVALID;
            }
            if (minutes == 0) {
                onNow();
                return XCPERR_NOERROR;
            }
            if (minutes > kMaximumOffMinutes) {
                return outOfRange();
            }
            offAfter(static_cast<int64_t>(minutes) * 60);
            return XCPERR_NOERROR;
        }
        case kHorn: return horn(params, count, extra);
        case kOutputParameter: return outputParameter(params, count);
        case kBatteryTest: return selfTest(true);
        case kSystemTest: return selfTest(false);
        default: return XCPERR_BLOCKNOTSUPPORTED;
        }
    }

private:
    XcpConnection& connection_;
    TerminalState& state_;
};

}  // namespace

// Every control command is a complete menu session: purge, log in, pause, purge, run, log out,
// pause, purge. The purge after the first pause drops what arrived during the log-in, and the
// log-out happens whatever code run() returned.
int32_t TerminalControl(XcpConnection& connection, TerminalState& state, uint8_t command, const uint8_t* params,
                        uint32_t paramCount, std::vector<uint8_t>& extra) {
    if (!TerminalIsControlCommand(command)) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    SerialPurgeBoth(connection);
    TerminalLogIn(connection);
    XcpSleep(kSessionPauseMs, XcpClockOf(&connection));
    SerialPurgeBoth(connection);
    const int32_t code = Session(connection, state).run(command, params, paramCount, extra);
    TerminalLogOut(connection);
    XcpSleep(kSessionPauseMs, XcpClockOf(&connection));
    SerialPurgeBoth(connection);
    return code;
}

}  // namespace comm
