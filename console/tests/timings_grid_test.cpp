// The tree grid's model (rows, collapse and expand, drops, the focus
// column, cut texts) and the timing rules of the shutdown-timings grid.

#include <gtest/gtest.h>

#include "console/controls/tree_grid.h"
#include "console/dialogs/timings_grid.h"

namespace {

using console::ItemInfo;
using console::TimingNodeInfo;
using console::TimingsGrid;
using console::TreeGrid;
using console::TreeNode;

std::unique_ptr<ItemInfo> Info(const std::string& text) {
    auto info = std::make_unique<ItemInfo>();
    info->text = text;
    return info;
}

std::vector<std::string> RowTexts(const TreeGrid& grid) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < grid.rowCount(); ++i) texts.push_back(grid.NodeAt(static_cast<int>(i))->info().text);
    return texts;
}

// Roots A and B; A holds a1 (with a1x below it) and a2; B is empty.
struct SmallTree {
    SmallTree() {
        a = grid.AddRootNode(Info("A"));
        b = grid.AddRootNode(Info("B"));
        a1 = grid.AddChildNode(a, Info("a1"));
        a1x = grid.AddChildNode(a1, Info("a1x"));
        grid.AddChildNode(a, Info("a2"));
    }
    TreeGrid grid;
    TreeNode* a;
    TreeNode* b;
    TreeNode* a1;
    TreeNode* a1x;
};

TEST(TreeGridTest, DropsMoveAChildWithItsSubtreeOntoAnotherRootOnly) {
    struct Case {
        const char* what;
        std::string dragged;
        std::string target;
        bool moves;
    };
    const Case cases[] = {
        {"a child onto another root", "a1", "B", true},
        {"onto a row that is not a root", "a2", "a1", false},
        {"onto its own parent", "a1", "A", false},
        {"onto a node inside its own subtree", "a1", "a1x", false},
        {"a root onto another root", "A", "B", false},
        {"a root onto a child", "B", "a2", false},
        {"onto itself", "a2", "a2", false},
    };
    for (const Case& c : cases) {
        SmallTree tree;
        const std::vector<std::string> before = RowTexts(tree.grid);
        auto rowOf = [&](const std::string& text) {
            const auto texts = RowTexts(tree.grid);
            return static_cast<int>(std::find(texts.begin(), texts.end(), text) - texts.begin());
        };
        EXPECT_EQ(tree.grid.Drop(rowOf(c.dragged), rowOf(c.target)), c.moves) << c.what;
        if (!c.moves) {
            EXPECT_EQ(RowTexts(tree.grid), before) << c.what;
            continue;
        }
        EXPECT_EQ(RowTexts(tree.grid), (std::vector<std::string>{"A", "a2", "B", "a1"})) << c.what;
        // The moved node keeps its subtree (collapsed) and is selected.
        TreeNode* moved = tree.grid.RootAt(1)->child(0);
        ASSERT_EQ(moved->childCount(), 1u);
        EXPECT_EQ(moved->child(0)->info().text, "a1x");
        EXPECT_EQ(tree.grid.selectedRow(), 3);
    }
    // Locked: nothing is dragged.
    SmallTree locked;
    locked.grid.SetLocked(true);
    EXPECT_FALSE(locked.grid.Drop(1, 4));
}

TEST(TreeGridTest, CollapseHidesEveryDescendantAndExpandShowsOnlyDirectChildren) {
    SmallTree tree;
    EXPECT_EQ(RowTexts(tree.grid), (std::vector<std::string>{"A", "a1", "a1x", "a2", "B"}));
    EXPECT_TRUE(tree.grid.Collapse(tree.a));
    EXPECT_EQ(RowTexts(tree.grid), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(tree.grid.Expand(tree.a));
    EXPECT_EQ(RowTexts(tree.grid), (std::vector<std::string>{"A", "a1", "a2", "B"}));
    EXPECT_TRUE(tree.a1->collapsed());
    // A node without children neither collapses nor expands.
    EXPECT_FALSE(tree.grid.Collapse(tree.b));
    EXPECT_FALSE(tree.grid.Expand(tree.b));
    // The selection follows its row, and goes when the row is hidden.
    tree.grid.Select(tree.grid.RowOf(tree.b));
    tree.grid.Collapse(tree.a);
    EXPECT_EQ(tree.grid.selectedRow(), 1);
    tree.grid.Expand(tree.a);
    tree.grid.Select(1);
    tree.grid.Collapse(tree.a);
    EXPECT_EQ(tree.grid.selectedRow(), -1);
}

TEST(TreeGridTest, TheFocusColumnStaysWithinTheColumns) {
    TreeGrid grid;
    grid.MoveFocusLeft();
    EXPECT_EQ(grid.focusColumn(), 0);
    grid.MoveFocusRight(2);
    EXPECT_EQ(grid.focusColumn(), 1);
    grid.MoveFocusRight(2);
    EXPECT_EQ(grid.focusColumn(), 1);
    grid.MoveFocusLeft();
    EXPECT_EQ(grid.focusColumn(), 0);
}

TEST(TreeGridTest, TextsTooWideEndInDotsWithinTheLongestCellText) {
    // One pixel a byte: the margin is 4 pixels.
    auto measure = [](const std::string& text) { return static_cast<int>(text.size()); };
    struct Case {
        std::string text;
        int width;
        std::string drawn;
    };
    const Case cases[] = {
        {"host", 8, "host"},
        {"hostname", 11, "host..."},
        {"hostname", 4, "..."},
        {std::string(300, 'x'), 1000, std::string(256, 'x') + "..."},
        {"h\xC3\xA9llo", 9, "h..."},  // never half of a character
    };
    for (const Case& c : cases) {
        const std::string drawn = console::FitCellText(c.text, c.width, measure);
        EXPECT_EQ(drawn, c.drawn) << c.text.size() << " bytes in " << c.width;
        EXPECT_LE(drawn.size(), console::kMaxCellText);
    }
}

// Segments Unassigned, 1 and 2; computers added by the cases.
struct Timings {
    Timings() {
        grid.SetRuler(60, 1.0);
        for (int i = 0; i < 3; ++i) segments.push_back(grid.AddLoadSegmentRow("S" + std::to_string(i), 30, i));
    }
    TreeNode* Computer(int segment, int countdown, int shutdown, int role) {
        return grid.AddComputerRow(segments[static_cast<size_t>(segment)], "C", countdown, shutdown, 10, role);
    }
    uint32_t Delay(int segment) const { return segments[static_cast<size_t>(segment)]->info().bar.GetItemValue(0); }
    void SelectSegment(int segment) { grid.Select(grid.RowOf(segments[static_cast<size_t>(segment)])); }
    TimingsGrid grid;
    std::vector<TreeNode*> segments;
};

TEST(TimingsGridTest, SegmentBarsFollowTheirComputers) {
    {
        // An empty segment keeps a delay of its own, from 1 to 1440.
        Timings t;
        t.Computer(1, 10, 5, console::kRoleController);
        t.grid.RecalcAll();
        t.SelectSegment(2);
        EXPECT_EQ(t.grid.SetSelectedBarValue(0, 0), 1);
        EXPECT_EQ(t.grid.SetSelectedBarValue(0, 5000), 1440);
        EXPECT_EQ(t.grid.SetSelectedBarValue(0, 90), 90);
        // With a computer on it, its bar is the computer's countdown and
        // shutdown, and a value of its own is not taken.
        t.Computer(2, 20, 7, console::kRoleMember);
        t.grid.RecalcAll();
        EXPECT_EQ(t.Delay(2), 27u);
        t.SelectSegment(2);
        EXPECT_EQ(t.grid.SetSelectedBarValue(0, 90), 27);
        EXPECT_EQ(t.Delay(0), 0u);  // nothing on Unassigned: it shows nothing
    }
    {
        // A computer on Unassigned: every segment stays on for the longest.
        Timings t;
        t.Computer(0, 4, 3, console::kRoleMember);
        t.Computer(1, 12, 6, console::kRoleController);
        t.grid.RecalcAll();
        for (int s = 0; s < 3; ++s) EXPECT_EQ(t.Delay(s), 18u) << s;
    }
    {
        // The inverter option: Unassigned the whole day, the others 0, and
        // only row 0 is selectable among the segments.
        Timings t;
        t.Computer(0, 4, 3, console::kRoleController);
        t.grid.SetInverterMode(true);
        t.grid.RecalcAll();
        EXPECT_EQ(t.Delay(0), 1440u);
        EXPECT_EQ(t.Delay(1), 0u);
        EXPECT_EQ(t.Delay(2), 0u);
        t.SelectSegment(2);
        EXPECT_EQ(t.grid.selectedRow(), -1);
        EXPECT_FALSE(t.grid.CanDrag(1));
        EXPECT_EQ(t.grid.GetItemIcon(t.segments[2], false), console::kImageLocked);
        EXPECT_EQ(t.grid.GetItemIcon(t.segments[0], true), console::kImageSelectedSegment);
    }
}

TEST(TimingsGridTest, TheControllerCountsDownAtLeastAsLongAsAnyMember) {
    Timings t;
    TreeNode* controller = t.Computer(1, 10, 5, console::kRoleController);
    TreeNode* member = t.Computer(2, 20, 5, console::kRoleMember);
    // A second controller row is not added.
    EXPECT_EQ(t.Computer(2, 1, 1, console::kRoleController), nullptr);
    t.grid.RecalcItem(member);
    EXPECT_EQ(controller->info().bar.GetItemValue(0), 20u);
    t.grid.RecalcAll();
    // Now every member is capped at the controller's countdown, and the
    // controller held above the longest member.
    t.grid.Select(t.grid.RowOf(member));
    EXPECT_EQ(t.grid.SetSelectedBarValue(0, 45), 20);
    t.grid.Select(t.grid.RowOf(controller));
    EXPECT_EQ(t.grid.SetSelectedBarValue(0, 3), 20);
    EXPECT_EQ(t.grid.SetSelectedBarValue(0, 40), 40);
    t.grid.RecalcAll();
    t.grid.Select(t.grid.RowOf(member));
    EXPECT_EQ(t.grid.SetSelectedBarValue(0, 45), 40);
}

TEST(TimingsGridTest, AMovedControllerStaysTheOneControllerAndNodeInfoTellsRows) {
    Timings t;
    t.Computer(1, 10, 5, console::kRoleController);
    ASSERT_TRUE(t.grid.Drop(2, 3));  // the controller onto segment 2
    const ItemInfo* controller = t.grid.controllerRow();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller, &t.segments[2]->child(0)->info());
    EXPECT_EQ(t.Computer(0, 1, 1, console::kRoleController), nullptr);
    TimingNodeInfo info;
    ASSERT_TRUE(t.grid.GetNodeInfo(t.grid.selectedRow(), info));
    EXPECT_EQ(info.kind, console::kRoleController);
    EXPECT_EQ(info.parentText, "S2");
    EXPECT_EQ(info.value0, 10);
    EXPECT_EQ(info.value1, 5);
    ASSERT_TRUE(t.grid.GetNodeInfo(0, info));
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.value1, -1);
    EXPECT_FALSE(t.grid.GetNodeInfo(-1, info));
    // No ruler width: bars have no total and nothing divides by it.
    t.grid.SetRuler(0, 60);
    t.grid.RecalcAll();
    EXPECT_EQ(t.grid.GetTimeScale(), 0);
    EXPECT_TRUE(controller->bar.Layout(200).empty());
}

}  // namespace
