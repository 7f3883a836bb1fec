#pragma once
// What the service's fuzz targets share. The install root: in memory
// (tmpfs) where the machine has one, so that the files an input writes and
// reads back never wait for a disk; made once per run.

#include <cstdlib>
#include <string>

#include "platform/install_root.h"
#include "platform/syslog_log.h"

namespace fuzz {

inline std::string MemoryInstallRoot(const std::string& name) {
    for (const char* folder : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(folder) + "/" + name + "_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr && platform::createInstallTree(pattern)) {
            return pattern;
        }
    }
    std::abort();
}

// Forgets every report: a log that grows with each input would make every
// input look like a leak to the fuzzer's leak check, which then scans the
// whole heap.
class DiscardingLog : public platform::EventLog {
public:
    void report(platform::EventLevel, const std::string&) override {}
};

}  // namespace fuzz
