/*
 * Turns the two codes of the configuration block into names. FoldOemCode treats a few OEM codes as
 * the maker's own brand, and ManufacturerFromTable uses it to choose between the brand name and
 * the partner table. ModelFromTable tries four steps in a fixed order and returns the first hit.
 * First come the machine codes 280, 290 and 292, then the OEM-refined ranges, then the plain
 * family ranges. Last, when a product code is known, it falls back to that. Each table is a
 * constexpr array scanned from the start.
 */
#include "comm/detection/oem_model_table.h"


namespace comm {

namespace {

// An inclusive range of machine codes that share one family name.
struct ModelRow {
    int32_t first;
    int32_t last;
    const char* name;
};

// These three names are shared. Machine codes 70-79, 90 and 220-229 all give Family 70. Codes 290,
// 292 and 293-299 all give Family 290.
constexpr const char* kSharedFamily70 = "Tessaline Family 70";
constexpr const char* kSharedFamily290 = "Tessaline Family 290";
// Returned only for machine codes 280, 290 and 292 when the OEM code is 12.
constexpr const char* kOem12Family = "Tessaline Family 280-OEM12";

// One family name per range of machine codes; 280-299 and 300-309 are
// refined by the OEM code below.
constexpr ModelRow kModelRows[] = {
    {10, 19, "Tessaline Family 10"},     {20, 29, "Tessaline Family 20"},      {30, 39, "Tessaline Family 30"},
    {50, 59, "Tessaline Family 50"},     {60, 69, "Tessaline Family 60"},      {70, 79, kSharedFamily70},
    {80, 80, "Tessaline Family 80"},     {81, 89, "Tessaline Family 81"},      {90, 90, kSharedFamily70},
    {91, 99, "Tessaline Family 91"},      {100, 109, "Tessaline Family 100"},    {110, 119, "Tessaline Family 110"},
    {120, 129, "Tessaline Family 120"},    {130, 139, "Tessaline Family 130"},   {140, 149, "Tessaline Family 140"},
    {150, 150, "Tessaline Family 150"},    {151, 159, "Tessaline Family 151"},    {200, 209, "Tessaline Family 200"},
    {210, 219, "Tessaline Family 210"},   {220, 229, kSharedFamily70},     {230, 239, "Tessaline Family 230"},
    {240, 240, "Tessaline Family 240"},     {241, 249, "Tessaline Family 241"},    {250, 259, "Tessaline Family 250"},
    {260, 269, "Tessaline Family 260"},    {270, 279, "Tessaline Family 270"},    {281, 289, "Tessaline Family 281"},
    {293, 299, kSharedFamily290},    {310, 319, "Tessaline Family 310"},   {320, 329, "Tessaline Family 320"},
    {330, 339, "Tessaline Family 330"},    {340, 349, "Tessaline Family 340"},   {350, 359, "Tessaline Family 350"},
    {360, 360, "Tessaline Family 360"},    {361, 369, "Tessaline Family 361"},   {370, 379, "Tessaline Family 370"},
    {380, 389, "Tessaline Family 380"},
};

// Names by OEM code: 3, then 5 and 9, then every other code.
struct OemRefinedRow {
    // Inclusive range, checked before kModelRows.
    int32_t first;
    int32_t last;
    const char* forOem3;
    const char* forOem5And9;
    const char* forOthers;
};
constexpr OemRefinedRow kOemRefinedRows[] = {
    {291, 291, "Tessaline Family 291-OEM3", "Tessaline Family 291-OEM5", "Tessaline Family 291"},
    {300, 309, "Tessaline Family 300-OEM3", "Tessaline Family 300-OEM5", "Tessaline Family 300"},
};

// The partner firms that sell the maker's UPSs under their own names.
struct PartnerRow {
    // A partner matches when the OEM code equals either entry, so {5, 9} covers two codes. Rows
    // with a single code repeat it.
    int32_t codes[2];
    const char* name;
};
constexpr PartnerRow kPartners[] = {
    {{2, 2}, "OEM Partner A"}, {{3, 3}, "OEM Partner B"},   {{4, 4}, "OEM Partner C"},
    {{5, 9}, "OEM Partner D"}, {{6, 6}, "OEM Partner E"},   {{7, 8}, "OEM Partner F"},
    {{10, 10}, "OEM Partner G"}, {{12, 12}, "OEM Partner H"}, {{60, 60}, "OEM Partner I"},
};

// Inclusive on both ends, so {80, 80} matches only 80.
bool inRange(int32_t code, int32_t first, int32_t last) { return code >= first && code <= last; }

}  // namespace

// Codes not listed pass through unchanged, including 0 itself. Both 0 and the folded codes
// therefore read as the maker's brand.
int32_t FoldOemCode(int32_t oemCode) {
    switch (oemCode) {
    case 1:
    case 11:
    case 13:
    case 255: return 0;
    default: return oemCode;
    }
}

std::string ManufacturerFromTable(int32_t oemCode) {
    // Folding is used only for this test. For example, 13 gives kMakerBrandName, while 14 falls
    // through to the partner scan.
    if (FoldOemCode(oemCode) == 0) {
        return kMakerBrandName;
    }
    for (const PartnerRow& partner : kPartners) {
        // The partner scan compares the raw code, so 5 and 9 both give "OEM Partner D".
        if (oemCode == partner.codes[0] || oemCode == partner.codes[1]) {
            return partner.name;
        }
    }
    // An unlisted code such as 20 ends here.
    return kUnknownManufacturer;
}

std::string ModelFromTable(int32_t machineCode, int32_t oemCode, std::optional<uint16_t> productCode) {
    // None of these three codes is in any table, so they are settled here, before the range scans.
    if (machineCode == 280 || machineCode == 290 || machineCode == 292) {
        if (oemCode == 12) {
            return kOem12Family;
        }
        return machineCode == 280 ? "Tessaline Family 280" : kSharedFamily290;
    }
    for (const OemRefinedRow& row : kOemRefinedRows) {
        if (inRange(machineCode, row.first, row.last)) {
            // The OEM code is compared raw, not folded. For example, machine code 305 with OEM 9
            // gives "Tessaline Family 300-OEM5", and with OEM 1 it gives "Tessaline Family 300".
            return oemCode == 3 ? row.forOem3 : (oemCode == 5 || oemCode == 9) ? row.forOem5And9 : row.forOthers;
        }
    }
    // The ranges do not overlap, so the first match is the only match. Gaps such as 40-49, 160-199
    // and codes from 390 up find no row.
    for (const ModelRow& row : kModelRows) {
        if (inRange(machineCode, row.first, row.last)) {
            return row.name;
        }
    }
    if (productCode) {
        const uint16_t p = *productCode;
        // p * 10 is computed in int, so 999 gives 9990 without overflow. Product code 512 gives
        // "5120", while 420 or 0 falls through.
        if (inRange(p, 300, 399) || inRange(p, 500, 599) || inRange(p, 900, 999)) {
            return std::to_string(p * 10);
        }
    }
    // For example, machine code 45 with no product code, or an unlisted one.
    return kUnknownModel;
}

}  // namespace comm
