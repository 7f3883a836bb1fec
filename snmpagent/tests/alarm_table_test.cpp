// The alarm table on its own: ids, their order and wrap, the traps queued
// with each row change, and the OID order the object lookup relies on.

#include <gtest/gtest.h>

#include "snmpagent/alarm_table.h"
#include "snmpagent/mib_table.h"

namespace {

using namespace snmpagent;

TEST(AlarmTableTest, RowsTakeGrowingIdsAndQueueTheirTraps) {
    AlarmTable table;
    int signals = 0;
    table.setOnQueued([](void* c) { ++*static_cast<int*>(c); }, &signals);
    table.AddRow(3, 100, true);
    table.AddRow(2, 200, false);
    table.AddRow(3, 300, true);  // already present: nothing
    EXPECT_EQ(table.present(), 2);
    EXPECT_EQ(table.row(3).id, 1);
    EXPECT_EQ(table.row(2).id, 2);
    EXPECT_EQ(table.NextAlarmId(0), 1);
    EXPECT_EQ(table.NextAlarmId(1), 2);
    EXPECT_EQ(table.NextAlarmId(2), 0);
    EXPECT_EQ(table.AlarmNumberOfId(2), 2);
    EXPECT_EQ(table.AlarmTimeOfId(1), 100);
    EXPECT_EQ(table.AlarmNumberOfId(7), 0);
    table.RemoveRow(3, true);
    EXPECT_EQ(table.present(), 1);
    EXPECT_EQ(table.NextAlarmId(0), 2);

    QueuedTrap trap;
    ASSERT_TRUE(table.TakeTrap(trap));
    EXPECT_EQ(trap.specific, ups_trap::AlarmEntryAdded);
    ASSERT_EQ(trap.bindings.size(), 2u);
    EXPECT_EQ(trap.bindings[0].value.number, 1);
    EXPECT_EQ(trap.bindings[1].value.oid.ids[trap.bindings[1].value.oid.length - 1], 3u);
    ASSERT_TRUE(table.TakeTrap(trap));
    EXPECT_EQ(trap.specific, ups_trap::AlarmEntryRemoved);
    EXPECT_EQ(trap.bindings[0].value.number, 1);  // the id it had
    EXPECT_FALSE(table.TakeTrap(trap));
    EXPECT_EQ(signals, 2);
}

TEST(AlarmTableTest, IdsStartAgainAtOneAfter32766) {
    AlarmTable table;
    for (int i = 0; i < 32766; ++i) {
        table.AddRow(5, 0, false);
        table.RemoveRow(5, false);
    }
    table.AddRow(5, 0, false);
    EXPECT_EQ(table.row(5).id, 1);
    table.AddRow(6, 0, false);
    EXPECT_EQ(table.row(6).id, 2);
}

TEST(AlarmTableTest, OidOrder) {
    const uint32_t a[] = {1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1, 2, 5};
    const uint32_t b[] = {1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1, 3};
    EXPECT_EQ(CompareOid(a, 13, b, 12), -1);  // an instance of the column before
    EXPECT_EQ(CompareOid(b, 12, a, 13), 1);
    EXPECT_EQ(CompareOid(a, 12, a, 13), -1);  // the column before its rows
    EXPECT_EQ(CompareOid(a, 13, a, 13), 0);
    EXPECT_EQ(CompareOid(a, 8, b, 12), -4);
}

}  // namespace
