/*
 * Reads, parses and writes the 8-byte broadcast-search record. ReadBroadcastPreference decodes the
 * four octets and a little-endian signed time. ParseBroadcastFields turns the dialog's dotted
 * address and seconds text into a record. WriteBroadcastPreference stores the record through a
 * temporary file that is renamed over the old one, or deletes the file for 255.255.255.255.
 */
#include "console/dialogs/broadcast_preference.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

namespace console {

namespace {

constexpr size_t kRecordSize = 8;

// Accepts one to three decimal digits only, so no sign, blank or overflow gets through. For
// example, "007" gives 7, and "256" fails against a maximum of 255.
bool ParseNumber(const std::string& text, long maximum, long& value) {
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= maximum;
}

}  // namespace

std::string BroadcastPreference::Address() const {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
           std::to_string(octets[3]);
}

std::string BroadcastPreferencePath(const std::string& installRoot) {
    // Adds a slash only when the root is non-empty and does not already end in one. "/opt/qv"
    // gives "/opt/qv/Config/QVBroadcastPref.cfg", and an empty root gives the relative path.
    return installRoot + (installRoot.empty() || installRoot.back() == '/' ? "" : "/") + kBroadcastPrefFile;
}

PreferenceRead ReadBroadcastPreference(const std::string& path, BroadcastPreference& out) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened counts as Missing only when errno says it does not exist.
    if (!file) return errno == ENOENT ? PreferenceRead::Missing : PreferenceRead::Unreadable;
    unsigned char bytes[kRecordSize] = {};
    // A file shorter than 8 bytes is Unreadable, and out is left untouched.
    if (!file.read(reinterpret_cast<char*>(bytes), kRecordSize)) return PreferenceRead::Unreadable;
    for (int i = 0; i < 4; ++i) out.octets[i] = bytes[i];
    const uint32_t raw = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                         static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    // The bits are read as signed, so 0xFFFFFFFF becomes -1 and falls back to the default time.
    const auto seconds = static_cast<int32_t>(raw);
    // A search of no time would end before it began.
    out.seconds = seconds > 0 ? seconds : kDefaultSearchSeconds;
    return PreferenceRead::Read;
}

std::optional<BroadcastPreference> ParseBroadcastFields(const std::string& octets, const std::string& seconds) {
    BroadcastPreference preference;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = octets.find('.', start);
        if ((i < 3) == (dot == std::string::npos)) return std::nullopt;
        long value = 0;
        if (!ParseNumber(octets.substr(start, dot == std::string::npos ? std::string::npos : dot - start), 255, value)) {
            return std::nullopt;
        }
        preference.octets[i] = static_cast<uint8_t>(value);
        // After the last field, dot is npos and start wraps to 0, but the loop ends there.
        start = dot + 1;
    }
    long time = 0;
    // "0" and "1000" are both refused here.
    if (!ParseNumber(seconds, kMaxSearchSeconds, time) || time < 1) return std::nullopt;
    preference.seconds = static_cast<int32_t>(time);
    return preference;
}

bool WriteBroadcastPreference(const std::string& path, const BroadcastPreference& preference) {
    // The all-broadcast address means no preference, so the file is removed; a file that is
    // already gone counts as success.
    if (preference.Address() == "255.255.255.255") {
        return std::remove(path.c_str()) == 0 || errno == ENOENT;
    }
    const auto seconds = static_cast<uint32_t>(preference.seconds);
    const unsigned char bytes[kRecordSize] = {preference.octets[0], preference.octets[1], preference.octets[2],
                                              preference.octets[3], static_cast<unsigned char>(seconds & 0xFF),
                                              static_cast<unsigned char>((seconds >> 8) & 0xFF),
                                              static_cast<unsigned char>((seconds >> 16) & 0xFF),
                                              static_cast<unsigned char>((seconds >> 24) & 0xFF)};
    const std::string temporary = path + ".new";
    {
        // The stream sits in its own scope so that it is closed before the rename.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file.write(reinterpret_cast<const char*>(bytes), kRecordSize) || !file.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace console
