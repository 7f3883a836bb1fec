#pragma once
// Faults the operator asks for: replies lost, corrupted or preceded by
// garbage, and control commands answered busy, refused or adjusted. Counts are
// used up one reply (or one control command) at a time.

#include <cstdint>
#include <set>

#include "sim/bytes.h"

namespace sim {

// What to do to the next reply.
struct ReplyFaults {
    bool drop = false;          // send nothing at all
    bool badChecksum = false;   // corrupt its checksum
    bool garbage = false;       // send garbage bytes in front of it
};

class FaultInjector {
public:
    // Each sets its count (0 ends that fault).
    void setNoAnswer(unsigned count) { noAnswer_ = count; }
    void setBadChecksum(unsigned count) { badChecksum_ = count; }
    void setGarbage(unsigned count) { garbage_ = count; }
    void setBusy(unsigned count) { busy_ = count; }
    void refuse(uint8_t command) { refused_.insert(command); }
    void adjust(uint8_t command) { adjusted_.insert(command); }

    // Takes the faults of one reply; a dropped reply uses up nothing else.
    ReplyFaults takeReplyFaults();
    // True (and one count used) when the next control command is to be busy.
    bool takeBusy();
    bool refused(uint8_t command) const { return refused_.count(command) != 0; }
    bool adjusted(uint8_t command) const { return adjusted_.count(command) != 0; }

    // Line noise with no frame start in it, so a reader must skip it.
    static const Bytes& garbageBytes();

private:
    unsigned noAnswer_ = 0;
    unsigned badChecksum_ = 0;
    unsigned garbage_ = 0;
    unsigned busy_ = 0;
    std::set<uint8_t> refused_;
    std::set<uint8_t> adjusted_;
};

}  // namespace sim
