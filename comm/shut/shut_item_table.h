#pragma once
// The quantities a SHUT UPS is asked for: items 1 to 203, each naming its
// value kind and up to four alternative usage paths (rows of the usage path
// table), tried in order; the first path the descriptor holds makes the item.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace comm {

constexpr uint8_t kShutFloat = 1;
constexpr uint8_t kShutInteger = 2;
constexpr size_t kShutMaxAlternatives = 4;
constexpr uint16_t kShutItemRowCount = 203;

struct ShutItemRow {
    uint8_t valueKind = kShutInteger;
    uint8_t pathCount = 0;
    std::array<uint16_t, kShutMaxAlternatives> paths{};

    bool isFloat() const { return valueKind == kShutFloat; }
};

// Row 1 to kShutItemRowCount; null otherwise.
const ShutItemRow* GetShutItemRow(uint32_t row);

}  // namespace comm
