/*
 * Formats bytes as upper-case hex pairs separated by single blanks, reserving three characters per
 * byte; a count of zero gives an empty string.
 */
#include "sim/bytes.h"

namespace sim {

std::string hexText(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text.push_back(' ');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace sim
