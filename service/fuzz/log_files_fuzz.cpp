// Arbitrary bytes as the service's log files: a day's data log read back by
// requests 92 and 149 and by the unclean-stop check, and the event history
// and battery log read by their line and record requests.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"
#include "protocol/nidi.h"
#include "service/events/data_log.h"
#include "service/events/event_history.h"

namespace {

// A fixed time keeps the data-log file name and the request times the same for every input.
constexpr int64_t kNow = 1700000000;

struct FuzzLogs {
    // Runs once per process through the static below, so every input reuses one temporary install
    // tree.
    FuzzLogs() {
        char pattern[] = "/tmp/qv_log_fuzz_XXXXXX";
        root = mkdtemp(pattern);
        platform::createInstallTree(root);
        std::filesystem::create_directories(root + "/Log/PGraph");
    }
    std::string root;
};

// Truncates, so each input replaces the whole file rather than adding to it.
void write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzLogs fuzz;
    const platform::InstallPaths paths(fuzz.root);
    // The same bytes serve as the data log of kNow's day, the event history and the battery log.
    write(fuzz.root + "/Log/PGraph/" + service::DataLog::FileName(kNow), data, size);
    write(paths.join(service::log_files::kHistory), data, size);
    write(paths.join(service::log_files::kBattery), data, size);

    // The clock stands a minute after the time of the data-log file.
    platform::VirtualClock clock(kNow + 60, 0);
    platform::MemoryEventLog log;
    service::DataLog dataLog(paths, clock);
    std::vector<uint8_t> reply(protocol::kNidiPayloadExtended, 0);
    for (uint8_t id : {protocol::msg::GraphicalLogRecord, protocol::msg::DumpLogRecExtended}) {
        // Zeroed before each request, since the previous reply was written into the same buffer.
        std::fill(reply.begin(), reply.end(), 0);
        // Each data-log request asks for records from an hour before kNow.
        common::putU32(reply.data(), static_cast<uint32_t>(kNow - 3600));
        dataLog.ReadMeterLog(id, reply.data(), reply.size(), 30);
    }
    int64_t last = 0;
    // Scans the same data-log file; only that it runs matters, not the time it finds.
    dataLog.NewestLineTime(last);

    // Texts give 178 events and use the event number as the text, so no event table is needed.
    service::EventHistory history(
        paths, clock, log,
        service::EventHistory::Texts{[] { return 178u; },
                                     [](const service::EventHistoryRecord& r) { return std::to_string(r.event); }});
    for (uint8_t id : {protocol::msg::LogRecord, protocol::msg::LogRecPckd, protocol::msg::LogRecCompressPckd,
                       protocol::msg::BatteryLogRecord, protocol::msg::BatteryLogRecPckd, protocol::msg::LogSize}) {
        // The two request bytes below are set again each time, because the previous handler call
        // may have overwritten them.
        std::fill(reply.begin(), reply.end(), 0);
        reply[4] = 0xFF;
        reply[5] = 0x01;
        history.HandleRequest(id, reply.data(), reply.size());
    }
    return 0;
}
