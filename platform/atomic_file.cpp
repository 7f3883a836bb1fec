/*
 * Writes files through a temporary file beside them and reads files whole up to a size limit.
 * AtomicFileWriter keeps the temporary's name in tempPath_ from stage until commit renames it over
 * the target. While tempPath_ is not empty, it names a file on disk that the destructor or the
 * next stage removes. commit then fsyncs the containing folder so that the rename is on disk too.
 * writeFileAtomically runs stage and then commit on a local writer, so a failure leaves no
 * temporary file behind.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/error_text.h"
#include "platform/file_descriptor.h"

namespace platform {

namespace {

// "a/b/c" gives "a/b", "/etc" gives "/" (the root, not an empty string), and "c" gives "." for the
// current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop advances by what it took; a return of 0
// counts as failure rather than another round.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string path, mode_t mode)
    : path_(std::move(path)), mode_(mode) {}

AtomicFileWriter::~AtomicFileWriter() {
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
    }
}

bool AtomicFileWriter::stage(const uint8_t* bytes, size_t count, std::string* error) {
    // An earlier staged file is removed first, so repeated stages leave at most one temporary
    // file.
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    std::string name = path_ + ".tmp-XXXXXX";
    // mkostemp replaces the six X's in place, which is why name is a writable copy; O_CLOEXEC
    // keeps the descriptor out of child processes.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        setErrnoError(error, "cannot create a temporary file beside " + path_);
        return false;
    }
    tempPath_ = name;
    // mkostemp creates the file as 0600, so fchmod applies the requested mode; fsync puts the
    // contents on disk before a rename can expose them.
    if (::fchmod(fd.get(), mode_) != 0 || !writeAll(fd.get(), bytes, count) ||
        ::fsync(fd.get()) != 0) {
        // The text is built before unlink, which could overwrite errno.
        setErrnoError(error, "cannot write " + tempPath_);
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
        return false;
    }
    return true;
}

bool AtomicFileWriter::commit(std::string* error) {
    if (tempPath_.empty()) {
        errno = EINVAL;
        setErrnoError(error, "nothing staged for " + path_);
        return false;
    }
    // Because the temporary sits beside path_ on the same filesystem, rename replaces path_ in one
    // step.
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        setErrnoError(error, "cannot rename " + tempPath_ + " to " + path_);
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
        return false;
    }
    // The temporary name no longer exists, so the destructor has nothing to remove even if the
    // flush below fails.
    tempPath_.clear();
    // The rename itself must reach the disk, or a crash could bring back the old name.
    UniqueFd folder(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed flush returns false although path_ already holds the new contents.
    if (!folder.valid() || ::fsync(folder.get()) != 0) {
        setErrnoError(error, "cannot flush the folder of " + path_);
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                         std::string* error) {
    AtomicFileWriter writer(path, mode);
    return writer.stage(bytes.data(), bytes.size(), error) && writer.commit(error);
}

// out is emptied at the start and on every failure, so callers never see partial contents.
FileReadResult readWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes,
                             std::string* error) {
    out.clear();
    // Shared by the size check after fstat and by the check made while reading.
    auto tooLarge = [&] {
        errno = EFBIG;
        setErrnoError(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
        out.clear();
        return FileReadResult::TooLarge;
    };
    // O_NONBLOCK: opening a FIFO put in the file's place must not hang us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // Only ENOENT counts as Missing; e.g. EACCES on an existing file gives Failed.
        const bool missing = errno == ENOENT;
        setErrnoError(error, "cannot open " + path);
        return missing ? FileReadResult::Missing : FileReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        setErrnoError(error, "cannot examine " + path);
        return FileReadResult::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        setErrnoError(error, path + " is not a regular file");
        return FileReadResult::Failed;
    }
    // E.g. with maxBytes 1000, a 1001-byte file is refused here before any read.
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        return tooLarge();
    }
    out.reserve(static_cast<size_t>(info.st_size));
    // The size may change while we read; the bound holds whatever stat said.
    uint8_t chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            setErrnoError(error, "cannot read " + path);
            out.clear();
            return FileReadResult::Failed;
        }
        if (n == 0) {
            return FileReadResult::Ok;
        }
        // E.g. with maxBytes 10000, a second 8192-byte chunk would make 16384 bytes and is refused
        // before it is appended.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            return tooLarge();
        }
        out.insert(out.end(), chunk, chunk + n);
    }
}

}  // namespace platform
