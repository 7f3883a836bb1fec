#pragma once
// Raising an event: every condition the service notices reaches the logs
// and the people watching through here. A raise writes the event history
// (and through it the system event log), counts the events the statistics
// keep, writes the data-log lines of power failure, return and shutdown,
// puts the event's text on the status line, and then runs the alert actions
// configured for the event.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "service/events/data_log.h"
#include "service/device/device_manager.h"
#include "service/events/event_history.h"
#include "service/events/event_table.h"
#include "service/base/settings_store.h"
#include "service/events/status_lines.h"

namespace service {

// One raised event as the alert actions receive it.
struct RaisedEvent {
    uint8_t event = 0;
    int16_t parameter = -1;
    uint8_t extra = 0;
    EventTableRecord record;  // the event's table entry
    std::string text;         // its text, tokens replaced, at most 75 characters
    // The value its "$MINUTES" or "$ANOMALIES" stands for, as it was at the
    // raise: the actions may run a little later.
    long value = 1000;
};

struct EventDispatchParts {
    EventTable& table;
    EventHistory& history;
    DataLog& dataLog;
    SettingsStore& settings;
    StatusLines& lines;
    DeviceManager& device;
    // The local shutdown countdown in minutes (1000: none).
    std::function<int()> countdownMinutes;
    std::function<std::string()> machineName;
};

class EventDispatch {
public:
    // The alert actions of a raised event (command, pager, management
    // console, e-mail, companion events, broadcast, in that order); their
    // last result is the raise's result.
    using AlertActions = std::function<uint8_t(const RaisedEvent&)>;

    explicit EventDispatch(EventDispatchParts parts) : parts_(std::move(parts)) {}

    void SetAlertActions(AlertActions actions) { actions_ = std::move(actions); }

    // RaiseEventEx with no parameter (-1) and no extra byte; after event 20
    // the XCP driver opens its link again. Never call it with the UPS lock
    // held.
    uint8_t RaiseEvent(uint8_t event);
    // 0 without a loaded table, else the result of the last action.
    uint8_t RaiseEventEx(uint8_t event, int16_t parameter, uint8_t extra);

    // An alarm that ended within its notification delay: the history
    // record only, marked as a wink; no other step of a raise.
    void WriteWink(uint8_t event);
    // The text a history record shows, tokens replaced from the record.
    std::string HistoryText(const EventHistoryRecord& record) const;
    // The power-anomaly count that event 19 reports.
    uint16_t anomalyCount() const;
    // The local shutdown countdown in minutes (1000: none), as raises use it.
    int countdownMinutes() const { return parts_.countdownMinutes ? parts_.countdownMinutes() : 1000; }

private:
    bool dataLogOn() const;
    void writeMeterLine();

    EventDispatchParts parts_;
    AlertActions actions_;
};

}  // namespace service
