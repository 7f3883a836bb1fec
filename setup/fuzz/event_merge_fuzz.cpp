// The two event tables an upgrade merges come from disk: the merge must stay
// in bounds whatever their heads claim, and what it makes must hold as many
// records as its own head says.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "setup/config_updaters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes give the length of the user's table; the default
    // table is the rest.
    const size_t split = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    const std::vector<uint8_t> user(data + 2, data + 2 + split);
    const std::vector<uint8_t> defaults(data + 2 + split, data + size);
    bool changed = false;
    const auto merged = setup::MergeEventTables(user, defaults, changed);
    if (merged.empty()) return 0;
    constexpr size_t kRecord = 148;
    if (changed && merged.size() != (size_t{1} + merged[0] + merged[1]) * kRecord) std::abort();
    return 0;
}
