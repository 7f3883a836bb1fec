// The usage path table and the item, meter and alarm tables that refer to it.

#include <gtest/gtest.h>

#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_usage_paths.h"

namespace {

using comm::HidUsagePath;

HidUsagePath pathOf(std::initializer_list<comm::HidUsagePair> pairs) {
    HidUsagePath path;
    for (const comm::HidUsagePair& pair : pairs) {
        path.pairs[path.depth++] = pair;
    }
    return path;
}

constexpr comm::HidUsagePair kUps{0x84, 0x04};
constexpr comm::HidUsagePair kConverter{0x84, 0x16};
constexpr comm::HidUsagePair kInput{0x84, 0x1A};
constexpr comm::HidUsagePair kVoltage{0x84, 0x30};

TEST(HidUsagePaths, RowsAreNumberedFromOneTo442) {
    EXPECT_EQ(comm::GetUsagePath(0), nullptr);
    EXPECT_EQ(comm::GetUsagePath(443), nullptr);
    ASSERT_NE(comm::GetUsagePath(442), nullptr);
    // Every row starts at the UPS collection, is 2 to 7 pairs deep, and is
    // found as itself or as an earlier identical row.
    for (uint16_t row = 1; row <= comm::kHidUsagePathRowCount; ++row) {
        const comm::HidUsagePathRow* r = comm::GetUsagePath(row);
        ASSERT_NE(r, nullptr);
        EXPECT_GE(r->depth, 2) << row;
        EXPECT_LE(r->depth, 7) << row;
        EXPECT_EQ(r->pairs[0], kUps) << row;
        HidUsagePath path;
        path.depth = r->depth;
        path.pairs = r->pairs;
        const comm::HidPathMatch match = comm::FindUsagePath(path);
        ASSERT_NE(match.row, 0) << row;
        EXPECT_LE(match.row, row);
    }
}

TEST(HidUsagePaths, InstancePairsCountLikeAnyOtherPair) {
    const comm::HidUsagePair one{0xFF, 1};
    const comm::HidUsagePair two{0xFF, 2};
    const comm::HidPathMatch input1 = comm::FindUsagePath(pathOf({kUps, kConverter, kInput, one, kVoltage}));
    EXPECT_EQ(input1.row, 160);
    EXPECT_EQ(input1.kind, 4);
    EXPECT_EQ(comm::FindUsagePath(pathOf({kUps, kConverter, kInput, two, kVoltage})).row, 189);
    EXPECT_EQ(comm::FindUsagePath(pathOf({kUps, kConverter, kInput, {0xFF, 3}, kVoltage})).row, 0);
}

TEST(HidUsagePaths, DepthOutsideOneToEightFindsNothing) {
    HidUsagePath path = pathOf({kUps, kConverter, kInput, kVoltage});
    path.depth = 0;
    EXPECT_EQ(comm::FindUsagePath(path).row, 0);
    path.depth = 9;
    EXPECT_EQ(comm::FindUsagePath(path).row, 0);
    EXPECT_EQ(comm::FindUsagePath(path).kind, 0);
}

TEST(HidItemTable, RowsReferToExistingPathsAndRows) {
    EXPECT_EQ(comm::GetHidItemRow(0), nullptr);
    EXPECT_EQ(comm::GetHidItemRow(217), nullptr);
    for (uint32_t row = 1; row <= comm::kHidItemRowCount; ++row) {
        const comm::HidItemRow* r = comm::GetHidItemRow(row);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->pathCount > 0 || r->hasFallback()) << "row " << row << " names nothing";
        for (uint8_t a = 0; a < r->pathCount; ++a) {
            EXPECT_NE(comm::GetUsagePath(r->paths[a]), nullptr) << "row " << row;
        }
    }
    for (const comm::HidMeterMapRow& m : comm::kHidMeterMap) {
        EXPECT_NE(comm::GetHidItemRow(m.itemRow), nullptr) << "meter " << m.meter;
        EXPECT_LE(m.meter, comm::kHidMaxMeterNumber);
    }
    for (const comm::HidAlarmMapRow& a : comm::kHidAlarmMap) {
        EXPECT_NE(comm::GetHidItemRow(a.itemRow), nullptr) << "alarm " << a.alarm;
        EXPECT_LT(a.alarm / 8u + 1, 43u);
    }
}

}  // namespace
