// The owner-drawn list's rows: selection by mouse and keys in single and
// multiple mode, sorting that keeps the selection with its rows, and
// scrolling that keeps the focus row in view.

#include <gtest/gtest.h>

#include "console/controls/list_rows.h"

namespace {

using console::ListRows;

ListRows Rows(size_t count, ListRows::Selection mode) {
    ListRows rows;
    rows.SetSelectionMode(mode);
    for (size_t i = 0; i < count; ++i) rows.Add({"row " + std::to_string(i)}, static_cast<uint32_t>(i));
    return rows;
}

std::vector<size_t> Selected(const ListRows& rows) { return rows.Selected(); }

TEST(ListRowsTest, SingleSelectionKeepsOneRow) {
    ListRows rows = Rows(5, ListRows::Selection::Single);
    rows.Click(1, false, false);
    rows.Click(3, true, true);  // no modifiers count in single mode
    EXPECT_EQ(Selected(rows), std::vector<size_t>{3});
    rows.MoveFocus(1, true);
    EXPECT_EQ(Selected(rows), std::vector<size_t>{4});
    rows.MoveFocus(5, false);  // stops at the last row
    EXPECT_EQ(rows.focus(), 4);
    rows.Click(-1, false, false);
    EXPECT_EQ(rows.FirstSelected(), -1);
}

TEST(ListRowsTest, MultipleSelectionTogglesAndExtends) {
    ListRows rows = Rows(6, ListRows::Selection::Multiple);
    rows.Click(1, false, false);
    rows.Click(3, true, false);
    EXPECT_EQ(Selected(rows), (std::vector<size_t>{1, 3}));
    rows.Click(1, true, false);  // toggled off; the anchor moves there
    EXPECT_EQ(Selected(rows), std::vector<size_t>{3});
    rows.Click(4, false, false);
    rows.Click(2, false, true);  // from the anchor (4)
    EXPECT_EQ(Selected(rows), (std::vector<size_t>{2, 3, 4}));
    EXPECT_EQ(rows.focus(), 2);
    rows.MoveFocus(3, true);
    EXPECT_EQ(Selected(rows), (std::vector<size_t>{4, 5}));
}

TEST(ListRowsTest, SortingKeepsSelectionAndFocusWithTheirRows) {
    ListRows rows = Rows(4, ListRows::Selection::Multiple);
    rows.Click(0, false, false);
    rows.Click(2, true, false);
    rows.Sort([](uint32_t a, uint32_t b) { return a > b; });
    EXPECT_EQ(rows.Text(0, 0), "row 3");
    EXPECT_EQ(Selected(rows), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(rows.focus(), 1);
    EXPECT_EQ(ListRows::IconOf(rows.row(0).data | (2u << 16)), 2);
}

TEST(ListRowsTest, TheFocusRowStaysInView) {
    ListRows rows = Rows(10, ListRows::Selection::Single);
    rows.EnsureVisible(7, 4);
    EXPECT_EQ(rows.top(), 4);
    rows.EnsureVisible(2, 4);
    EXPECT_EQ(rows.top(), 2);
    rows.SetTop(99, 4);
    EXPECT_EQ(rows.top(), 6);
    rows.Clear();
    EXPECT_EQ(rows.top(), 0);
    EXPECT_EQ(rows.focus(), -1);
}

}  // namespace
