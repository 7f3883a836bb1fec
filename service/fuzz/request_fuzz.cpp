// Arbitrary datagrams as requests: unpacked as the UDP server does and
// handed to the router as a caller on this computer (every handler runs) and
// as another computer, then answered by the worker. The service lives in a
// temporary install root in memory; nothing leaves it: no request starts a
// process, and a UPS detection probes nothing but answers at once.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "comm/detection/ups_detection.h"
#include "common/settings_records.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"
#include "protocol/nidi.h"
#include "service/events/install_defaults.h"
#include "service/fuzz/memory_root.h"
#include "service/host/service_core.h"

namespace {

// A detection request's probe answers at once from memory: the handler, its
// thread and its slots run as in the service, without a port opened or a
// datagram sent to an address an input chose.
class InMemoryProbes : public service::UpsProbes {
public:
    service::DetectedUpsRecord Serial(const std::string&, uint32_t) override { return Default(); }
    service::DetectedUpsRecord Usb(const std::string&) override { return Default(); }
    service::DetectedUpsRecord NetXcp(const std::string&, const std::string&) override { return Default(); }
    service::DetectedUpsRecord Snmp(const std::string&, const std::string&, const std::string&) override {
        return Default();
    }
    service::DetectedUpsRecord Default() override { return comm::DefaultDetectedUps(); }
};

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
        setup.upsProbes = [] { return std::make_unique<InMemoryProbes>(); };
        core = std::make_unique<service::ServiceCore>(platform::InstallPaths(root), service::ServiceOptions{}, clock,
                                                      log, std::move(setup));
        core->settings().ReadServiceConfig(service::ServiceOptions{});
        baseline = core->settings().config();
        fileStamp = stampOf(settingsPath());
        core->network().LoadNetworkGroup();
        core->events().LoadEventTable();
    }
    std::string settingsPath() const { return root + "/Config/Voltsentinel.cfg"; }
    void writeSettings() const { fuzz::WriteWholeFile(settingsPath(), settingsFile.data(), settingsFile.size()); }
    // Each input starts from these settings, whatever the one before it set
    // (a long data-log period makes every later log read walk years of
    // days). Most inputs change nothing: then there is nothing to undo.
    void resetSettings() {
        if (stampOf(settingsPath()) == fileStamp && common::packRecord(core->settings().config()) ==
                                                        common::packRecord(baseline)) {
            return;
        }
        writeSettings();
        core->settings().ReadServiceConfig(service::ServiceOptions{});
        fileStamp = stampOf(settingsPath());
    }
    // A detection started by an input ends with it, so that the next input
    // finds the slots as this one left them and no thread outlives it.
    void endInput() { core->detections().StopAll(); }

    // Where the file is and when it was last written: a write in place or
    // a new file put in its place both change it.
    struct FileStamp {
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const FileStamp& other) const {
            return inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
        }
    };
    static FileStamp stampOf(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return {};
        return {info.st_ino, info.st_size, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }

    std::string root;
    std::vector<uint8_t> settingsFile;
    common::ServiceConfigRecord baseline;
    FileStamp fileStamp;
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
    fuzz.endInput();
    return 0;
}
