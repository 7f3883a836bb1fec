#include "console/dialogs/scheduled_shutdown.h"

#include "console/dialogs/schedule_event_list.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_events.h"

namespace console {

int ScheduledShutdownSession::FirstPage(const core::QVPreferences& preferences) {
    return core::QVPreferences::ToInt(preferences.Get(kDefaultShutdownPageKey, "0")) != 0 ? kEventListPage
                                                                                           : kCalendarPage;
}

bool ScheduledShutdownSession::MayEditFrom(const ShutdownEventRow* row, std::time_t now) {
    if (row == nullptr || row->event == nullptr || row->recurring) return true;
    const auto* oneTime = static_cast<const core::QVNonRecurringShutdownEvent*>(row->event);
    return now + 1800 < static_cast<std::time_t>(oneTime->getScheduledOffDateTime());
}

}  // namespace console
