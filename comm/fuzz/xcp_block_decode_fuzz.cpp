// Feeds arbitrary bytes, cut into an identification, configuration, limits,
// meter and command-list block, to the XCP block decoding, the derived
// nominal values and the UPS identity text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "comm/drivers/ups_driver.h"
#include "comm/drivers/ups_identity.h"
#include "comm/drivers/xcp_block_decode.h"

namespace {

// The next block: a 16-bit length (bounded by what is left), then its bytes,
// copied so that a read past its end is caught.
std::vector<uint8_t> nextBlock(const uint8_t*& data, size_t& size) {
    if (size < 2) {
        size = 0;
        return {};
    }
    const size_t wanted = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    const size_t n = std::min(wanted, size);
    std::vector<uint8_t> block(data, data + n);
    data += n;
    size -= n;
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> id = nextBlock(data, size);
    const std::vector<uint8_t> config = nextBlock(data, size);
    const std::vector<uint8_t> limits = nextBlock(data, size);
    const std::vector<uint8_t> meters = nextBlock(data, size);
    const std::vector<uint8_t> commands(data, data + size);

    comm::XcpBlockValues values;
    comm::ParseXcpIdBlock(values, id.data(), id.size());
    comm::ApplyXcpCommandList(values, commands.data(), commands.size());
    comm::ParseXcpConfigBlock(values, config.data(), config.size());
    comm::ParseXcpLimitsBlock(values, limits.data(), limits.size());
    comm::UpsMeterRecord input;
    comm::UpsMeterRecord output;
    comm::DeriveNominalValues(values, input, output);
    comm::XcpMeters decoded;
    comm::DecodeXcpMeters(values.identity.meterMap, meters.data(), meters.size(), decoded);
    comm::UpsInfoRecord info;
    comm::BuildUpsIdentity(values, info);
    for (size_t i = 0; i < comm::kXcpMappedAlarms; ++i) {
        comm::AlarmBitSeverity(comm::XcpAlarmMapTable(i));
    }
    uint8_t code = 0;
    for (uint8_t result : commands) {
        code = comm::CombineTestResult(code, result);
    }
    comm::ResetXcpCommandTable(values);
    return 0;
}
