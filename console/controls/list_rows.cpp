/*
 * Keeps the rows in a vector with a selected flag each, plus three indices: focus_ (the focus
 * row), anchor_ (where a shift extension starts) and top_ (the first row shown). Click and
 * MoveFocus turn mouse and key input into selection changes through Select and SelectRange. Sort
 * reorders the rows and remaps focus and anchor to their rows' new places. SetTop and
 * EnsureVisible keep top_ within the rows for the page size the caller passes on each call.
 */
#include "console/controls/list_rows.h"

#include <algorithm>
#include <numeric>

namespace console {

size_t ListRows::Add(std::vector<std::string> texts, uint32_t data) {
    rows_.push_back(Row{std::move(texts), data, false});
    return rows_.size() - 1;
}

void ListRows::Clear() {
    rows_.clear();
    // The indices are reset so none points into the emptied vector.
    focus_ = -1;
    anchor_ = -1;
    top_ = 0;
}

std::string ListRows::Text(size_t index, size_t column) const {
    // A row or column out of range gives an empty string.
    if (index >= rows_.size() || column >= rows_[index].texts.size()) return {};
    return rows_[index].texts[column];
}

void ListRows::ClearSelection() {
    for (Row& r : rows_) r.selected = false;
}

void ListRows::Deselect(size_t index) {
    if (index < rows_.size()) rows_[index].selected = false;
}

void ListRows::Select(size_t index, bool only) {
    if (index >= rows_.size()) return;
    // only = false keeps the other selected rows, but only in multiple mode.
    if (only || mode_ == Selection::Single) ClearSelection();
    rows_[index].selected = true;
    // The anchor moves too, so a later shift extends from this row.
    focus_ = anchor_ = static_cast<int>(index);
}

// Replaces the selection with the inclusive range; from and to may come in either order but must
// both be row indices.
void ListRows::SelectRange(int from, int to) {
    ClearSelection();
    for (int i = std::min(from, to); i <= std::max(from, to); ++i) rows_[static_cast<size_t>(i)].selected = true;
}

void ListRows::Click(int index, bool control, bool shift) {
    // A click outside the rows clears the selection unless control or shift is held.
    if (index < 0 || index >= static_cast<int>(rows_.size())) {
        if (!control && !shift) ClearSelection();
        return;
    }
    if (mode_ == Selection::Single) {
        Select(static_cast<size_t>(index));
        return;
    }
    // Shift extends from the anchor, which stays put; with no anchor yet, shift acts as control or
    // as a plain click.
    if (shift && anchor_ >= 0) {
        SelectRange(anchor_, index);
        focus_ = index;
    } else if (control) {
        rows_[static_cast<size_t>(index)].selected = !rows_[static_cast<size_t>(index)].selected;
        focus_ = anchor_ = index;
    } else {
        Select(static_cast<size_t>(index));
    }
}

void ListRows::MoveFocus(int delta, bool shift) {
    if (rows_.empty()) return;
    const int last = static_cast<int>(rows_.size()) - 1;
    // With no focus yet any key lands on row 0; otherwise the target is clamped to the rows.
    // Example: 10 rows, focus 8, delta 5 gives 9.
    const int target = focus_ < 0 ? 0 : std::clamp(focus_ + delta, 0, last);
    // Everything but shift in multiple mode selects only the target and moves the anchor to it.
    if (shift && mode_ == Selection::Multiple && anchor_ >= 0) {
        SelectRange(anchor_, target);
        focus_ = target;
    } else {
        Select(static_cast<size_t>(target));
    }
}

int ListRows::FirstSelected() const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].selected) return static_cast<int>(i);
    }
    return -1;
}

std::vector<size_t> ListRows::Selected() const {
    std::vector<size_t> selected;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].selected) selected.push_back(i);
    }
    return selected;
}

void ListRows::Sort(const std::function<bool(uint32_t, uint32_t)>& comesFirst) {
    std::vector<size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting indices rather than rows keeps each row's old index for remapping; stable_sort keeps
    // rows with equal data in their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return comesFirst(rows_[a].data, rows_[b].data); });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    int focus = -1;
    int anchor = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        // focus_ and anchor_ of -1 match no index and stay -1.
        if (static_cast<int>(order[i]) == focus_) focus = static_cast<int>(i);
        if (static_cast<int>(order[i]) == anchor_) anchor = static_cast<int>(i);
        sorted.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(sorted);
    focus_ = focus;
    anchor_ = anchor;
}

int ListRows::MaxTop(int visibleRows) const {
    // Example: 25 rows with 10 visible give a maximum top of 15; a page of 0 or less counts as one
    // row.
    return std::max(0, static_cast<int>(rows_.size()) - std::max(visibleRows, 1));
}

void ListRows::SetTop(int top, int visibleRows) { top_ = std::clamp(top, 0, MaxTop(visibleRows)); }

void ListRows::EnsureVisible(size_t index, int visibleRows) {
    const int row = static_cast<int>(index);
    const int page = std::max(visibleRows, 1);
    // Scrolls just enough: up so the row comes first, or down so it comes last. Example: top 0,
    // page 10, row 12 gives top 3.
    if (row < top_) SetTop(row, visibleRows);
    else if (row >= top_ + page) SetTop(row - page + 1, visibleRows);
}

}  // namespace console
