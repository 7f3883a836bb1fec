#pragma once
// The shutdown-timings grid: a tree grid whose roots are the UPS's load
// segments and whose children are the computers each feeds, every row with
// a bar on the minute ruler. The rules keep the bars consistent: the
// controller counts down at least as long as any member, a segment with
// computers stays on until its last computer is down, computers left on
// "Unassigned" keep every segment on as long as the longest of them, and
// the inverter option keeps "Unassigned" on the whole day.

#include <string>

#include "console/controls/tree_grid.h"

namespace console {

enum TimingRowKind { kSegmentRow = 1, kControllerRow = 2, kMemberRow = 3 };
// The roles the grid reports for a computer.
constexpr int kRoleMember = 1;
constexpr int kRoleController = 2;
// Images: a selected segment, a segment, the controller, a member, a row
// locked by the inverter option.
enum TimingImage { kImageSelectedSegment = 0, kImageSegment = 1, kImageController = 2, kImageMember = 3, kImageLocked = 4 };

struct TimingNodeInfo {
    std::string text;
    int kind = 0;  // 0 a load segment, else the computer's role
    std::string parentText;
    int value0 = 0;   // power-off delay or countdown
    int value1 = -1;  // shutdown time; -1 for a segment
    int data = 0;
};

class TimingsGrid : public TreeGrid {
public:
    static constexpr uint32_t kDayMinutes = 1440;  // a bar's largest sum
    static constexpr uint32_t kCountdownColour = 0x00DC00;
    static constexpr uint32_t kShutdownColour = 0xE6E600;
    static constexpr uint32_t kDelayColour = 0x000000;

    TreeNode* AddLoadSegmentRow(const std::string& text, int powerOffDelay, int data);
    // Nothing without a parent, nor a second controller.
    TreeNode* AddComputerRow(TreeNode* parent, const std::string& text, int countdown, int shutdownTime, int data,
                             int role);
    void DeleteAllRows();
    void SetInverterMode(bool on);
    bool inverterMode() const { return inverterMode_; }
    // A value for bar item 0 or 1 of the selected row, held by its limits;
    // the stored value, -1 without a selection.
    int SetSelectedBarValue(int item, int minutes);
    bool GetNodeInfo(int row, TimingNodeInfo& info) const;
    // The selected row's data when it is a segment, else -1.
    int GetSelectedRootData() const;
    int GetItemIcon(const TreeNode* node, bool selected) const;
    const ItemInfo* controllerRow() const { return controllerRow_; }

    // The minutes the ruler column spans: its span in units times the
    // minutes per unit (0 while the ruler has no width).
    void SetRuler(double span, double minutesPerUnit);
    int GetTimeScale() const;

    std::unique_ptr<ItemInfo> CloneItemInfo(const ItemInfo& source) override;
    void RecalcItem(TreeNode* node) override;
    void RecalcAll() override;

private:
    static int Role(const ItemInfo& info) { return info.kind == kMemberRow ? kRoleMember : kRoleController; }
    std::unique_ptr<ItemInfo> NewRow(const std::string& text, int kind, int data) const;

    bool inverterMode_ = false;
    ItemInfo* controllerRow_ = nullptr;
    int maxMemberCountdown_ = 0;
    double span_ = 60.0;
    double minutesPerUnit_ = 1.0;
};

}  // namespace console
