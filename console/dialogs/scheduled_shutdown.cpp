/*
 * Implements the scheduled-shutdown window's rules and its transaction on the schedule.
 * ScheduleTransaction moves through three flags: opening_ while the runner reads the segments and
 * begins the transaction, open_ once that has succeeded, and ended_ after a commit or rollback has
 * finished or the opening failed. Ok and Cancel act only in the states checked below. Every
 * finished end and every failed opening closes the window through ui_.close.
 */
#include "console/dialogs/scheduled_shutdown.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/request_runner.h"
#include "console/dialogs/schedule_event_list.h"
#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_events.h"
#include "core/objects/shutdown_schedule.h"
#include "core/objects/ups.h"

namespace console {

int ScheduledShutdownSession::FirstPage(const core::QVPreferences& preferences) {
    // A missing preference reads as "0", which picks the calendar.
    return core::QVPreferences::ToInt(preferences.Get(kDefaultShutdownPageKey, "0")) != 0 ? kEventListPage
                                                                                           : kCalendarPage;
}

bool ScheduledShutdownSession::MayEditFrom(const ShutdownEventRow* row, std::time_t now) {
    if (row == nullptr || row->event == nullptr || row->recurring) return true;
    const auto* oneTime = static_cast<const core::QVNonRecurringShutdownEvent*>(row->event);
    // Editing is allowed only when the start lies more than 1800 seconds ahead; a start exactly 30
    // minutes away is refused.
    return now + 1800 < static_cast<std::time_t>(oneTime->getScheduledOffDateTime());
}

LoadSegmentInfo ReadLoadSegments(core::QVController& controller) {
    LoadSegmentInfo info;
    // Without power-fail timing the member flag stays false; without a UPS the default of one
    // segment stays.
    if (core::QVPowerFailTiming* timing = controller.GetPFRT()) {
        timing->refreshLoadSegmentList();
        info.hasUnassignedMember = timing->hasUnassignedByMember();
    }
    if (core::QVUPS* ups = controller.getUps()) info.numLoadSegments = ups->getNumLoadSegments();
    return info;
}

ScheduleTransaction::ScheduleTransaction(core::QVShutdownSchedule& schedule,
                                         std::function<LoadSegmentInfo()> readSegments, RequestRunner& runner, Ui ui)
    : schedule_(schedule), readSegments_(std::move(readSegments)), runner_(runner), ui_(std::move(ui)) {}

void ScheduleTransaction::Open() {
    // Repeated calls while loading, once open, or after the end do nothing.
    if (opening_ || open_ || ended_) return;
    opening_ = true;
    // The work captures the schedule pointer and a copy of the reader rather than this.
    core::QVShutdownSchedule* schedule = &schedule_;
    auto readSegments = readSegments_;
    runner_.Run<LoadSegmentInfo>(
        [schedule, readSegments] {
            const LoadSegmentInfo info = readSegments ? readSegments() : LoadSegmentInfo{};
            // Reads the schedule too; a failed read leaves no transaction open.
            schedule->beginTransaction();
            return info;
        },
        [this](LoadSegmentInfo info) {
            opening_ = false;
            open_ = true;
            if (ui_.opened) ui_.opened(info);
        },
        [this](std::exception_ptr failure) {
            opening_ = false;
            ended_ = true;
            if (ui_.failed) ui_.failed(failure);
            if (ui_.close) ui_.close();
        },
        LoadResString(ids::kScheduleLoading));
}

void ScheduleTransaction::Ok(bool commit) {
    if (open_) End(commit);
}

void ScheduleTransaction::Cancel() {
    if (open_) {
        End(false);
    } else if (!opening_ && ui_.close) {
        ui_.close();
    }
}

void ScheduleTransaction::End(bool commit) {
    // While the runner is busy the call is dropped and the transaction stays open.
    if (runner_.busy()) return;
    // open_ is cleared before the work runs, so a second Ok or Cancel no longer reaches End.
    open_ = false;
    core::QVShutdownSchedule* schedule = &schedule_;
    // Success and failure both end here, so the window closes whether or not the commit or
    // rollback worked.
    const auto finish = [this] {
        ended_ = true;
        if (ui_.close) ui_.close();
    };
    runner_.Run(
        [schedule, commit] {
            if (commit) {
                schedule->commit();
            } else {
                schedule->rollback();
            }
        },
        finish,
        [this, finish](std::exception_ptr failure) {
            if (ui_.failed) ui_.failed(failure);
            finish();
        },
        LoadResString(commit ? ids::kScheduleSaving : ids::kRestoringSettings));
}

}  // namespace console
