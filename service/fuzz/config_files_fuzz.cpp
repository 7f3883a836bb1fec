// Arbitrary bytes as the service's start-up files: the settings record (its
// length field says how much to read), the window rules and the group file.
// One service lives for the whole run in an install root in memory (tmpfs
// where there is one); each input only rewrites its files and reads them.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"
#include "service/fuzz/memory_root.h"
#include "service/host/service_core.h"
#include "service/shutdown/window_rules.h"

namespace {

struct FuzzService {
    FuzzService() : root(fuzz::MemoryInstallRoot("qv_config_fuzz")) {
        core = std::make_unique<service::ServiceCore>(platform::InstallPaths(root), service::ServiceOptions{}, clock,
                                                      log, service::ServiceCore::Setup{});
    }
    std::string root;
    platform::VirtualClock clock{1700000000, 0};
    fuzz::DiscardingLog log;
    std::unique_ptr<service::ServiceCore> core;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzService fuzz;
    for (const char* file : {"/Config/Voltsentinel.cfg", "/Config/Voltsentinel.ttl", "/Config/Voltsentinel.grp",
                             "/Config/Voltsentinel.mfg"}) {
        fuzz::WriteWholeFile(fuzz.root + file, data, size);
    }
    std::vector<service::WindowRule> rules;
    service::ReadWindowRules(fuzz.root + "/Config/Voltsentinel.ttl", rules);
    if (fuzz.core->settings().ReadServiceConfig(service::ServiceOptions{})) {
        fuzz.core->settings().GetCommSettings();
    }
    fuzz.core->network().LoadNetworkGroup();
    return 0;
}
