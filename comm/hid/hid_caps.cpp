/*
 * Reads and writes HID usages inside raw report buffers, using the capability tables found by the
 * descriptor parser. Each public function first picks the caps of the requested report type, usage
 * page and link collection. It then checks that a cap's report id equals byte 0 of the buffer, and
 * only after that touches bits through HidExtractBits or HidInsertBits. Those two index the data
 * from byte 1 and refuse any field that reaches past the buffer. A cap that fits in every way
 * except its report id turns the result into IncompatibleReportId instead of UsageNotFound. Scaled
 * reads map the raw logical value onto the physical range in 128-bit arithmetic.
 */
#include "comm/hid/hid_caps.h"

#include <algorithm>
#include <limits>

namespace comm {

namespace {

// kHidAnyCollection (0xFFFF) acts as a wildcard; any other value must equal the cap's own link
// collection exactly.
bool linkMatches(const HidCap& cap, uint16_t linkCollection) {
    return linkCollection == kHidAnyCollection || cap.linkCollection == linkCollection;
}

// The value cap holding usage in this report, and the element within it.
HidStatus findValueCap(const HidCollectionCaps& caps, HidReportType type, uint16_t page, uint16_t linkCollection,
                       uint16_t usage, const uint8_t* report, size_t length, const HidCap*& found,
                       uint32_t& element) {
    // A missing or empty buffer has no id byte to compare, so it fails before any cap is looked
    // at.
    if (report == nullptr || length == 0) {
        return HidStatus::InvalidReportLength;
    }
    bool otherReport = false;
    // Caps are tried in table order, and the first whose page, collection and usage range fit and
    // whose report id matches wins.
    for (const HidCap& cap : caps.valueCaps[HidTypeIndex(type)]) {
        if (cap.usagePage != page || !linkMatches(cap, linkCollection) || usage < cap.usageMin ||
            usage > cap.usageMax) {
            continue;
        }
        // A cap for this usage in another report is remembered, so the caller learns the usage
        // exists, only not in this report.
        if (cap.reportId != report[0]) {
            otherReport = true;
            continue;
        }
        found = &cap;
        // The element is the usage's position in the cap's range: usage 0x35 in a cap spanning
        // 0x30 to 0x3F is element 5.
        element = static_cast<uint32_t>(usage - cap.usageMin);
        return HidStatus::Success;
    }
    return otherReport ? HidStatus::IncompatibleReportId : HidStatus::UsageNotFound;
}

// Elements are packed back to back: bitOffset 16 and bitSize 8 put element 2 at bit 32.
uint32_t elementOffset(const HidCap& cap, uint32_t element) { return cap.bitOffset + element * cap.bitSize; }

// The cap of a value usage in this report and the first bit of its element.
HidStatus locateValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page, uint16_t linkCollection,
                      uint16_t usage, const uint8_t* report, size_t length, const HidCap*& cap, uint32_t& bit) {
    uint32_t element = 0;
    const HidStatus status = findValueCap(caps, type, page, linkCollection, usage, report, length, cap, element);
    // The offset is only computed after success, because cap may be unset on failure; bit stays 0
    // otherwise.
    bit = status == HidStatus::Success ? elementOffset(*cap, element) : 0;
    return status;
}

// Turns a bit access result into a status, where false means the field lies beyond the buffer.
HidStatus bitsStatus(bool ok) { return ok ? HidStatus::Success : HidStatus::InvalidReportLength; }

// Reads the low bits of raw as two's complement: with bits 8, raw 0xF0 gives 112 - 128 = -16. A
// width of 0, or of 32 and more, is taken as a full 32-bit int.
int64_t signExtend(uint32_t raw, uint16_t bits) {
    if (bits == 0 || bits >= 32) {
        return static_cast<int32_t>(raw);
    }
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int64_t>(raw & (sign - 1)) - static_cast<int64_t>(raw & sign);
}

// The widest field for which a value above logicalMax is reread as negative under the
// signedAboveMaximum quirk.
constexpr uint16_t kSignedAboveMaximumBits = 24;

// The logical value mapped onto the physical range: at most 2^32 * 2^32 / 1,
// computed wide, then held to 32 bits.
HidStatus scaleToPhysical(int64_t v, int64_t logicalMin, int64_t logicalMax, int64_t physicalMin,
                          int64_t physicalMax, int32_t& value) {
    // The caller guarantees logicalMax > logicalMin, so the division is by a positive number, and
    // it truncates toward zero. Example: v 512, logical 0..1023 and physical 0..100 give 51200 /
    // 1023 = 50.
    const __int128 scaled = physicalMin + static_cast<__int128>(v - logicalMin) * (physicalMax - physicalMin) /
                                              (logicalMax - logicalMin);
    // A result outside int32 saturates instead of wrapping, so this function never returns a
    // failure.
    value = static_cast<int32_t>(std::clamp<__int128>(scaled, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
    return HidStatus::Success;
}

}  // namespace

bool HidExtractBits(const uint8_t* report, size_t length, uint32_t bitOffset, uint16_t bitSize, uint32_t& value) {
    value = 0;
    // A field wider than 32 bits cannot fit in value, so it is refused along with an empty field.
    if (report == nullptr || bitSize == 0 || bitSize > 32) {
        return false;
    }
    const uint64_t endBit = static_cast<uint64_t>(bitOffset) + bitSize;
    // The data part is length - 1 bytes, and the field's last bit must lie inside it. The length
    // == 0 test keeps length - 1 from wrapping. Example: bitOffset 10 and bitSize 8 end at bit 18,
    // which needs 3 data bytes, so length must be at least 4.
    if (length == 0 || (endBit + 7) / 8 > length - 1) {
        return false;
    }
    const uint8_t* data = report + 1;
    // The copy runs bit by bit, least significant first within each byte, so a field may start and
    // end mid-byte; bit i of the field becomes bit i of value.
    for (uint16_t i = 0; i < bitSize; ++i) {
        const uint32_t bit = bitOffset + i;
        if ((data[bit / 8] >> (bit % 8)) & 1u) {
            value |= 1u << i;
        }
    }
    return true;
}

bool HidInsertBits(uint8_t* report, size_t length, uint32_t bitOffset, uint16_t bitSize, uint32_t value) {
    if (report == nullptr || bitSize == 0 || bitSize > 32) {
        return false;
    }
    const uint64_t endBit = static_cast<uint64_t>(bitOffset) + bitSize;
    // These are the same bounds as extraction, checked before any byte is changed, so a refused
    // write leaves the report untouched.
    if (length == 0 || (endBit + 7) / 8 > length - 1) {
        return false;
    }
    uint8_t* data = report + 1;
    for (uint16_t i = 0; i < bitSize; ++i) {
        const uint32_t bit = bitOffset + i;
        // Only the field's own bits change; the other bits of a shared byte keep their values.
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> i) & 1u) {
            data[bit / 8] = static_cast<uint8_t>(data[bit / 8] | mask);
        } else {
            data[bit / 8] = static_cast<uint8_t>(data[bit / 8] & ~mask);
        }
    }
    return true;
}

HidStatus HidGetUsages(const HidCollectionCaps& caps, HidReportType type, uint16_t page, uint16_t linkCollection,
                       const uint8_t* report, size_t length, std::vector<uint16_t>& usages, size_t maxCount) {
    usages.clear();
    if (report == nullptr || length == 0) {
        return HidStatus::InvalidReportLength;
    }
    bool inReport = false;
    bool otherReport = false;
    HidStatus status = HidStatus::Success;
    // Once the list holds maxCount usages, add records BufferTooSmall and drops the rest. The scan
    // still goes on, and the usages already collected are returned.
    auto add = [&](uint16_t usage) {
        if (usages.size() >= maxCount) {
            status = HidStatus::BufferTooSmall;
            return;
        }
        usages.push_back(usage);
    };
    for (const HidCap& cap : caps.buttonCaps[HidTypeIndex(type)]) {
        // Page 0 takes buttons of every page.
        if ((page != 0 && cap.usagePage != page) || !linkMatches(cap, linkCollection)) {
            continue;
        }
        if (cap.reportId != report[0]) {
            otherReport = true;
            continue;
        }
        inReport = true;
        for (uint32_t element = 0; element < cap.reportCount; ++element) {
            uint32_t value = 0;
            // An element lying outside the buffer aborts the whole call, and the list stays as far
            // as it got.
            if (!HidExtractBits(report, length, elementOffset(cap, element), cap.bitSize, value)) {
                return HidStatus::InvalidReportLength;
            }
            // A variable field has one element per usage: a nonzero element i reports usageMin +
            // i, held to usageMax.
            if (!cap.isArray) {
                if (value != 0) {
                    add(static_cast<uint16_t>(std::min<uint32_t>(cap.usageMin + element, cap.usageMax)));
                }
                continue;
            }
            // An array element holds an index into the usage list, and a signed logical range
            // needs sign extension first.
            const int64_t v = cap.logicalMin < 0 ? signExtend(value, cap.bitSize) : static_cast<int64_t>(value);
            if (v < cap.logicalMin || v > cap.logicalMax) {
                continue;  // no usage in this element
            }
            // The index counts from logicalMin, and this cap covers indices arrayFirstIndex to
            // arrayFirstIndex + usageCount - 1, so several caps can share one array field.
            // Example: logicalMin 1, value 4, arrayFirstIndex 2 and usageMin 0x40 give index 3 and
            // usage 0x41.
            const int64_t index = v - cap.logicalMin;
            if (index < cap.arrayFirstIndex || index >= static_cast<int64_t>(cap.arrayFirstIndex) + cap.usageCount()) {
                continue;
            }
            const uint16_t usage = static_cast<uint16_t>(cap.usageMin + (index - cap.arrayFirstIndex));
            // Usage 0 marks an empty array slot and is never reported.
            if (usage != 0) {
                add(usage);
            }
        }
    }
    // A not-found status comes back only when no cap of this report was seen. A matching report
    // with nothing on returns Success and an empty list.
    if (!inReport) {
        return otherReport ? HidStatus::IncompatibleReportId : HidStatus::UsageNotFound;
    }
    return status;
}

HidStatus HidGetUsageValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page,
                           uint16_t linkCollection, uint16_t usage, const uint8_t* report, size_t length,
                           uint32_t& value) {
    value = 0;
    const HidCap* cap = nullptr;
    uint32_t bit = 0;
    const HidStatus status = locateValue(caps, type, page, linkCollection, usage, report, length, cap, bit);
    // The raw bits are returned as they are, without sign extension or scaling.
    return status != HidStatus::Success ? status : bitsStatus(HidExtractBits(report, length, bit, cap->bitSize, value));
}

HidStatus HidGetScaledUsageValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page,
                                 uint16_t linkCollection, uint16_t usage, const uint8_t* report, size_t length,
                                 int32_t& value) {
    value = 0;
    const HidCap* cap = nullptr;
    uint32_t bit = 0;
    const HidStatus status = locateValue(caps, type, page, linkCollection, usage, report, length, cap, bit);
    if (status != HidStatus::Success) {
        return status;
    }
    uint32_t raw = 0;
    if (!HidExtractBits(report, length, bit, cap->bitSize, raw)) {
        return HidStatus::InvalidReportLength;
    }
    const int64_t logicalMin = cap->logicalMin;
    const int64_t logicalMax = cap->logicalMax;
    int64_t physicalMin = cap->physicalMin;
    int64_t physicalMax = cap->physicalMax;
    // A physical range of 0..0 means none is declared, so the logical range stands in, and the
    // scaling then returns the logical value unchanged.
    if (physicalMin == 0 && physicalMax == 0) {
        physicalMin = logicalMin;
        physicalMax = logicalMax;
    }
    // An empty or reversed range would divide by zero or invert the mapping, so it is refused.
    if (logicalMin >= logicalMax || physicalMin >= physicalMax) {
        return HidStatus::BadLogPhyValues;
    }
    int64_t v = logicalMin < 0 ? signExtend(raw, cap->bitSize) : static_cast<int64_t>(raw);
    // Under the signedAboveMaximum quirk, a value above logicalMax in a field of at most 24 bits
    // is reread as signed. If that makes it negative, it is scaled even though it lies below
    // logicalMin. Example: an 8-bit field with logical 0..100 and raw 200 is scaled as -56.
    if (caps.signedAboveMaximum && v > logicalMax && cap->bitSize <= kSignedAboveMaximumBits) {
        v = signExtend(raw, cap->bitSize);
        if (v < 0) {
            return scaleToPhysical(v, logicalMin, logicalMax, physicalMin, physicalMax, value);
        }
    }
    // Any other value outside the logical range is rejected, not clamped.
    if (v < logicalMin || v > logicalMax) {
        return HidStatus::ValueOutOfRange;
    }
    return scaleToPhysical(v, logicalMin, logicalMax, physicalMin, physicalMax, value);
}

HidStatus HidSetUsageValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page, uint16_t linkCollection,
                           uint16_t usage, uint32_t value, uint8_t* report, size_t length) {
    const HidCap* cap = nullptr;
    uint32_t bit = 0;
    const HidStatus status = locateValue(caps, type, page, linkCollection, usage, report, length, cap, bit);
    // The value itself is not range-checked, and HidInsertBits keeps only its low bitSize bits.
    return status != HidStatus::Success ? status : bitsStatus(HidInsertBits(report, length, bit, cap->bitSize, value));
}

size_t HidMaxUsageListLength(const HidCollectionCaps& caps, HidReportType type, uint16_t page) {
    size_t total = 0;
    for (const HidCap& cap : caps.buttonCaps[HidTypeIndex(type)]) {
        if (page != 0 && cap.usagePage != page) {
            continue;
        }
        // The caps of one array field share its elements: count them once.
        if (!cap.isArray || cap.arrayFirstIndex == 0) {
            total += cap.reportCount;
        }
    }
    return total;
}

}  // namespace comm
