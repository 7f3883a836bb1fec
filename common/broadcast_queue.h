#pragma once
// The queue of broadcast messages between the service and the broadcast
// sender: Config/VoltsentinelBroadcast.dat, a sequence of 573-byte records
// (recipient name, message). The service appends; the sender takes every
// record and deletes the file. Both hold an exclusive lock on
// Config/VoltsentinelBroadcast.lck meanwhile, so a record appended while
// the sender reads is either read in that pass or left for the next one,
// never deleted unread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "platform/clock.h"

namespace common {

struct BroadcastRequestRecord {
    static constexpr size_t kSize = 573;
    static constexpr size_t kNameSize = 64;
    static constexpr size_t kMessageSize = 509;
    // The sender delivers at most this many characters.
    static constexpr size_t kMessageMax = 75;

    std::array<char, kNameSize> name{};
    std::array<char, kMessageSize> message{};

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.name);
        io.field(64, r.message);
    }
};
static_assert(layoutTilesExactly<BroadcastRequestRecord>(), "broadcast record is 573 bytes");

namespace broadcast_files {
inline constexpr const char* kQueue = "Config/VoltsentinelBroadcast.dat";
inline constexpr const char* kLock = "Config/VoltsentinelBroadcast.lck";
}  // namespace broadcast_files

// A record of name (cut to 63 characters) and message (cut to 75).
BroadcastRequestRecord MakeBroadcastRecord(const std::string& name, const std::string& message);

class BroadcastQueue {
public:
    // How long an append or a take waits for the other side's lock.
    static constexpr int64_t kLockWaitMs = 5000;

    BroadcastQueue(std::string queuePath, std::string lockPath, platform::Clock& clock)
        : queuePath_(std::move(queuePath)), lockPath_(std::move(lockPath)), clock_(clock) {}

    // Appends one record at the end of the queue: 0, or 6 when the lock or
    // the write failed.
    uint8_t Append(const BroadcastRequestRecord& record) const;
    // Every record in file order (a short last one too), and the file
    // deleted; false when
    // the lock could not be had or the file not read (it is then kept).
    bool TakeAll(std::vector<BroadcastRequestRecord>& out) const;

    enum class TakeResult { Taken, LockBusy, ReadFailed, Unreadable, RequeueFailed };
    // Up to max records from the start of the queue, in file order; a short
    // last record counts, read as far as the file goes. The rest stay
    // queued: the file keeps them (replaced whole), or is deleted when none
    // are left; an empty file is left in place. A file that cannot be read
    // is deleted (ReadFailed, with the records read before the failure), so
    // that one bad file does not stop every later broadcast; Unreadable when
    // it could not be deleted either.
    TakeResult Take(size_t max, std::vector<BroadcastRequestRecord>& out) const;

private:
    std::string queuePath_;
    std::string lockPath_;
    platform::Clock& clock_;
};

}  // namespace common
