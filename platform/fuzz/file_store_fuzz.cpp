// A key's file comes from disk and may be damaged or planted: decoding must
// stay in bounds, and whatever it accepts must encode back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/file_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::vector<platform::StoredValue> values;
    if (platform::decodeStoreFile(file, values) && platform::encodeStoreFile(values) != file) {
        std::abort();
    }
    return 0;
}
