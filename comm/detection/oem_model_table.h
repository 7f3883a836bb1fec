#pragma once
// The built-in names behind the configuration block's codes, used when the
// product file names neither the manufacturer nor the model.

#include <cstdint>
#include <optional>
#include <string>

namespace comm {

constexpr const char* kMakerBrandName = "Tessaline";
constexpr const char* kUnknownManufacturer = "UNKNOWN MANUFACTURER";
constexpr const char* kUnknownModel = "UNKNOWN UPS MODEL";

// The OEM codes 1, 11, 13 and 255 stand for the maker's own brand (0).
int32_t FoldOemCode(int32_t oemCode);

// The manufacturer of an OEM code byte (unfolded); kUnknownManufacturer for
// codes the table does not know.
std::string ManufacturerFromTable(int32_t oemCode);

// The model family of a machine code, refined by the OEM code byte; codes
// outside every family fall back to the product code when it is known
// (300-399, 500-599, 900-999 give ten times the product code, 312 gives
// "3120"). kUnknownModel otherwise.
std::string ModelFromTable(int32_t machineCode, int32_t oemCode, std::optional<uint16_t> productCode);

}  // namespace comm
