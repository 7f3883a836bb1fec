// Feeds arbitrary bytes as a UPS's configuration block and identification
// block to what detection reads of them: every text must end up cut and
// terminated in its record field, whatever the block's length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/detection/ups_detection_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    const std::vector<uint8_t> block(data, data + size);
    DetectedUps record = DefaultDetectedUps();
    ApplyConfigurationBlock(block, "", record);
    ApplyFirmwareVersions(block, record);
    if (record.UPSSerialNumber.bytes.back() != '\0' || record.UPSModelDescription.bytes.back() != '\0' ||
        record.UPSManufacturerName.bytes.back() != '\0') {
        __builtin_trap();
    }
    return 0;
}
