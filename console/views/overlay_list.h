#pragma once
// A small table drawn over the control room's picture: a title, a header
// line and one row per reading, each with a status icon, a label and up to
// three values in fixed columns. This part holds the rows and the layout;
// overlay_list_qt.cpp paints it.

#include <array>
#include <string>
#include <vector>

namespace console {

// Row status icons.
enum OverlayIcon : int { kIconNone = 0, kIconNormal = 1, kIconWarning = 2, kIconAlarm = 3 };

struct OverlayItem {
    int icon = kIconNone;
    std::string label;
    // values[0] in column C (the right edge), [1] in column B, [2] in column A.
    std::array<std::string, 3> values;
};

// Where the list's texts go, from its anchor and the font's metrics.
struct OverlayLayout {
    // Offsets from the anchor.
    static constexpr int kWidth = 335;
    static constexpr int kRowStep = 19;
    static constexpr int kTitleDx = 150;
    static constexpr int kTitleDy = -25;
    static constexpr int kColumnAEnd = 160;
    static constexpr int kColumnBEnd = 230;
    static constexpr int kIconDx = -19;
    static constexpr int kIconDy = -3;
    // The seventh row with an icon moves up one pixel, and every row after it.
    static constexpr int kShiftedRow = 6;

    // maxCharWidth and charHeight of the font; both halved, truncating.
    OverlayLayout(int x, int y, int maxCharWidth, int charHeight);
    int x0;        // left edge of labels
    int right;     // right edge of column C
    int headerY;   // the header line
    int titleX, titleY;
    int columnA() const { return x0 + kColumnAEnd; }
    int columnB() const { return x0 + kColumnBEnd; }
    // The baseline-free y (text top reference) of each row, in order, for
    // these rows (the icon shift depends on them).
    std::vector<int> RowYs(const std::vector<OverlayItem>& items) const;
    int iconX;  // icons at (iconX, rowY + kIconDy)
};

class OverlayList {
public:
    OverlayList(std::string title, int x, int y) : title_(std::move(title)), x_(x), y_(y) {}

    void Clear() { items_.clear(); }
    // index must equal the number of rows; else ExceptionGui "OverlayList
    // Item Overflow" with the index as its code, and nothing changes.
    void AppendItem(int index, const std::string& label);
    // index must be below the number of rows (same failure).
    void SetItemTexts(int index, const std::string& c, const std::string& b, const std::string& a);
    void SetItemIcon(int index, int icon);

    const std::vector<OverlayItem>& items() const { return items_; }
    const std::string& title() const { return title_; }
    int x() const { return x_; }
    int y() const { return y_; }

private:
    void Check(int index, bool ok) const;

    std::vector<OverlayItem> items_;
    std::string title_;
    int x_;
    int y_;
};

}  // namespace console
