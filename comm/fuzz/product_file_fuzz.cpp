// Feeds arbitrary bytes as the product file to its reader: the look-ups
// detection makes (manufacturer, machine codes, overlong values) must stay
// within their sizes whatever the file holds.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "comm/detection/product_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const struct {
        const char* section;
        const char* key;
        size_t size;
    } kLookUps[] = {{"0", "OEM", 64}, {"0", "350", 64}, {"12", "OEM", 64}, {"0", "12", 1}, {"3", "120", 2048}};
    for (const auto& lookUp : kLookUps) {
        std::istringstream in(text);
        const auto value = ReadProductFileValueFrom(in, lookUp.section, lookUp.key, lookUp.size);
        if (value && (value->empty() || value->size() > lookUp.size - 1)) {
            __builtin_trap();
        }
    }
    return 0;
}
