#pragma once
// The byte shift of the SMTP texts in Config/VoltsentinelEmail.cfg: the
// service reads and writes them with it, configure writes the first file
// with it.

#include <cstddef>
#include <cstdint>

namespace common {

// The amount every byte of an SMTP text is raised by on disk. Small enough
// that no byte of UTF-8 text (0xF5 to 0xFF never occur there) wraps round to
// the terminator.
constexpr uint8_t kEmailTextShift = 7;

// The shift of one stored text: every byte before the terminator.
void ShiftEmailText(uint8_t* text, size_t width);
void UnshiftEmailText(uint8_t* text, size_t width);

}  // namespace common
