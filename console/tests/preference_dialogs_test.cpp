// The presenters of the settings dialogs of the Configure menu without a
// window: what they show of what was read, how typed values are held to
// their ranges, and what OK sends.

#include <gtest/gtest.h>

#include "console/dialogs/data_collection.h"

namespace {

using namespace console;

// Each join counts a year as 365 days and a month as 30, so {179, 6, 0} is 65335 + 180 = 65515 and
// {0, 2184, 15} lands exactly on 65535. {200, 0, 0} would be 73000 and is held to 65535. Negative
// parts count as nothing, so {-5, -1, 3} gives 3. Parts near 2^62 still give 65535 rather than a
// wrapped value.
TEST(DataCollectionTest, PeriodsSplitAndJoinHeldToSixteenBits) {
    struct Case {
        PeriodParts parts;
        uint16_t days;
    };
    const Case joins[] = {
        {{1, 1, 5}, 400},         {{200, 0, 0}, 65535},     {{0, 0, 0}, 0},
        {{-5, -1, 3}, 3},         {{0, 0, 65535}, 65535},   {{1LL << 62, 1LL << 62, 1LL << 62}, 65535},
        {{179, 6, 0}, 65515},     {{0, 2184, 15}, 65535},
    };
    for (const Case& c : joins) {
        EXPECT_EQ(JoinPeriod(c.parts), c.days) << c.parts.years << " " << c.parts.months << " " << c.parts.days;
    }
    // Every split must join back to the same count. Days stay under 30 and months under 13. For
    // example, 364 is short of a 365-day year, so with days under 30 it can only split as 12
    // months and 4 days.
    for (const uint16_t days : {uint16_t{0}, uint16_t{29}, uint16_t{364}, uint16_t{400}, uint16_t{65535}}) {
        const PeriodParts parts = SplitPeriod(days);
        EXPECT_LT(parts.months, 13);
        EXPECT_LT(parts.days, 30);
        EXPECT_EQ(JoinPeriod(parts), days) << "read back as read";
    }
    const PeriodParts parts = SplitPeriod(400);
    EXPECT_EQ(parts.years, 1);
    EXPECT_EQ(parts.months, 1);
    EXPECT_EQ(parts.days, 5);
}

// Builds the settings as the controller would report them. The two retain periods and the bytes
// per day are fixed, so each test varies only the interval, the days kept and whether collection
// is possible.
DataCollectionSettings Read(uint32_t interval, uint32_t daysKept, bool capable = true) {
    DataCollectionSettings settings;
    settings.firstRetainDays = 400;
    settings.secondRetainDays = 30;
    settings.interval = interval;
    settings.daysKept = daysKept;
    settings.bytesPerDay = 109655;
    settings.collectionCapable = capable;
    return settings;
}

TEST(DataCollectionTest, WhatWasReadShowsAndOnlyAChangeIsWritten) {
    DataCollectionPresenter p;
    p.Loaded(Read(0, 0));
    EXPECT_FALSE(p.collecting()) << "interval 0 is collection off";
    // With collection off, the fields still show 1, the bottom of their ranges, rather than the 0
    // that was read.
    EXPECT_EQ(p.interval(), 1);
    EXPECT_EQ(p.daysKept(), 1);
    EXPECT_FALSE(p.collectionFieldsEnabled());
    EXPECT_FALSE(p.ToWrite()) << "OK without a change writes nothing";

    p.Loaded(Read(1, 1));
    EXPECT_TRUE(p.collecting());
    // Both estimate checks here fit (daysKept + 1) × bytesPerDay / 1024 at interval 1. For
    // example, 2 × 109655 / 1024 = 214.2, truncated to 214.
    EXPECT_EQ(p.EstimateKb(), 214) << "two days of 109655 bytes";
    // Typed values are held to their ranges, the estimate follows.
    struct Typed {
        long long value;
        int interval;
        int daysKept;
    };
    // The interval is held to 1..60 and the days kept to 1..999, so 75 gives 60 and 75. The value
    // 2^40 is held to the top of each range, not wrapped through int.
    for (const Typed& t : {Typed{0, 1, 1}, Typed{75, 60, 75}, Typed{1000, 60, 999}, Typed{-3, 1, 1},
                           Typed{1LL << 40, 60, 999}}) {
        EXPECT_EQ(p.SetInterval(t.value), t.interval) << t.value;
        EXPECT_EQ(p.SetDaysKept(t.value), t.daysKept) << t.value;
    }
    // The largest figures do not wrap: 1000 days of 4 GB a minute.
    DataCollectionSettings huge = Read(1, 999);
    huge.bytesPerDay = 0xFFFFFFFFu;
    p.Loaded(huge);
    // 1000 × 4294967295 needs more than 32 bits, so the estimate must be computed in 64-bit
    // arithmetic.
    EXPECT_EQ(p.EstimateKb(), 1000LL * 0xFFFFFFFFLL / 1024);

    p.Loaded(Read(10, 7));
    // Period 0 is the first retain period. 200 years joins above sixteen bits and is written as
    // 65535.
    p.SetPeriod(0, {200, 0, 0});
    p.SetCollecting(false);
    const auto write = p.ToWrite();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->firstRetainDays, 65535);
    EXPECT_EQ(write->secondRetainDays, 30) << "the second period as read";
    // Turning collection off writes interval 0 but keeps the days kept as they were.
    EXPECT_EQ(write->interval, 0u) << "collection off";
    EXPECT_EQ(write->daysKept, 7u);
}

TEST(DataCollectionTest, WithoutDataLogsOnlyTheFirstPeriodIsEdited) {
    DataCollectionPresenter p;
    p.Loaded(Read(5, 3, false));
    // When the controller cannot collect, the read interval of 5 is ignored. SetCollecting(true)
    // is ignored as well, and the write still carries interval 0.
    EXPECT_FALSE(p.collecting()) << "an interval the controller reports does not count";
    EXPECT_FALSE(p.secondPeriodEnabled());
    EXPECT_FALSE(p.collectionBoxEnabled());
    p.SetCollecting(true);
    EXPECT_FALSE(p.collecting());
    p.SetPeriod(0, {0, 0, 90});
    const auto write = p.ToWrite();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->firstRetainDays, 90);
    EXPECT_EQ(write->secondRetainDays, 30);
    EXPECT_EQ(write->interval, 0u);
}

}  // namespace
