/*
 * Builds the report items of a HID power device from its parsed capabilities and keeps their
 * values current. HidBuildReportItems makes one item per button cap and one per usage of each
 * value cap, for input, output and feature reports. It then reads each feature report once;
 * HidParseFeatureReport spreads that report over every item carrying its id, and one item per
 * report holding polled data is flagged. HidPollReports later re-reads only the flagged reports.
 * Value items pass through HidScaleValue, which applies the cap's unit exponent and physical
 * range, and HidSetItemValue writes one value back by reading its report, patching the field and
 * sending it.
 */
#include "comm/hid/hid_items.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace comm {

namespace {

// The one maker whose button items carry usage paths, and whose reports 254
// and 255 are never read.
constexpr uint16_t kVendorWithButtonPaths = 0x0463;

// Bounds on what one device may make us hold.
constexpr size_t kMaxItemsPerType = 8192;
constexpr size_t kMaxUsageList = 1024;

// Items on these two rows are skipped both by the first read and by every poll.
bool neverRead(const HidReportItem& item) {
    return item.pathIndex == kHidPathUnreadFirst || item.pathIndex == kHidPathUnreadSecond;
}

// A path that matches no row leaves pathIndex 0, which HidSetItemValue refuses to write and
// HidFindItem's path search never matches, since table paths are looked up by row number.
void assignPath(HidReportItem& item, const HidCollectionCaps& caps) {
    item.path = HidBuildUsagePath(caps, item.linkCollection, item.usagePage, static_cast<uint16_t>(item.usage));
    const HidPathMatch match = FindUsagePath(item.path);
    item.pathIndex = match.row;
    item.pathKind = match.kind;
}

HidReportItem itemOf(const HidCap& cap, uint8_t kind, uint32_t usage) {
    HidReportItem item;
    item.kind = kind;
    item.usagePage = cap.usagePage;
    item.linkCollection = cap.linkCollection;
    item.usage = usage;
    item.reportId = cap.reportId;
    // The item keeps a pointer into device.caps, so the caps vectors must not be resized or
    // replaced while the items exist.
    item.cap = &cap;
    return item;
}

int32_t buildItemsOfType(HidDevice& device, HidReportType type) {
    const size_t t = HidTypeIndex(type);
    const bool feature = type == HidReportType::Feature;
    std::vector<HidReportItem>& items = device.items[t];
    // Items are rebuilt from scratch on every configuration. After an overflow, the vector keeps
    // the 8192 items built so far.
    items.clear();
    device.scratch[t].assign(device.caps.reportLength[t], 0);
    for (const HidCap& cap : device.caps.buttonCaps[t]) {
        if (items.size() >= kMaxItemsPerType) {
            return XCPERR_NOMEMORY;
        }
        HidReportItem item = itemOf(cap, HID_ITEM_BUTTON, cap.usageMin);
        item.usageMax = cap.usageMax;
        // One button item stands for the whole usage range of its cap. Its list holds as many
        // slots as the page can report at once, capped at kMaxUsageList.
        item.usageList.assign(std::min(HidMaxUsageListLength(device.caps, type, cap.usagePage), kMaxUsageList), 0);
        if (feature) {
            item.linkUsage = cap.linkUsage;
            if (device.vendorId == kVendorWithButtonPaths) {
                assignPath(item, device.caps);
            }
        }
        items.push_back(std::move(item));
    }
    for (const HidCap& cap : device.caps.valueCaps[t]) {
        // A value cap with usages 0x30 to 0x32 yields three items that share the cap but each read
        // their own usage.
        for (uint32_t usage = cap.usageMin; usage <= cap.usageMax; ++usage) {
            if (items.size() >= kMaxItemsPerType) {
                return XCPERR_NOMEMORY;
            }
            HidReportItem item = itemOf(cap, HID_ITEM_VALUE, usage);
            item.linkUsage = cap.linkUsage;
            if (feature) {
                assignPath(item, device.caps);
            }
            items.push_back(std::move(item));
        }
    }
    return XCPERR_NOERROR;
}

// Reads one feature report into the read buffer, up to attempts times;
// true on success.
bool readFeatureReport(HidDevice& device, uint32_t reportId, int attempts = kHidReadAttempts) {
    const size_t length = device.caps.reportLength[HidTypeIndex(HidReportType::Feature)];
    if (!device.handle || length == 0 || length > device.readBuffer.size()) {
        return false;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The buffer is cleared on each attempt so a failed read leaves nothing from the previous
        // one.
        std::fill(device.readBuffer.begin(), device.readBuffer.end(), 0);
        device.readBuffer[0] = static_cast<uint8_t>(reportId);
        if (device.handle->getFeature(device.readBuffer.data(), length) > 0) {
            // Byte 0 is set again after the read because the parser matches items on byte 0, so
            // the requested id must be there whatever the call left.
            device.readBuffer[0] = static_cast<uint8_t>(reportId);
            return true;
        }
    }
    return false;
}

bool reportHasPolledItem(const HidDevice& device, uint32_t reportId) {
    for (const HidReportItem& item : device.feature()) {
        if (item.reportId == reportId && !HidPathIsStatic(item.pathKind)) {
            return true;
        }
    }
    return false;
}

// Holding the exponent to ±38 keeps 10^e within float range before the result is clamped.
int32_t pow10Exponent(int32_t e) { return std::clamp(e, -38, 38); }

// 10^k in unsigned 32-bit arithmetic, as integer scaling does it.
uint32_t pow10Wrapping(int32_t k) {
    uint32_t value = 1;
    // A negative k gives 1, and the product wraps modulo 2^32; for example, k = 10 gives
    // 1410065408.
    for (int32_t i = 0; i < std::min(k, 64); ++i) {
        value *= 10u;
    }
    return value;
}

}  // namespace

int32_t HidTruncate(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

HidUsagePath HidBuildUsagePath(const HidCollectionCaps& caps, uint16_t linkCollection, uint16_t page,
                               uint16_t usage) {
    // Collect the chain leaf first; the parser numbers parents below children,
    // and the bound keeps a broken tree finite anyway.
    std::vector<uint16_t> chain;
    uint16_t node = linkCollection;
    // The walk stops at node 0 or when it leaves the node table. If linkCollection is out of
    // range, the chain is empty and the path is just the field's own pair, with depth 1.
    while (node < caps.nodes.size() && chain.size() <= caps.nodes.size()) {
        chain.push_back(node);
        if (node == 0) {
            break;
        }
        node = caps.nodes[node].parent;
    }
    HidUsagePath path;
    size_t depth = 0;
    auto append = [&](uint16_t pairPage, uint16_t pairUsage) {
        if (depth < kHidMaxPathDepth) {
            path.pairs[depth] = {pairPage, pairUsage};
        }
        ++depth;
    };
    // The chain is walked top first. For example, a field in node 3 with collection type 0x81 and
    // parent 0 gives node 0's pair, node 3's pair, the pair {kHidInstancePage, 1} and then the
    // field's pair, for a depth of 4.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const HidLinkCollectionNode& n = caps.nodes[*it];
        append(n.linkUsagePage, n.linkUsage);
        if ((n.collectionType & 0x80) != 0) {
            append(kHidInstancePage, static_cast<uint16_t>(n.collectionType & 0x7F));
        }
    }
    append(page, usage);
    // Pairs past the array are counted but not stored, so any overlong path reports depth 9, which
    // FindUsagePath rejects.
    path.depth = static_cast<uint8_t>(std::min(depth, kHidMaxPathDepth + 1));
    return path;
}

int32_t HidBuildReportItems(HidDevice& device) {
    // Feature items are built last. An overflow in input or output returns before the feature
    // items are rebuilt.
    for (HidReportType type : {HidReportType::Input, HidReportType::Output, HidReportType::Feature}) {
        const int32_t code = buildItemsOfType(device, type);
        if (code != XCPERR_NOERROR) {
            return code;
        }
    }
    std::vector<HidReportItem>& feature = device.feature();
    // Flags are reset before reading so an item's read flag reflects only this configuration's
    // reads.
    for (HidReportItem& item : feature) {
        item.read = false;
        item.requested = false;
    }
    device.pollFlags.assign(feature.size() + 1, 0);
    // A report that fails here is not tried again for its other items:
    // each attempt may cost the device's whole timeout.
    std::set<uint32_t> failed;
    for (size_t i = 0; i < feature.size(); ++i) {
        const HidReportItem& item = feature[i];
        // Parsing one report marks every item with its id as read. Later items of the same report
        // are therefore skipped, and each report is fetched at most once per configuration.
        if (item.read || neverRead(item) || item.reportId > device.highestReportId || failed.count(item.reportId)) {
            continue;
        }
        if (!readFeatureReport(device, item.reportId)) {
            failed.insert(item.reportId);
            continue;
        }
        HidParseFeatureReport(device, HidReportType::Feature, device.readBuffer.data(),
                              device.caps.reportLength[HidTypeIndex(HidReportType::Feature)]);
        // Only the item that triggered the read gets the poll flag. If items 0, 1 and 2 share
        // report 5 and item 1 is polled, then only pollFlags[0] is set, and polling reads report 5
        // once per pass.
        if (reportHasPolledItem(device, item.reportId)) {
            device.pollFlags[i] = 1;
        }
    }
    return XCPERR_NOERROR;
}

uint8_t HidParseFeatureReport(HidDevice& device, HidReportType type, const uint8_t* report, size_t length) {
    if (report == nullptr || length == 0) {
        // The function returns 1 on every path, including a null or empty buffer, so the result
        // carries no outcome.
        return 1;
    }
    for (HidReportItem& item : device.items[HidTypeIndex(type)]) {
        if (item.reportId != report[0]) {
            continue;
        }
        if (item.kind == HID_ITEM_BUTTON) {
            std::vector<uint16_t> reported;
            item.status = HidGetUsages(device.caps, type, item.usagePage, kHidAnyCollection, report, length,
                                       reported, item.usageList.size());
            std::fill(item.usageList.begin(), item.usageList.end(), 0);
            size_t kept = 0;
            for (uint16_t usage : reported) {
                // Usages the device reports outside the item's range are dropped. The kept ones
                // stay in report order, packed from slot 0.
                if (usage >= item.usage && usage <= item.usageMax && kept < item.usageList.size()) {
                    item.usageList[kept++] = usage;
                }
            }
        } else {
            const uint16_t usage = static_cast<uint16_t>(item.usage);
            item.status = HidGetUsageValue(device.caps, type, item.usagePage, item.linkCollection, usage, report,
                                           length, item.rawValue);
            const HidStatus scaled = HidGetScaledUsageValue(device.caps, type, item.usagePage, item.linkCollection,
                                                            usage, report, length, item.scaledValue);
            // The status is the raw read's failure if it failed, otherwise the scaled read's
            // outcome.
            if (item.status == HidStatus::Success) {
                item.status = scaled;
            }
            item.floatValid = scaled == HidStatus::Success;
            if (item.floatValid) {
                HidScaleValue(item);
            } else {
                item.floatValue = 0;
            }
        }
        // The item is marked read even when both reads failed; its status then holds the failure.
        item.read = true;
    }
    return 1;
}

int32_t HidPollReports(HidDevice& device, int attempts, int failuresLost) {
    std::vector<HidReportItem>& feature = device.feature();
    int failures = 0;
    for (size_t i = 0; i < feature.size() && i < device.pollFlags.size(); ++i) {
        HidReportItem& item = feature[i];
        if (device.pollFlags[i] == 0 || neverRead(item) || item.reportId > device.highestReportId) {
            continue;
        }
        // Only this item's read flag is cleared. If the read fails, the report's other items keep
        // their read flag and last values.
        item.read = false;
        if (readFeatureReport(device, item.reportId, attempts)) {
            HidParseFeatureReport(device, HidReportType::Feature, device.readBuffer.data(),
                                  device.caps.reportLength[HidTypeIndex(HidReportType::Feature)]);
        } else if (++failures >= failuresLost) {
            device.commState = HID_COMM_LOST;
            return XCPERR_UPSCOMMLOST;
        }
    }
    return XCPERR_NOERROR;
}

int32_t HidUnitExponent(const HidCap& cap) {
    // Exponents from 8 to 15 are taken as negative 4-bit values, so 0x0E gives -2 and 0x07 stays
    // 7. A volt or watt cap with 0x07 then ends at 0.
    int32_t e = static_cast<int16_t>(cap.unitExponent & 0xFFFF);
    if (e > 7) {
        e -= 16;
    }
    if (cap.units == kHidUnitVolt || cap.units == kHidUnitWatt) {
        e -= 7;
    }
    return e;
}

void HidScaleValue(HidReportItem& item) {
    if (item.cap == nullptr) {
        return;
    }
    const HidCap& cap = *item.cap;
    // Each physical bound falls back to its logical bound on its own whenever it is 0.
    const int64_t physicalMin = cap.physicalMin != 0 ? cap.physicalMin : cap.logicalMin;
    const int64_t physicalMax = cap.physicalMax != 0 ? cap.physicalMax : cap.logicalMax;
    const int32_t e = HidUnitExponent(cap);
    switch (cap.units) {
    case kHidUnitVolt:
    case kHidUnitWatt:
    case kHidUnitHertz:
    case kHidUnitAmpere: break;
    case kHidUnitKelvin:
    case kHidUnitAmpereSecond: item.floatValid = false; break;
    default:
        item.floatValid = false;
        if (e > 0) {
            item.useScaled = true;
        }
        break;
    }
    const int64_t span = static_cast<int64_t>(cap.logicalMax) - cap.logicalMin;
    // A zero span or a zero scaled value returns early, with no integer rescale and no Kelvin
    // offset applied.
    if (span == 0 || item.scaledValue == 0) {
        item.floatValue = 0;
        return;
    }
    const double physicalSpan = static_cast<double>(physicalMax - physicalMin);
    double result = 0;
    if (item.floatValid) {
        // For example, logical 0..100, physical 0..200, scaled 50 and e = -1 give 0.1 × 200 × 50 /
        // 100 = 10.
        result = std::pow(10.0, pow10Exponent(e)) * physicalSpan * item.scaledValue / static_cast<double>(span);
    }
    if (e != 0) {
        if (item.useScaled) {
            const double scaled = e > 0 ? std::pow(10.0, pow10Exponent(e)) * physicalSpan * item.scaledValue / span
                                        : physicalSpan * item.scaledValue / (std::pow(10.0, pow10Exponent(-e)) * span);
            item.scaledValue = HidTruncate(scaled);
        } else {
            // Unsigned 32-bit arithmetic, wrapping as the device's integers do.
            const uint32_t uspan = static_cast<uint32_t>(span);
            const uint32_t uphysical = static_cast<uint32_t>(physicalMax - physicalMin);
            // With the same numbers and raw 50, the divisor is 10 × 100 = 1000 and the raw value
            // becomes 200 × 50 / 1000 = 10.
            const uint32_t divisor = e > 0 ? uspan : pow10Wrapping(-e) * uspan;
            if (divisor != 0) {
                item.rawValue = (e > 0 ? pow10Wrapping(e) * uphysical * item.rawValue : uphysical * item.rawValue) /
                                divisor;
            }
        }
    }
    if (cap.units == kHidUnitKelvin) {
        if (item.useScaled) {
            // Kelvin values are shifted by 273 into whole degrees on whichever integer the item
            // reports.
            item.scaledValue -= 273;
        } else {
            item.rawValue -= 273;
        }
    }
    item.floatValue = static_cast<float>(std::clamp(result, -static_cast<double>(std::numeric_limits<float>::max()),
                                                    static_cast<double>(std::numeric_limits<float>::max())));
}

bool HidSetItemValue(HidDevice& device, int32_t itemIndex, int32_t value) {
    const HidReportItem* item = device.itemAt(itemIndex);
    const size_t length = device.caps.reportLength[HidTypeIndex(HidReportType::Feature)];
    if (item == nullptr || item->kind != HID_ITEM_VALUE || item->reportId == 0 || item->pathIndex == 0 ||
        !device.handle || length == 0 || length > device.writeBuffer.size()) {
        return false;
    }
    std::fill(device.writeBuffer.begin(), device.writeBuffer.end(), 0);
    device.writeBuffer[0] = static_cast<uint8_t>(item->reportId);
    // The current report is read first so that the other fields sent back keep their present
    // values.
    if (device.handle->getFeature(device.writeBuffer.data(), length) <= 0) {
        return false;
    }
    device.writeBuffer[0] = static_cast<uint8_t>(item->reportId);
    // The value is written as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
    if (HidSetUsageValue(device.caps, HidReportType::Feature, item->usagePage, item->linkCollection,
                         static_cast<uint16_t>(item->usage), static_cast<uint32_t>(value), device.writeBuffer.data(),
                         length) != HidStatus::Success) {
        return false;
    }
    if (device.handle->setFeature(device.writeBuffer.data(), length) <= 0) {
        return false;
    }
    // Input is flushed only after a successful write.
    device.handle->flushInput();
    return true;
}

}  // namespace comm
