#pragma once
// The tree grid's model: a tree shown as list rows, each visible node one
// row indented by its depth, collapsed nodes keeping their children out of
// the list. Rows are dragged onto roots (a node moves with its subtree as
// copies of its item information), the focus column moves with Left and
// Right. Geometry and painting are the view's; the rules live here.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/controls/percentage.h"

namespace console {

// The cell kinds of a column.
enum class CellType { Text = 0, ComboBox = 1, Percentage = 4 };

struct ItemInfo {
    std::string text;                     // column 0
    std::vector<std::string> subItems;    // entry k: column k + 1
    std::map<int, CellType> controlTypes;  // by column; none: plain text
    Percentage bar;                       // the row's bar in a percentage cell
    int kind = -1;                        // the derived grid's row kind
    int data = 0;                         // the owner's record
};

class TreeNode {
public:
    TreeNode* parent() const { return parent_; }
    ItemInfo& info() { return *info_; }
    const ItemInfo& info() const { return *info_; }
    bool collapsed() const { return collapsed_; }
    int indent() const { return indent_; }
    bool HasChildren() const { return !children_.empty(); }
    size_t childCount() const { return children_.size(); }
    TreeNode* child(size_t i) const { return children_[i].get(); }

private:
    friend class TreeGrid;
    TreeNode* parent_ = nullptr;
    std::unique_ptr<ItemInfo> info_;
    std::vector<std::unique_ptr<TreeNode>> children_;
    bool collapsed_ = false;
    int indent_ = 1;
};

class TreeGrid {
public:
    TreeGrid();
    virtual ~TreeGrid();
    TreeGrid(const TreeGrid&) = delete;
    TreeGrid& operator=(const TreeGrid&) = delete;

    TreeNode* AddRootNode(std::unique_ptr<ItemInfo> info);
    // Without update the parent is marked collapsed (its new child hidden).
    TreeNode* AddChildNode(TreeNode* parent, std::unique_ptr<ItemInfo> info, bool update = true);
    // Each returns whether the rows changed.
    bool Expand(TreeNode* node);
    // Hides every descendant row; expanded descendants are collapsed too, so
    // a later Expand shows the direct children only.
    bool Collapse(TreeNode* node);
    bool Toggle(TreeNode* node);
    void RemoveAllNodes();

    // The visible rows, top to bottom.
    size_t rowCount() const { return rows_.size(); }
    TreeNode* NodeAt(int row) const;
    int RowOf(const TreeNode* node) const;
    size_t rootCount() const { return roots_.size(); }
    TreeNode* RootAt(size_t index) const { return index < roots_.size() ? roots_[index].get() : nullptr; }
    int RootIndex(const TreeNode* node) const;
    bool IsRootNode(const TreeNode* node) const { return RootIndex(node) >= 0; }
    // other is node or lies in node's subtree.
    static bool IsDescendant(const TreeNode* node, const TreeNode* other);

    int selectedRow() const { return selected_; }
    TreeNode* SelectedNode() const { return NodeAt(selected_); }
    // Selects a row (-1: none) and tells nodeChanged when one is selected.
    void Select(int row);

    // Left and right stay within the columns.
    int focusColumn() const { return focusColumn_; }
    void MoveFocusLeft();
    void MoveFocusRight(int columnCount);

    // Locked: no row drags; root rows after row 0 are not selectable.
    bool locked() const { return locked_; }
    void SetLocked(bool locked) { locked_ = locked; }
    // A row may be dragged: not while locked, and never a root.
    bool CanDrag(int row) const;
    // A drop moves the dragged node with its subtree to the end of the
    // drop root's children (the root expanded) and selects it; a drop on a
    // row that is not a root, on the node's own parent or inside its own
    // subtree changes nothing.
    bool CanDrop(int dragRow, int dropRow) const;
    bool Drop(int dragRow, int dropRow);

    // A row was selected.
    std::function<void(int row)> nodeChanged;

    // What a derived grid adds.
    virtual std::unique_ptr<ItemInfo> CloneItemInfo(const ItemInfo& source);
    virtual void RecalcItem(TreeNode* node) { (void)node; }
    virtual void RecalcAll() {}

protected:
    template <typename Visit>
    void ForEachNode(Visit visit) const {
        for (const auto& root : roots_) Walk(root.get(), visit);
    }

private:
    template <typename Visit>
    static void Walk(TreeNode* node, Visit& visit) {
        visit(node);
        for (const auto& child : node->children_) Walk(child.get(), visit);
    }
    void Renumber();
    void CopySubtree(const TreeNode& from, TreeNode* to);

    std::vector<std::unique_ptr<TreeNode>> roots_;
    std::vector<TreeNode*> rows_;
    int selected_ = -1;
    int focusColumn_ = 0;
    bool locked_ = false;
};

// The longest a row's text is drawn, dots included.
constexpr size_t kMaxCellText = 259;
// A text cut to fit width pixels with a 4-pixel margin, ending in "..."
// when cut; never longer than kMaxCellText. measure gives a text's width.
std::string FitCellText(const std::string& text, int width, const std::function<int(const std::string&)>& measure);

}  // namespace console
