#pragma once
// The usage paths of UPS data that the HID-based transports know: the chain
// of collection usages from the UPS application collection down to one
// usage, with instance pairs for numbered collections. Each row has a number
// that the item tables refer to and a kind that says how often its value is
// read again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "comm/hid/hid_usages.h"

namespace comm {

struct HidUsagePair {
    uint16_t page = 0;
    uint16_t usage = 0;
};

constexpr bool operator==(const HidUsagePair& a, const HidUsagePair& b) {
    return a.page == b.page && a.usage == b.usage;
}
constexpr bool operator!=(const HidUsagePair& a, const HidUsagePair& b) { return !(a == b); }

constexpr size_t kHidMaxPathDepth = 8;

// A path as the descriptor gives it; only the first depth pairs count.
struct HidUsagePath {
    uint8_t depth = 0;
    std::array<HidUsagePair, kHidMaxPathDepth> pairs{};
};

// Path kinds: 1 and 2 are read once, every other kind is polled.
constexpr uint8_t HID_PATH_RATING = 1;  // ratings of the flows
constexpr uint8_t HID_PATH_STATIC = 2;  // texts, battery configuration
inline bool HidPathIsStatic(uint8_t kind) { return kind == HID_PATH_RATING || kind == HID_PATH_STATIC; }

struct HidUsagePathRow {
    constexpr HidUsagePathRow(uint8_t k, std::initializer_list<HidUsagePair> list) : kind(k) {
        for (const HidUsagePair& pair : list) {
            if (depth < kHidMaxPathDepth) {
                pairs[depth++] = pair;
            }
        }
    }

    uint8_t kind = 0;
    uint8_t depth = 0;
    std::array<HidUsagePair, kHidMaxPathDepth> pairs{};
};

constexpr uint16_t kHidUsagePathRowCount = 442;
// Rows the HID transport never reads.
constexpr uint16_t kHidPathUnreadFirst = 441;
constexpr uint16_t kHidPathUnreadSecond = 442;

// Row 1 to kHidUsagePathRowCount; null for 0 or any larger number.
const HidUsagePathRow* GetUsagePath(uint16_t row);

struct HidPathMatch {
    uint16_t row = 0;  // 0: no row
    uint8_t kind = 0;
};

// The first row (in row order) whose pairs equal the path's; no row for a
// depth of 0 or above kHidMaxPathDepth.
HidPathMatch FindUsagePath(const HidUsagePath& path);

}  // namespace comm
