#pragma once
// Whole-record reading and writing of the service's settings and log files,
// and the small file queries the service and its companions share.
//
// Results are the service's file codes: kFileOk (0) or kFileFailed (6), the
// same 6 a console-protocol reply carries when settings could not be stored.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace common {

constexpr uint8_t kFileOk = 0;
constexpr uint8_t kFileFailed = 6;

enum class SeekOrigin { Start, Current, End };

// Reads up to `count` records of `recordSize` bytes, starting recordIndex
// records from origin, into buffer (which must hold count * recordSize bytes,
// else the call fails). A file that cannot be opened fails at once; a seek
// that fails or a read that yields no whole record is tried again 100 ms later,
// six attempts in all. Fewer records than asked is success; *recordsRead
// (optional) receives how many whole records were read.
uint8_t ReadRecordFile(platform::Clock& clock, const std::string& path, uint8_t* buffer,
                       size_t bufferSize, int64_t recordIndex, SeekOrigin origin, size_t count,
                       size_t recordSize, size_t* recordsRead = nullptr);

// Writes `count` records of `recordSize` bytes (0 counts as 1) at recordIndex
// records from origin. An existing file is updated in place; a missing one is
// created (mode 0600) and receives the records at its end. Files the service
// writes are kept private to its user: a file open to others is narrowed to
// 0600. buffer must hold count * recordSize bytes, else the call fails.
uint8_t WriteRecordFile(const std::string& path, const uint8_t* buffer, size_t bufferSize,
                        int64_t recordIndex, SeekOrigin origin, size_t count, size_t recordSize);

// True when path names a file that can be opened for reading.
bool FileExists(const std::string& path);
// kFileOk when the file was deleted.
uint8_t RemoveFile(const std::string& path);
// kFileOk when the file now has the new name.
uint8_t RenameFile(const std::string& from, const std::string& to);
// Last modification time (seconds since 1970), 0 when it cannot be read.
int64_t GetFileModifiedTime(const std::string& path);
// Size in bytes, 0 when it cannot be read.
uint64_t GetFileSizeByName(const std::string& path);

}  // namespace common
