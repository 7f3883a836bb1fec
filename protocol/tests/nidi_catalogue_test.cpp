// The catalogue: which ids travel extended, names, and the plans behind ids.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/nidi.h"

namespace protocol {
namespace {

TEST(NidiCatalogueTest, ExtendedIdsAreExactlyTheListedOnes) {
    const std::set<int> extended = {105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
                                    118, 121, 122, 123, 142, 144, 149};
    for (int id = 0; id <= 255; ++id) {
        EXPECT_EQ(extended.count(id) == 1, NIDIIsExtendedId(static_cast<uint8_t>(id))) << "id " << id;
    }
}

TEST(NidiCatalogueTest, NamesAndSharedLayouts) {
    EXPECT_STREQ("NIDINodeInfo", NIDIGetMessageInfo(msg::NodeInfo).name);
    EXPECT_STREQ("NIDIPowerAnomaliesData", NIDIGetMessageInfo(msg::PowerAnomaliesReset).name);
    EXPECT_EQ(nullptr, NIDIGetMessageInfo(15).name);
    EXPECT_EQ(nullptr, NIDIGetMessageInfo(124).name);
    EXPECT_EQ(nullptr, NIDIGetMessageInfo(200).name);
    EXPECT_EQ(0, NIDIGetLayout(200).size);

    // Get and set share one layout; the member list's entries are id 37's.
    EXPECT_EQ(&NIDIGetLayout(msg::ShutdownTimingGet), &NIDIGetLayout(msg::ShutdownTimingSet));
    EXPECT_EQ(&NIDIGetLayout(msg::UPSAutoDetectStart), &NIDIGetLayout(msg::UPSAutoDetectResult));
    EXPECT_EQ(&layouts::MemberEntry, NIDIGetLayout(msg::GetMemberList).fields[0].entry);
    EXPECT_EQ(&layouts::AlertInfo, NIDIGetLayout(msg::AlertInfoPackedGet).fields[1].entry);
}

// Wide fields start at even payload offsets so that peers with 2-byte
// packing agree. The node information's reserved 32-bit value at 235 is the
// one exception the layout has always had.
void collectOddWideFields(const NIDILayout& layout, size_t base, std::vector<std::string>& odd) {
    for (const NIDIField& field : layout) {
        size_t at = base + field.offset;
        switch (field.kind) {
        case NIDIFieldKind::U16:
        case NIDIFieldKind::S16:
        case NIDIFieldKind::U32:
        case NIDIFieldKind::S32:
        case NIDIFieldKind::F32:
            if (at % 2 != 0) odd.push_back(std::string(layout.name) + "@" + std::to_string(at));
            break;
        case NIDIFieldKind::Entries:
            for (size_t i = 0; i < field.count; ++i) collectOddWideFields(*field.entry, at + i * field.entry->size, odd);
            break;
        default:
            break;
        }
    }
}

TEST(NidiCatalogueTest, WideFieldsStartAtEvenOffsets) {
    std::vector<std::string> odd;
    std::set<const NIDILayout*> seen;
    for (int id = 0; id <= 255; ++id) {
        const NIDILayout& layout = NIDIGetLayout(static_cast<uint8_t>(id));
        if (seen.insert(&layout).second) collectOddWideFields(layout, 0, odd);
    }
    EXPECT_EQ(std::vector<std::string>{"NodeInfo@235"}, odd);
}

}  // namespace
}  // namespace protocol
