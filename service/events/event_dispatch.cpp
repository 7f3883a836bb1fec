/*
 * Raising an event runs one pass: RaiseEventEx finds the event's table record, appends a history
 * record, does the event's own side effects (data-log lines, statistics counters), builds the
 * status text with its tokens replaced, adds it to the status lines and hands the RaisedEvent to
 * the alert actions. RaiseEvent wraps it with a parameter of -1 and extra 0, and reopens the XCP
 * link after event 20. HistoryText rebuilds a stored record's text the same way, and WriteWink
 * writes only a history record with flag 1.
 */
#include "service/events/event_dispatch.h"

#include "service/events/event_text.h"

namespace service {

namespace {

constexpr uint8_t kEventShuttingDown = 3;
constexpr uint8_t kEventTest = 10;
constexpr uint8_t kEventShutdownCarriedOut = 12;
constexpr uint8_t kEventMailCommand = 16;
constexpr uint8_t kEventMailCommandDone = 17;
constexpr uint8_t kEventAnomalies = 19;
constexpr uint8_t kEventCommunicationLost = 20;
constexpr uint8_t kEventPowerFailure = 24;
constexpr uint8_t kEventPowerRestored = 25;
// Longer texts are cut before they reach the status lines and the actions: an 80-character text
// keeps its first 75.
constexpr size_t kStatusTextMax = 75;

// Events 16 and 17 fill their tokens from the parameter, the extra byte and the machine name
// rather than from one value.
bool mailCommandEvent(uint32_t event) { return event == kEventMailCommand || event == kEventMailCommandDone; }

}  // namespace

// Read from the stored statistics on every call, so the count is the one at the moment of the
// call.
uint16_t EventDispatch::anomalyCount() const { return parts_.settings.statistics().recentAnomalies; }

// Both conditions are needed: an interval of 0 turns the log off, and classes from
// kFirstContactClass up get no data-log lines.
bool EventDispatch::dataLogOn() const {
    const auto config = parts_.settings.config();
    return config.dataLogInterval != 0 && config.upsClass < kFirstContactClass;
}

void EventDispatch::writeMeterLine() {
    // One snapshot gives all three meters of the line, so they come from the same moment.
    const UpsSnapshot s = parts_.device.snapshot();
    parts_.dataLog.WriteMeters(MeterSet{s.input, s.output, s.battery});
}

std::string EventDispatch::HistoryText(const EventHistoryRecord& record) const {
    EventTableRecord entry;
    // Fails when the table is not loaded or the event number lies beyond it; the caller then gets
    // an empty text.
    if (!parts_.table.Record(record.event, entry)) return std::string();
    const std::string tableText(common::textOf(entry.text));
    std::string text = tableText;
    if (mailCommandEvent(record.event)) {
        SubstituteMailCommandTokens(record.event, record.parameter, record.extra, tableText,
                                    parts_.machineName ? parts_.machineName() : std::string(), text);
    } else {
        // The record's parameter already holds the value stored at the raise (countdown or anomaly
        // count), so one call covers every other event.
        SubstituteValueToken(record.event, record.parameter, text);
    }
    return text;
}

void EventDispatch::WriteWink(uint8_t event) {
    EventTableRecord record;
    if (!parts_.table.Record(event, record)) return;
    // 1000 stands for no countdown when no provider is set, as in RaiseEventEx.
    const int countdown = parts_.countdownMinutes ? parts_.countdownMinutes() : 1000;
    parts_.history.WriteEventHistory(event, static_cast<int16_t>(countdown), 1);
}

uint8_t EventDispatch::RaiseEvent(uint8_t event) {
    const uint8_t result = RaiseEventEx(event, -1, 0);
    // The reconnect comes after the whole raise, alert actions included.
    if (event == kEventCommunicationLost) parts_.device.ReconnectXcpDriver();
    return result;
}

uint8_t EventDispatch::RaiseEventEx(uint8_t event, int16_t parameter, uint8_t extra) {
    RaisedEvent raised;
    // With no record there is no history line, no statistics update and no action.
    if (!parts_.table.Record(event, raised.record)) {
        // Not loaded (or an event the table lacks): nothing to tell.
        return 0;
    }
    raised.event = event;
    raised.parameter = parameter;
    raised.extra = extra;

    // Read once, so the history parameter, the status text and raised.value all carry the same
    // number even when the countdown moves meanwhile.
    const int countdown = parts_.countdownMinutes ? parts_.countdownMinutes() : 1000;
    if (mailCommandEvent(event)) {
        parts_.history.WriteEventHistory(event, parameter, 0, extra);
    } else if (event == kEventAnomalies) {
        parts_.history.WriteEventHistory(event, static_cast<int16_t>(anomalyCount()), 0);
    } else {
        parts_.history.WriteEventHistory(event, static_cast<int16_t>(countdown), 0);
    }

    switch (event) {
        case kEventShuttingDown:
            if (dataLogOn()) parts_.dataLog.WriteMessage(data_log_text::kShuttingDown);
            break;
        case kEventTest:
            parts_.settings.UpdateSmbStatistics([](common::SmbStatisticsRecord& s) { ++s.diagTest; });
            break;
        case kEventShutdownCarriedOut:
            parts_.settings.UpdateSmbStatistics([](common::SmbStatisticsRecord& s) { ++s.schedShutdown; });
            break;
        case kEventCommunicationLost:
            parts_.settings.UpdateSmbStatistics([](common::SmbStatisticsRecord& s) { ++s.commLoss; });
            break;
        case kEventPowerFailure:
            if (dataLogOn()) {
                parts_.dataLog.WriteMessage(data_log_text::kPowerFailure);
                writeMeterLine();
            }
            // Counted whether or not the data log is on.
            parts_.settings.UpdateSmbStatistics([](common::SmbStatisticsRecord& s) {
                ++s.onBatt;
                ++s.pfShutdownSinceReset;
            });
            break;
        case kEventPowerRestored:
            // The message line goes first, so a reader finds the meter line right after its cause.
            if (dataLogOn()) {
                parts_.dataLog.WriteMessage(data_log_text::kPowerRestored);
                writeMeterLine();
            }
            break;
        default:
            break;
    }

    const std::string tableText(common::textOf(raised.record.text));
    std::string text = tableText;
    if (mailCommandEvent(event)) {
        SubstituteMailCommandTokens(event, parameter, extra, tableText,
                                    parts_.machineName ? parts_.machineName() : std::string(), text);
    } else if (event == kEventAnomalies) {
        raised.value = anomalyCount();
        SubstituteValueToken(event, raised.value, text);
    } else {
        raised.value = countdown;
        SubstituteValueToken(event, countdown, text);
    }
    // raised.text gets the truncated text too, so the actions see what the status line shows.
    if (text.size() > kStatusTextMax) text.resize(kStatusTextMax);
    raised.text = text;
    parts_.lines.add(text, static_cast<LineColour>(EventClass(event)));

    // Without alert actions the raise answers 0.
    return actions_ ? actions_(raised) : 0;
}

}  // namespace service
