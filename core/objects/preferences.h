#pragma once
// The console side's one key-value store, Config/Preferences.txt under the
// install root (the folder above the running program's folder). Read once
// per process on first use, changed in memory, written back whole by Flush
// and when the process ends (when anything changed).
//
// File format: one "key|value" line per entry, split at the first '|';
// nothing is trimmed; keys are case-sensitive and kept in byte order; lines
// without '|' are ignored; a CR before the line end is dropped on reading.
// Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace core {

class QVPreferences {
public:
    virtual ~QVPreferences();
    QVPreferences(const QVPreferences&) = delete;
    QVPreferences& operator=(const QVPreferences&) = delete;

    // A store on its own file (read now), for tools and tests; the process's
    // own store is AccessCorePreferences().
    static std::unique_ptr<QVPreferences> OpenFile(const std::string& path);
    // Config/Preferences.txt of the running program's install root.
    static std::string DefaultPath();

    // The stored value, else the default (empty for null). Never adds a key.
    std::string Get(const std::string& key, const char* defaultValue = nullptr) const;
    // Stores the value in memory. A key with CR, LF or '|', or a value with
    // CR or LF, could not be read back as written: ExceptionInvalidArgument,
    // and nothing changes.
    void Set(const std::string& key, const std::string& value);
    // Writes every entry to the file (whole, by a rename; mode 0600). False
    // when it cannot be written (a missing Config folder, say); the stored
    // values stay in memory.
    bool Flush();

    // The decimal number at the start of text (blanks skipped, optional
    // sign), 0 when there is none; cut to the int range.
    static int ToInt(const std::string& text);
    static std::string FromInt(int value);

    const std::string& path() const { return path_; }

private:
    explicit QVPreferences(std::string path);
    void Read();

    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;  // std::string orders by bytes
    bool changed_ = false;

    friend QVPreferences& AccessCorePreferences();
};

// The process's store, read on the first call; flushed at process exit.
QVPreferences& AccessCorePreferences();

}  // namespace core
