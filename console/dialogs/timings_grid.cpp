/*
 * Builds the shutdown-timings grid's rows and keeps their bars consistent after each edit. A
 * segment row's bar has its power-off delay as item 0 and a hidden item after it. A computer row's
 * bar has its countdown as item 0, its shutdown time as item 1, and a hidden item. Each bar's
 * total is the ruler's minute span from GetTimeScale, and its largest total is kDayMinutes.
 * RecalcItem re-derives one segment and its computers, using controllerRow_, the single controller
 * row recorded when it is added or cloned. RecalcAll resets the largest member countdown and runs
 * RecalcItem over every root; DeleteAllRows also forgets the controller row.
 */
#include "console/dialogs/timings_grid.h"

#include <algorithm>
#include <cmath>

namespace console {

namespace {

constexpr int kBarStyle = 8;
// Zero passed as an item's maximum; every row that gets it is also held at minimum 0 and value 0.
constexpr uint32_t kNoMaximum = 0;

// Item 0 of a bar held at one value.
void Pin(Percentage& bar, uint32_t value) {
    bar.SetItemMax(0, value);
    bar.SetItemMin(0, value);
    bar.SetItemValue(0, value);
}

}  // namespace

// The empty sub-item gives the row its column 1, which is marked as the bar cell; the bar starts
// on the current time scale.
std::unique_ptr<ItemInfo> TimingsGrid::NewRow(const std::string& text, int kind, int data) const {
    auto info = std::make_unique<ItemInfo>();
    info->text = text;
    info->subItems.push_back(std::string());
    info->controlTypes[1] = CellType::Percentage;
    info->kind = kind;
    info->data = data;
    info->bar.SetScale(1.0);
    info->bar.SetStyle(kBarStyle);
    info->bar.SetTotal(GetTimeScale());
    info->bar.SetMaxTotal(kDayMinutes);
    return info;
}

// A negative delay is stored as 0, and the minimum of 1 then applies to it.
TreeNode* TimingsGrid::AddLoadSegmentRow(const std::string& text, int powerOffDelay, int data) {
    auto info = NewRow(text, kSegmentRow, data);
    info->bar.AddItem(static_cast<uint32_t>(std::max(powerOffDelay, 0)), "", kDelayColour);
    info->bar.SetItemMin(0, 1);
    info->bar.AddItem(0, "", PercentageData::kHidden);
    return AddRootNode(std::move(info));
}

// Returns nullptr when there is no parent, or when a second controller is offered while
// controllerRow_ is still set.
TreeNode* TimingsGrid::AddComputerRow(TreeNode* parent, const std::string& text, int countdown, int shutdownTime,
                                      int data, int role) {
    if (parent == nullptr || (role == kRoleController && controllerRow_ != nullptr)) return nullptr;
    auto info = NewRow(text, role == kRoleController ? kControllerRow : kMemberRow, data);
    info->bar.AddItem(static_cast<uint32_t>(std::max(countdown, 0)), "", kCountdownColour);
    info->bar.SetItemMin(0, 1);
    info->bar.AddItem(static_cast<uint32_t>(std::max(shutdownTime, 0)), "", kShutdownColour);
    info->bar.SetItemMin(1, 1);
    info->bar.AddItem(0, "", PercentageData::kHidden);
    // Taken before the move, because AddChildNode owns the row afterwards and controllerRow_ must
    // point at that owned row.
    ItemInfo* added = info.get();
    TreeNode* node = AddChildNode(parent, std::move(info), true);
    if (role == kRoleController) controllerRow_ = added;
    return node;
}

void TimingsGrid::DeleteAllRows() {
    RemoveAllNodes();
    controllerRow_ = nullptr;
}

void TimingsGrid::SetInverterMode(bool on) {
    inverterMode_ = on;
    SetLocked(on);
}

// A negative minutes value is stored as 0. The returned value is what the bar kept, read before
// RecalcItem changes its limits.
int TimingsGrid::SetSelectedBarValue(int item, int minutes) {
    TreeNode* node = SelectedNode();
    if (node == nullptr) return -1;
    const int stored = static_cast<int>(node->info().bar.SetItemValue(item, std::max(minutes, 0)));
    RecalcItem(node);
    return stored;
}

// A root reports kind 0, an empty parent text and value1 of -1. A child reports its role, its
// parent's text and both bar items.
bool TimingsGrid::GetNodeInfo(int row, TimingNodeInfo& out) const {
    const TreeNode* node = NodeAt(row);
    if (node == nullptr) return false;
    const ItemInfo& info = node->info();
    out.text = info.text;
    const bool root = node->parent() == nullptr;
    out.kind = root ? 0 : Role(info);
    out.parentText = root ? std::string() : node->parent()->info().text;
    out.value0 = static_cast<int>(info.bar.GetItemValue(0));
    out.value1 = root ? -1 : static_cast<int>(info.bar.GetItemValue(1));
    out.data = info.data;
    return true;
}

int TimingsGrid::GetSelectedRootData() const {
    const TreeNode* node = SelectedNode();
    return node != nullptr && node->parent() == nullptr ? node->info().data : -1;
}

// The row kinds match the images: segment 1 is kImageSegment, and a selected root's kind minus 1
// is kImageSelectedSegment. In inverter mode, every root but the first shows kImageLocked.
int TimingsGrid::GetItemIcon(const TreeNode* node, bool selected) const {
    if (node == nullptr) return kImageSelectedSegment;
    const bool root = node->parent() == nullptr;
    if (inverterMode_ && root && RowOf(node) > 0) return kImageLocked;
    return root && selected ? node->info().kind - 1 : node->info().kind;
}

void TimingsGrid::SetRuler(double span, double minutesPerUnit) {
    span_ = span;
    minutesPerUnit_ = minutesPerUnit;
}

// For example, span 24 at 60 minutes per unit gives 1440. A zero, negative or very large product
// gives 0.
int TimingsGrid::GetTimeScale() const {
    const double minutes = span_ * minutesPerUnit_;
    return minutes > 0 && minutes < 1e6 ? static_cast<int>(minutes) : 0;
}

// Copying the controller row moves controllerRow_ to the copy, so later passes work on the row the
// tree holds.
std::unique_ptr<ItemInfo> TimingsGrid::CloneItemInfo(const ItemInfo& source) {
    auto copy = std::make_unique<ItemInfo>(source);
    if (source.kind == kControllerRow) controllerRow_ = copy.get();
    return copy;
}

void TimingsGrid::RecalcItem(TreeNode* node) {
    if (node == nullptr) return;
    const int span = GetTimeScale();
    // The controller's countdown before any change in this pass, or -1 when there is no
    // controller.
    const long long c = controllerRow_ != nullptr ? controllerRow_->bar.GetItemValue(0) : -1;
    long long total = 0;
    TreeNode* root = node;
    // For a computer row, total starts as its countdown, raises the controller to at least that,
    // then adds its own shutdown time; the pass then works on its segment.
    if (node->parent() != nullptr) {
        Percentage& bar = node->info().bar;
        bar.SetTotal(span);
        total = bar.GetItemValue(0);
        if (c >= 0 && c < total) {
            // The controller counts down at least as long as any member.
            controllerRow_->bar.SetItemMin(0, static_cast<uint32_t>(total));
            controllerRow_->bar.SetItemValue(0, static_cast<double>(total));
        }
        total += bar.GetItemValue(1);
        root = node->parent();
    }
    // total ends as the longest countdown plus shutdown time among the segment's computers; for
    // example, member 10+5 and controller 12+3 give 15.
    for (size_t i = 0; i < root->childCount(); ++i) {
        Percentage& bar = root->child(i)->info().bar;
        bar.SetTotal(span);
        const long long countdown = bar.GetItemValue(0);
        if (Role(root->child(i)->info()) == kRoleMember) {
            maxMemberCountdown_ = std::max(maxMemberCountdown_, static_cast<int>(countdown));
            // No member counts down longer than the controller did when this
            // pass began.
            if (c >= 0) bar.SetItemMax(0, static_cast<uint32_t>(c));
        }
        total = std::max(total, countdown + bar.GetItemValue(1));
    }
    // Root 0 is the Unassigned segment; once it holds computers, every root is pinned to the
    // longest finish among all computer rows.
    TreeNode* unassigned = RootAt(0);
    if (unassigned != nullptr && unassigned->HasChildren()) {
        // Every segment stays on until the last computer is down.
        long long longest = 0;
        ForEachNode([&longest](TreeNode* n) {
            if (n->parent() == nullptr) return;
            const Percentage& bar = n->info().bar;
            longest = std::max<long long>(longest, static_cast<long long>(bar.GetItemValue(0)) + bar.GetItemValue(1));
        });
        if (!inverterMode_) {
            for (size_t i = 0; i < rootCount(); ++i) Pin(RootAt(i)->info().bar, static_cast<uint32_t>(longest));
        }
    } else if (root->HasChildren()) {
        // The segment switches off when its last computer is down.
        root->info().bar.SetTotal(span);
        Pin(root->info().bar, static_cast<uint32_t>(total));
    } else {
        // A segment without computers: its power-off delay is the operator's.
        root->info().bar.SetItemMax(0, kDayMinutes);
        root->info().bar.SetItemMin(0, 1);
    }
    // In inverter mode, Unassigned stays on the whole day and every other segment is held at 0.
    if (inverterMode_) {
        if (unassigned != nullptr) {
            unassigned->info().bar.SetItemMax(0, kDayMinutes);
            unassigned->info().bar.SetItemValue(0, kDayMinutes);
        }
        for (size_t i = 1; i < rootCount(); ++i) {
            Percentage& bar = RootAt(i)->info().bar;
            bar.SetItemMax(0, kNoMaximum);
            bar.SetItemMin(0, 0);
            bar.SetItemValue(0, 0);
        }
    } else if (unassigned != nullptr && !unassigned->HasChildren()) {
        Percentage& bar = unassigned->info().bar;
        bar.SetItemMax(0, kNoMaximum);
        bar.SetItemMin(0, 0);
        bar.SetItemValue(0, 0);
    }
}

// The controller's minimum becomes the longest member countdown seen in the pass, or 1 when no
// member counts down at all.
void TimingsGrid::RecalcAll() {
    maxMemberCountdown_ = 0;
    for (size_t i = 0; i < rootCount(); ++i) RecalcItem(RootAt(i));
    if (controllerRow_ != nullptr) {
        controllerRow_->bar.SetItemMin(0, maxMemberCountdown_ > 0 ? static_cast<uint32_t>(maxMemberCountdown_) : 1);
    }
}

}  // namespace console
