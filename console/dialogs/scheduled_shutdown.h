#pragma once
// The scheduled shutdown window's rules beside its two pages and its editor:
// which page opens first, when the copy, replace and delete buttons are
// enabled, the refusal to copy or replace a one-time event that starts
// within half an hour, and whether OK commits the transaction or only rolls
// it back (nothing was changed).

#include <ctime>

namespace core {
class QVPreferences;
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

}  // namespace console
