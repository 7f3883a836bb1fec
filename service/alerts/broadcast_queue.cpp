/*
 * Keeps broadcast requests in a file of fixed-size records that are appended one at a time and
 * taken all at once. Both sides first take an exclusive flock on a separate lock file. A taker
 * therefore never reads during an append, and no append can land between a taker's read and its
 * unlink of the file.
 */
#include "service/alerts/broadcast_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/record_file.h"
#include "platform/file_descriptor.h"

namespace service {

namespace {

constexpr int64_t kLockRetryMs = 10;

// The exclusive lock, held while this lives.
class QueueLock {
public:
    // Tries a non-blocking flock every 10 ms until waitMs has passed. An interrupted try is
    // retried, and any other error gives up at once. If the lock file cannot be opened or created,
    // held() stays false.
    QueueLock(const std::string& path, platform::Clock& clock, int64_t waitMs)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (!fd_.valid()) return;
        const int64_t deadline = clock.nowMs() + waitMs;
        for (;;) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || clock.nowMs() >= deadline) return;
            clock.sleepMs(kLockRetryMs);
        }
    }
    ~QueueLock() {
        if (held_) ::flock(fd_.get(), LOCK_UN);
    }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

    bool held() const { return held_; }

private:
    platform::UniqueFd fd_;
    bool held_ = false;
};

// Loops because write may take only part of the buffer; a failed or zero write, other than an
// interruption, returns false.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

BroadcastRequestRecord MakeBroadcastRecord(const std::string& name, const std::string& message) {
    BroadcastRequestRecord record;
    common::setText(record.name, name);
    common::setText(record.message, message, BroadcastRequestRecord::kMessageMax);
    return record;
}

uint8_t BroadcastQueue::Append(const BroadcastRequestRecord& record) const {
    QueueLock lock(lockPath_, clock_, kLockWaitMs);
    if (!lock.held()) return common::kFileFailed;
    // O_APPEND puts each record at the file's end, and the first append creates the file.
    platform::UniqueFd file(::open(queuePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) return common::kFileFailed;
    const auto bytes = common::packRecord(record);
    // One write per record: a reader never sees half of one.
    return writeAll(file.get(), bytes.data(), bytes.size()) ? common::kFileOk : common::kFileFailed;
}

bool BroadcastQueue::TakeAll(std::vector<BroadcastRequestRecord>& out) const {
    out.clear();
    QueueLock lock(lockPath_, clock_, kLockWaitMs);
    if (!lock.held()) return false;
    platform::UniqueFd file(::open(queuePath_.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing queue file means nothing is queued: the result is true with an empty list.
    if (!file.valid()) return errno == ENOENT;
    std::array<uint8_t, BroadcastRequestRecord::kSize> bytes{};
    size_t filled = 0;
    for (;;) {
        // A read may return part of a record, so bytes collect in the buffer until a full record
        // can be unpacked.
        const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        if (filled == bytes.size()) {
            out.push_back(common::unpackRecord<BroadcastRequestRecord>(bytes.data(), bytes.size()));
            filled = 0;
        }
    }
    // A torn tail (a writer that died mid-record) is dropped with the file.
    if (::unlink(queuePath_.c_str()) != 0 && errno != ENOENT) {
        // Kept for the next pass: nothing delivered twice.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace service
