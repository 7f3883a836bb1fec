#pragma once
// The configure library's state: the records its setters fill and
// ConfigureSystem writes, the installation folder, and what the library
// reaches outside itself (clock, service control, the serial line opener,
// the settings store folder), which tests replace.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/tray_values.h"
#include "common/settings_records.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/service_control.h"

namespace setup {

// Config/VoltsentinelEmail.cfg as configure writes it: the SMTP account; the
// byte at 226 starts as 1.
struct InitialEmailRecord {
    static constexpr size_t kSize = 420;
    static constexpr size_t kServerOffset = 227;
    static constexpr size_t kUserOffset = 355;
    static constexpr size_t kPasswordOffset = 387;
    std::array<uint8_t, 226> head{};
    uint8_t flag = 0;
    std::array<char, 128> server{};
    std::array<char, 32> user{};
    std::array<char, 32> password{};  // a secret: never logged
    uint8_t tail = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.head);
        io.field(226, r.flag);
        io.field(kServerOffset, r.server);
        io.field(kUserOffset, r.user);
        io.field(kPasswordOffset, r.password);
        io.field(419, r.tail);
    }
};

// Config/Voltsentinel.grp, written whole.
struct GroupFileRecord {
    static constexpr size_t kSize = 76;
    std::array<char, 32> descriptor{};
    std::array<char, 32> controllerAddress{};
    std::array<uint8_t, 5> gap{};
    uint8_t transport = 0;
    std::array<uint8_t, 6> tail{};

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.descriptor);
        io.field(32, r.controllerAddress);
        io.field(64, r.gap);
        io.field(69, r.transport);
        io.field(70, r.tail);
    }
};

static_assert(common::layoutTilesExactly<InitialEmailRecord>(), "e-mail record is 420 bytes");
static_assert(common::layoutTilesExactly<GroupFileRecord>(), "group file is 76 bytes");

struct ConfigureState {
    ConfigureState();

    common::ServiceConfigRecord settings;
    common::ProductModelRecord product;  // both names scrambled
    std::array<char, 21> plainModelName{};
    GroupFileRecord group;
    InitialEmailRecord email;  // texts plain here, shifted on disk
    std::string installDirectory;  // "" or ending in '/'
    bool installDirectoryValid = true;  // false after a SetPath that did not fit

    // --- what the library reaches outside ---
    platform::Clock* clock = nullptr;  // null: the real clock
    // null: systemd where it runs, else our own back end
    std::shared_ptr<platform::ServiceControl> services;
    comm::SerialOpener serialOpener;  // empty: the machine's ports
    // Where the service's settings store lives; empty: the installation
    // folder's Config/Registry.
    std::string registryFolder;
    // The group whose members see the tray icon: made at installation when
    // missing; empty: none, the tray values stay root's.
    std::string trayGroup = common::tray_values::kGroup;
    bool snmpFlag = true;

    platform::Clock& clockRef();
    platform::ServiceControl& serviceControl();
    std::string path(const std::string& relative) const { return installDirectory + relative; }
};

// The library's one state, and its reset to the defaults (done once, when
// the library is loaded; tests reset it between cases).
ConfigureState& Configure();
void ResetConfigure();

// File modes: the e-mail settings hold a password.
constexpr unsigned kSettingsFileMode = 0640;
constexpr unsigned kSecretFileMode = 0600;

// The service's names on this system.
inline constexpr const char* kMonitorServiceName = "quorvex-vn";
inline constexpr const char* kMonitorDisplayName = "Quorvex Voltsentinel";
inline constexpr const char* kProcessManagerService = "quorvex-process-manager";
inline constexpr const char* kProcessManagerName = "Quorvex Process Manager";
inline constexpr const char* kSnmpServiceName = "snmpd";
// The UPS-MIB agent's host, an AgentX subagent of snmpd.
inline constexpr const char* kAgentHostServiceName = "quorvex-snmp-agent";
inline constexpr const char* kServiceRegistryKey = "SYSTEM\\CurrentControlSet\\Services\\Quorvex VN";

}  // namespace setup
