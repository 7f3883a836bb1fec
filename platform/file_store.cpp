/*
 * Keeps each key's named values in one file under folder_, built by encodeStoreFile and checked on
 * the way back by decodeStoreFile. Reads go through get, which loads the key's file under the
 * in-process mutex. setString, setUint32 and removeValue all go through put, which takes the
 * mutex, then the folder's lock file, reloads the current values, edits that list and writes the
 * whole file atomically. Holding the lock from load to write keeps writers in other processes from
 * dropping each other's changes. A missing file reads as a key with no values.
 */
#include "platform/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/error_text.h"
#include "platform/file_descriptor.h"

namespace platform {

namespace {

// File layout, little-endian: a header of magic "QVKV", version (16 bit) and
// value count (16 bit); then per value a head of type (8 bit), name length
// (8 bit) and value length (16 bit), followed by the name and the value bytes.
constexpr uint8_t kMagic[4] = {'Q', 'V', 'K', 'V'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr size_t kValueHeadSize = 4;
static_assert(kHeaderSize == sizeof kMagic + 2 + 2, "store file header is 8 bytes");
static_assert(kValueHeadSize == 1 + 1 + 2, "value head is 4 bytes");
static_assert(FileStore::kMaxNameBytes <= 0xFF && FileStore::kMaxValueBytes <= 0xFFFF,
              "lengths fit their fields");

// The largest file a full key can make: 8 + 256 * (4 + 255 + 4096) = 1114888 bytes; load refuses
// to read past it.
constexpr size_t kMaxFileBytes =
    kHeaderSize + FileStore::kMaxValuesPerKey *
                      (kValueHeadSize + FileStore::kMaxNameBytes + FileStore::kMaxValueBytes);
// Tried every 5 ms, so roughly 400 attempts before put gives up.
constexpr int64_t kLockWaitMs = 2000;

// Low byte first: 0x0102 is appended as 02 01.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t get16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The same little-endian order that getUint32 reads back.
std::vector<uint8_t> packUint32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Holds the folder's lock file, shared by every process that uses the folder,
// so two read-modify-write cycles cannot lose each other's values.
class FolderLock {
public:
    FolderLock(const std::string& folder, mode_t mode) {
        // Never through a link: a shared folder's members could plant one.
        // Read access is enough for flock, and the mask of whoever made
        // the file first must not lock the group's other members out.
        fd_.reset(::open((folder + "/.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
        struct stat made {};
        // Only the owner can change the mode, so fchmod is tried only when this process owns the
        // file and the creation mask left a mode other than the one asked for.
        if (fd_.valid() && ::fstat(fd_.get(), &made) == 0 && made.st_uid == ::geteuid() &&
            (made.st_mode & 07777) != mode) {
            ::fchmod(fd_.get(), mode);
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        // LOCK_NB with a steady-clock deadline bounds the wait even when the wall clock jumps. On
        // timeout fd_ is reset, so held() is false.
        while (fd_.valid() && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                fd_.reset();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

// Each check mirrors what encodeStoreFile writes (a nonzero name, a known type, exactly 4 bytes
// for kUint32, no bytes left over), so any accepted file encodes back to the same bytes.
bool decodeStoreFile(const std::vector<uint8_t>& file, std::vector<StoredValue>& values) {
    values.clear();
    if (file.size() < kHeaderSize ||
        !std::equal(std::begin(kMagic), std::end(kMagic), file.begin()) ||
        get16(&file[4]) != kVersion) {
        return false;
    }
    const size_t count = get16(&file[6]);
    if (count > FileStore::kMaxValuesPerKey) {
        return false;
    }
    size_t at = kHeaderSize;
    for (size_t i = 0; i < count; ++i) {
        // Comparing the remaining size instead of adding to at cannot overflow, because at never
        // passes file.size().
        if (file.size() - at < kValueHeadSize) {
            return false;
        }
        const uint8_t type = file[at];
        const size_t nameLength = file[at + 1];
        const size_t valueLength = get16(&file[at + 2]);
        at += kValueHeadSize;
        // nameLength is at most 255 and valueLength at most 65535, so their sum cannot wrap before
        // the size test.
        if (file.size() - at < nameLength + valueLength || nameLength == 0 ||
            valueLength > FileStore::kMaxValueBytes ||
            (type != StoredValue::kString && type != StoredValue::kUint32) ||
            (type == StoredValue::kUint32 && valueLength != 4)) {
            return false;
        }
        StoredValue value{type, std::string(file.begin() + at, file.begin() + at + nameLength), {}};
        at += nameLength;
        value.bytes.assign(file.begin() + at, file.begin() + at + valueLength);
        at += valueLength;
        values.push_back(std::move(value));
    }
    // Trailing bytes reject the file; a bare 8-byte header with count 0 decodes to no values.
    return at == file.size();
}

// Lengths are cast to their fields unchecked; put keeps names at 255 bytes or fewer, values at
// 4096 or fewer and counts at 256 or fewer, so all of them fit.
std::vector<uint8_t> encodeStoreFile(const std::vector<StoredValue>& values) {
    std::vector<uint8_t> file(std::begin(kMagic), std::end(kMagic));
    put16(file, kVersion);
    put16(file, static_cast<uint16_t>(values.size()));
    for (const StoredValue& value : values) {
        file.push_back(value.type);
        file.push_back(static_cast<uint8_t>(value.name.size()));
        put16(file, static_cast<uint16_t>(value.bytes.size()));
        file.insert(file.end(), value.name.begin(), value.name.end());
        file.insert(file.end(), value.bytes.begin(), value.bytes.end());
    }
    return file;
}

FileStore::FileStore(std::string folder, mode_t fileMode) : folder_(std::move(folder)), fileMode_(fileMode) {}

// Every byte outside the kept set becomes %XX, and '%' is itself escaped, so distinct keys give
// distinct names: "a/b" becomes "a%2Fb.values".
std::string FileStore::fileOf(const std::string& key) const {
    // Letters, digits and a few safe marks stay; everything else (the
    // backslashes too) is escaped, so no key can name a path of its own.
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == ' ' || c == '_' || c == '-') {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 0x0F];
        }
    }
    return folder_ + "/" + name + ".values";
}

// A missing file counts as success with no values; any other read result or a decode failure
// returns false.
bool FileStore::load(const std::string& key, std::vector<StoredValue>& values) const {
    values.clear();
    std::vector<uint8_t> file;
    const FileReadResult read = readWholeFile(fileOf(key), file, kMaxFileBytes);
    return read == FileReadResult::Missing ||
           (read == FileReadResult::Ok && decodeStoreFile(file, values));
}

// The file is read without the folder lock. Because files are only ever replaced whole, a reader
// sees either the old values or the new ones. The search runs on a local copy after the mutex is
// released.
bool FileStore::get(const std::string& key, const std::string& name, uint8_t type,
                    std::vector<uint8_t>& bytes) const {
    std::vector<StoredValue> values;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!load(key, values)) {
            return false;
        }
    }
    for (const StoredValue& value : values) {
        if (value.name == name) {
            if (value.type != type) {
                return false;
            }
            bytes = value.bytes;
            return true;
        }
    }
    return false;
}

bool FileStore::put(const std::string& key, const std::string& name, uint8_t type,
                    const std::vector<uint8_t>& bytes, bool remove, std::string* error) {
    // Checked before any lock or disk access, so a bad call never creates the folder.
    if (key.empty() || name.empty() || name.size() > kMaxNameBytes ||
        bytes.size() > kMaxValueBytes) {
        setError(error, "bad key, value name or value size");
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ignored;
    // Errors here are not reported directly; a folder that could not be made shows up as a lock
    // that cannot be taken.
    std::filesystem::create_directories(folder_, ignored);
    FolderLock folderLock(folder_, fileMode_);
    if (!folderLock.held()) {
        setError(error, "cannot lock the store in " + folder_);
        return false;
    }
    std::vector<StoredValue> values;
    // A damaged file cannot be read back anyway; the new value replaces it.
    if (!load(key, values)) {
        // decodeStoreFile may have appended values before it rejected the file, so the list is
        // emptied.
        values.clear();
    }
    auto found = std::find_if(values.begin(), values.end(),
                              [&](const StoredValue& value) { return value.name == name; });
    // Removing a name that is absent succeeds and writes nothing.
    if (remove) {
        if (found == values.end()) {
            return true;
        }
        values.erase(found);
    } else if (found != values.end()) {
        if (found->type == type && found->bytes == bytes) {
            return true;  // already stored: the file is not rewritten
        }
        *found = StoredValue{type, name, bytes};
    } else if (values.size() >= kMaxValuesPerKey) {
        // The limit is checked only for a new name; replacing an existing value does not grow the
        // list.
        setError(error, "too many values under " + key);
        return false;
    } else {
        values.push_back(StoredValue{type, name, bytes});
    }

    // The write happens while folderLock is still held; its destructor releases the lock only
    // after this return.
    return writeFileAtomically(fileOf(key), encodeStoreFile(values), fileMode_, error);
}

bool FileStore::setString(const std::string& key, const std::string& name, const std::string& value,
                          std::string* error) {
    // The string's bytes are stored as they are, with no terminator.
    return put(key, name, StoredValue::kString, std::vector<uint8_t>(value.begin(), value.end()),
               false, error);
}

bool FileStore::setUint32(const std::string& key, const std::string& name, uint32_t value,
                          std::string* error) {
    return put(key, name, StoredValue::kUint32, packUint32(value), false, error);
}

bool FileStore::getString(const std::string& key, const std::string& name,
                          std::string& value) const {
    std::vector<uint8_t> bytes;
    if (!get(key, name, StoredValue::kString, bytes)) {
        return false;
    }
    value.assign(bytes.begin(), bytes.end());
    return true;
}

bool FileStore::getUint32(const std::string& key, const std::string& name, uint32_t& value) const {
    std::vector<uint8_t> bytes;
    if (!get(key, name, StoredValue::kUint32, bytes) || bytes.size() != 4) {
        return false;
    }
    // Little-endian, matching packUint32: bytes 01 00 00 00 give 1.
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool FileStore::removeValue(const std::string& key, const std::string& name, std::string* error) {
    // On the remove path put ignores the type and the bytes.
    return put(key, name, StoredValue::kString, {}, true, error);
}

}  // namespace platform
