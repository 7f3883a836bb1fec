#pragma once
// What the service's fuzz targets share. The install root: in memory
// (tmpfs) where the machine has one, so that the files an input writes and
// reads back never wait for a disk; made once per run.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

// Puts bytes in the file in place of what it held. Plain system calls: a
// file stream's buffer is a large allocation and a page fault per input.
inline void WriteWholeFile(const std::string& path, const uint8_t* bytes, size_t count) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written <= 0) std::abort();
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    ::close(fd);
}

// Forgets every report: a log that grows with each input would make every
// input look like a leak to the fuzzer's leak check, which then scans the
// whole heap.
class DiscardingLog : public platform::EventLog {
public:
    void report(platform::EventLevel, const std::string&) override {}
};

}  // namespace fuzz
