/*
 * Parses a HID report descriptor, item by item, into per-top-level-collection node trees and
 * button and value caps. The Parser keeps the global items (with a Push/Pop stack), the local
 * usages gathered since the last main item, the node indexes of the open collections and a bit
 * counter per report type and report id. Each Input, Output or Feature item uses up the local
 * usages and places its caps at the bit offset its report id has reached so far. Closing a
 * top-level collection turns the counters into report lengths. HidParseDescriptor clears the
 * output before parsing and again on failure, so a caller gets either a complete parse or an empty
 * descriptor.
 */
#include "comm/hid/hid_descriptor.h"

#include <algorithm>
#include <limits>

namespace comm {

namespace {

// Item tags (the prefix byte without its size bits).
constexpr uint8_t kTagInput = 0x80;
constexpr uint8_t kTagOutput = 0x90;
constexpr uint8_t kTagFeature = 0xB0;
constexpr uint8_t kTagCollection = 0xA0;
constexpr uint8_t kTagEndCollection = 0xC0;
constexpr uint8_t kTagUsagePage = 0x04;
constexpr uint8_t kTagLogicalMin = 0x14;
constexpr uint8_t kTagLogicalMax = 0x24;
constexpr uint8_t kTagPhysicalMin = 0x34;
constexpr uint8_t kTagPhysicalMax = 0x44;
constexpr uint8_t kTagUnitExponent = 0x54;
constexpr uint8_t kTagUnit = 0x64;
constexpr uint8_t kTagReportSize = 0x74;
constexpr uint8_t kTagReportId = 0x84;
constexpr uint8_t kTagReportCount = 0x94;
constexpr uint8_t kTagPush = 0xA4;
constexpr uint8_t kTagPop = 0xB4;
constexpr uint8_t kTagUsage = 0x08;
constexpr uint8_t kTagUsageMin = 0x18;
constexpr uint8_t kTagUsageMax = 0x28;
// The long-item prefix is compared whole, before the size bits are masked off, because its low two
// bits would otherwise read as a 2-byte short item.
constexpr uint8_t kLongItem = 0xFE;

// Bit 1 of a main item's data: set for a variable field, clear for an array field.
constexpr uint8_t kMainVariable = 0x02;

// A signed item value with the size it came in, so that a maximum written
// without its sign bit in mind can be read as unsigned.
struct Bound {
    // The item's bytes, zero-extended; size is 0, 1, 2 or 4, because run turns size code 3 into 4.
    uint32_t raw = 0;
    uint8_t size = 0;

    // Sign-extends from the width the item came in, so raw 0xFF of size 1 gives -1 but of size 2
    // gives 255; an item with no data gives 0.
    int64_t asSigned() const {
        switch (size) {
        case 1: return static_cast<int8_t>(raw);
        case 2: return static_cast<int16_t>(raw);
        case 4: return static_cast<int32_t>(raw);
        default: return 0;
        }
    }
};

// Global items persist across main items until changed, and Push/Pop save and restore them whole.
struct GlobalState {
    uint16_t usagePage = 0;
    Bound logicalMin;
    Bound logicalMax;
    Bound physicalMin;
    Bound physicalMax;
    uint32_t unitExponent = 0;
    uint32_t unit = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// A single usage is stored as a range with min equal to max.
struct UsageEntry {
    uint16_t page = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    bool range = false;

    // Computed in 32 bits so a full 0..0xFFFF range counts 65536 instead of wrapping; for example,
    // min 1 and max 3 give 3.
    uint32_t count() const { return static_cast<uint32_t>(max) - min + 1; }
};

// haveMin and haveMax track a Usage Minimum/Maximum pair still waiting for its other half; the
// page comes from the minimum item only.
struct LocalState {
    std::vector<UsageEntry> usages;
    bool haveMin = false;
    bool haveMax = false;
    uint16_t minPage = 0;
    uint16_t min = 0;
    uint16_t max = 0;
};

// The minimum, and the maximum read as unsigned when the minimum is not
// negative but the maximum came out negative (a common descriptor habit).
void resolveRange(const Bound& minBound, const Bound& maxBound, int32_t& min, int32_t& max) {
    const int64_t low = minBound.asSigned();
    int64_t high = maxBound.asSigned();
    // Example: minimum 0 (size 1) and maximum raw 0xFF (size 1) read as -1, so high becomes 255.
    if (low >= 0 && high < 0) {
        high = maxBound.raw;
    }
    constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
    // A 4-byte maximum read as unsigned can reach 0xFFFFFFFF, hence the clamp into int32_t.
    min = static_cast<int32_t>(std::clamp(low, kLow, kHigh));
    max = static_cast<int32_t>(std::clamp(high, kLow, kHigh));
}

// Holds the parse state for one descriptor and writes into out_ as it goes; run is called once per
// instance.
class Parser {
public:
    Parser(HidDescriptor& out, std::string* error) : out_(out), error_(error) {}

    // Short items: the prefix's low two bits give a data size of 0, 1, 2 or 4 bytes, and the data
    // follows little-endian.
    bool run(const uint8_t* bytes, size_t size) {
        size_t pos = 0;
        while (pos < size) {
            const uint8_t prefix = bytes[pos++];
            if (prefix == kLongItem) {
                // Long items carry nothing we use; their size byte says how far to skip.
                if (size - pos < 2) {
                    return fail("truncated long item");
                }
                const size_t dataSize = bytes[pos];
                pos += 2;
                if (size - pos < dataSize) {
                    return fail("truncated long item");
                }
                pos += dataSize;
                continue;
            }
            const size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
            if (size - pos < dataSize) {
                return fail("truncated item");
            }
            uint32_t data = 0;
            for (size_t i = 0; i < dataSize; ++i) {
                // Little-endian: the bytes 0x34 0x12 give 0x1234.
                data |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
            }
            pos += dataSize;
            // Masking with 0xFC keeps the tag and type bits and drops the size bits, which is how
            // the kTag constants are written.
            if (!item(static_cast<uint8_t>(prefix & 0xFC), data, static_cast<uint8_t>(dataSize))) {
                return false;
            }
        }
        // Only a collection left open at the end still needs its report lengths computed; closed
        // ones got them at their End Collection.
        if (!open_.empty()) {
            finishTopLevel();  // an unclosed collection still describes its reports
        }
        return true;
    }

private:
    // Stores the message only when the caller passed a string, and returns false so failing paths
    // can return its result directly.
    bool fail(const char* text) {
        if (error_ != nullptr) {
            *error_ = text;
        }
        return false;
    }

    bool item(uint8_t tag, uint32_t data, uint8_t size) {
        switch (tag) {
        case kTagInput: return mainField(HidReportType::Input, data);
        case kTagOutput: return mainField(HidReportType::Output, data);
        case kTagFeature: return mainField(HidReportType::Feature, data);
        case kTagCollection: return beginCollection(data);
        case kTagEndCollection: return endCollection();
        case kTagUsagePage: global_.usagePage = static_cast<uint16_t>(data); return true;
        case kTagLogicalMin: global_.logicalMin = {data, size}; return true;
        case kTagLogicalMax: global_.logicalMax = {data, size}; return true;
        case kTagPhysicalMin: global_.physicalMin = {data, size}; return true;
        case kTagPhysicalMax: global_.physicalMax = {data, size}; return true;
        case kTagUnitExponent: global_.unitExponent = data; return true;
        case kTagUnit: global_.unit = data; return true;
        case kTagReportSize: global_.reportSize = data; return true;
        case kTagReportCount: global_.reportCount = data; return true;
        case kTagReportId:
            // Report id 0 is refused, and a value above 255 would not fit the byte-wide id or the
            // 256-entry bit counters.
            if (data == 0 || data > 255) {
                return fail("report id out of range");
            }
            global_.reportId = static_cast<uint8_t>(data);
            return true;
        case kTagPush:
            if (stack_.size() >= kHidMaxPushDepth) {
                return fail("push too deep");
            }
            stack_.push_back(global_);
            return true;
        case kTagPop:
            if (stack_.empty()) {
                return fail("pop without push");
            }
            global_ = stack_.back();
            stack_.pop_back();
            return true;
        // A Usage item is stored as a range of one; with 4-byte data it carries its own usage
        // page.
        case kTagUsage: return addUsage(usageOf(data, size), usagePageOf(data, size), usageOf(data, size), false);
        // Minimum and Maximum may come in either order; completeRange adds the range once both
        // have been seen.
        case kTagUsageMin:
            local_.haveMin = true;
            local_.minPage = usagePageOf(data, size);
            local_.min = usageOf(data, size);
            return completeRange();
        case kTagUsageMax:
            local_.haveMax = true;
            local_.max = usageOf(data, size);
            return completeRange();
        default: return true;  // designators, strings, delimiters and reserved tags carry nothing we use
        }
    }

    // An extended usage's upper 16 bits are its page: 0x00840030 gives page 0x84 and usage 0x30.
    uint16_t usagePageOf(uint32_t data, uint8_t size) const {
        return size == 4 ? static_cast<uint16_t>(data >> 16) : global_.usagePage;
    }
    static uint16_t usageOf(uint32_t data, uint8_t) { return static_cast<uint16_t>(data & 0xFFFF); }

    // The count bound is checked before the empty-range test, so an empty range is refused too
    // once the list is full.
    bool addUsage(uint16_t min, uint16_t page, uint16_t max, bool range) {
        if (local_.usages.size() >= kHidMaxUsageEntries) {
            return fail("too many usages");
        }
        if (min > max) {
            return true;  // an empty range names nothing
        }
        local_.usages.push_back({page, min, max, range});
        return true;
    }

    // Clears both flags after adding, so the next Minimum/Maximum pair starts fresh. A lone half
    // is dropped when the next main item or collection resets the local state.
    bool completeRange() {
        if (!local_.haveMin || !local_.haveMax) {
            return true;
        }
        local_.haveMin = false;
        local_.haveMax = false;
        return addUsage(local_.min, local_.minPage, local_.max, true);
    }

    // Valid only after the first top-level collection exists; every caller reaches it while a
    // collection is open.
    HidCollectionCaps& current() { return out_.collections.back(); }

    // The first usage gathered becomes the node's link usage, and the local state is then cleared.
    // A top-level collection starts a new HidCollectionCaps and zeroes the bit counters, so
    // offsets and lengths are counted per top-level collection.
    bool beginCollection(uint32_t data) {
        if (open_.size() >= kHidMaxCollectionDepth) {
            return fail("collections nested too deep");
        }
        HidLinkCollectionNode node;
        if (!local_.usages.empty()) {
            node.linkUsage = local_.usages.front().min;
            node.linkUsagePage = local_.usages.front().page;
        }
        node.collectionType = static_cast<uint8_t>(data);
        local_ = LocalState();
        if (open_.empty()) {
            if (out_.collections.size() >= kHidMaxTopLevelCollections) {
                return fail("too many top-level collections");
            }
            out_.collections.emplace_back();
            current().usagePage = node.linkUsagePage;
            current().usage = node.linkUsage;
            for (auto& perType : bits_) {
                perType.fill(0);
            }
            current().nodes.push_back(node);
            open_.push_back(0);
            return true;
        }
        std::vector<HidLinkCollectionNode>& nodes = current().nodes;
        if (nodes.size() >= kHidMaxCollections) {
            return fail("too many collections");
        }
        const uint16_t index = static_cast<uint16_t>(nodes.size());
        const uint16_t parent = open_.back();
        node.parent = parent;
        // New children are linked in at the head of the parent's list, so the list runs in reverse
        // declaration order. A next sibling of 0 ends the list, since node 0 is the top-level node
        // and never a child.
        node.nextSibling = nodes[parent].firstChild;
        nodes.push_back(node);
        nodes[parent].firstChild = index;
        ++nodes[parent].childCount;
        open_.push_back(index);
        return true;
    }

    bool endCollection() {
        // Usages gathered before End Collection are discarded even when the item is refused.
        local_ = LocalState();
        if (open_.empty()) {
            return fail("end collection without collection");
        }
        open_.pop_back();
        if (open_.empty()) {
            finishTopLevel();
        }
        return true;
    }

    // Report length is the longest bit count over all report ids, rounded up to bytes plus one id
    // byte: 20 bits gives 3 + 1 = 4. The id byte is counted even when no Report ID item appeared.
    void finishTopLevel() {
        open_.clear();
        for (size_t type = 0; type < kHidReportTypeCount; ++type) {
            uint32_t longest = 0;
            for (uint32_t bits : bits_[type]) {
                longest = std::max(longest, bits);
            }
            current().reportLength[type] = longest == 0 ? 0 : static_cast<uint16_t>((longest + 7) / 8 + 1);
        }
    }

    bool mainField(HidReportType type, uint32_t flags) {
        // Moved out and reset first, so a main item's usages never carry over to the next one,
        // even on the early returns.
        const LocalState local = std::move(local_);
        local_ = LocalState();
        if (open_.empty()) {
            return true;  // fields outside every collection belong to no device we can see
        }
        // Computed in 64 bits so a large size times count cannot wrap before the bound check.
        const uint64_t fieldBits = static_cast<uint64_t>(global_.reportSize) * global_.reportCount;
        uint32_t& reportBits = bits_[HidTypeIndex(type)][global_.reportId];
        if (reportBits + fieldBits > static_cast<uint64_t>(kHidMaxReportBytes) * 8) {
            return fail("report too long");
        }
        const uint32_t start = reportBits;
        // The counter advances for padding and for fields without caps as well, so the fields
        // after them keep their true offsets.
        reportBits += static_cast<uint32_t>(fieldBits);
        if (fieldBits == 0 || local.usages.empty()) {
            return true;  // padding
        }
        HidCap base;
        base.reportId = global_.reportId;
        base.linkCollection = open_.back();
        base.linkUsage = current().nodes[base.linkCollection].linkUsage;
        base.linkUsagePage = current().nodes[base.linkCollection].linkUsagePage;
        base.bitSize = static_cast<uint16_t>(global_.reportSize);
        base.mainFlags = flags;
        resolveRange(global_.logicalMin, global_.logicalMax, base.logicalMin, base.logicalMax);
        resolveRange(global_.physicalMin, global_.physicalMax, base.physicalMin, base.physicalMax);
        base.units = global_.unit;
        base.unitExponent = global_.unitExponent;
        const bool variable = (flags & kMainVariable) != 0;
        if (!variable) {
            return arrayCaps(type, base, local, start);
        }
        return variableCaps(type, base, local, start);
    }

    // The bound counts caps of every report type together within the current top-level collection.
    bool addCap(HidReportType type, bool button, const HidCap& cap) {
        HidCollectionCaps& caps = current();
        size_t total = 0;
        for (size_t t = 0; t < kHidReportTypeCount; ++t) {
            total += caps.buttonCaps[t].size() + caps.valueCaps[t].size();
        }
        if (total >= kHidMaxCaps) {
            return fail("too many fields");
        }
        (button ? caps.buttonCaps : caps.valueCaps)[HidTypeIndex(type)].push_back(cap);
        return true;
    }

    // An array field: every element holds the index of one usage of the
    // field's list. One button cap per list entry, all over the same bits.
    bool arrayCaps(HidReportType type, HidCap base, const LocalState& local, uint32_t start) {
        // A count above 16 bits or elements wider than 32 bits yield no caps, but mainField has
        // already reserved their bits.
        if (global_.reportCount > 0xFFFF || global_.reportSize > kHidMaxValueBits) {
            return true;  // no index fits: carried, never decoded
        }
        base.isArray = true;
        base.bitOffset = start;
        base.reportCount = static_cast<uint16_t>(global_.reportCount);
        // Each entry's first index is the sum of the counts before it: entries [1..3, 7] give
        // first indexes 0 and 3.
        uint32_t index = 0;
        for (const UsageEntry& entry : local.usages) {
            if (index > 0xFFFF) {
                break;
            }
            HidCap cap = base;
            cap.usagePage = entry.page;
            cap.isRange = entry.range;
            cap.usageMin = entry.min;
            cap.usageMax = entry.max;
            cap.arrayFirstIndex = static_cast<uint16_t>(index);
            index += entry.count();
            if (!addCap(type, true, cap)) {
                return false;
            }
        }
        return true;
    }

    // A variable field: its elements take the usages in order, the last
    // entry taking every element left over.
    bool variableCaps(HidReportType type, HidCap base, const LocalState& local, uint32_t start) {
        // One-bit elements become button caps; wider ones become value caps.
        const bool button = global_.reportSize == 1;
        uint32_t remaining = global_.reportCount;
        uint32_t bit = start;
        for (size_t i = 0; i < local.usages.size() && remaining > 0; ++i) {
            const UsageEntry& entry = local.usages[i];
            const bool last = i + 1 == local.usages.size();
            // The last entry takes every element left over. With count 5 and usages [0x30..0x31,
            // 0x40], the first cap takes 2 elements and the second takes 3, with usageMax staying
            // 0x40.
            const uint32_t take = last ? remaining : std::min(entry.count(), remaining);
            HidCap cap = base;
            cap.usagePage = entry.page;
            cap.isRange = entry.range;
            cap.usageMin = entry.min;
            cap.usageMax = static_cast<uint16_t>(entry.min + std::min(entry.count(), take) - 1);
            // Only the stored count is capped at 0xFFFF; the bit offset advances by the full take.
            cap.reportCount = static_cast<uint16_t>(std::min<uint32_t>(take, 0xFFFF));
            cap.bitOffset = bit;
            bit += take * global_.reportSize;
            remaining -= take;
            // A wide value field is skipped only after bit and remaining have advanced, so later
            // usages keep correct offsets.
            if (!button && global_.reportSize > kHidMaxValueBits) {
                continue;  // carried in the report, never read as a value
            }
            if (!addCap(type, button, cap)) {
                return false;
            }
        }
        return true;
    }

    HidDescriptor& out_;
    std::string* error_;
    GlobalState global_;
    // Saved global states, at most kHidMaxPushDepth deep.
    std::vector<GlobalState> stack_;
    LocalState local_;
    std::vector<uint16_t> open_;  // node indexes of the open collections
    // Bits declared so far per report type and report id, in the current
    // top-level collection.
    std::array<std::array<uint32_t, 256>, kHidReportTypeCount> bits_{};
};

}  // namespace

bool HidParseDescriptor(const uint8_t* bytes, size_t size, HidDescriptor& out, std::string* error) {
    out = HidDescriptor();
    // A null pointer with size 0 parses as an empty descriptor and succeeds with no collections.
    if (bytes == nullptr && size > 0) {
        if (error != nullptr) {
            *error = "no descriptor";
        }
        return false;
    }
    Parser parser(out, error);
    if (!parser.run(bytes, size)) {
        // Clears whatever the parser had already built before it failed.
        out = HidDescriptor();
        return false;
    }
    return true;
}

}  // namespace comm
