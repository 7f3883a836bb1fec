/*
 * Implements the serial transport's routine table. It opens a platform serial line into a
 * SerialTransportState held on the connection, applies control words that set framing, DTR/RTS and
 * read timeouts, and moves bytes while recording how many moved on each call. Calls on
 * terminal-menu and SHUT connections go through byVariant and callSubProtocol to that variant's
 * SerialSubProtocol table; other variants get the plain port routines. Routines other than open
 * expect a state installed by SerialPortOpenWithDefault and find it through SerialStateOf.
 * SerialCloseDevice frees that state, after serialClose has let any sub-protocol close first.
 */
#include "comm/xcp/transport_serial.h"

#include <cctype>


namespace comm {

namespace {

// Used when the connection asks for a zero timeout at open, and listed as the table's default
// timeout.
constexpr uint32_t kSerialDefaultTimeoutMs = 2000;

// Framing field of the control word in platform terms.
int dataBitsOf(uint32_t word) { return 5 + static_cast<int>((word >> 10) & 0x3); }

// Bits 8–9 of the word pick the stop bits: 1 is one and a half, 2 is two, and 0 or 3 give one.
// SERIAL_WORD_DEFAULT has 0 there, so it means one stop bit.
platform::StopBits stopBitsOf(uint32_t word) {
    switch ((word >> 8) & 0x3) {
    case 1: return platform::StopBits::OneAndHalf;
    case 2: return platform::StopBits::Two;
    default: return platform::StopBits::One;
    }
}

// Bits 16–19 pick the parity, and only 0, 1, 3 and 4 name one. The value 2, which every
// SERIAL_WORD_ constant carries, means none, as does any other unlisted value.
platform::Parity parityOf(uint32_t word) {
    switch ((word >> 16) & 0xF) {
    case 0: return platform::Parity::Even;
    case 1: return platform::Parity::Mark;
    case 3: return platform::Parity::Odd;
    case 4: return platform::Parity::Space;
    default: return platform::Parity::None;
    }
}

// Raising DTR/RTS only powers interface cables; a line without modem
// controls (three-wire cable, pty) goes on without them.
bool lineLevelApplied(platform::LineResult result) { return result != platform::LineResult::Failed; }

// Applies one control word to the open line. The timeout-only bit overrides every other bit in the
// word. Otherwise framing is applied first, then DTR, then RTS. The first step that fails returns
// XCPERR_INITCONNFAILED without trying the later ones, and the steps already done stay in effect.
int32_t applyControl(SerialTransportState& state, uint32_t word) {
    if ((word & SERIAL_TIMEOUT_ONLY) != 0) {
        // The inter-byte gap is set to 0 here, not to the kSerialIntervalTimeoutMs that open uses.
        state.line->setReadTimeouts(state.timeoutMs, 0);
        return XCPERR_NOERROR;
    }
    if ((word & (SERIAL_APPLY_STOP_BITS | SERIAL_APPLY_DATA_BITS | SERIAL_APPLY_PARITY)) != 0) {
        // A field whose apply bit is clear keeps its last applied value, so setFraming always
        // receives all three. Example: SERIAL_WORD_7N (0x26800) sets apply-data and apply-parity,
        // giving 7 data bits ((0x26800 >> 10) & 3 = 2, plus 5) and no parity; the stop bits stay
        // as last applied.
        const int dataBits = (word & SERIAL_APPLY_DATA_BITS) != 0 ? dataBitsOf(word) : state.dataBits;
        const platform::StopBits stopBits = (word & SERIAL_APPLY_STOP_BITS) != 0 ? stopBitsOf(word) : state.stopBits;
        const platform::Parity parity = (word & SERIAL_APPLY_PARITY) != 0 ? parityOf(word) : state.parity;
        if (!state.line->setFraming(dataBits, parity, stopBits)) {
            return XCPERR_INITCONNFAILED;
        }
        // Recorded only after setFraming succeeds, so a rejected framing leaves the state
        // describing what the line last accepted.
        state.dataBits = dataBits;
        state.stopBits = stopBits;
        state.parity = parity;
    }
    // The ON bit sets the level only when the matching APPLY bit is present. SERIAL_DTR_UP (0x11)
    // raises DTR, SERIAL_DTR_DOWN (0x10) drops it, and a word without 0x10 leaves DTR alone.
    if ((word & SERIAL_APPLY_DTR) != 0 && !lineLevelApplied(state.line->setDtr((word & SERIAL_DTR_ON) != 0))) {
        return XCPERR_INITCONNFAILED;
    }
    if ((word & SERIAL_APPLY_RTS) != 0 && !lineLevelApplied(state.line->setRts((word & SERIAL_RTS_ON) != 0))) {
        return XCPERR_INITCONNFAILED;
    }
    return XCPERR_NOERROR;
}

// These are the rates SerialSetSpeed accepts; it replaces any other value with 9600.
bool isAllowedBaud(uint32_t baud) {
    switch (baud) {
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200: return true;
    default: return false;
    }
}

// The sub-protocol of the connection's variant, or null for plain XCP.
const SerialSubProtocol* subProtocolOf(const XcpConnection& connection) {
    if (connection.variant != XCP_VARIANT_TERMINAL && connection.variant != XCP_VARIANT_SHUT) {
        return nullptr;
    }
    return SerialSubProtocolFor(connection.variant);
}

bool isSubProtocolVariant(const XcpConnection& connection) {
    return connection.variant == XCP_VARIANT_TERMINAL || connection.variant == XCP_VARIANT_SHUT;
}

// The variant's own routine; not supported when the variant has none.
template <typename Routine, typename... Args>
int32_t callSubProtocol(XcpConnection& connection, Routine SerialSubProtocol::*routine, Args... args) {
    const SerialSubProtocol* sub = subProtocolOf(connection);
    if (sub == nullptr || sub->*routine == nullptr) {
        return XCPERR_ACTIONNOTSUPPORTED;
    }
    return (sub->*routine)(connection, args...);
}

// Runs a variant's routine; plain XCP gets `plain`.
template <typename Routine, typename Plain, typename... Args>
int32_t byVariant(XcpConnection& connection, Routine SerialSubProtocol::*routine, Plain plain, Args... args) {
    // Terminal-menu and SHUT connections never fall back to the plain routine. If their table
    // lacks the entry, they get XCPERR_ACTIONNOTSUPPORTED from callSubProtocol.
    if (!isSubProtocolVariant(connection)) {
        return plain(connection, args...);
    }
    return callSubProtocol(connection, routine, args...);
}

int32_t serialOpen(XcpConnection& connection, uint32_t baud) {
    // Plain XCP opens at the requested rate, or at 9600 when baud is 0.
    return byVariant(
        connection, &SerialSubProtocol::open,
        [baud](XcpConnection& c) { return SerialPortOpenWithDefault(c, baud, 9600); });
}

int32_t serialClose(XcpConnection& connection) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The sub-protocol's close runs only when that sub-protocol left state. It runs before the
    // device is dropped, so the line is still open for it. Its return value is ignored, and the
    // device close decides the result.
    if (state->subProtocolState) {
        const SerialSubProtocol* sub = subProtocolOf(connection);
        if (sub != nullptr && sub->close != nullptr) {
            sub->close(connection);
        }
        state->subProtocolState.reset();
    }
    return SerialCloseDevice(connection);
}

int32_t serialRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    return byVariant(connection, &SerialSubProtocol::read, SerialPortRead, buffer, count);
}

int32_t serialWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    return byVariant(connection, &SerialSubProtocol::write, SerialPortWrite, bytes, count);
}

// Only SHUT connections reach a flush routine here; terminal-menu connections also return
// XCPERR_NOERROR without flushing.
int32_t serialFlush(XcpConnection& connection) {
    // Plain XCP on a serial line flushes nothing: stray bytes are skipped
    // by the frame reader.
    return connection.variant == XCP_VARIANT_SHUT ? callSubProtocol(connection, &SerialSubProtocol::flush)
                                                  : XCPERR_NOERROR;
}

int32_t serialAddressText(XcpConnection& connection, std::string& out) {
    // The port number: the first up to three digits of the port name.
    out.clear();
    // With no address, out stays empty and the call still succeeds.
    if (!connection.address) {
        return XCPERR_NOERROR;
    }
    const std::string& name = *connection.address;
    size_t i = 0;
    // Skips leading non-digits, then keeps at most three digits. For example, "COM12" gives "12"
    // and "ttyS1234" gives "123".
    while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i]))) {
        ++i;
    }
    while (i < name.size() && out.size() < 3 && std::isdigit(static_cast<unsigned char>(name[i]))) {
        out.push_back(name[i++]);
    }
    return XCPERR_NOERROR;
}

int32_t serialHostText(XcpConnection& connection, std::string& out) {
    // The whole port name, or an empty string when there is none.
    out = connection.address.value_or(std::string());
    return XCPERR_NOERROR;
}

// Plain XCP has no probe table, so it gets XCPERR_ACTIONNOTSUPPORTED.
int32_t serialProbe(XcpConnection& connection) { return callSubProtocol(connection, &SerialSubProtocol::probe); }

int32_t serialLineSetup(XcpConnection& connection) {
    // Only SHUT connections have line setup; every other variant, terminal menu included, is
    // refused.
    return connection.variant == XCP_VARIANT_SHUT ? callSubProtocol(connection, &SerialSubProtocol::lineSetup)
                                                  : XCPERR_ACTIONNOTSUPPORTED;
}

}  // namespace

SerialTransportState* SerialStateOf(XcpConnection& connection) {
    // Null both when no transport state exists and when the state belongs to another transport
    // type.
    return dynamic_cast<SerialTransportState*>(connection.transportState.get());
}

const XcpTransportOps& SerialTransportOps() {
    // This is a positional aggregate, so its entries must stay in XcpTransportOps field order. It
    // is function-local static, so every call returns the same table.
    static constexpr XcpTransportOps ops{"serial",        kSerialDefaultTimeoutMs,
                                         serialOpen,      SerialPortConfigure,
                                         SerialSetSpeed,  serialClose,
                                         serialRead,      serialWrite,
                                         serialFlush,     serialAddressText,
                                         serialHostText,  SerialGetSpeed,
                                         nullptr,         SerialApplyTimeout,
                                         serialProbe,     serialLineSetup};
    return ops;
}

int32_t SerialPortOpenWithDefault(XcpConnection& connection, uint32_t baud, uint32_t defaultBaud) {
    // An open connection must be closed first; its existing state is left untouched.
    if (connection.transportState) {
        return XCPERR_ALREADYCONNECTED;
    }
    auto state = std::make_unique<SerialTransportState>();
    state->controlWord = SERIAL_WORD_DEFAULT;
    // A zero baud or timeout falls back to a default. For example, baud 0 with defaultBaud 9600
    // opens at 9600.
    state->baud = baud != 0 ? baud : defaultBaud;
    state->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kSerialDefaultTimeoutMs;
    // Failures here and below return before anything is installed. The new state is freed on
    // return, so the connection stays unopened and open can be retried.
    if (!connection.address) {
        return XCPERR_CONNECTFAILED;
    }
    platform::Clock& clock = XcpClockOf(&connection);
    std::string error;
    // When the connection supplies its own opener, it replaces the platform port opener.
    if (connection.serialOpener) {
        state->line = connection.serialOpener(*connection.address, state->baud, clock, &error);
    } else {
        state->line = platform::openSerialPort(*connection.address, state->baud, clock, &error);
    }
    if (!state->line) {
        return XCPERR_CONNECTFAILED;
    }
    // Applied at open, so reads are bounded before any control word arrives.
    state->line->setReadTimeouts(state->timeoutMs, kSerialIntervalTimeoutMs);
    // DTR and RTS stay under our control, dropped until configured.
    state->line->setDtr(false);
    state->line->setRts(false);
    // The state is stored only after the line is open and set up, so SerialStateOf stays null on
    // every failure path above.
    connection.transportState = std::move(state);
    return XCPERR_NOERROR;
}

int32_t SerialPortConfigure(XcpConnection& connection, uint32_t controlWord) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // A zero word means SERIAL_WORD_DEFAULT (8N1 with both lines dropped). The word is stored
    // before it is applied, so it stays recorded even when applyControl fails.
    state->controlWord = controlWord != 0 ? controlWord : SERIAL_WORD_DEFAULT;
    return applyControl(*state, state->controlWord);
}

int32_t SerialApplyTimeout(XcpConnection& connection) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // Unlike open, this passes a zero connection timeout on as it is.
    state->timeoutMs = connection.timeoutMs;
    return applyControl(*state, SERIAL_TIMEOUT_ONLY);
}

int32_t SerialSetSpeed(XcpConnection& connection, uint32_t baud) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // An unsupported rate such as 14400 becomes 9600 instead of causing an error.
    if (!isAllowedBaud(baud)) {
        baud = 9600;
    }
    // Stored before setBaud runs, so the state holds the requested rate even when
    // XCPERR_SETSPEEDFAILED comes back.
    state->baud = baud;
    return state->line->setBaud(baud) ? XCPERR_NOERROR : XCPERR_SETSPEEDFAILED;
}

int32_t SerialGetSpeed(XcpConnection& connection, uint32_t& out) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Reports the stored rate, not one read back from the line.
    out = state->baud;
    return XCPERR_NOERROR;
}

namespace {

// The three results a transfer can map to: a line error, zero bytes moved, or fewer bytes than
// asked.
struct TransferCodes {
    int32_t failed;
    int32_t nothing;
    int32_t partial;
};

// One read or write on the line: the count done goes to the state and the
// connection, the code says how it went.
template <typename Move>
int32_t transfer(XcpConnection& connection, uint32_t count, uint32_t SerialTransportState::*stateCount,
                 uint32_t XcpConnection::*connectionCount, const TransferCodes& codes, Move move) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (!state->line) {
        return XCPERR_CONNNOTOPEN;
    }
    const long done = move(*state->line);
    // A negative result is an error and counts as zero bytes moved. The counts go into the state
    // and the connection before the code is chosen, so callers see them on every outcome.
    const uint32_t moved = done > 0 ? static_cast<uint32_t>(done) : 0;
    state->*stateCount = moved;
    connection.*connectionCount = moved;
    if (done < 0) {
        return codes.failed;
    }
    // A zero-byte request returns XCPERR_NOERROR. For example, a read of 10 that gets 4 stores 4
    // and returns XCPERR_SHORTREAD, and one that gets 0 returns XCPERR_NOINPUT.
    if (moved == 0 && count > 0) {
        return codes.nothing;
    }
    return moved < count ? codes.partial : XCPERR_NOERROR;
}

}  // namespace

int32_t SerialPortRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    return transfer(connection, count, &SerialTransportState::bytesRead, &XcpConnection::bytesRead,
                    {XCPERR_READERROR, XCPERR_NOINPUT, XCPERR_SHORTREAD},
                    [&](platform::SerialLine& line) { return line.read(buffer, count); });
}

int32_t SerialPortWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    return transfer(connection, count, &SerialTransportState::bytesWritten, &XcpConnection::bytesWritten,
                    {XCPERR_WRITEERROR, XCPERR_NOOUTPUT, XCPERR_SHORTWRITE},
                    [&](platform::SerialLine& line) { return line.write(bytes, count); });
}

int32_t SerialPurgeBoth(XcpConnection& connection) {
    SerialTransportState* state = SerialStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // Pending input and output are both discarded, whatever the connection's variant.
    state->line->purgeInput();
    state->line->purgeOutput();
    return XCPERR_NOERROR;
}

int32_t SerialCloseDevice(XcpConnection& connection) {
    if (SerialStateOf(connection) == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Dropping the state closes the device.
    connection.transportState.reset();
    return XCPERR_NOERROR;
}

}  // namespace comm
