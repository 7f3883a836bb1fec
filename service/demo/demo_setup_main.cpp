// Lays out the Config folder of an install root for the demo and for tests
// that run the real service against the simulated UPS: a settings record for
// an XCP UPS on a serial port, the group file (UDP), the window rules and the
// event table, and a local shutdown that only notes its steps in
// Log/shutdown_action.log. It stands in for the installer's configure step.
//
//   qv_demo_setup --root DIR --device PATH [--log-interval SECONDS]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/settings_records.h"
#include "platform/atomic_file.h"
#include "platform/install_root.h"
#include "platform/shutdown_action.h"
#include "service/events/install_defaults.h"

namespace {

constexpr uint8_t kUdpTransport = 1;

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!platform::writeFileAtomically(path, bytes, 0600, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: qv_demo_setup --root DIR --device PATH [--log-interval SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string device;
    uint32_t logInterval = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--root") {
            root = argv[i + 1];
        } else if (option == "--device") {
            device = argv[i + 1];
        } else if (option == "--log-interval") {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[i + 1], &end, 10);
            if (end == argv[i + 1] || *end != '\0' || value > 86400) return usage();
            logInterval = static_cast<uint32_t>(value);
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0 || root.empty() || device.empty() || device.size() >= 64) return usage();

    std::string error;
    if (!platform::createInstallTree(root, &error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", root.c_str(), error.c_str());
        return 1;
    }
    const platform::InstallPaths paths(root);
    auto record = service::InstalledSettings(device);
    record.dataLogInterval = logInterval;
    const auto settings = common::packRecord(record);
    std::vector<uint8_t> group(common::GroupRecord::kFileSize, 0);
    const std::string groupName = "Demo Group";
    std::copy(groupName.begin(), groupName.end(), group.begin());
    group[69] = kUdpTransport;
    const std::string rules = "; windows left open at shutdown\nT+Program Manager\n";
    const auto events = service::EventFileBytes(service::DefaultEventRecords());
    const bool ok = write(paths.join("Config/Voltsentinel.cfg"), std::vector<uint8_t>(settings.begin(), settings.end())) &&
                    write(paths.join("Config/Voltsentinel.grp"), group) &&
                    write(paths.join("Config/Voltsentinel.ttl"), std::vector<uint8_t>(rules.begin(), rules.end())) &&
                    write(paths.join("Config/VoltsentinelEvents.def"), events) &&
                    write(paths.join("Config/VoltsentinelEvents.cfg"), events);
    // The demo never powers this machine off.
    if (ok && !platform::installShutdownStandIn(root, &error)) {
        std::fprintf(stderr, "cannot configure the shutdown stand-in: %s\n", error.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}
