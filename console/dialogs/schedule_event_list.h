#pragma once
// The event list of the scheduled shutdown window: one row per event of the
// schedule being edited, recurring events first, with the segment, when it
// starts and how long it lasts; which rows are selected (the window's copy,
// replace and delete buttons follow it), and deleting the first selected.

#include <string>
#include <vector>

namespace core {
class QVShutdownEvent;
class QVShutdownSchedule;
}  // namespace core

namespace console {

struct ShutdownEventRow {
    core::QVShutdownEvent* event = nullptr;  // in the schedule; valid until it changes
    bool recurring = false;
    std::string segmentText;
    std::string whenText;
    std::string durationText;
};

class ScheduleEventList {
public:
    // Reads the schedule without reloading it (the uncommitted edits show).
    // Opening selects the first row; a refresh after a change the last one.
    void Fill(core::QVShutdownSchedule& schedule, bool twentyFourHour);
    void Refresh(core::QVShutdownSchedule& schedule, bool twentyFourHour);

    // A click on row index; -1 (below the rows) clears the selection.
    void Click(int index);
    // The rows the view shows selected, in any order.
    void SetSelection(std::vector<int> rows);
    // Selects the first row when none is selected.
    void Reselect();

    bool HasSelection() const { return !selection_.empty(); }
    const std::vector<ShutdownEventRow>& Rows() const { return rows_; }
    const std::vector<int>& Selection() const { return selection_; }
    // The first selected row, or null.
    const ShutdownEventRow* SelectedRow() const;
    // Removes the first selected row's event from the schedule (the list is
    // refreshed afterwards). False when no row is selected.
    bool DeleteSelected(core::QVShutdownSchedule& schedule);

private:
    std::vector<ShutdownEventRow> rows_;
    std::vector<int> selection_;  // ascending
};

}  // namespace console
