#pragma once
// The rows of the owner-drawn list, without any widget: texts and item data
// per row, single or multiple selection with a focus row as the mouse and
// the keys move them, sorting by a comparison of the rows' data, and the
// first row shown when the rows overflow the page. The icon of a row is
// the high 16 bits of its data.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace console {

class ListRows {
public:
    enum class Selection { Single, Multiple };
    struct Row {
        std::vector<std::string> texts;
        uint32_t data = 0;
        bool selected = false;
    };
    static int IconOf(uint32_t data) { return static_cast<int>(data >> 16); }

    void SetSelectionMode(Selection mode) { mode_ = mode; }
    Selection selectionMode() const { return mode_; }

    size_t Add(std::vector<std::string> texts, uint32_t data = 0);
    void Clear();
    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& row(size_t index) const { return rows_[index]; }
    // Column text, empty past the row's texts.
    std::string Text(size_t index, size_t column) const;

    // A click on a row (-1: below the rows, which clears a single
    // selection). Control toggles and shift extends in multiple mode.
    void Click(int index, bool control, bool shift);
    // Up/down keys, page keys: the focus moves and, without control, the
    // selection follows it.
    void MoveFocus(int delta, bool shift);
    // Selects one row and focuses it; only: every other row loses its
    // selection (always so in single mode).
    void Select(size_t index, bool only = true);
    void ClearSelection();
    // The row leaves the selection; focus stays.
    void Deselect(size_t index);
    int focus() const { return focus_; }
    // -1 when none.
    int FirstSelected() const;
    std::vector<size_t> Selected() const;

    // Orders the rows by their data (a strict "comes first"); selection and
    // focus stay with their rows.
    void Sort(const std::function<bool(uint32_t first, uint32_t second)>& comesFirst);

    // Scrolling by whole rows.
    int top() const { return top_; }
    void SetTop(int top, int visibleRows);
    int MaxTop(int visibleRows) const;
    void EnsureVisible(size_t index, int visibleRows);

private:
    void SelectRange(int from, int to);
    std::vector<Row> rows_;
    Selection mode_ = Selection::Single;
    int focus_ = -1;
    int anchor_ = -1;
    int top_ = 0;
};

}  // namespace console
