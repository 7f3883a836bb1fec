// Arbitrary bytes as the service's start-up files: the settings record (its
// length field says how much to read), the window rules and the group file.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"
#include "service/host/service_core.h"
#include "service/shutdown/window_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        char pattern[] = "/tmp/qv_config_fuzz_XXXXXX";
        std::string made = mkdtemp(pattern);
        platform::createInstallTree(made);
        return made;
    }();
    for (const char* file : {"/Config/Voltsentinel.cfg", "/Config/Voltsentinel.ttl", "/Config/Voltsentinel.grp",
                             "/Config/Voltsentinel.mfg"}) {
        std::ofstream(root + file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::VirtualClock clock(1700000000, 0);
    platform::MemoryEventLog log;
    service::ServiceCore core(platform::InstallPaths(root), service::ServiceOptions{}, clock, log,
                              service::ServiceCore::Setup{});
    std::vector<service::WindowRule> rules;
    service::ReadWindowRules(root + "/Config/Voltsentinel.ttl", rules);
    if (core.settings().ReadServiceConfig(service::ServiceOptions{})) {
        core.settings().GetCommSettings();
    }
    core.network().LoadNetworkGroup();
    return 0;
}
