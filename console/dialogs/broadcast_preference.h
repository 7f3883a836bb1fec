#pragma once
// The broadcast-search file (Config/QVBroadcastPref.cfg under the install
// root): one address a controller search broadcasts to instead of this
// computer's networks, and the search time. 8 bytes: the four octets, then
// the seconds as a signed 32-bit little-endian number. The file exists only
// while an address other than 255.255.255.255 is set.

#include <cstdint>
#include <optional>
#include <string>

namespace console {

constexpr int kDefaultSearchSeconds = 30;
constexpr int kMaxSearchSeconds = 999;
constexpr const char* kBroadcastPrefFile = "Config/QVBroadcastPref.cfg";

struct BroadcastPreference {
    uint8_t octets[4] = {255, 255, 255, 255};
    int32_t seconds = kDefaultSearchSeconds;
    std::string Address() const;
};

// The file's path under an install root.
std::string BroadcastPreferencePath(const std::string& installRoot);

enum class PreferenceRead { Missing, Read, Unreadable };
// Reads the file; Unreadable for a file that cannot be read or is shorter
// than its 8 bytes. A stored time of 0 or less is taken as 30 s.
PreferenceRead ReadBroadcastPreference(const std::string& path, BroadcastPreference& out);

// Checks the dialog's fields: four octets of 0 to 255 and a time of 1 to
// 999 seconds; none when refused.
std::optional<BroadcastPreference> ParseBroadcastFields(const std::string& octets, const std::string& seconds);
// Writes the file, or deletes it for 255.255.255.255; false on a file error
// (a temporary file replaced at once: a failed write leaves the old one).
bool WriteBroadcastPreference(const std::string& path, const BroadcastPreference& preference);

}  // namespace console
