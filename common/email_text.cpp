/*
 * Applies and removes the on-disk SMTP text shift in place, stopping at the first zero byte or
 * after width bytes, whichever comes first.
 */
#include "common/email_text.h"

namespace common {

void ShiftEmailText(uint8_t* text, size_t width) {
    for (size_t i = 0; i < width && text[i] != 0; ++i) {
        text[i] = static_cast<uint8_t>(text[i] + kEmailTextShift);
    }
}

void UnshiftEmailText(uint8_t* text, size_t width) {
    for (size_t i = 0; i < width && text[i] != 0; ++i) {
        text[i] = static_cast<uint8_t>(text[i] - kEmailTextShift);
    }
}

}  // namespace common
