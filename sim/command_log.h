#pragma once
// The log of everything the simulated device received, one line per item,
// appended and written at once so a test can read it while the device runs:
//   RX <hex of a whole request frame>
//   AT <modem command line>
//   NOISE <hex of bytes that were no request>
// Authorization codes are credentials: their bytes (and the checksum that
// would give them away) are written as "**".

#include <string>
#include <vector>

#include "platform/file_descriptor.h"
#include "sim/bytes.h"

namespace sim {

class CommandLog {
public:
    // keepLines: also keep every line in memory (for tests).
    explicit CommandLog(bool keepLines = false) : keepLines_(keepLines) {}

    // Opens (creates, mode 0600) the file to append to; false on failure.
    bool open(const std::string& path, std::string* error);

    void frame(const Bytes& frame, bool secret);
    void modemLine(const std::string& line);
    // "<tag> <text>", the text kept printable on one line (menu input and
    // the like).
    void textLine(const std::string& tag, const std::string& text);
    void noise(const uint8_t* bytes, size_t count);

    const std::vector<std::string>& lines() const { return lines_; }

private:
    void write(const std::string& line);

    platform::UniqueFd fd_;
    bool keepLines_;
    std::vector<std::string> lines_;
};

}  // namespace sim
