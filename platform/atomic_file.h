#pragma once
// Whole-file writes that a crash cannot leave half done, and bounded reads.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Writes the new contents to a temporary file beside path, flushes it to
// disk, renames it over path and flushes the folder: after a crash at any
// point path holds either the old contents or the new, whole.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         mode_t mode = 0600, std::string* error = nullptr);

// The same in two steps, for callers (and tests) that need to see between them.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string path, mode_t mode = 0600);
    // Removes a temporary file that was written but not committed.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Writes and flushes the temporary file; path is not touched yet.
    bool stage(const uint8_t* bytes, size_t count, std::string* error = nullptr);
    // Puts the staged file in place of path.
    bool commit(std::string* error = nullptr);
    const std::string& tempPath() const { return tempPath_; }

private:
    std::string path_;
    mode_t mode_;
    std::string tempPath_;  // empty when nothing is staged
};

enum class FileReadResult { Ok, Missing, TooLarge, Failed };

// Reads a regular file whole into out, refusing files over maxBytes.
FileReadResult readWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes,
                             std::string* error = nullptr);

}  // namespace platform
