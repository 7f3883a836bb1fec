/*
 * Drives a modem through AT commands over the serial port and exposes it as the "modem" transport
 * table. modemOpen opens the port and attaches a fresh ModemRecord to the serial state.
 * modemConfigure parses the colon-separated dial text, sets the line framing, raises the lines,
 * resets and initialises the modem, then dials. ModemWaitResult polls the modem's replies for the
 * result words. The record's connected flag is set only by a successful dial and cleared by any
 * command that gets an OK. That flag decides whether init and close must first escape to command
 * mode and hang up.
 */
#include "comm/transports/transport_modem.h"

#include <algorithm>
#include <vector>

namespace comm {

namespace {

// Passed to SerialPortOpenWithDefault as the fallback rate.
constexpr uint32_t kModemDefaultBaud = 19200;
constexpr uint32_t kModemDefaultTimeoutMs = 2000;
constexpr int64_t kGuardTimeMs = 1500;       // silence around the "+++" escape
constexpr int64_t kAfterCommandMs = 300;
constexpr int64_t kDialPieceGapMs = 100;
constexpr int64_t kAfterConnectMs = 500;
constexpr int64_t kPollMs = 300;
// Both waits are in seconds; ModemWaitResult multiplies them by 1000 to get its deadline.
constexpr int64_t kCommandWaitSeconds = 2;
constexpr int64_t kDialWaitSeconds = 120;
constexpr int kCommandTries = 3;

// Null when the connection has no serial state or modemOpen has not attached a record yet.
ModemRecord* modemOf(XcpConnection& connection) {
    SerialTransportState* state = SerialStateOf(connection);
    return state != nullptr ? state->modem.get() : nullptr;
}

int32_t writeText(XcpConnection& connection, const std::string& text) {
    return SerialPortWrite(connection, reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<uint32_t>(text.size()));
}

// Rejects bytes below 0x20 and DEL, so a parsed number or init text cannot carry its own carriage
// return and end the AT command early.
bool hasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string withoutQuotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '"') {
            out.push_back(c);
        }
    }
    return out;
}

// Always yields at least one field: "" gives {""}, and "a::b" gives {"a", "", "b"}.
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

// Escape to command mode and hang up.
void escapeAndHangUp(XcpConnection& connection) {
    platform::Clock& clock = XcpClockOf(&connection);
    // The silence on both sides of "+++" is what lets the modem take it as an escape rather than
    // as data.
    XcpSleep(kGuardTimeMs, clock);
    writeText(connection, "+++");
    XcpSleep(kGuardTimeMs, clock);
    ModemCommand(connection, "ATH\r", kCommandTries);
    XcpSleep(kAfterCommandMs, clock);
}

// Hang up and reset the modem to its stored profile.
void hangUpAndReset(XcpConnection& connection) {
    escapeAndHangUp(connection);
    SerialPurgeBoth(connection);
    ModemCommand(connection, "ATZ\r", kCommandTries);
}

int32_t modemOpen(XcpConnection& connection, uint32_t baud) {
    const int32_t code = SerialPortOpenWithDefault(connection, baud, kModemDefaultBaud);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // The record exists only after the port opened, so configure, close and the commands see null
    // and fail before this.
    SerialStateOf(connection)->modem = std::make_unique<ModemRecord>();
    return XCPERR_NOERROR;
}

// Runs parse, framing, line raise, init, then dial. Only a failed dial is undone by hang-up, reset
// and purge; a failed init returns its code as is.
int32_t modemConfigure(XcpConnection& connection, uint32_t /*value*/) {
    ModemRecord* record = modemOf(connection);
    if (record == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (record->connected != 0) {
        return XCPERR_ALREADYCONNECTED;
    }
    // Field 0 is ignored. For x:"123":"ATE0":7:E:2 the record gets number 123, init ATE0, data
    // code 2, parity code 0 and stop code 2.
    if (!connection.secondText || !ModemParseDialText(*connection.secondText, *record)) {
        return XCPERR_DATAINVALID;
    }
    if (SerialPortConfigure(connection, ModemControlWord(*record)) != XCPERR_NOERROR ||
        SerialPortConfigure(connection, SERIAL_LINES_UP) != XCPERR_NOERROR) {
        return XCPERR_INITCONNFAILED;
    }
    const int32_t init = ModemInit(connection);
    if (init != XCPERR_NOERROR) {
        return init;
    }
    const int32_t dial = ModemDial(connection);
    if (dial != XCPERR_NOERROR) {
        hangUpAndReset(connection);
        XcpSleep(kAfterCommandMs, XcpClockOf(&connection));
        SerialPurgeBoth(connection);
    }
    return dial;
}

// A missing record means the port was never opened here. The lines are lowered and their result is
// ignored before the device closes.
int32_t modemClose(XcpConnection& connection) {
    ModemRecord* record = modemOf(connection);
    if (record == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (record->connected != 0) {
        hangUpAndReset(connection);
    }
    SerialPortConfigure(connection, SERIAL_LINES_DOWN);
    return SerialCloseDevice(connection);
}

}  // namespace

// Positional table with the default timeout of 2000 ms; the null slots give those operations no
// modem routine.
const XcpTransportOps& ModemTransportOps() {
    static constexpr XcpTransportOps ops{"modem",        kModemDefaultTimeoutMs,
                                         modemOpen,      modemConfigure,
                                         SerialSetSpeed, modemClose,
                                         SerialPortRead, SerialPortWrite,
                                         SerialPurgeBoth, nullptr,
                                         nullptr,        SerialGetSpeed,
                                         nullptr,        SerialApplyTimeout,
                                         nullptr,        nullptr};
    return ops;
}

// Quotes are removed from the number and init text before checking. An empty number or a control
// byte in either one fails without touching the record.
bool ModemParseDialText(const std::string& dialText, ModemRecord& record) {
    const std::vector<std::string> fields = splitFields(dialText);
    auto field = [&fields](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    const std::string number = withoutQuotes(field(1));
    const std::string init = withoutQuotes(field(2));
    if (number.empty() || hasControlCharacters(number) || hasControlCharacters(init)) {
        return false;
    }
    record.phoneNumber = number;
    record.initText = init;
    const std::string dataBits = field(3);
    // Any other value, such as "8" or an empty field, gives code 3.
    record.dataBitsCode = dataBits == "7" ? 2 : dataBits == "6" ? 1 : dataBits == "5" ? 0 : 3;
    const std::string parity = field(4);
    const char p = parity.empty() ? '\0' : parity[0];
    // Only the first letter counts; any other letter, such as 'N', or an empty field gives 2.
    record.parityCode = p == 'E' ? 0 : p == 'M' ? 1 : p == 'O' ? 3 : p == 'S' ? 4 : 2;
    const std::string stopBits = field(5);
    // "1" or anything else unrecognised gives code 0.
    record.stopBitsCode = stopBits == "1.5" ? 1 : stopBits == "2" ? 2 : 0;
    return true;
}

uint32_t ModemControlWord(const ModemRecord& record) {
    // Data bits go in bits 10–11, stop bits in 8–9 and parity in 16–19. For codes 3, 0 and 2 this
    // gives 0xC00 | 0x20000 = 0x20C00, plus the three apply flags.
    return (static_cast<uint32_t>(record.dataBitsCode & 0x3) << 10) |
           (static_cast<uint32_t>(record.stopBitsCode & 0x3) << 8) |
           (static_cast<uint32_t>(record.parityCode & 0xF) << 16) | SERIAL_APPLY_STOP_BITS | SERIAL_APPLY_DATA_BITS |
           SERIAL_APPLY_PARITY;
}

// The read timeout comes from the connection, or 1000 ms when that is zero.
int32_t ModemWaitResult(XcpConnection& connection, int64_t seconds, bool acceptConnect) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    platform::Clock& clock = XcpClockOf(&connection);
    const int64_t deadline = clock.nowMs() + seconds * 1000;
    state->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : 1000;
    state->line->setReadTimeouts(state->timeoutMs, kSerialIntervalTimeoutMs);

    struct Result {
        const char* text;
        int32_t code;
    };
    static constexpr Result kFailures[] = {{"BUSY", XCPERR_MODEM_BUSY},
                                           {"ERROR", XCPERR_MODEM_ERROR},
                                           {"NO CARRIER", XCPERR_MODEM_NO_CARRIER},
                                           {"NO ANSWER", XCPERR_MODEM_NO_ANSWER},
                                           {"NO DIALTONE", XCPERR_MODEM_NO_DIALTONE}};
    std::string reply;
    // Each pass sleeps 300 ms, so the 120 s dial wait is about 400 polls.
    while (clock.nowMs() < deadline) {
        XcpSleep(kPollMs, clock);
        uint8_t chunk[kModemReplyTextMax];
        const long waiting = state->line->bytesWaiting();
        // With nothing reported waiting it still asks for a full chunk and relies on the read
        // timeout to return.
        const size_t want = waiting > 0 ? std::min(static_cast<size_t>(waiting), sizeof chunk) : sizeof chunk;
        const long got = state->line->read(chunk, want);
        for (long i = 0; i < got; ++i) {
            if (chunk[i] != 0) {
                reply.push_back(static_cast<char>(chunk[i]));
            }
        }
        // Only the newest kModemReplyTextMax characters are kept, so a word split across two reads
        // still matches.
        if (reply.size() > kModemReplyTextMax) {
            reply.erase(0, reply.size() - kModemReplyTextMax);
        }
        // Success is tested before the failure words, so a reply holding both "OK" and "ERROR"
        // counts as success. CONNECT counts only while dialling.
        if ((acceptConnect && FindTextNoCase(reply.c_str(), "CONNECT") != nullptr) ||
            FindTextNoCase(reply.c_str(), "OK") != nullptr) {
            return XCPERR_NOERROR;
        }
        for (const Result& failure : kFailures) {
            if (FindTextNoCase(reply.c_str(), failure.text) != nullptr) {
                return failure.code;
            }
        }
    }
    return XCPERR_TIMEOUT;
}

int32_t ModemCommand(XcpConnection& connection, const std::string& command, int tries) {
    ModemRecord* record = modemOf(connection);
    if (record == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // A tries value of 0 or less still makes one attempt. Every failure maps to
    // XCPERR_MODEM_ERROR, whatever the reply was.
    for (int attempt = 0; attempt < std::max(tries, 1); ++attempt) {
        SerialPurgeBoth(connection);
        if (writeText(connection, command) == XCPERR_NOERROR &&
            ModemWaitResult(connection, kCommandWaitSeconds, false) == XCPERR_NOERROR) {
            // An OK means the modem is in command mode, so the link is no longer treated as
            // connected.
            record->connected = 0;
            return XCPERR_NOERROR;
        }
    }
    return XCPERR_MODEM_ERROR;
}

int32_t ModemInit(XcpConnection& connection) {
    ModemRecord* record = modemOf(connection);
    if (record == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    platform::Clock& clock = XcpClockOf(&connection);
    // A live call must be escaped first, or ATZ would be sent as data.
    if (record->connected != 0) {
        escapeAndHangUp(connection);
    }
    SerialPurgeBoth(connection);
    if (ModemCommand(connection, "ATZ\r", kCommandTries) != XCPERR_NOERROR) {
        return XCPERR_MODEM_ERROR;
    }
    // The pause and purge drop anything the reset still prints before the init text goes out.
    XcpSleep(kAfterCommandMs, clock);
    SerialPurgeBoth(connection);
    if (!record->initText.empty()) {
        if (writeText(connection, record->initText + "\r") != XCPERR_NOERROR ||
            ModemWaitResult(connection, kCommandWaitSeconds, false) != XCPERR_NOERROR) {
            return XCPERR_MODEM_ERROR;
        }
    }
    return XCPERR_NOERROR;
}

int32_t ModemDial(XcpConnection& connection) {
    ModemRecord* record = modemOf(connection);
    if (record == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (record->connected != 0) {
        return XCPERR_ALREADYCONNECTED;
    }
    if (record->phoneNumber.empty()) {
        return XCPERR_DATAINVALID;
    }
    platform::Clock& clock = XcpClockOf(&connection);
    SerialPurgeBoth(connection);
    // The dial command goes out in three writes, 100 ms apart.
    if (writeText(connection, "ATDT") != XCPERR_NOERROR) {
        return XCPERR_MODEM_ERROR;
    }
    XcpSleep(kDialPieceGapMs, clock);
    if (writeText(connection, record->phoneNumber) != XCPERR_NOERROR) {
        return XCPERR_MODEM_ERROR;
    }
    XcpSleep(kDialPieceGapMs, clock);
    if (writeText(connection, "\r") != XCPERR_NOERROR) {
        return XCPERR_MODEM_ERROR;
    }
    // Waits up to 120 s and accepts CONNECT or OK. BUSY, NO CARRIER and the other failure words
    // return their own codes.
    const int32_t code = ModemWaitResult(connection, kDialWaitSeconds, true);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    XcpSleep(kAfterConnectMs, clock);
    // The settle pause and purge drop the rest of the CONNECT line before data flows.
    SerialPurgeBoth(connection);
    record->connected = 1;
    return XCPERR_NOERROR;
}

}  // namespace comm
