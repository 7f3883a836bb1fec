#pragma once
// The codes and log-in texts the UPS drivers send: the XCP authorization
// codes, the legacy XCP code, the UPScode II power codes, the terminal-menu
// password and pass-through exit code, and the model text that puts the
// contact-closure driver in its fixed-model mode. Each is one value under
// the service's key in the settings store, read at start; a value that is
// missing keeps its default, one that is not valid is reported (by name,
// never by content) and keeps its default too. None is ever logged or sent
// to a client.

#include <string>

#include "comm/drivers/legacy_xcp_frame.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/file_store.h"
#include "platform/syslog_log.h"

namespace service {

struct DriverCredentials {
    comm::XcpCredentials xcp;
    comm::LegacyXcpAuthorizationCode legacyXcpCode;
    std::string upsCodePowerCycleCode;  // power cycle and load off
    std::string upsCodePowerDownCode;   // power down without restart
    std::string contactFixedModel;      // empty: no model has the fixed mode

    // The defaults: the drivers' own.
    DriverCredentials();
};

// Value names under kServiceKey.
namespace driver_setting {
inline constexpr const char* kXcpAuthorizationCode = "XcpAuthorizationCode";
inline constexpr const char* kXcpSpeedChangeCode = "XcpSpeedChangeAuthorizationCode";
inline constexpr const char* kLegacyXcpCode = "LegacyXcpAuthorizationCode";
inline constexpr const char* kUpsCodePowerCycleCode = "UpsCodePowerCycleCode";
inline constexpr const char* kUpsCodePowerDownCode = "UpsCodePowerDownCode";
inline constexpr const char* kTerminalPassword = "TerminalMenuPassword";
inline constexpr const char* kPassThroughExitCode = "PassThroughExitCode";
inline constexpr const char* kContactFixedModel = "ContactClosureFixedModel";
}  // namespace driver_setting

DriverCredentials ReadDriverCredentials(const platform::FileStore& store, platform::EventLog* log);

}  // namespace service
