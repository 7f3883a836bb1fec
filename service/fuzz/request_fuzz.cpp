// Arbitrary datagrams as requests: unpacked as the UDP server does and
// handed to the router as a caller on this computer (every handler runs) and
// as another computer, then answered by the worker. The service lives in a
// temporary install root in memory; nothing leaves it, and no request starts
// a process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "common/settings_records.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"
#include "protocol/nidi.h"
#include "service/events/install_defaults.h"
#include "service/fuzz/memory_root.h"
#include "service/host/service_core.h"

namespace {

struct FuzzService {
    FuzzService() : root(fuzz::MemoryInstallRoot("qv_request_fuzz")) {
        std::ofstream(root + "/Config/Voltsentinel.ttl") << "T+Program Manager\n";
        common::ServiceConfigRecord settings;
        settings.version = 1;
        settings.length = common::ServiceConfigRecord::kSize;
        settings.accessCode[0] = 0x42;
        const auto bytes = common::packRecord(settings);
        settingsFile.assign(bytes.begin(), bytes.end());
        writeSettings();
        std::string group(76, '\0');
        group[69] = 2;  // no sockets
        std::ofstream(root + "/Config/Voltsentinel.grp", std::ios::binary) << group;
        const auto events = service::EventFileBytes(service::DefaultEventRecords());
        for (const char* file : {"/Config/VoltsentinelEvents.def", "/Config/VoltsentinelEvents.cfg"}) {
            std::ofstream(root + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(events.data()), static_cast<std::streamsize>(events.size()));
        }
        // Requests may name commands to run and mail to send: nothing starts
        // and nothing is sent.
        service::ServiceCore::Setup setup;
        setup.startAlertPrograms = false;
        setup.startProcessManager = false;
        setup.sendMail = [](const char*, const char*, const char*, const char*, const char*, const char*,
                            const char*, const char*, const char*, const char*, unsigned char) { return 0; };
        core = std::make_unique<service::ServiceCore>(platform::InstallPaths(root), service::ServiceOptions{}, clock,
                                                      log, std::move(setup));
        core->settings().ReadServiceConfig(service::ServiceOptions{});
        core->network().LoadNetworkGroup();
        core->events().LoadEventTable();
    }
    // Each input starts from these settings, whatever the one before it set
    // (a long data-log period makes every later log read walk years of days).
    void writeSettings() const {
        std::ofstream(root + "/Config/Voltsentinel.cfg", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(settingsFile.data()), static_cast<std::streamsize>(settingsFile.size()));
    }
    void resetSettings() {
        writeSettings();
        core->settings().ReadServiceConfig(service::ServiceOptions{});
    }

    std::string root;
    std::vector<uint8_t> settingsFile;
    platform::VirtualClock clock{1700000000, 0};
    fuzz::DiscardingLog log;
    std::unique_ptr<service::ServiceCore> core;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzService fuzz;
    fuzz.resetSettings();
    protocol::NIDIMessage request;
    protocol::NIDIUnpackMessage(request, data, size);
    const service::RequestOrigin origins[] = {
        {service::kFlagNetwork | service::kFlagLocalSender, 0x7F000001u},
        {service::kFlagNetwork, 0xC0000201u},
    };
    for (const auto& origin : origins) {
        protocol::NIDIMessage work = request;
        fuzz.core->router().RouteRequest(work.id, work.payload.data(), service::ReplyLength(work.id),
                                         service::kPriorityNetwork, [](const uint8_t*, size_t, uint8_t) {}, origin);
        fuzz.core->WorkerStep();
    }
    return 0;
}
