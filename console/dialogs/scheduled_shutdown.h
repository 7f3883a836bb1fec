#pragma once
// The scheduled shutdown window's rules beside its two pages and its editor:
// which page opens first, when the copy, replace and delete buttons are
// enabled, the refusal to copy or replace a one-time event that starts
// within half an hour, and whether OK commits the transaction or only rolls
// it back (nothing was changed). And the window's transaction on the
// controller's schedule, from opening to OK or Cancel.

#include <ctime>
#include <exception>
#include <functional>
#include <string>

namespace core {
class QVController;
class QVPreferences;
class QVShutdownSchedule;
}  // namespace core

namespace console {

struct ShutdownEventRow;

inline constexpr char kDefaultShutdownPageKey[] = "UI_DefaultShutdownTab";

enum ScheduledShutdownPage { kCalendarPage = 0, kEventListPage = 1 };

class ScheduledShutdownSession {
public:
    // The page shown first: the list when the preference holds a number
    // other than 0.
    static int FirstPage(const core::QVPreferences& preferences);

    void ShowPage(int page) { page_ = page; }
    int Page() const { return page_; }
    // The list page's selection, told whenever it changes.
    void ListSelection(bool hasSelection) { listSelection_ = hasSelection; }
    // Copy, replace and delete act on the list's selected row.
    bool RowButtonsEnabled() const { return page_ == kEventListPage && listSelection_; }

    // Whether the editor may open on row (null: a new event) for a copy
    // or a replace at now: not for a one-time event starting within 30
    // minutes or already begun.
    static bool MayEditFrom(const ShutdownEventRow* row, std::time_t now);

    // An editor closed with OK, or a row was deleted.
    void Changed() { changed_ = true; }
    bool HasChanges() const { return changed_; }
    // OK commits only when something changed; otherwise the transaction is
    // rolled back (nothing is written).
    bool OkCommits() const { return changed_; }
    void Cancelled() { changed_ = false; }

private:
    int page_ = kCalendarPage;
    bool listSelection_ = false;
    bool changed_ = false;
};

// What the editors are told of the UPS's load segments.
struct LoadSegmentInfo {
    int numLoadSegments = 1;  // segment 0 included
    bool hasUnassignedMember = false;  // a member computer sits in segment 0
};

// Reads the controller's load segments (it waits for the service).
LoadSegmentInfo ReadLoadSegments(core::QVController& controller);

class RequestRunner;

// The window's one transaction on the schedule: opened with the segments'
// read, then committed on OK after a change, else rolled back. Every call
// runs on the runner; every failure is told and the window closes with the
// transaction closed (core closes it before it writes or reloads).
class ScheduleTransaction {
public:
    struct Ui {
        std::function<void(const LoadSegmentInfo&)> opened;
        std::function<void(std::exception_ptr failure)> failed;
        std::function<void()> close;
    };
    ScheduleTransaction(core::QVShutdownSchedule& schedule, std::function<LoadSegmentInfo()> readSegments,
                        RequestRunner& runner, Ui ui);

    core::QVShutdownSchedule& schedule() { return schedule_; }
    bool open() const { return open_; }
    bool ended() const { return ended_; }

    void Open();
    // commit: something changed (otherwise nothing is written).
    void Ok(bool commit);
    void Cancel();

private:
    void End(bool commit);

    core::QVShutdownSchedule& schedule_;
    std::function<LoadSegmentInfo()> readSegments_;
    RequestRunner& runner_;
    Ui ui_;
    bool opening_ = false;
    bool open_ = false;
    bool ended_ = false;
};

}  // namespace console
