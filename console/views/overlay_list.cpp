/*
 * Computes where the overlay table's texts go from its anchor and font metrics, and holds its
 * rows. Index checks throw ExceptionGui instead of growing the list or writing out of range, so
 * rows must be appended in order 0, 1, 2, and so on.
 */
#include "console/views/overlay_list.h"

#include "console/app/gui_exception.h"

namespace console {

OverlayLayout::OverlayLayout(int x, int y, int maxCharWidth, int charHeight) {
    // Insets by half a character. For example, x=100, y=50, maxCharWidth 15 and charHeight 13 give
    // m=7 and t=6, so x0=107, right=428, headerY=56, titleX=257 and titleY=31.
    const int m = maxCharWidth / 2;
    const int t = charHeight / 2;
    x0 = x + m;
    right = x + kWidth - m;
    headerY = y + t;
    titleX = x0 + kTitleDx;
    titleY = headerY + kTitleDy;
    iconX = x + kIconDx;
}

std::vector<int> OverlayLayout::RowYs(const std::vector<OverlayItem>& items) const {
    std::vector<int> ys;
    int rowY = headerY;
    for (size_t i = 0; i < items.size(); ++i) {
        rowY += kRowStep;
        // Rows step 19 px from the header, so row 5 is at +114. Row 6 with an icon lands at +132
        // instead of +133, and the lost pixel carries to every later row.
        if (items[i].icon != kIconNone && i == kShiftedRow) rowY -= 1;
        ys.push_back(rowY);
    }
    return ys;
}

void OverlayList::Check(int index, bool ok) const {
    if (ok) return;
    // The exception's code carries the offending index.
    ExceptionGui error;
    error.SetMessage("OverlayList Item Overflow");
    error.SetCode(index);
    throw error;
}

void OverlayList::AppendItem(int index, const std::string& label) {
    Check(index, index >= 0 && static_cast<size_t>(index) == items_.size());
    OverlayItem item;
    item.label = label;
    items_.push_back(std::move(item));
}

void OverlayList::SetItemTexts(int index, const std::string& c, const std::string& b, const std::string& a) {
    Check(index, index >= 0 && static_cast<size_t>(index) < items_.size());
    items_[index].values = {c, b, a};
}

void OverlayList::SetItemIcon(int index, int icon) {
    Check(index, index >= 0 && static_cast<size_t>(index) < items_.size());
    items_[index].icon = icon;
}

}  // namespace console
