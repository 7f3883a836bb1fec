/*
 * Opens, verifies and closes XCP connections to a UPS over serial, UDP, TCP, USB kit, HID, SNMP
 * and other transports, and keeps the connection object's fields consistent across those steps.
 * XcpConnect fills in type, timeout and address, opens the transport, then hands off to
 * connectByType, which checks that a UPS answers in the way that suits each medium. On serial,
 * detectSerialSpeed first tries the plug-and-play text at 1200 baud and then hunts through a fixed
 * list of speeds. XcpOpenAuto and XcpReopen wrap XcpConnect with the USB/HID and SNMP variant
 * fallbacks. The free functions at the end are accessors, timeout and authorization setters, the
 * clock lookup and a case-insensitive substring search.
 */
#include "comm/xcp/xcp_connection.h"

#include <cctype>
#include <cstring>

#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_query.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

namespace {

constexpr uint8_t kConnectionIdentifyCommand = 0xA0;
constexpr uint8_t kSpeedChangeCommand = 0x98;
constexpr uint8_t kSpeedListBlock = 'B';
constexpr uint32_t kPlugAndPlayBaud = 1200;
constexpr uint32_t kPlugAndPlayTimeoutMs = 240;
constexpr size_t kPlugAndPlayTextMax = 64;
constexpr int kPlugAndPlayReads = 256;
constexpr uint32_t kTerminalMaxBaud = 9600;
constexpr uint32_t kShutHuntBaud = 9600;
// Order matters: 9600 is tried first, and 1200 is where a found UPS is asked to raise its speed;
// SHUT is only tried at 9600.
constexpr uint32_t kHuntSpeeds[] = {9600, 19200, 1200, 4800, 2400};

// The XCP_CONNECT_RAISE_LINES flag chooses whether the modem control lines are raised or dropped;
// every serial path uses it.
uint32_t lineControl(uint32_t flags) {
    return (flags & XCP_CONNECT_RAISE_LINES) != 0 ? SERIAL_LINES_UP : SERIAL_LINES_DOWN;
}

// Sleeps through the connection's clock, so an injected clock controls every delay in this file.
void connectionSleepMs(XcpConnection& connection, int64_t ms) { XcpSleep(ms, XcpClockOf(&connection)); }

// Sent before each authorization test on serial: wakes a UPS that waits for
// an escape and leaves the authorization frame with it.
void connectionSerialProbe(XcpConnection& connection) {
    static const uint8_t kEscape = 0x1B;
    static const uint8_t kResume = 0x13;
    connectionSleepMs(connection, 50);
    XcpTransportFlush(connection);
    XcpTransportWrite(connection, &kEscape, 1);
    XcpTransportWrite(connection, &kResume, 1);
    connectionSleepMs(connection, 100);
    XcpTransportFlush(connection);
    const std::vector<uint8_t>& code = connection.authorizationCodes.standard;
    const std::vector<uint8_t> frame = XcpBuildAuthorizationFrame(code.data(), code.size());
    XcpTransportWrite(connection, frame.data(), static_cast<uint32_t>(frame.size()));
    connectionSleepMs(connection, 500);
    XcpTransportFlush(connection);
}

// Identification command with authorization suppressed; accepted means an
// XCP UPS answered. Authorization is due again afterwards.
bool identifyAccepted(XcpConnection& connection) {
    connection.authorizationSuppressed = 1;
    int32_t code = XCPERR_NOERROR;
    if (XcpCommandSimple(kConnectionIdentifyCommand, 0, nullptr, &code, &connection) == CDR_ACCEPTED) {
        connection.authorizationSuppressed = 0;
        return true;
    }
    return false;
}

// A serial sub-protocol (terminal menu or SHUT): probe, then open it. On
// failure the variant returns to plain XCP.
bool trySubProtocol(XcpConnection& connection, int32_t variant) {
    connection.variant = variant;
    if (XcpTransportProbe(connection) == XCPERR_NOERROR && XcpTransportOpen(connection, 0) == XCPERR_NOERROR) {
        return true;
    }
    connection.variant = XCP_VARIANT_XCP;
    return false;
}

// Fastest speed of the UPS's list, at least 1200 and at most 19200.
uint32_t chooseSpeed(const std::vector<uint16_t>& speeds) {
    uint32_t best = 1200;
    for (uint16_t speed : speeds) {
        best = std::max<uint32_t>(best, speed);
    }
    switch (best) {
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200: return best;
    case 38400:
    case 57600:
    case 115200: return 19200;
    default: return 9600;
    }
}

// Asks the UPS for its speed list and switches both ends to the chosen one.
bool negotiateSpeed(XcpConnection& connection, bool readIdentification) {
    const uint8_t zero = 0;
    int32_t code = XCPERR_NOERROR;
    // Block 'B' is read with one zero parameter; its first byte is echoed back in the change
    // command and its second is the number of 16-bit speeds that follow.
    XcpResponseBlock* block = XcpReadResponse(kSpeedListBlock, 1, &zero, 0, 0, &code, &connection);
    if (block == nullptr || code != XCPERR_NOERROR) {
        return false;
    }
    uint8_t head[2] = {0, 0};
    if (XcpRewindResponse(block) != XCPERR_NOERROR || XcpReadBytes(head, block, 2, &connection) != XCPERR_NOERROR) {
        XcpReleaseBlock(block);
        return false;
    }
    std::vector<uint16_t> speeds;
    // A short block ends the list early; whatever speeds were read so far still take part in the
    // choice.
    for (uint8_t i = 0; i < head[1]; ++i) {
        const uint16_t speed = XcpGetU16(block, &code, &connection);
        if (code != XCPERR_NOERROR) {
            break;
        }
        speeds.push_back(speed);
    }
    XcpReleaseBlock(block);
    const uint32_t speed = chooseSpeed(speeds);
    // The speed goes in little-endian order: 19200 (0x4B00) is sent as 0x00 then 0x4B. It always
    // fits in 16 bits because chooseSpeed caps it at 19200.
    const uint8_t params[4] = {head[0], 1, static_cast<uint8_t>(speed & 0xFF), static_cast<uint8_t>(speed >> 8)};
    if (XcpCommandSimple(kSpeedChangeCommand, 4, params, &code, &connection) != CDR_ACCEPTED) {
        return false;
    }
    // The acknowledge arrives at the old speed; the pause lets the UPS switch before the local
    // port changes.
    connectionSleepMs(connection, 500);
    if (XcpTransportSetSpeed(connection, speed) != XCPERR_NOERROR) {
        return false;
    }
    if (!readIdentification) {
        return true;
    }
    // When asked, a 2000 ms pause comes before the identification read, and the result of that
    // read decides success.
    connectionSleepMs(connection, 2000);
    XcpReadBlock(XCP_BLOCK_IDENTIFICATION, &code, &connection);
    return code == XCPERR_NOERROR;
}

// Reads the plug-and-play text a UPS sends when DTR and RTS toggle.
std::string readPlugAndPlayText(XcpConnection& connection) {
    // Drops RTS, pulses DTR down and up, then raises RTS again, with pauses between each step.
    connectionSleepMs(connection, 100);
    XcpTransportFlush(connection);
    XcpTransportConfigure(connection, SERIAL_RTS_DOWN);
    connectionSleepMs(connection, 500);
    XcpTransportConfigure(connection, SERIAL_DTR_DOWN);
    connectionSleepMs(connection, 200);
    XcpTransportConfigure(connection, SERIAL_DTR_UP);
    connectionSleepMs(connection, 200);
    XcpTransportConfigure(connection, SERIAL_RTS_UP);
    uint8_t byte = 0;
    // With no first byte, all lines are dropped and raised once more and one more byte is tried; a
    // second failure gives an empty string.
    if (XcpTransportRead(connection, &byte, 1) != XCPERR_NOERROR) {
        XcpTransportConfigure(connection, SERIAL_LINES_DOWN);
        connectionSleepMs(connection, 200);
        XcpTransportConfigure(connection, SERIAL_LINES_UP);
        if (XcpTransportRead(connection, &byte, 1) != XCPERR_NOERROR) {
            return {};
        }
    }
    // The text is bounded; characters past the bound are read and dropped
    // so that the line is drained up to the closing ')'.
    std::string text;
    // reads counts the first byte as well, so at most 256 bytes are taken. Each byte is masked to
    // 7 bits to match the 7N word set by the caller.
    for (int reads = 1;; ++reads) {
        const char c = static_cast<char>(byte & 0x7F);
        if (text.size() < kPlugAndPlayTextMax) {
            text.push_back(c);
        }
        if (c == ')' || reads >= kPlugAndPlayReads || XcpTransportRead(connection, &byte, 1) != XCPERR_NOERROR) {
            break;
        }
    }
    return text;
}

// The plug-and-play attempt runs with a 240 ms timeout and the saved timeout is put back on both
// paths. A "$ORV" text leads to speed negotiation with an identification read, and a "$KVR" text
// tries SHUT. Otherwise the port goes to 8N and the speed hunt begins.
int32_t detectSerialSpeed(XcpConnection& connection, uint32_t flags) {
    const uint32_t savedTimeout = connection.timeoutMs;
    bool identified = false;
    XcpSetTimeout(kPlugAndPlayTimeoutMs, &connection);
    if (XcpTransportConfigure(connection, SERIAL_WORD_7N) == XCPERR_NOERROR &&
        XcpTransportSetSpeed(connection, kPlugAndPlayBaud) == XCPERR_NOERROR) {
        const std::string text = readPlugAndPlayText(connection);
        // The timeout is restored before any exchange at the real speed, because negotiateSpeed
        // and the SHUT probe need the full timeout.
        XcpSetTimeout(savedTimeout, &connection);
        if (XcpTransportConfigure(connection, SERIAL_WORD_8N1_LINES_UP) == XCPERR_NOERROR && !text.empty()) {
            if (FindTextNoCase(text.c_str(), "$ORV") != nullptr) {
                connectionSleepMs(connection, 100);
                identified = negotiateSpeed(connection, true);
            } else if (FindTextNoCase(text.c_str(), "$KVR") != nullptr) {
                identified = trySubProtocol(connection, XCP_VARIANT_SHUT);
            }
        }
    }
    XcpSetTimeout(savedTimeout, &connection);
    if (identified) {
        XcpTransportConfigure(connection, lineControl(flags));
        return XCPERR_NOERROR;
    }

    XcpTransportConfigure(connection, SERIAL_WORD_8N);
    XcpTransportConfigure(connection, lineControl(flags));
    connectionSleepMs(connection, 500);
    XcpTransportFlush(connection);
    // A speed the port refuses is skipped. At each speed plain XCP is tried first, then the
    // terminal menu (at 9600 baud or below, with its flag), then SHUT (only at 9600, with its
    // flag).
    for (uint32_t speed : kHuntSpeeds) {
        if (XcpTransportSetSpeed(connection, speed) != XCPERR_NOERROR) {
            continue;
        }
        connectionSerialProbe(connection);
        bool answered = identifyAccepted(connection);
        // A UPS found at 1200 is moved to a faster speed first; the identification read below then
        // runs at the new speed.
        if (answered && speed == kPlugAndPlayBaud) {
            answered = negotiateSpeed(connection, false);
        }
        if (answered) {
            int32_t code = XCPERR_NOERROR;
            // The identification block is released and then read again, and only a successful read
            // ends the hunt with XCP.
            XcpReleaseBlock(XCP_BLOCK_IDENTIFICATION, 0, nullptr, &connection);
            XcpReadBlock(XCP_BLOCK_IDENTIFICATION, &code, &connection);
            if (code == XCPERR_NOERROR) {
                return XCPERR_NOERROR;
            }
        }
        if ((flags & XCP_CONNECT_TERMINAL) != 0 && speed <= kTerminalMaxBaud &&
            trySubProtocol(connection, XCP_VARIANT_TERMINAL)) {
            return XCPERR_NOERROR;
        }
        if ((flags & XCP_CONNECT_SHUT) != 0 && speed == kShutHuntBaud &&
            trySubProtocol(connection, XCP_VARIANT_SHUT)) {
            return XCPERR_NOERROR;
        }
    }
    return XCPERR_CONNNOTOPEN;
}

// The lines are configured twice, around a 500 ms settle and flush, before the speed is set.
int32_t connectSerialAtSpeed(XcpConnection& connection, uint32_t speed, uint32_t flags) {
    const uint32_t control = lineControl(flags);
    int32_t code = XcpTransportConfigure(connection, control);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    connectionSleepMs(connection, 500);
    XcpTransportFlush(connection);
    code = XcpTransportConfigure(connection, control);
    if (code == XCPERR_NOERROR) {
        code = XcpTransportSetSpeed(connection, speed);
    }
    if (code != XCPERR_NOERROR) {
        return code;
    }
    const bool terminal = (flags & XCP_CONNECT_TERMINAL) != 0;
    const bool shut = (flags & XCP_CONNECT_SHUT) != 0;
    // A terminal request above 9600 baud fails without any probe.
    if (terminal) {
        code = speed <= kTerminalMaxBaud && trySubProtocol(connection, XCP_VARIANT_TERMINAL) ? XCPERR_NOERROR
                                                                                             : XCPERR_CONNNOTOPEN;
    }
    // SHUT is decided here whatever the terminal result was. On failure the transport is closed,
    // so the connection must be opened again.
    if (shut) {
        connection.variant = XCP_VARIANT_SHUT;
        if (XcpTransportProbe(connection) == XCPERR_NOERROR && XcpTransportOpen(connection, 0) == XCPERR_NOERROR) {
            return XCPERR_NOERROR;
        }
        XcpTransportClose(connection);
        connection.variant = XCP_VARIANT_XCP;
        return XCPERR_CONNNOTOPEN;
    }
    // Terminal and NOVERIFY connections return without the identify exchange.
    if (terminal || (flags & XCP_CONNECT_NOVERIFY) != 0) {
        return code;
    }
    connectionSerialProbe(connection);
    return identifyAccepted(connection) ? XCPERR_NOERROR : XCPERR_CONNNOTOPEN;
}

// Only TCP gets a nonzero reply wait (50 ms); types not listed get a 1000 ms timeout.
uint32_t defaultTimeout(int32_t type, uint32_t& replyWait) {
    replyWait = 0;
    switch (type) {
    case XCP_TYPE_SERIAL: return 2000;
    case XCP_TYPE_UDP: return 1000;
    case XCP_TYPE_TCP: replyWait = 50; return 10000;
    case XCP_TYPE_USBKIT:
    case XCP_TYPE_SNMP:
    case XCP_TYPE_MODEM: return 2000;
    default: return 1000;
    }
}

int32_t readIdentification(XcpConnection& connection) {
    int32_t code = XCPERR_NOERROR;
    XcpReadBlock(XCP_BLOCK_IDENTIFICATION, &code, &connection);
    return code == XCPERR_NOERROR ? XCPERR_NOERROR : XCPERR_CONNNOTOPEN;
}

// Each medium has its own check. For XCP_TYPE_SERIAL, a nonzero speedOrPort fixes the speed and
// zero starts detection.
int32_t connectByType(XcpConnection& connection, uint32_t speedOrPort, uint32_t flags) {
    const bool verify = (flags & XCP_CONNECT_NOVERIFY) == 0;
    switch (connection.connectionType) {
    case XCP_TYPE_SERIAL:
        return speedOrPort != 0 ? connectSerialAtSpeed(connection, speedOrPort, flags)
                                : detectSerialSpeed(connection, flags);
    case XCP_TYPE_USBKIT: {
        const int32_t code = XcpTransportConfigure(connection, 0);
        // XCPERR_ALREADYCONNECTED counts as success and is passed back unchanged to the caller.
        if (code == XCPERR_NOERROR || code == XCPERR_ALREADYCONNECTED) {
            return code;
        }
        if (!verify) {
            return code;
        }
        // A kit that lost its session answers again after a fresh authorization.
        connectionSleepMs(connection, 50);
        XcpTransportFlush(connection);
        const std::vector<uint8_t>& auth = connection.authorizationCodes.standard;
        const std::vector<uint8_t> frame = XcpBuildAuthorizationFrame(auth.data(), auth.size());
        XcpTransportWrite(connection, frame.data(), static_cast<uint32_t>(frame.size()));
        connectionSleepMs(connection, 500);
        XcpTransportFlush(connection);
        return identifyAccepted(connection) ? XCPERR_NOERROR : XCPERR_CONNNOTOPEN;
    }
    case XCP_TYPE_SNMP:
    case XCP_TYPE_UDP: {
        if (connection.connectionType == XCP_TYPE_SNMP) {
            // VARIANT4 wins when both SNMP variant flags are set; without either flag plain XCP is
            // used.
            connection.variant = (flags & XCP_CONNECT_SNMP_VARIANT4) != 0   ? XCP_VARIANT_SNMP4
                                 : (flags & XCP_CONNECT_SNMP_VARIANT3) != 0 ? XCP_VARIANT_SNMP3
                                                                            : XCP_VARIANT_XCP;
        }
        const int32_t code = XcpTransportConfigure(connection, speedOrPort);
        // A configure failure on UDP is not returned; with verification on, the identification
        // read alone decides.
        if (connection.connectionType == XCP_TYPE_SNMP && code != XCPERR_NOERROR) {
            return code;
        }
        return verify ? readIdentification(connection) : code;
    }
    // The configure result is ignored, and identification is read even under NOVERIFY.
    case XCP_TYPE_TCP: {
        const int32_t code = XcpTransportConfigure(connection, speedOrPort);
        (void)code;
        platform::Clock& clock = XcpClockOf(&connection);
        const int64_t started = clock.nowMs();
        if (readIdentification(connection) != XCPERR_NOERROR) {
            return XCPERR_CONNNOTOPEN;
        }
        // Elapsed time is truncated to whole seconds, plus 2 s: an identification read taking 3400
        // ms gives 3 * 1000 + 2000 = 5000 ms as the new timeout.
        const int64_t elapsedSeconds = (clock.nowMs() - started) / 1000;
        return XcpSetTimeout(static_cast<uint32_t>(elapsedSeconds * 1000 + 2000), &connection);
    }
    case XCP_TYPE_HID: {
        const int32_t code = XcpTransportConfigure(connection, 0);
        if (code == XCPERR_NOERROR || code == XCPERR_ALREADYCONNECTED) {
            return code;
        }
        // Authorization is turned off before the model-name read, and it stays off after the
        // check.
        connection.authorizationSuppressed = 1;
        if (!verify) {
            return code;
        }
        char model[64];
        // The model-name call's code is the connect result; the name itself is discarded.
        return XcpGetModelName(model, sizeof model, 1, &connection);
    }
    // A closed type asks nothing and reports success.
    case XCP_TYPE_CLOSED: return XCPERR_NOERROR;
    default: {
        const int32_t code = XcpTransportConfigure(connection, 0);
        if (!verify) {
            return code;
        }
        return code == XCPERR_NOERROR ? readIdentification(connection) : code;
    }
    }
}

// Drops the link and everything the connection holds, keeping its
// surroundings (clock, opener, authorization settings).
void closeAndClear(XcpConnection& connection) {
    if (connection.connectionType != 0 && connection.connectionType != XCP_TYPE_CLOSED) {
        XcpTransportClose(connection);
        connection.connectionType = 0;
    }
    connection.address.reset();
    connection.secondText.reset();
    connection.auxiliary.clear();
    connection.cache.clear();
}

// Leaves the connection marked XCP_TYPE_CLOSED with no transport state, so it can be connected
// again.
void failConnect(XcpConnection& connection) {
    XcpTransportClose(connection);
    connection.transportState.reset();
    connection.address.reset();
    connection.connectionType = XCP_TYPE_CLOSED;
}

}  // namespace

XcpConnection::XcpConnection() : clock(&platform::realClock()) {}

// Destruction closes any open link through closeAndClear.
XcpConnection::~XcpConnection() { closeAndClear(*this); }

std::unique_ptr<XcpConnection> XcpCreateConnection(platform::Clock& clock) {
    auto connection = std::make_unique<XcpConnection>();
    connection->clock = &clock;
    return connection;
}

// Sets every field back to its default except clock, serialOpener, authorizationCodes and
// menuSettings, which a connection keeps across resets. A null pointer is ignored.
void XcpResetConnection(XcpConnection* connection) {
    if (connection == nullptr) {
        return;
    }
    XcpConnection& c = *connection;
    c.versionMajor = 1;
    c.versionMinor = 2;
    c.versionRevision = 0;
    c.versionBuild = 26;
    c.banner = kXcpDriverBanner;
    c.connectionType = XCP_TYPE_CLOSED;
    c.authorizationSuppressed = 0;
    c.variant = XCP_VARIANT_XCP;
    c.timeoutMs = 0;
    c.address.reset();
    c.transportState.reset();
    c.listenOnly = 0;
    c.authorizationDue = 0;
    c.bytesWritten = 0;
    c.bytesRead = 0;
    c.secondText.reset();
    c.lastCommand = 0;
    c.auxiliary.clear();
    c.outputTable = {};
    c.cache.clear();
    c.replyWaitMs = 0;
    c.emulated = 0;
    c.firmwareText.clear();
    c.serialNumberText.clear();
    c.modelText.clear();
}

// Closes first and then resets, so the transport is shut while the connection still knows its
// type.
int32_t XcpReleaseConnection(XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    closeAndClear(*connection);
    XcpResetConnection(connection);
    return XCPERR_NOERROR;
}

// With keep the object survives, closed and reset, for reuse; otherwise it is destroyed, and the
// destructor closes the link.
int32_t XcpFreeConnection(std::unique_ptr<XcpConnection>& connection, bool keep) {
    if (!connection) {
        return XCPERR_CONNNOTOPEN;
    }
    if (keep) {
        return XcpReleaseConnection(connection.get());
    }
    connection.reset();
    return XCPERR_NOERROR;
}

int32_t XcpCloseConnection(std::unique_ptr<XcpConnection>& connection) { return XcpFreeConnection(connection, false); }

int32_t XcpConnect(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort,
                   uint32_t timeoutMs, uint32_t flags, XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (address == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    XcpConnection& c = *connection;
    // Type 0 is taken as serial.
    c.connectionType = type == 0 ? XCP_TYPE_SERIAL : type;
    uint32_t replyWait = 0;
    // A caller's timeout replaces the default and sets the reply wait to 0. With timeoutMs 0, TCP
    // gets 10000 ms and a 50 ms reply wait.
    const uint32_t fallback = defaultTimeout(c.connectionType, replyWait);
    c.timeoutMs = timeoutMs != 0 ? timeoutMs : fallback;
    c.replyWaitMs = timeoutMs != 0 ? 0 : replyWait;
    c.address = std::string(address);
    if (secondText != nullptr) {
        c.secondText = std::string(secondText);
    } else {
        c.secondText.reset();
    }
    // XCP_TYPE_CLOSED skips the transport open, and connectByType then reports success.
    if (c.connectionType != XCP_TYPE_CLOSED) {
        const int32_t opened = XcpTransportOpen(c, speedOrPort);
        if (opened != XCPERR_NOERROR) {
            c.address.reset();
            c.connectionType = XCP_TYPE_CLOSED;
            return opened;
        }
        // Applies the timeout stored above to the transport that has just been opened.
        XcpSetTimeout(c.timeoutMs, &c);
    }
    const int32_t code = connectByType(c, speedOrPort, flags);
    // After an open succeeds, any verify failure closes the transport again through failConnect;
    // secondText is kept.
    if (code != XCPERR_NOERROR) {
        failConnect(c);
    }
    return code;
}

int32_t XcpReconnectAs(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort,
                       uint32_t timeoutMs, uint32_t flags, XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The texts may belong to the object being reset.
    const std::optional<std::string> addressCopy =
        address != nullptr ? std::optional<std::string>(address) : std::nullopt;
    const std::optional<std::string> secondCopy =
        secondText != nullptr ? std::optional<std::string>(secondText) : std::nullopt;
    XcpReleaseConnection(connection);
    // A null address still reaches XcpConnect, which returns XCPERR_VOIDPOINTER after the
    // connection has already been released.
    return XcpConnect(type, addressCopy ? addressCopy->c_str() : nullptr, secondCopy ? secondCopy->c_str() : nullptr,
                      speedOrPort, timeoutMs, flags, connection);
}

namespace {

bool mentionsHid(const char* address) { return address != nullptr && FindTextNoCase(address, "HID") != nullptr; }

// The fallbacks shared by XcpOpenAuto and XcpReopen.
int32_t connectWithFallbacks(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort,
                             uint32_t timeoutMs, uint32_t flags, bool reopen, XcpConnection& connection) {
    // The first attempt connects the object as it is. Each later one goes through XcpReconnectAs,
    // which releases the object before trying again.
    auto attempt = [&](int32_t asType, uint32_t withFlags, bool first) {
        return first ? XcpConnect(asType, address, secondText, speedOrPort, timeoutMs, withFlags, &connection)
                     : XcpReconnectAs(asType, address, secondText, speedOrPort, timeoutMs, withFlags, &connection);
    };
    const uint32_t verifyFlag = flags & XCP_CONNECT_NOVERIFY;
    if (type == XCP_TYPE_USBKIT || type == XCP_TYPE_HID) {
        // HID is tried first on reopen, for an HID type, or when the address contains "HID" in any
        // case; on failure, USB kit is always tried next.
        if (reopen || type == XCP_TYPE_HID || mentionsHid(address)) {
            const int32_t code = attempt(XCP_TYPE_HID, flags, true);
            return code == XCPERR_NOERROR ? code : attempt(XCP_TYPE_USBKIT, flags, false);
        }
        const int32_t code = attempt(XCP_TYPE_USBKIT, flags, true);
        // When USB kit comes first, HID is tried next only if XCP_CONNECT_HID_FALLBACK is set.
        if (code == XCPERR_NOERROR || (flags & XCP_CONNECT_HID_FALLBACK) == 0) {
            return code;
        }
        return attempt(XCP_TYPE_HID, flags, false);
    }
    if (type == XCP_TYPE_SNMP) {
        if ((flags & XCP_CONNECT_SNMP_AUTO) == 0) {
            // A reopen without auto passes only the NOVERIFY bit, so the SNMP variant flags are
            // dropped; a first open passes every flag.
            return attempt(XCP_TYPE_SNMP, reopen ? verifyFlag : flags, true);
        }
        // In auto mode plain SNMP is tried first, then variant 4 and then variant 3, each only if
        // its flag is set; the last code is returned.
        int32_t code = attempt(XCP_TYPE_SNMP, verifyFlag, true);
        if (code != XCPERR_NOERROR && (flags & XCP_CONNECT_SNMP_VARIANT4) != 0) {
            code = attempt(XCP_TYPE_SNMP, verifyFlag | XCP_CONNECT_SNMP_VARIANT4, false);
        }
        if (code != XCPERR_NOERROR && (flags & XCP_CONNECT_SNMP_VARIANT3) != 0) {
            code = attempt(XCP_TYPE_SNMP, verifyFlag | XCP_CONNECT_SNMP_VARIANT3, false);
        }
        return code;
    }
    return attempt(type, flags, true);
}

std::unique_ptr<XcpConnection> createWith(platform::Clock& clock, const SerialOpener& opener,
                                          const XcpCredentials& credentials = {}) {
    std::unique_ptr<XcpConnection> connection = XcpCreateConnection(clock);
    // An empty opener leaves the one the connection got at construction.
    if (opener) {
        connection->serialOpener = opener;
    }
    connection->authorizationCodes = credentials.authorizationCodes;
    connection->menuSettings = credentials.menuSettings;
    return connection;
}

}  // namespace

std::unique_ptr<XcpConnection> XcpOpen(int32_t type, const char* address, const char* secondText,
                                       uint32_t speedOrPort, int32_t* code, platform::Clock& clock,
                                       const SerialOpener& opener) {
    // *code is read as input too: XCPERR_DISABLEVERIFY there turns verification off. Timeout 0
    // selects the defaults for the type.
    const uint32_t flags = code != nullptr && *code == XCPERR_DISABLEVERIFY ? XCP_CONNECT_NOVERIFY : 0;
    std::unique_ptr<XcpConnection> connection = createWith(clock, opener);
    const int32_t result = XcpConnect(type, address, secondText, speedOrPort, 0, flags, connection.get());
    XcpSetCode(code, result);
    if (result != XCPERR_NOERROR) {
        // On failure the caller gets null, and the error is in *code.
        connection.reset();
    }
    return connection;
}

std::unique_ptr<XcpConnection> XcpOpenAuto(int32_t type, const char* address, const char* secondText,
                                           uint32_t speedOrPort, uint32_t timeoutMs, uint32_t flags, int32_t* code,
                                           platform::Clock& clock, const SerialOpener& opener,
                                           const XcpCredentials& credentials) {
    // Handles XCPERR_DISABLEVERIFY in *code the same way as XcpOpen, adding it to the caller's
    // flags.
    if (code != nullptr && *code == XCPERR_DISABLEVERIFY) {
        flags |= XCP_CONNECT_NOVERIFY;
    }
    std::unique_ptr<XcpConnection> connection = createWith(clock, opener, credentials);
    const int32_t result =
        connectWithFallbacks(type, address, secondText, speedOrPort, timeoutMs, flags, false, *connection);
    XcpSetCode(code, result);
    if (result != XCPERR_NOERROR) {
        connection.reset();
    }
    return connection;
}

int32_t XcpReopen(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort, uint32_t flags,
                  XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Uses the reopen order of fallbacks and the default timeouts (0).
    return connectWithFallbacks(type, address, secondText, speedOrPort, 0, flags, true, *connection);
}

const char* XcpGetAddressText(int32_t* code, XcpConnection* connection) {
    if (connection == nullptr || !connection->address) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return nullptr;
    }
    XcpSetCode(code, XCPERR_NOERROR);
    // The pointer refers to the connection's own string and changes whenever the address is reset
    // or replaced.
    return connection->address->c_str();
}

int32_t XcpGetConnectionType(int32_t* code, XcpConnection* connection) {
    // Only type 0 counts as not open; XCP_TYPE_CLOSED is returned as a value with no error.
    if (connection == nullptr || connection->connectionType == 0) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    XcpSetCode(code, XCPERR_NOERROR);
    return connection->connectionType;
}

uint32_t XcpGetSpeedValue(int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    uint32_t speed = 0;
    XcpSetCode(code, XcpTransportGetSpeed(*connection, &speed));
    return speed;
}

uint32_t XcpGetTimeout(int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    uint32_t timeout = 0;
    XcpSetCode(code, XcpTransportGetTimeout(*connection, &timeout));
    return timeout;
}

int32_t XcpSetTimeout(uint32_t timeoutMs, XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The value is stored even while closed; XcpConnect applies it to the transport after opening.
    connection->timeoutMs = timeoutMs;
    if (connection->connectionType == XCP_TYPE_CLOSED) {
        return XCPERR_NOERROR;
    }
    return XcpTransportSetTimeout(*connection);
}

int32_t XcpSetAuthMode(int32_t suppressed, XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // A value other than 0 or 1 turns authorization back on (0) and reports
    // XCPERR_PARAMOUTOFRANGE.
    if (suppressed != 0 && suppressed != 1) {
        connection->authorizationSuppressed = 0;
        return XCPERR_PARAMOUTOFRANGE;
    }
    connection->authorizationSuppressed = suppressed;
    return XCPERR_NOERROR;
}

void XcpSleep(int64_t ms, platform::Clock& clock) { clock.sleepMs(ms); }

platform::Clock& XcpClockOf(const XcpConnection* connection) {
    // A null connection or clock falls back to the real clock.
    return connection != nullptr && connection->clock != nullptr ? *connection->clock : platform::realClock();
}

const char* FindTextNoCase(const char* text, const char* pattern) {
    // Empty text never matches, not even an empty pattern; an empty pattern on non-empty text
    // returns text itself.
    if (text == nullptr || pattern == nullptr || *text == '\0') {
        return nullptr;
    }
    const size_t textLength = std::strlen(text);
    const size_t patternLength = std::strlen(pattern);
    if (patternLength > textLength) {
        return nullptr;
    }
    // Compares one character at a time at each starting point; FindTextNoCase("x$orv(", "$ORV")
    // returns text + 1.
    for (size_t start = 0; start + patternLength <= textLength; ++start) {
        size_t i = 0;
        while (i < patternLength && std::tolower(static_cast<unsigned char>(text[start + i])) ==
                                        std::tolower(static_cast<unsigned char>(pattern[i]))) {
            ++i;
        }
        if (i == patternLength) {
            return text + start;
        }
    }
    return nullptr;
}

}  // namespace comm
