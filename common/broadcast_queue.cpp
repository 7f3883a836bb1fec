#include "common/broadcast_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/record_file.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace common {

namespace {

constexpr int64_t kLockRetryMs = 10;

// The exclusive lock, held while this lives.
class QueueLock {
public:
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

enum class RecordRead { Whole, End, Failed };

// Record index of the file: End at the end of the file. A short last
// record is read as far as the file goes, the rest of it zeros: its
// message is sent, not lost.
RecordRead readRecordAt(int fd, size_t index, BroadcastRequestRecord& record) {
    std::array<uint8_t, BroadcastRequestRecord::kSize> bytes{};
    const off_t at = static_cast<off_t>(index * BroadcastRequestRecord::kSize);
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled, at + static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RecordRead::Failed;
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    if (filled == 0) return RecordRead::End;
    record = unpackRecord<BroadcastRequestRecord>(bytes.data(), bytes.size());
    return RecordRead::Whole;
}

}  // namespace

BroadcastRequestRecord MakeBroadcastRecord(const std::string& name, const std::string& message) {
    BroadcastRequestRecord record;
    setText(record.name, name);
    setText(record.message, message, BroadcastRequestRecord::kMessageMax);
    return record;
}

uint8_t BroadcastQueue::Append(const BroadcastRequestRecord& record) const {
    QueueLock lock(lockPath_, clock_, kLockWaitMs);
    if (!lock.held()) return kFileFailed;
    platform::UniqueFd file(::open(queuePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) return kFileFailed;
    const auto bytes = packRecord(record);
    // One write per record: a reader never sees half of one.
    return writeAll(file.get(), bytes.data(), bytes.size()) ? kFileOk : kFileFailed;
}

bool BroadcastQueue::TakeAll(std::vector<BroadcastRequestRecord>& out) const {
    out.clear();
    QueueLock lock(lockPath_, clock_, kLockWaitMs);
    if (!lock.held()) return false;
    platform::UniqueFd file(::open(queuePath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return errno == ENOENT;
    for (size_t index = 0;; ++index) {
        BroadcastRequestRecord record;
        const RecordRead read = readRecordAt(file.get(), index, record);
        if (read == RecordRead::Failed) return false;
        if (read == RecordRead::End) break;
        out.push_back(record);
    }
    if (::unlink(queuePath_.c_str()) != 0 && errno != ENOENT) {
        // Kept for the next pass: nothing delivered twice.
        out.clear();
        return false;
    }
    return true;
}

BroadcastQueue::TakeResult BroadcastQueue::Take(size_t max, std::vector<BroadcastRequestRecord>& out) const {
    out.clear();
    QueueLock lock(lockPath_, clock_, kLockWaitMs);
    if (!lock.held()) return TakeResult::LockBusy;
    // Opened under the lock: a file the service replaced meanwhile is the
    // one read.
    platform::UniqueFd file(::open(queuePath_.c_str(), O_RDONLY | O_CLOEXEC));
    // An unreadable queue goes, so that it does not stop every later
    // broadcast; one that cannot be removed either is said to be there.
    const auto unreadable = [this] {
        return ::unlink(queuePath_.c_str()) == 0 || errno == ENOENT ? TakeResult::ReadFailed
                                                                    : TakeResult::Unreadable;
    };
    if (!file.valid()) {
        if (errno == ENOENT) return TakeResult::Taken;
        return unreadable();
    }
    size_t index = 0;
    for (; index < max; ++index) {
        BroadcastRequestRecord record;
        const RecordRead read = readRecordAt(file.get(), index, record);
        if (read == RecordRead::Failed) return unreadable();
        if (read == RecordRead::End) break;
        out.push_back(record);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unreadable();
    const uint64_t taken = static_cast<uint64_t>(index) * BroadcastRequestRecord::kSize;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // An empty queue is left in place.
    if (size == 0) return TakeResult::Taken;
    const uint64_t rest = size > taken ? size - taken : 0;
    if (rest == 0) {
        ::unlink(queuePath_.c_str());
        return TakeResult::Taken;
    }
    // The records beyond this pass stay queued, whole and in order.
    std::vector<uint8_t> bytes(rest);
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::pread(file.get(), bytes.data() + filled, bytes.size() - filled,
                                  static_cast<off_t>(taken + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    if (!platform::writeFileAtomically(queuePath_, bytes)) {
        // Nothing taken: what was read stays queued rather than be sent twice.
        out.clear();
        return TakeResult::RequeueFailed;
    }
    return TakeResult::Taken;
}

}  // namespace common
