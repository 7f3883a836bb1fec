#pragma once
// The segmented bar: segments whose lengths are proportional to integer
// values against a fixed total, with dividers the user drags to change a
// segment's value, each segment held between its own bounds and all of them
// by an optional overall maximum. Geometry only; the view paints.

#include <cstdint>
#include <string>
#include <vector>

namespace console {

struct PercentageData {
    static constexpr uint32_t kHidden = 0x010101;  // a colour that is not painted
    static constexpr uint32_t kNoMinimum = 0xFFFFFFFFu;
    PercentageData(uint32_t value, std::string text, uint32_t color);
    uint32_t color = 0;      // 0xRRGGBB
    uint32_t textColor = 0;  // black or white, whichever reads on color
    uint32_t value = 0;
    uint32_t maxValue = 0;  // 0: none
    uint32_t minValue = kNoMinimum;
    std::string text;
    double fraction = 0.0;
};

// Black on a light colour, white on a dark one.
uint32_t ContrastColor(uint32_t color);

class Percentage {
public:
    static constexpr int kStyleVertical = 1;
    static constexpr int kStyleNoMouse = 4;
    static constexpr int kGrab = 3;  // pixels either side of a divider

    int AddItem(uint32_t value, const std::string& text, uint32_t color);
    bool InsertItem(uint32_t value, const std::string& text, uint32_t color, int index);
    bool ReplaceItem(uint32_t value, const std::string& text, uint32_t color, int index);
    bool DeleteItem(int index);
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    uint32_t GetItemValue(int index) const { return Valid(index) ? Item(index).value : 0; }
    // A display value into the segment, held by its bounds and the overall
    // maximum; returns the stored value.
    uint32_t SetItemValue(int index, double displayValue);
    uint32_t SetItemMax(int index, uint32_t bound);
    uint32_t SetItemMin(int index, uint32_t bound);
    double GetItemFraction(int index) const { return Valid(index) ? Item(index).fraction : -1.0; }
    void SetScale(double scale) { scale_ = scale; }
    void SetStyle(int style) { style_ = style; }
    void SetTotal(int total);
    void SetMaxTotal(uint32_t maxTotal) { maxTotal_ = maxTotal; }
    void RecalcFractions();
    const std::vector<PercentageData>& items() const { return items_; }

    // Where each segment is painted along a bar of this length: the end of
    // each (rounded, halves down); hidden segments take their share.
    struct Segment {
        int index = 0;
        int begin = 0;
        int end = 0;  // clipped to the length
    };
    std::vector<Segment> Layout(int length) const;
    // The values add up past the total: the overflow arrow is shown.
    bool Overflows() const;

    // Mouse along the bar (x from the bar's left, width its length).
    void ButtonDown(int x, int width);
    // The segment the drag changed, or -1.
    int MouseMove(int x, int width);
    bool ButtonUp();
    bool dragging() const { return dragging_; }

private:
    bool Valid(int index) const { return index >= 0 && index < GetItemCount(); }
    const PercentageData& Item(int index) const { return items_[static_cast<size_t>(index)]; }
    PercentageData& Item(int index) { return items_[static_cast<size_t>(index)]; }
    uint64_t SumExcept(int index) const;

    std::vector<PercentageData> items_;
    int dragIndex_ = -1;
    uint32_t dragStartValue_ = 0;
    double dragStartFraction_ = 0.0;
    bool dragging_ = false;
    double scale_ = 1.0;
    int style_ = 8;
    int total_ = 34;
    uint32_t maxTotal_ = 0;
};

}  // namespace console
