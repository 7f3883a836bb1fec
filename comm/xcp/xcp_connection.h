#pragma once
// The XCP connection object: one per open UPS link, whatever the medium.
// The driver's routines take it last (a null pointer gives
// XCPERR_CONNNOTOPEN) and return XCPERR_ codes; they never throw.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/xcp/xcp_errors.h"
#include "comm/xcp/xcp_response_block.h"
#include "platform/clock.h"
#include "platform/serial_line.h"

namespace platform {
class HidDeviceIo;
class UsbKit;
}  // namespace platform

namespace comm {

// Connection types (the medium).
constexpr int32_t XCP_TYPE_SERIAL = 1;
constexpr int32_t XCP_TYPE_UDP = 2;
constexpr int32_t XCP_TYPE_USBKIT = 3;
constexpr int32_t XCP_TYPE_SNMP = 4;
constexpr int32_t XCP_TYPE_TCP = 5;
constexpr int32_t XCP_TYPE_MODEM = 6;
constexpr int32_t XCP_TYPE_CLOSED = 9;
constexpr int32_t XCP_TYPE_HID = 10;

// Sub-protocols on a medium.
constexpr int32_t XCP_VARIANT_XCP = 0;
constexpr int32_t XCP_VARIANT_RAW = 1;  // set by XcpExchange for its duration
constexpr int32_t XCP_VARIANT_TERMINAL = 2;
constexpr int32_t XCP_VARIANT_SNMP3 = 3;
constexpr int32_t XCP_VARIANT_SNMP4 = 4;
constexpr int32_t XCP_VARIANT_SHUT = 5;

// Connect flags (the service's drivers pass 252).
constexpr uint32_t XCP_CONNECT_NOVERIFY = 0x01;
constexpr uint32_t XCP_CONNECT_RAISE_LINES = 0x02;
constexpr uint32_t XCP_CONNECT_TERMINAL = 0x04;
constexpr uint32_t XCP_CONNECT_SNMP_VARIANT3 = 0x08;
constexpr uint32_t XCP_CONNECT_SNMP_VARIANT4 = 0x10;
constexpr uint32_t XCP_CONNECT_SNMP_AUTO = 0x20;
constexpr uint32_t XCP_CONNECT_HID_FALLBACK = 0x40;
constexpr uint32_t XCP_CONNECT_SHUT = 0x80;

constexpr const char* kXcpDriverBanner = "$VER: Kelva XCP Communication Driver 1.2.0.26 - 10/06/2009";

// A transport's own state while it is open; each transport derives its own.
struct XcpTransportState {
    virtual ~XcpTransportState() = default;
};

// Opens a serial device; the default is platform::openSerialPort. Tests put a
// fake line in here.
using SerialOpener = std::function<std::unique_ptr<platform::SerialLine>(
    const std::string& path, uint32_t baud, platform::Clock& clock, std::string* error)>;

// The authorization codes sent in front of control commands. They are
// settings (never logged); the defaults are ours.
struct XcpAuthorizationCodes {
    std::vector<uint8_t> standard{0x51, 0x56, 0x31};
    // For the speed-change form of command 0x98.
    std::vector<uint8_t> extended{0x51, 0x56, 0x58, 0x43, 0x50, 0x32};
};

// What the network-card and terminal-menu transports type to log in or to
// leave a mode. Settings (never logged); the defaults are the devices' own.
struct XcpMenuSettings {
    std::string passThroughExit = "7081735296";  // TCP pass-through exit code
    std::string terminalPassword = "kq7105";     // terminal-menu service log-in
};

// What a connection sends to authorize commands and to log in: settings of
// the service, never logged; kept across resets of the connection.
struct XcpCredentials {
    XcpAuthorizationCodes authorizationCodes;
    XcpMenuSettings menuSettings;
};

// One output of the UPS as the emulating transports keep it (entry 0 the
// whole UPS, 1-4 the load segments).
struct XcpOutputEntry {
    int32_t state = 0;
    int32_t startupCountdown = 0;
    int32_t shutdownCountdown = 0;
    int32_t restartDelay = 0;
    int32_t offDelay = 0;
};

constexpr size_t kXcpAuxiliaryMax = 255;
constexpr size_t kXcpIdentityTextMax = 63;
constexpr size_t kXcpModelTextMax = 127;

struct XcpConnection {
    XcpConnection();
    // Closes an open link the way XcpFreeConnection does.
    ~XcpConnection();
    XcpConnection(const XcpConnection&) = delete;
    XcpConnection& operator=(const XcpConnection&) = delete;

    uint16_t versionMajor = 1;
    uint16_t versionMinor = 2;
    uint16_t versionRevision = 0;
    uint32_t versionBuild = 26;
    const char* banner = kXcpDriverBanner;

    // The transport block: what the dispatcher and the transports read.
    int32_t connectionType = XCP_TYPE_CLOSED;
    int32_t authorizationSuppressed = 0;
    int32_t variant = XCP_VARIANT_XCP;
    uint32_t timeoutMs = 0;
    std::optional<std::string> address;
    std::unique_ptr<XcpTransportState> transportState;
    uint8_t listenOnly = 0;
    uint8_t authorizationDue = 0;
    uint32_t bytesWritten = 0;
    uint32_t bytesRead = 0;
    // Per type: UDP authorization text, TCP password, SNMP communities,
    // modem dial text. A setting: never logged.
    std::optional<std::string> secondText;
    uint8_t lastCommand = 0;
    std::vector<uint8_t> auxiliary;  // at most kXcpAuxiliaryMax bytes

    std::array<XcpOutputEntry, 5> outputTable{};
    std::list<XcpResponseBlock> cache;
    uint32_t replyWaitMs = 0;
    uint8_t emulated = 0;
    std::string firmwareText;      // at most kXcpIdentityTextMax characters
    std::string serialNumberText;  // likewise
    std::string modelText;         // at most kXcpModelTextMax characters

    // Surroundings, kept across a reset: where waits go, how serial devices
    // are opened, and the authorization settings.
    platform::Clock* clock;
    SerialOpener serialOpener;
    XcpAuthorizationCodes authorizationCodes;
    // Where HID devices are found and how the USB kit is made; null or
    // empty: the machine's hidraw devices and libusb. Tests put fakes here.
    platform::HidDeviceIo* hidDevices = nullptr;
    std::function<std::unique_ptr<platform::UsbKit>()> usbKitFactory;
    XcpMenuSettings menuSettings;
};

// Creation and release.
std::unique_ptr<XcpConnection> XcpCreateConnection(platform::Clock& clock = platform::realClock());
inline std::unique_ptr<XcpConnection> XcpNewConnection(platform::Clock& clock = platform::realClock()) {
    return XcpCreateConnection(clock);
}
// Back to the created state (an open link is dropped without its close).
void XcpResetConnection(XcpConnection* connection);
// Closes the link and empties the cache; with keep the object is reset and
// stays, else it is freed.
int32_t XcpFreeConnection(std::unique_ptr<XcpConnection>& connection, bool keep);
int32_t XcpCloseConnection(std::unique_ptr<XcpConnection>& connection);
// XcpFreeConnection with keep on an object the caller holds otherwise.
int32_t XcpReleaseConnection(XcpConnection* connection);

int32_t XcpConnect(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort,
                   uint32_t timeoutMs, uint32_t flags, XcpConnection* connection);
int32_t XcpReconnectAs(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort,
                       uint32_t timeoutMs, uint32_t flags, XcpConnection* connection);
// *code in: XCPERR_DISABLEVERIFY switches verification off; out: the result.
std::unique_ptr<XcpConnection> XcpOpen(int32_t type, const char* address, const char* secondText,
                                       uint32_t speedOrPort, int32_t* code,
                                       platform::Clock& clock = platform::realClock(),
                                       const SerialOpener& opener = {});
std::unique_ptr<XcpConnection> XcpOpenAuto(int32_t type, const char* address, const char* secondText,
                                           uint32_t speedOrPort, uint32_t timeoutMs, uint32_t flags,
                                           int32_t* code, platform::Clock& clock = platform::realClock(),
                                           const SerialOpener& opener = {},
                                           const XcpCredentials& credentials = {});
int32_t XcpReopen(int32_t type, const char* address, const char* secondText, uint32_t speedOrPort,
                  uint32_t flags, XcpConnection* connection);

// Small queries.
const char* XcpGetAddressText(int32_t* code, XcpConnection* connection);
inline const char* XcpGetAddress(int32_t* code, XcpConnection* connection) {
    return XcpGetAddressText(code, connection);
}
int32_t XcpGetConnectionType(int32_t* code, XcpConnection* connection);
inline int32_t XcpGetType(int32_t* code, XcpConnection* connection) {
    return XcpGetConnectionType(code, connection);
}
uint32_t XcpGetSpeedValue(int32_t* code, XcpConnection* connection);
inline uint32_t XcpGetSpeed(int32_t* code, XcpConnection* connection) {
    return XcpGetSpeedValue(code, connection);
}
uint32_t XcpGetTimeout(int32_t* code, XcpConnection* connection);
int32_t XcpSetTimeout(uint32_t timeoutMs, XcpConnection* connection);
int32_t XcpSetAuthMode(int32_t suppressed, XcpConnection* connection);
inline int32_t XcpSetAuthorization(int32_t suppressed, XcpConnection* connection) {
    return XcpSetAuthMode(suppressed, connection);
}

// The pointer itself; *code XCPERR_CONNNOTOPEN when it is null.
template <typename T>
T* XcpCheckPointer(T* pointer, int32_t* code) {
    if (code != nullptr) {
        *code = pointer != nullptr ? XCPERR_NOERROR : XCPERR_CONNNOTOPEN;
    }
    return pointer;
}

void XcpSleep(int64_t ms, platform::Clock& clock);
// The connection's clock (the real one for a null connection).
platform::Clock& XcpClockOf(const XcpConnection* connection);

// First case-insensitive occurrence of pattern in text, or null (null
// arguments, empty text or a pattern longer than the text give null; an
// empty pattern gives the text).
const char* FindTextNoCase(const char* text, const char* pattern);

}  // namespace comm
