#include "common/scramble.h"

namespace common {

namespace {

// Shared by every deliverable that stores or sends scrambled fields; changing
// them makes existing settings files and consoles unreadable.
constexpr uint8_t kPositionBase = 0x3B;
constexpr uint8_t kMask = 0xA5;

uint8_t positionValue(size_t i) {
    return static_cast<uint8_t>(i + kPositionBase);
}

}  // namespace

size_t ScrambleBytes(uint8_t* buffer, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<uint8_t>(static_cast<uint8_t>(buffer[i] - positionValue(i)) ^ kMask);
    }
    return length;
}

size_t UnscrambleBytes(uint8_t* buffer, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<uint8_t>(static_cast<uint8_t>(buffer[i] ^ kMask) + positionValue(i));
    }
    return length;
}

}  // namespace common
