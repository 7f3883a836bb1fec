#pragma once
// Named string and 32-bit values grouped under keys such as
// "SOFTWARE\\Tessaline\\Quorvex": our stand-in for the registry. One file per
// key in a folder the caller names, replaced whole on every change, so a
// reader never sees half a write. Safe for threads of one process and, through
// a lock file, for several processes sharing the folder.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One value as a key's file holds it.
struct StoredValue {
    static constexpr uint8_t kString = 1;
    static constexpr uint8_t kUint32 = 2;  // 4 bytes, little-endian
    uint8_t type;
    std::string name;
    std::vector<uint8_t> bytes;
};

// A key's file: decoding refuses anything that encoding would not have made.
bool decodeStoreFile(const std::vector<uint8_t>& file, std::vector<StoredValue>& values);
std::vector<uint8_t> encodeStoreFile(const std::vector<StoredValue>& values);

class FileStore {
public:
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kMaxValueBytes = 4096;
    static constexpr size_t kMaxValuesPerKey = 256;

    // fileMode: the mode of the keys' files and the lock file; a store that
    // a group shares is made in a set-group-id folder and passes 0660.
    explicit FileStore(std::string folder, mode_t fileMode = 0600);

    // False (and nothing stored) for an empty key or name, a name or value
    // over the bounds, a full key, or a failed write.
    bool setString(const std::string& key, const std::string& name, const std::string& value,
                   std::string* error = nullptr);
    bool setUint32(const std::string& key, const std::string& name, uint32_t value,
                   std::string* error = nullptr);
    // False when the value is missing or of the other type.
    bool getString(const std::string& key, const std::string& name, std::string& value) const;
    bool getUint32(const std::string& key, const std::string& name, uint32_t& value) const;
    // True when the value is gone afterwards (also when it never existed).
    bool removeValue(const std::string& key, const std::string& name, std::string* error = nullptr);

    // The file that holds a key's values.
    std::string fileOf(const std::string& key) const;
    // The folder of the keys' files.
    const std::string& folder() const { return folder_; }

private:
    bool load(const std::string& key, std::vector<StoredValue>& values) const;
    bool get(const std::string& key, const std::string& name, uint8_t type,
             std::vector<uint8_t>& bytes) const;
    bool put(const std::string& key, const std::string& name, uint8_t type,
             const std::vector<uint8_t>& bytes, bool remove, std::string* error);

    std::string folder_;
    mode_t fileMode_;
    mutable std::mutex mutex_;
};

}  // namespace platform
