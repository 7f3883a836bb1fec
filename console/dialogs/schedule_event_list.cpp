/*
 * Builds the scheduled-shutdown event list from the schedule, recurring events first, and keeps
 * the selected rows as an ascending list of row indices. Fill and Refresh rebuild the rows and
 * pick a default selection. Click, SetSelection and Reselect follow the view. SelectedRow and
 * DeleteSelected act on the lowest selected index.
 */
#include "console/dialogs/schedule_event_list.h"

#include <algorithm>

#include "console/dialogs/shutdown_texts.h"
#include "core/objects/shutdown_schedule.h"

namespace console {

void ScheduleEventList::Fill(core::QVShutdownSchedule& schedule, bool twentyFourHour) {
    rows_.clear();
    selection_.clear();
    for (core::QVShutdownEvent* event : schedule.getRecurringEvents(false)) {
        const auto& recurring = *static_cast<const core::QVRecurringShutdownEvent*>(event);
        rows_.push_back({event, true, SegmentText(event->getLoadSegmentNum()),
                         RecurringWhenText(recurring, twentyFourHour), RecurringDurationText(recurring, twentyFourHour)});
    }
    for (core::QVShutdownEvent* event : schedule.getNonRecurringEvents(false)) {
        const auto& oneTime = *static_cast<const core::QVNonRecurringShutdownEvent*>(event);
        rows_.push_back({event, false, SegmentText(event->getLoadSegmentNum()),
                         OneTimeWhenText(oneTime, twentyFourHour), OneTimeDurationText(oneTime, twentyFourHour)});
    }
    if (!rows_.empty()) selection_ = {0};
}

void ScheduleEventList::Refresh(core::QVShutdownSchedule& schedule, bool twentyFourHour) {
    Fill(schedule, twentyFourHour);
    // Fill has just picked row 0; a refresh replaces that choice with the last row.
    if (!rows_.empty()) selection_ = {static_cast<int>(rows_.size()) - 1};
}

void ScheduleEventList::Click(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) {
        selection_.clear();
        return;
    }
    selection_ = {index};
}

void ScheduleEventList::SetSelection(std::vector<int> rows) {
    const int count = static_cast<int>(rows_.size());
    // Out-of-range rows are dropped, then sorting and removing duplicates keep selection_
    // ascending, so front() is the lowest selected row. Example: {3, 1, 3, 9} with 4 rows becomes
    // {1, 3}.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [count](int row) { return row < 0 || row >= count; }),
               rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    selection_ = std::move(rows);
}

void ScheduleEventList::Reselect() {
    if (selection_.empty() && !rows_.empty()) selection_ = {0};
}

const ShutdownEventRow* ScheduleEventList::SelectedRow() const {
    // selection_ only ever holds indices below rows_.size(): each setter checks the range, and the
    // rows and the selection are cleared together. So the index here is in range.
    return selection_.empty() ? nullptr : &rows_[static_cast<size_t>(selection_.front())];
}

bool ScheduleEventList::DeleteSelected(core::QVShutdownSchedule& schedule) {
    const ShutdownEventRow* row = SelectedRow();
    if (row == nullptr) return false;
    // The recurring flag set by Fill decides which remove call gets the event.
    if (row->recurring) {
        schedule.removeRecurringEvent(static_cast<const core::QVRecurringShutdownEvent*>(row->event));
    } else {
        schedule.removeNonRecurringEvent(static_cast<const core::QVNonRecurringShutdownEvent*>(row->event));
    }
    // The records name events that may be gone: nothing stays selected
    // until the list is filled again.
    rows_.clear();
    selection_.clear();
    return true;
}

}  // namespace console
