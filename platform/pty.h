#pragma once
// A pseudo-terminal pair: the slave path stands in for a serial port device,
// the master side is the far end (a simulated UPS or a test).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace platform {

class PtyPair {
public:
    // Opens a pair with the slave in raw mode, so bytes sent before the code
    // under test opens the slave are neither echoed nor translated.
    // Null on failure with the reason in *error.
    static std::unique_ptr<PtyPair> open(std::string* error = nullptr);

    int masterFd() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }

    // The pair keeps a slave descriptor open so the master never sees a
    // hang-up between two opens of the slave; drop it to test a hang-up.
    void closeSlave() { slave_.reset(); }

    // Far-end helpers, real time: all bytes or false; up to count bytes that
    // arrive within timeoutMs (fewer when the time ran out), -1 on failure.
    bool writeMaster(const std::vector<uint8_t>& bytes);
    long readMaster(uint8_t* buffer, size_t count, int64_t timeoutMs);
    std::vector<uint8_t> readMaster(size_t count, int64_t timeoutMs);

private:
    PtyPair() = default;
    UniqueFd master_;
    UniqueFd slave_;
    std::string slavePath_;
};

}  // namespace platform
