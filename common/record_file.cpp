/*
 * Implements the record-file calls over POSIX descriptors, held in UniqueFd so every return path
 * closes them. Spans are sized by spanFits, positioned in whole records by seekTo, and moved by
 * read and write loops that restart on EINTR. Reads retry seek-and-read on one open descriptor,
 * sleeping through the caller's clock between attempts.
 */
#include "common/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/file_descriptor.h"

namespace common {

namespace {

constexpr int kReadAttempts = 6;
constexpr int64_t kReadRetryMs = 100;
constexpr mode_t kPrivateMode = 0600;

// count * recordSize when it fits the buffer and the platform's sizes.
bool spanFits(size_t count, size_t recordSize, size_t bufferSize, size_t* total) {
    // Dividing rather than multiplying avoids overflow: with count 3, recordSize 573 and
    // bufferSize 1146, 1146 / 573 = 2 and 3 > 2 fails.
    if (recordSize == 0 || count > bufferSize / recordSize) {
        return false;
    }
    *total = count * recordSize;
    // The total must fit ssize_t because readFully reports its byte count in that type.
    return *total <= static_cast<size_t>(std::numeric_limits<ssize_t>::max());
}

bool seekTo(int fd, int64_t recordIndex, size_t recordSize, SeekOrigin origin) {
    // The bound keeps recordIndex * recordSize inside off_t. Negative indexes pass, so -1 from End
    // seeks to the last record. recordSize is never 0 here because both callers rule it out first.
    const int64_t limit = std::numeric_limits<off_t>::max() / static_cast<int64_t>(recordSize);
    if (recordIndex > limit || recordIndex < -limit) {
        return false;
    }
    const int whence = origin == SeekOrigin::Start ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(recordIndex * static_cast<int64_t>(recordSize)), whence) >= 0;
}

// Reads until total bytes arrived or the file ends; bytes read, -1 on error.
ssize_t readFully(int fd, uint8_t* buffer, size_t total) {
    size_t done = 0;
    while (done < total) {
        const ssize_t n = ::read(fd, buffer + done, total - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // End of file is not an error; the caller gets a short count.
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeFully(int fd, const uint8_t* bytes, size_t total) {
    size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(fd, bytes + done, total - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that accepts nothing counts as failure, so the loop cannot spin forever.
        if (n == 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

uint8_t ReadRecordFile(platform::Clock& clock, const std::string& path, uint8_t* buffer,
                       size_t bufferSize, int64_t recordIndex, SeekOrigin origin, size_t count,
                       size_t recordSize, size_t* recordsRead) {
    // Reset first so that every failure path reports 0 records.
    if (recordsRead != nullptr) {
        *recordsRead = 0;
    }
    size_t total = 0;
    if (buffer == nullptr || !spanFits(count, recordSize, bufferSize, &total)) {
        return kFileFailed;
    }
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return kFileFailed;
    }
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        // Each attempt seeks again, because a failed partial read has already moved the file
        // offset.
        if (seekTo(fd.get(), recordIndex, recordSize, origin)) {
            const ssize_t got = readFully(fd.get(), buffer, total);
            // Less than one whole record is retried. With recordSize 22, a 10-byte read retries,
            // and a 50-byte read succeeds with 50 / 22 = 2 records, dropping the partial tail.
            if (got > 0 && static_cast<size_t>(got) >= recordSize) {
                if (recordsRead != nullptr) {
                    *recordsRead = static_cast<size_t>(got) / recordSize;
                }
                return kFileOk;
            }
        }
        // The last attempt does not sleep, so the worst case is five 100 ms waits.
        if (attempt < kReadAttempts) {
            clock.sleepMs(kReadRetryMs);
        }
    }
    return kFileFailed;
}

uint8_t WriteRecordFile(const std::string& path, const uint8_t* buffer, size_t bufferSize,
                        int64_t recordIndex, SeekOrigin origin, size_t count, size_t recordSize) {
    // With recordSize 1, count becomes a byte count.
    if (recordSize == 0) {
        recordSize = 1;
    }
    size_t total = 0;
    if (buffer == nullptr || !spanFits(count, recordSize, bufferSize, &total)) {
        return kFileFailed;
    }
    bool appending = false;
    // An in-place update is tried first. The append-and-create open runs only when that fails, and
    // appendFd stays -1 otherwise.
    platform::UniqueFd updateFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    int fd = updateFd.get();
    platform::UniqueFd appendFd(fd >= 0 ? -1
                              : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                                       kPrivateMode));
    if (fd < 0) {
        fd = appendFd.get();
        appending = true;
    }
    if (fd < 0) {
        return kFileFailed;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        ::fchmod(fd, kPrivateMode);
    }
    // A file created by appending takes the records at its end, whatever the seek.
    const bool seeked = appending || seekTo(fd, recordIndex, recordSize, origin);
    if (!seeked) {
        return kFileFailed;
    }
    // With count 0, total is 0 and the write succeeds at once, although a missing file has still
    // been created.
    return writeFully(fd, buffer, total) ? kFileOk : kFileFailed;
}

bool FileExists(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    struct stat info {};
    return ::fstat(fd.get(), &info) == 0 && !S_ISDIR(info.st_mode);
}

uint8_t RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? kFileOk : kFileFailed;
}

uint8_t RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? kFileOk : kFileFailed;
}

// A failure returns 0, the same value as a file stamped at the epoch.
int64_t GetFileModifiedTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<int64_t>(info.st_mtime);
}

uint64_t GetFileSizeByName(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

}  // namespace common
