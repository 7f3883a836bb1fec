/*
 * Loads the key-value file into an ordered map when a store is built, serves Get and Set under one
 * mutex, and writes the whole map back with an atomic file replace in Flush. Set refuses keys and
 * values that the line format could not carry, so every entry Flush writes reads back the same.
 * AccessCorePreferences keeps one store per process in a function-local static, whose destructor
 * flushes only when changed_ is set.
 */
#include "core/objects/preferences.h"

#include <cctype>
#include <climits>
#include <vector>

#include "core/client/exceptions.h"
#include "core/objects/feature_component.h"
#include "platform/atomic_file.h"

namespace core {

namespace {

// Passed to readWholeFile as the size limit; any result other than Ok leaves the store empty.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr char kSeparator = '|';

[[noreturn]] void Refuse(const char* why) {
    ExceptionInvalidArgument error;
    error.SetMessage(why);
    throw error;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Example: "/opt/app/bin/" loses its trailing slash, becoming "/opt/app/bin", and is cut after the
// last slash to "/opt/app/". A folder with no slash gives an empty string, so DefaultPath returns
// empty.
std::string ParentFolder(const std::string& folder) {
    // folder ends in '/': cut that, then the last part.
    std::string path = folder;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

QVPreferences::QVPreferences(std::string path) : path_(std::move(path)) { Read(); }

QVPreferences::~QVPreferences() = default;

std::unique_ptr<QVPreferences> QVPreferences::OpenFile(const std::string& path) {
    return std::unique_ptr<QVPreferences>(new QVPreferences(path));
}

std::string QVPreferences::DefaultPath() {
    const std::string root = ParentFolder(GetModuleFolder());
    return root.empty() ? std::string() : root + "Config/Preferences.txt";
}

void QVPreferences::Read() {
    std::vector<uint8_t> bytes;
    // An empty path or a failed read leaves values_ empty and reports nothing; Read runs only from
    // the constructor, so it does not take the lock.
    if (path_.empty() || platform::readWholeFile(path_, bytes, kMaxFileBytes) != platform::FileReadResult::Ok) return;
    const std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t separator = line.find(kSeparator);
        // The split is at the first '|', so "a|b|c" stores key "a" with value "b|c"; a later line
        // with the same key overwrites the earlier one.
        if (separator != std::string::npos) values_[line.substr(0, separator)] = line.substr(separator + 1);
        // When the last line has no newline, end is text.size(), so start passes the end and the
        // loop stops.
        start = end + 1;
    }
}

std::string QVPreferences::Get(const std::string& key, const char* defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(key);
    if (found != values_.end()) return found->second;
    return defaultValue != nullptr ? std::string(defaultValue) : std::string();
}

void QVPreferences::Set(const std::string& key, const std::string& value) {
    // A '|' in a key would move the split point on the next read, and a line break would split the
    // entry in two.
    if (HasLineBreak(key) || key.find(kSeparator) != std::string::npos) {
        Refuse("A preference key may not hold a line break or '|'.");
    }
    if (HasLineBreak(value)) Refuse("A preference value may not hold a line break.");
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
    changed_ = true;
}

bool QVPreferences::Flush() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the text is built under the lock; the file write below runs outside it, so Get and
        // Set do not wait on disk.
        for (const auto& [key, value] : values_) text += key + kSeparator + value + '\n';
    }
    if (path_.empty()) return false;
    const bool written = platform::writeFileAtomically(path_, std::vector<uint8_t>(text.begin(), text.end()), 0600);
    if (written) {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_ = false;
    }
    return written;
}

int QVPreferences::ToInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and lets
        // "-2147483648" reach INT_MIN. Example: "  -12abc" gives -12, and "99999999999" gives
        // 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

std::string QVPreferences::FromInt(int value) { return std::to_string(value); }

QVPreferences& AccessCorePreferences() {
    // Flushed at exit only when something changed, so that a process that
    // only read does not rewrite the file.
    struct Holder {
        // Built on the first call to AccessCorePreferences; its destructor runs at process exit.
        QVPreferences preferences{QVPreferences::DefaultPath()};
        ~Holder() {
            bool changed = false;
            {
                // changed_ is read under the store's mutex, as Set and Flush change it under that
                // lock.
                std::lock_guard<std::mutex> lock(preferences.mutex_);
                changed = preferences.changed_;
            }
            if (changed) preferences.Flush();
        }
    };
    static Holder holder;
    return holder.preferences;
}

}  // namespace core
