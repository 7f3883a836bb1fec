#pragma once
// Colours are named in the 0x00BBGGRR form (red in the low byte), as the
// pictures' palettes give them; every drawing turns them into Qt colours
// through QtColour (colorref_qt.h), so no caller swaps bytes by hand.

#include <cstdint>

namespace console {

namespace colour {
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00E100;
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kDimText = 0x303030;
}  // namespace colour

constexpr int RedOf(uint32_t colorref) { return static_cast<int>(colorref & 0xFFu); }
constexpr int GreenOf(uint32_t colorref) { return static_cast<int>((colorref >> 8) & 0xFFu); }
constexpr int BlueOf(uint32_t colorref) { return static_cast<int>((colorref >> 16) & 0xFFu); }

}  // namespace console
