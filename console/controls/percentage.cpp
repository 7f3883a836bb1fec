/*
 * Keeps the bar's items, each with a value, colours, bounds and its fraction of the total. Every
 * change to items, bounds or the total recomputes the fractions from the values. Layout turns
 * running sums of the values into pixel segments. ButtonDown, MouseMove and ButtonUp drag the
 * divider after one item, changing that item's value; MouseMove only acts between ButtonDown
 * finding a divider and ButtonUp.
 */
#include "console/controls/percentage.h"

#include <algorithm>
#include <cmath>

namespace console {

namespace {

// To the nearest integer; exactly one half goes down.
long long RoundHalfDown(double value) {
    const double whole = std::floor(value);
    // Example: 2.5 gives 2, 2.51 gives 3, -1.5 gives -2.
    return static_cast<long long>(value - whole > 0.5 ? whole + 1 : whole);
}

}  // namespace

PercentageData::PercentageData(uint32_t v, std::string t, uint32_t c)
    : color(c), textColor(ContrastColor(c)), value(v), text(std::move(t)) {}

uint32_t ContrastColor(uint32_t color) {
    const double red = (color >> 16) & 0xFF;
    const double green = (color >> 8) & 0xFF;
    const double blue = color & 0xFF;
    // Weighted brightness: grey 0x808080 comes to about 129 and takes black text, pure blue
    // 0x0000FF to about 28 and takes white.
    return 0.30 * red + 0.60 * green + 0.11 * blue >= 128 ? 0x000000 : 0xFFFFFF;
}

int Percentage::AddItem(uint32_t value, const std::string& text, uint32_t color) {
    items_.emplace_back(value, text, color);
    RecalcFractions();
    return GetItemCount() - 1;
}

bool Percentage::InsertItem(uint32_t value, const std::string& text, uint32_t color, int index) {
    // An index equal to the count appends.
    if (index < 0 || index > GetItemCount()) return false;
    items_.insert(items_.begin() + index, PercentageData(value, text, color));
    RecalcFractions();
    return true;
}

bool Percentage::ReplaceItem(uint32_t value, const std::string& text, uint32_t color, int index) {
    if (!Valid(index)) return false;
    Item(index) = PercentageData(value, text, color);
    RecalcFractions();
    return true;
}

bool Percentage::DeleteItem(int index) {
    if (!Valid(index)) return false;
    items_.erase(items_.begin() + index);
    RecalcFractions();
    return true;
}

uint64_t Percentage::SumExcept(int index) const {
    uint64_t sum = 0;
    for (int i = 0; i < GetItemCount(); ++i) {
        if (i != index) sum += Item(i).value;
    }
    return sum;
}

uint32_t Percentage::SetItemValue(int index, double displayValue) {
    if (!Valid(index)) return 0;
    // A display value in scale units; a scale of 0 or below converts nothing.
    if (displayValue < 0 || !(scale_ > 0)) return Item(index).value;
    PercentageData& item = Item(index);
    // Example: scale 0.5 and display value 7.3 give 14.6, kept as 14.
    const double converted = std::trunc(displayValue / scale_);
    uint32_t v = converted >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(converted);
    // A maximum of 0 means none; when the maximum applies, the minimum is not checked.
    if (item.maxValue != 0 && v > item.maxValue) {
        v = item.maxValue;
    } else if (item.minValue != PercentageData::kNoMinimum && v < item.minValue) {
        v = item.minValue;
    }
    const uint64_t others = SumExcept(index);
    // The total cap comes after the bounds. Example: cap 100, others 70, wanted 50 gives 30.
    if (maxTotal_ != 0 && others + v > maxTotal_) v = others >= maxTotal_ ? 0 : static_cast<uint32_t>(maxTotal_ - others);
    item.value = v;
    RecalcFractions();
    return v;
}

uint32_t Percentage::SetItemMax(int index, uint32_t bound) {
    if (!Valid(index)) return 0;
    // A new bound leaves the current value as it is; it applies to later sets and drags.
    Item(index).maxValue = bound;
    RecalcFractions();
    return bound;
}

uint32_t Percentage::SetItemMin(int index, uint32_t bound) {
    if (!Valid(index)) return 0;
    Item(index).minValue = bound;
    RecalcFractions();
    return bound;
}

void Percentage::SetTotal(int total) {
    total_ = total;
    RecalcFractions();
}

void Percentage::RecalcFractions() {
    // A total of 0 would divide by zero: every share is then 0.
    for (PercentageData& item : items_) item.fraction = total_ != 0 ? static_cast<double>(item.value) / total_ : 0.0;
}

std::vector<Percentage::Segment> Percentage::Layout(int length) const {
    std::vector<Segment> segments;
    if (total_ <= 0 || length <= 0) return segments;
    uint64_t sum = 0;
    long long previous = 0;
    for (int i = 0; i < GetItemCount(); ++i) {
        sum += Item(i).value;
        // Each end comes from the running sum, so rounding never accumulates. Example: length 100,
        // total 3, values 1, 1, 1 give ends 33, 67 and 100.
        const long long end = RoundHalfDown(static_cast<double>(length) * static_cast<double>(sum) / total_);
        // Hidden items still move previous on; segments starting at or past the length are dropped
        // and ends are held to it.
        if (Item(i).color != PercentageData::kHidden && previous < length) {
            segments.push_back(Segment{i, static_cast<int>(previous), static_cast<int>(std::min<long long>(end, length))});
        }
        previous = end;
    }
    return segments;
}

bool Percentage::Overflows() const {
    uint64_t sum = 0;
    for (const PercentageData& item : items_) sum += item.value;
    // A negative total never overflows.
    return total_ >= 0 && sum > static_cast<uint64_t>(total_);
}

void Percentage::ButtonDown(int x, int width) {
    if ((style_ & kStyleNoMouse) != 0 || dragging_) return;
    double at = 0;
    // Only the dividers between items are tested; each position is truncated and built from the
    // previous divider.
    for (int i = 0; i + 1 < GetItemCount(); ++i) {
        const int divider = static_cast<int>(at + width * Item(i).fraction);
        if (x >= divider - kGrab && x <= divider + kGrab) {
            dragging_ = true;
            dragIndex_ = i;
            dragStartValue_ = Item(i).value;
            dragStartFraction_ = Item(i).fraction;
            // Of several dividers on one spot the rightmost passed one wins.
            if (!(Item(i + 1).value == 0 && x > divider)) return;
        }
        at = divider;
    }
}

int Percentage::MouseMove(int x, int width) {
    if ((style_ & kStyleNoMouse) != 0 || !dragging_ || width <= 0) return -1;
    // The first and last dividers cannot leave the bar.
    if (dragIndex_ == 0) x = std::max(x, 0);
    if (dragIndex_ == GetItemCount() - 2) x = std::min(x, width);
    double before = 0;
    for (int i = 0; i < dragIndex_; ++i) before += Item(i).fraction;
    // q is the dragged item's new fraction: the pointer's share of the width less the items before
    // it. Example: width 200, x 90, 0.25 before gives 0.2.
    const double q = static_cast<double>(x) / width - before;
    const double delta = q - dragStartFraction_;
    // The change is proportional to the value per fraction at the drag's start. Example: start
    // value 50 at 0.25, q 0.2 gives delta -0.05, dv -10, value 40.
    long long dv = dragStartFraction_ != 0 ? RoundHalfDown(dragStartValue_ * delta / dragStartFraction_) : 0;
    const long long others = static_cast<long long>(SumExcept(dragIndex_));
    const long long start = dragStartValue_;
    PercentageData& item = Item(dragIndex_);
    if (maxTotal_ != 0 && others + start + dv > static_cast<long long>(maxTotal_)) {
        dv = static_cast<long long>(maxTotal_) - others - start;
    }
    // The minimum is tested after the total cap, so it wins over it.
    if (item.minValue != PercentageData::kNoMinimum && start + dv < static_cast<long long>(item.minValue)) {
        dv = static_cast<long long>(item.minValue) - start;
    } else if (item.maxValue != 0 && start + dv > static_cast<long long>(item.maxValue)) {
        dv = static_cast<long long>(item.maxValue) - start;
    }
    item.fraction = q;
    long long value = start + dv;
    // An item that started at fraction 0 takes delta times the sum of all values. Example: others
    // 200, delta 0.1 gives 20.
    if (dragStartFraction_ == 0) value = static_cast<long long>(delta * static_cast<double>(others + start));
    // A value never goes below zero.
    item.value = static_cast<uint32_t>(std::clamp<long long>(value, 0, 0xFFFFFFFFLL));
    // The index lets the widget report which segment changed.
    return dragIndex_;
}

bool Percentage::ButtonUp() {
    if ((style_ & kStyleNoMouse) != 0 || !dragging_) return false;
    // Returns true only when a drag has ended.
    dragging_ = false;
    return true;
}

}  // namespace console
