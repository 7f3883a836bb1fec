#pragma once
// The reversible, position-dependent byte scramble of the access code, the
// product and model names and the broadcast user-list records. Every program
// that writes or reads these fields uses these two routines, so the stored
// and sent forms agree everywhere.

#include <cstddef>
#include <cstdint>

namespace common {

// In place; return length.
size_t ScrambleBytes(uint8_t* buffer, size_t length);
size_t UnscrambleBytes(uint8_t* buffer, size_t length);

inline size_t ScrambleBytes(char* buffer, size_t length) {
    return ScrambleBytes(reinterpret_cast<uint8_t*>(buffer), length);
}
inline size_t UnscrambleBytes(char* buffer, size_t length) {
    return UnscrambleBytes(reinterpret_cast<uint8_t*>(buffer), length);
}

}  // namespace common
