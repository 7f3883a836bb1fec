/*
 * Implements the telnet-menu transport. TcpOpen only builds the state; TcpConfigure resolves the
 * card, connects and runs logIn, which answers option requests, sends the password and walks two
 * menu steps before pass-through is marked active. Every menu exchange goes through TcpSendRaw,
 * which reads the card's echo into the state's text buffer, and TcpReadRaw, which fills the same
 * buffer for screenHas to search, so text and textLength are rewritten at each step. Once
 * pass-through is active, tcpRead takes the stream byte by byte and tcpWrite sends frames, first
 * logging in again through TcpReenterPassThrough when the idle deadline has passed. TcpClose
 * leaves pass-through, drains the stream and drops the state.
 */
#include "comm/transports/transport_tcp.h"

#include <algorithm>
#include <string>

namespace comm {

namespace {

// Texts of the card's menu screens, and what is typed in answer.
constexpr const char* kPasswordPrompt = "Password:";
constexpr const char* kPassThroughEntry = "4. UPS Pass-Through";
constexpr const char* kConfirmPrompt = "(y/n)?";
constexpr const char* kPassThroughBanner = "Exit this mode";
constexpr const char* kPassThroughChoice = "4";
constexpr const char* kConfirmChoice = "y";
constexpr const char* kLineEnd = "\r\n";
// Reads while waiting for the password prompt (option requests come first).
constexpr int kPromptReads = 6;
// Pause after each typed menu choice before the answer screen is read.
constexpr int64_t kMenuStepWaitMs = 500;
// The card needs this long before pass-through carries frames.
constexpr int64_t kPassThroughSettleMs = 6000;
constexpr int64_t kFlushWaitMs = 10;
// kDrainReads reads, kDrainWaitMs apart, take what the card still sends after the send side is
// shut down.
constexpr int64_t kDrainWaitMs = 200;
constexpr int kDrainReads = 3;
// IAC, the command byte and the option byte.
constexpr uint8_t kTelnetOptionRequestSize = 3;

// Whole wall-clock seconds, the unit of the pass-through idle deadline.
int64_t nowSeconds(XcpConnection& connection) { return XcpClockOf(&connection).wallSeconds(); }

void sleepMs(XcpConnection& connection, int64_t ms) { XcpSleep(ms, XcpClockOf(&connection)); }

int32_t sendText(TcpTransportState& state, const std::string& text) {
    return TcpSendRaw(state, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads one screen into the text buffer.
int32_t readScreen(TcpTransportState& state) {
    size_t received = 0;
    const int32_t code = TcpReadRaw(state, state.text.data(), state.text.size(), &received);
    // Stored even when the read fails; TcpReadRaw zeroes the count first, so a failed read
    // normally leaves 0.
    state.textLength = received;
    return code;
}

bool screenHas(const TcpTransportState& state, const char* text) {
    return FindBytes(state.text.data(), state.textLength, text) != std::string::npos;
}

// A short read is the normal case for a menu screen, which seldom fills the buffer.
bool readOk(int32_t code) { return code == XCPERR_NOERROR || code == XCPERR_SHORTREAD; }

// Answers every option request of the last screen.
void answerTelnetOptions(XcpConnection& connection, const TcpTransportState& state) {
    // offset moves past each request found, so the scan resumes after it; e.g. requests at bytes 0
    // and 3 give at 0 and offset 3, then at 0 again and offset 6. The loop ends once fewer than 3
    // bytes remain.
    size_t offset = 0;
    size_t at = 0;
    while (TelnetRequestAt(state.text.data() + offset, state.textLength - offset, &at) != 0) {
        TelnetNegotiate(connection, state.text.data() + offset + at, kTelnetOptionRequestSize, true);
        offset += at + kTelnetOptionRequestSize;
    }
}

// One menu step: type the choice, give the card time, and check its answer.
int32_t menuStep(XcpConnection& connection, TcpTransportState& state, const char* choice, const char* expected) {
    // The send result is not checked; a failed send shows up only as the expected text missing
    // from the screen.
    sendText(state, std::string(choice) + kLineEnd);
    sleepMs(connection, kMenuStepWaitMs);
    // The echo read inside sendText has filled the text buffer, so it is cleared before the answer
    // screen is read.
    state.textLength = 0;
    return readOk(readScreen(state)) && screenHas(state, expected) ? XCPERR_NOERROR : XCPERR_INITCONNFAILED;
}

int32_t logIn(XcpConnection& connection, TcpTransportState& state) {
    bool prompted = false;
    // Each screen has its option requests answered before it is searched; a read error or a
    // timeout ends the log-in at once.
    for (int read = 0; read < kPromptReads && !prompted; ++read) {
        if (!readOk(readScreen(state))) {
            return XCPERR_INITCONNFAILED;
        }
        answerTelnetOptions(connection, state);
        prompted = screenHas(state, kPasswordPrompt);
    }
    if (!prompted) {
        return XCPERR_INITCONNFAILED;
    }
    // secondText is dereferenced without a check; TcpConfigure only calls logIn after making sure
    // it is present and non-empty.
    std::string password = *connection.secondText + kLineEnd;
    sendText(state, password);
    // Overwrites the local copy of the password once it has been sent.
    std::fill(password.begin(), password.end(), '\0');
    sleepMs(connection, kMenuStepWaitMs);
    state.textLength = 0;
    // After the password the main menu must list the pass-through entry, otherwise the log-in
    // fails.
    if (!readOk(readScreen(state)) || !screenHas(state, kPassThroughEntry)) {
        return XCPERR_INITCONNFAILED;
    }
    // Choosing the entry must bring up the confirmation prompt, and confirming must bring up the
    // pass-through banner.
    int32_t code = menuStep(connection, state, kPassThroughChoice, kConfirmPrompt);
    if (code == XCPERR_NOERROR) {
        code = menuStep(connection, state, kConfirmChoice, kPassThroughBanner);
    }
    return code;
}

// Reads the stream byte by byte up to count; a byte that does not come in
// time ends the read with XCPERR_TIMEOUT.
int32_t streamRead(TcpTransportState& state, uint8_t* buffer, uint32_t count, uint32_t* got) {
    *got = 0;
    while (*got < count) {
        size_t received = 0;
        // One byte per receive, each with the full timeout, so a frame of n bytes may wait up to n
        // times timeoutMs in all.
        const platform::SocketResult result = state.stream->receive(buffer + *got, 1, state.timeoutMs, received);
        if (result == platform::SocketResult::Timeout) {
            return XCPERR_TIMEOUT;
        }
        if (result == platform::SocketResult::Failed) {
            return XCPERR_READERROR;
        }
        // Any other result, such as a closed stream, or an empty receive stops the read with what
        // has arrived so far.
        if (result != platform::SocketResult::Ok || received != 1) {
            break;
        }
        ++*got;
    }
    if (*got == 0 && count > 0) {
        return XCPERR_NOINPUT;
    }
    return *got < count ? XCPERR_SHORTREAD : XCPERR_NOERROR;
}

// Leaves pass-through (when active) and shuts the stream down, taking what
// the card still sends.
void leaveAndShutDown(XcpConnection& connection, TcpTransportState& state) {
    if (!state.stream) {
        return;
    }
    // The exit code is framed by line ends and its characters are sent one at a time, each through
    // TcpSendRaw so its echo is taken; the card's answer is read and discarded.
    if (state.passThrough.active) {
        sendText(state, kLineEnd);
        for (char digit : connection.menuSettings.passThroughExit) {
            TcpSendRaw(state, reinterpret_cast<const uint8_t*>(&digit), 1);
        }
        sendText(state, kLineEnd);
        uint32_t got = 0;
        streamRead(state, state.text.data(), static_cast<uint32_t>(state.text.size()), &got);
        state.passThrough.active = false;
    }
    // The send side is shut down first; then up to three zero-wait reads, 200 ms apart, take what
    // the card still sends, stopping at the first that does not return Ok.
    state.stream->shutdownSend();
    for (int read = 0; read < kDrainReads; ++read) {
        sleepMs(connection, kDrainWaitMs);
        size_t received = 0;
        if (state.stream->receive(state.text.data(), state.text.size(), 0, received) != platform::SocketResult::Ok) {
            break;
        }
    }
    state.textLength = 0;
}

int32_t tcpRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    connection.bytesRead = 0;
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr || !state->stream) {
        return XCPERR_CONNNOTOPEN;
    }
    if (buffer == nullptr || count == 0) {
        return XCPERR_VOIDPOINTER;
    }
    uint32_t got = 0;
    const int32_t code = streamRead(*state, buffer, count, &got);
    connection.bytesRead = got;
    return code;
}

int32_t tcpWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    connection.bytesWritten = 0;
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    state->lastCommand = connection.lastCommand;
    // The deadline is checked before every write; once it has passed, the whole log-in is
    // repeated, including the 6 s settle wait.
    if (nowSeconds(connection) > state->passThrough.idleDeadline) {
        const int32_t code = TcpReenterPassThrough(connection);
        if (code != XCPERR_NOERROR) {
            // The link is gone; the write failed with the log-in's code.
            TcpClose(connection);
            return code;
        }
    }
    // Outside pass-through the bytes would be typed into the card's menu.
    if (!state->stream || !state->passThrough.active) {
        return XCPERR_CONNNOTOPEN;
    }
    const long sent = state->stream->send(bytes, count);
    // Every send attempt, even a failed one, moves the idle deadline 30 s past now.
    state->passThrough.idleDeadline = nowSeconds(connection) + kPassThroughIdleSeconds;
    // Zero sent is XCPERR_NOOUTPUT and a negative result is XCPERR_SHORTWRITE; a partial send
    // still records bytesWritten.
    if (sent <= 0 && count > 0) {
        return sent == 0 ? XCPERR_NOOUTPUT : XCPERR_SHORTWRITE;
    }
    connection.bytesWritten = static_cast<uint32_t>(sent);
    return static_cast<uint32_t>(sent) == count ? XCPERR_NOERROR : XCPERR_SHORTWRITE;
}

int32_t tcpFlush(XcpConnection& connection) {
    TcpFlush(connection);
    return XCPERR_NOERROR;
}

// The card's menu gives no sender address: these texts stay the empty address.
int32_t tcpAddressText(XcpConnection& connection, std::string& out) {
    if (TcpStateOf(connection) == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = SocketAddressText(0);
    return XCPERR_NOERROR;
}

int32_t tcpGetPort(XcpConnection& connection, uint16_t& out) {
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = state->port;
    return XCPERR_NOERROR;
}

// Copies the connection's timeout so that later reads and echo reads use it; without a TCP state
// the call does nothing and still succeeds.
int32_t tcpApplyTimeout(XcpConnection& connection) {
    if (TcpTransportState* state = TcpStateOf(connection)) {
        state->timeoutMs = connection.timeoutMs;
    }
    return XCPERR_NOERROR;
}

}  // namespace

TcpTransportState* TcpStateOf(XcpConnection& connection) {
    // dynamic_cast gives null when the connection holds no state or the state of another
    // transport.
    return dynamic_cast<TcpTransportState*>(connection.transportState.get());
}

const XcpTransportOps& TcpTransportOps() {
    // A positional table of the transport's routines; tcpAddressText fills both address-text
    // slots.
    static constexpr XcpTransportOps ops{"tcp",          kTcpDefaultTimeoutMs,
                                         TcpOpen,        TcpConfigure,
                                         nullptr,        TcpClose,
                                         tcpRead,        tcpWrite,
                                         tcpFlush,       tcpAddressText,
                                         tcpAddressText, nullptr,
                                         tcpGetPort,     tcpApplyTimeout,
                                         nullptr,        nullptr};
    return ops;
}

int32_t TcpOpen(XcpConnection& connection, uint32_t) {
    if (connection.transportState) {
        return XCPERR_ALREADYCONNECTED;
    }
    auto state = std::make_unique<TcpTransportState>();
    // A connection timeout of 0 falls back to the 10 s default.
    state->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kTcpDefaultTimeoutMs;
    // The deadline starts at open time, so a write more than 30 s after opening, with no configure
    // before it, triggers a log-in.
    state->passThrough.idleDeadline = nowSeconds(connection) + kPassThroughIdleSeconds;
    // The stream is created when it connects.
    connection.transportState = std::move(state);
    return XCPERR_NOERROR;
}

int32_t TcpConfigure(XcpConnection& connection, uint32_t port) {
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (state->passThrough.active) {
        return XCPERR_ALREADYCONNECTED;
    }
    // The port must fit in 16 bits; 0 keeps the stored port, which is 23 unless set earlier.
    if (port > 0xFFFF) {
        return XCPERR_INITCONNFAILED;
    }
    if (port != 0) {
        state->port = static_cast<uint16_t>(port);
    }
    const uint32_t ip = ResolveHostAddress(connection.address ? connection.address->c_str() : nullptr);
    // A broadcast address is refused because a stream needs a single card.
    if (ip == 0 || IsBroadcastAddress(ip)) {
        return XCPERR_INITCONNFAILED;
    }
    state->target = platform::SocketAddress{ip, state->port};
    // The password is checked after the target is stored but before connecting, so a missing
    // password costs no connection attempt.
    if (!connection.secondText || connection.secondText->empty()) {
        return XCPERR_DATAINVALID;
    }
    state->stream = platform::TcpConnection::connect(state->target, state->timeoutMs, XcpClockOf(&connection));
    if (!state->stream) {
        return XCPERR_INITCONNFAILED;
    }
    state->textLength = 0;
    // After a failed log-in the stream stays open with pass-through inactive, and tcpWrite then
    // refuses to send.
    const int32_t code = logIn(connection, *state);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    state->passThrough.active = true;
    state->passThrough.idleDeadline = nowSeconds(connection) + kPassThroughIdleSeconds;
    sleepMs(connection, kPassThroughSettleMs);
    return XCPERR_NOERROR;
}

int32_t TcpReenterPassThrough(XcpConnection& connection) {
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The old stream is closed and released, and the record is reset to inactive with a fresh
    // deadline, before TcpConfigure connects again on the stored port.
    leaveAndShutDown(connection, *state);
    state->stream.reset();
    state->passThrough = PassThroughRecord{false, nowSeconds(connection) + kPassThroughIdleSeconds};
    return TcpConfigure(connection, state->port);
}

int32_t TcpClose(XcpConnection& connection) {
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    leaveAndShutDown(connection, *state);
    // Releasing the state destroys the stream, so TcpOpen can be called again.
    connection.transportState.reset();
    return XCPERR_NOERROR;
}

int32_t TcpFlush(XcpConnection& connection) {
    TcpTransportState* state = TcpStateOf(connection);
    if (state == nullptr || !state->stream) {
        return XCPERR_CONNNOTOPEN;
    }
    size_t received = 0;
    // One receive of up to 10 ms discards whatever is pending, at most one buffer's worth.
    state->stream->receive(state->text.data(), state->text.size(), kFlushWaitMs, received);
    state->textLength = 0;
    return XCPERR_NOERROR;
}

int32_t TcpSendRaw(TcpTransportState& state, const uint8_t* bytes, size_t count) {
    if (!state.stream) {
        return XCPERR_CONNNOTOPEN;
    }
    const long sent = state.stream->send(bytes, count);
    if (sent <= 0) {
        return XCPERR_NOOUTPUT;
    }
    // The menu echoes what it is sent.
    size_t received = 0;
    // Only as many echo bytes as were sent are asked for, capped at the buffer size. Success needs
    // both the whole send and an echo of the same length; e.g. sending "4\r\n" needs 3 echoed
    // bytes.
    const size_t echo = std::min(static_cast<size_t>(sent), state.text.size());
    state.textLength = 0;
    const platform::SocketResult result = state.stream->receive(state.text.data(), echo, state.timeoutMs, received);
    state.textLength = result == platform::SocketResult::Ok ? received : 0;
    return static_cast<size_t>(sent) == count && state.textLength == count ? XCPERR_NOERROR : XCPERR_SHORTWRITE;
}

int32_t TcpReadRaw(TcpTransportState& state, uint8_t* buffer, size_t size, size_t* received) {
    *received = 0;
    if (!state.stream) {
        return XCPERR_CONNNOTOPEN;
    }
    if (buffer == nullptr || size == 0) {
        return XCPERR_VOIDPOINTER;
    }
    switch (state.stream->receive(buffer, size, state.timeoutMs, *received)) {
    // A receive that fills less than size is a short read.
    case platform::SocketResult::Ok: return *received < size ? XCPERR_SHORTREAD : XCPERR_NOERROR;
    case platform::SocketResult::Timeout: return XCPERR_TIMEOUT;
    case platform::SocketResult::Closed: return XCPERR_NOINPUT;
    default: return XCPERR_READERROR;
    }
}

uint8_t TelnetRequestAt(const uint8_t* bytes, size_t count, size_t* at) {
    if (bytes == nullptr || count < kTelnetOptionRequestSize) {
        return 0;
    }
    // Only positions with at least two bytes after them are tested, so a request cut off at the
    // end of the bytes is not found.
    for (size_t i = 0; i + kTelnetOptionRequestSize <= count; ++i) {
        const uint8_t command = bytes[i + 1];
        if (bytes[i] == TELNET_IAC && command >= TELNET_WILL && command <= TELNET_DONT) {
            if (at != nullptr) {
                *at = i;
            }
            return command;
        }
    }
    return 0;
}

uint8_t TelnetNegotiate(XcpConnection& connection, const uint8_t* bytes, size_t count, bool reply) {
    size_t at = 0;
    const uint8_t command = TelnetRequestAt(bytes, count, &at);
    if (command == 0 || !reply) {
        return command;
    }
    TcpTransportState* state = TcpStateOf(connection);
    if (state != nullptr && state->stream) {
        // The reply repeats the request's option byte; the send result is ignored and the command
        // is returned either way.
        const uint8_t refusal = command == TELNET_WILL || command == TELNET_WONT ? TELNET_DONT : TELNET_WONT;
        const uint8_t answer[kTelnetOptionRequestSize] = {TELNET_IAC, refusal, bytes[at + 2]};
        state->stream->send(answer, sizeof answer);
    }
    return command;
}

}  // namespace comm
