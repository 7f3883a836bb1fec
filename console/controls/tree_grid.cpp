/*
 * Holds the tree grid's nodes and the rows they show. Roots are owned by roots_ and each node owns
 * its children, while rows_ is a flat, non-owning list of the visible nodes. Renumber rebuilds
 * rows_ after every add, expand, collapse and drop, and re-finds the selected node by pointer so
 * that selected_ stays a valid row index or -1. A drop copies the dragged subtree under a root
 * through CloneItemInfo, erases the original, and calls RecalcAll, a hook for derived grids.
 */
#include "console/controls/tree_grid.h"

#include <algorithm>

namespace console {

TreeGrid::TreeGrid() = default;
TreeGrid::~TreeGrid() = default;

TreeNode* TreeGrid::AddRootNode(std::unique_ptr<ItemInfo> info) {
    auto node = std::make_unique<TreeNode>();
    // A missing info becomes a default ItemInfo, so info() always has something to dereference.
    node->info_ = info ? std::move(info) : std::make_unique<ItemInfo>();
    node->indent_ = 1;
    TreeNode* added = node.get();
    roots_.push_back(std::move(node));
    Renumber();
    return added;
}

TreeNode* TreeGrid::AddChildNode(TreeNode* parent, std::unique_ptr<ItemInfo> info, bool update) {
    if (parent == nullptr) return nullptr;
    auto node = std::make_unique<TreeNode>();
    node->info_ = info ? std::move(info) : std::make_unique<ItemInfo>();
    node->parent_ = parent;
    node->indent_ = parent->indent_ + 1;
    TreeNode* added = node.get();
    parent->children_.push_back(std::move(node));
    // Collapsing the parent keeps the new child out of the rows; CopySubtree relies on this.
    if (!update) parent->collapsed_ = true;
    Renumber();
    return added;
}

bool TreeGrid::Expand(TreeNode* node) {
    if (node == nullptr || !node->HasChildren() || !node->collapsed_) return false;
    node->collapsed_ = false;
    Renumber();
    return true;
}

bool TreeGrid::Collapse(TreeNode* node) {
    if (node == nullptr || !node->HasChildren() || node->collapsed_) return false;
    // Walk visits the node itself and every descendant; leaves stay as they are.
    auto close = [](TreeNode* n) {
        if (n->HasChildren()) n->collapsed_ = true;
    };
    Walk(node, close);
    Renumber();
    return true;
}

bool TreeGrid::Toggle(TreeNode* node) {
    if (node == nullptr) return false;
    return node->collapsed_ ? Expand(node) : Collapse(node);
}

void TreeGrid::RemoveAllNodes() {
    roots_.clear();
    rows_.clear();
    selected_ = -1;
}

TreeNode* TreeGrid::NodeAt(int row) const {
    // Any row outside rows_, including -1, gives null.
    return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)] : nullptr;
}

int TreeGrid::RowOf(const TreeNode* node) const {
    const auto it = std::find(rows_.begin(), rows_.end(), node);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int TreeGrid::RootIndex(const TreeNode* node) const {
    for (size_t i = 0; i < roots_.size(); ++i) {
        if (roots_[i].get() == node) return static_cast<int>(i);
    }
    return -1;
}

bool TreeGrid::IsDescendant(const TreeNode* node, const TreeNode* other) {
    // Climbs from other through the parents, so a node counts as its own descendant.
    for (const TreeNode* n = other; n != nullptr; n = n->parent_) {
        if (n == node) return true;
    }
    return false;
}

void TreeGrid::Select(int row) {
    // An invalid row becomes -1, a silent deselect.
    if (NodeAt(row) == nullptr) row = -1;
    // A refused root row leaves the selection as it was and does not fire nodeChanged. Row 0 stays
    // selectable.
    if (row > 0 && locked_ && IsRootNode(NodeAt(row))) return;
    selected_ = row;
    if (row >= 0 && nodeChanged) nodeChanged(row);
}

void TreeGrid::MoveFocusLeft() {
    if (focusColumn_ > 0) --focusColumn_;
}

void TreeGrid::MoveFocusRight(int columnCount) {
    if (focusColumn_ + 1 < columnCount) ++focusColumn_;
}

bool TreeGrid::CanDrag(int row) const {
    const TreeNode* node = NodeAt(row);
    return !locked_ && node != nullptr && !IsRootNode(node);
}

bool TreeGrid::CanDrop(int dragRow, int dropRow) const {
    if (!CanDrag(dragRow) || dragRow == dropRow) return false;
    const TreeNode* dragged = NodeAt(dragRow);
    const TreeNode* target = NodeAt(dropRow);
    if (target == nullptr || !IsRootNode(target)) return false;
    // Only non-roots get this far, so parent_ is set. Dropping on the current parent or into its
    // own subtree is refused.
    return dragged->parent_ != target && !IsDescendant(dragged, target);
}

std::unique_ptr<ItemInfo> TreeGrid::CloneItemInfo(const ItemInfo& source) { return std::make_unique<ItemInfo>(source); }

void TreeGrid::CopySubtree(const TreeNode& from, TreeNode* to) {
    // Each AddChildNode renumbers, so a subtree of n nodes rebuilds the rows n times.
    for (const auto& child : from.children_) {
        // Descendants arrive collapsed, as the copy's own rows only show.
        TreeNode* copy = AddChildNode(to, CloneItemInfo(*child->info_), false);
        CopySubtree(*child, copy);
    }
}

bool TreeGrid::Drop(int dragRow, int dropRow) {
    if (!CanDrop(dragRow, dropRow)) return false;
    TreeNode* dragged = NodeAt(dragRow);
    TreeNode* target = NodeAt(dropRow);
    // The target is expanded first so that the copy, added with update, appears as a row.
    target->collapsed_ = false;
    TreeNode* copy = AddChildNode(target, CloneItemInfo(*dragged->info_), true);
    CopySubtree(*dragged, copy);
    // Erasing the unique_ptr destroys the original node and its whole subtree.
    auto& siblings = dragged->parent_->children_;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& n) { return n.get() == dragged; }));
    Renumber();
    RecalcAll();
    // Selecting the copy fires nodeChanged with its new row.
    Select(RowOf(copy));
    return true;
}

void TreeGrid::Renumber() {
    // The node is remembered before rows_ is cleared, since selected_ indexes the old list.
    const TreeNode* selected = NodeAt(selected_);
    rows_.clear();
    // Depth-first, parent before children; a collapsed node shows its own row but none below it.
    std::function<void(TreeNode*)> add = [&](TreeNode* node) {
        rows_.push_back(node);
        if (node->collapsed_) return;
        for (const auto& child : node->children_) add(child.get());
    };
    for (const auto& root : roots_) add(root.get());
    // The selection follows its node; a hidden or removed one is dropped.
    selected_ = selected != nullptr ? RowOf(selected) : -1;
}

std::string FitCellText(const std::string& text, int width, const std::function<int(const std::string&)>& measure) {
    constexpr int kMargin = 4;
    const std::string dots = "...";
    // Returned unchanged only when it is at most 259 bytes and measures within width minus the
    // margin.
    if (text.size() <= kMaxCellText && measure(text) + kMargin <= width) return text;
    // Keeps at most 256 bytes, leaving room for the three dots.
    std::string kept = text.substr(0, std::min(text.size(), kMaxCellText - dots.size()));
    // UTF-8 continuation bytes have the form 10xxxxxx.
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // One whole character off the end, never half of a multi-byte one.
    auto cut = [&] {
        while (!kept.empty() && continuation(kept.back())) kept.pop_back();
        if (!kept.empty()) kept.pop_back();
    };
    // If the 256-byte cut split a character, that partial character is dropped.
    if (kept.size() < text.size() && continuation(text[kept.size()])) cut();
    while (!kept.empty() && measure(kept + dots) + kMargin > width) cut();
    return kept + dots;
}

}  // namespace console
