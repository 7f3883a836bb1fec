/*
 * Hands out the operator's fault counts one use at a time. Each reply takes at most one count of
 * each kind, and a dropped reply takes only its no-answer count.
 */
#include "sim/sim_faults.h"

namespace sim {

namespace {

bool takeOne(unsigned& count) {
    if (count == 0) {
        return false;
    }
    --count;
    return true;
}

}  // namespace

ReplyFaults FaultInjector::takeReplyFaults() {
    ReplyFaults faults;
    if (takeOne(noAnswer_)) {
        faults.drop = true;
        return faults;
    }
    faults.badChecksum = takeOne(badChecksum_);
    faults.garbage = takeOne(garbage_);
    return faults;
}

bool FaultInjector::takeBusy() { return takeOne(busy_); }

const Bytes& FaultInjector::garbageBytes() {
    static const Bytes kGarbage{0x00, 0x55, 0xFF, 0x13, 0x7E, 0x0D, 0x0A};
    return kGarbage;
}

}  // namespace sim
