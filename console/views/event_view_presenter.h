#pragma once
// The strip under the main view: the UPS's active alarms and notices, one
// row each with a severity image, the time of the listing and the service's
// own text for the alarm; the shutdown countdown with its minutes; the
// alarm sound while alarms are active. Rebuilt on the document's hints.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/app/console_state.h"

namespace core {
class QVController;
}

namespace console {

// Severity images of the rows: information, warning, critical.
constexpr int kImageInfo = 0;
constexpr int kImageWarning = 1;
constexpr int kImageCritical = 2;

struct EventRow {
    int image = kImageInfo;
    std::string label;  // column 0
    std::string time;   // column 1
    std::string text;   // column 2
};

// What the event view reads of the controller. Alert texts come from the
// service and may throw core's ExceptionCommunicationsError.
class EventSource {
public:
    virtual ~EventSource();
    // Severities of the extended status entries and of the status entries
    // (0: not present).
    virtual std::vector<uint8_t> ExtendedSeverities() = 0;
    virtual std::vector<uint8_t> StatusSeverities() = 0;
    virtual int MinutesToShutdown() = 0;
    virtual std::string AlertText(unsigned short alertNumber) = 0;
};

// The controller's status and custom alert texts.
std::unique_ptr<EventSource> ControllerEventSource(core::QVController& controller);

// The alert texts are requests to the service, which the window thread
// never waits on: a text not fetched yet reads as empty and is noted, and
// the view fetches the noted ones on the worker. The status comes from the
// controller's own copy as it is.
class CachedTextSource : public EventSource {
public:
    // A new source (another controller) starts with no texts.
    void SetInner(EventSource* inner);
    EventSource* inner() const { return inner_; }
    std::vector<uint8_t> ExtendedSeverities() override { return inner_->ExtendedSeverities(); }
    std::vector<uint8_t> StatusSeverities() override { return inner_->StatusSeverities(); }
    int MinutesToShutdown() override { return inner_->MinutesToShutdown(); }
    std::string AlertText(unsigned short alertNumber) override;
    // The numbers read while missing, once each.
    std::vector<unsigned short> TakeMissing();
    void Store(unsigned short alertNumber, const std::string& text) { texts_[alertNumber] = text; }

private:
    EventSource* inner_ = nullptr;
    std::map<unsigned short, std::string> texts_;
    std::vector<unsigned short> missing_;
};

// Plays the alarm sound in a loop until stopped.
class AlarmSound {
public:
    virtual ~AlarmSound();
    virtual void PlayLoop(const std::string& file) = 0;
    virtual void Stop() = 0;
};

struct EventViewHost {
    std::function<bool()> connected;  // the document holds a controller
    // Null while there is no controller.
    std::function<EventSource*()> source;
    std::function<std::string()> now;  // date and time as the rows show it
    std::function<bool()> audioEnabled;
    std::function<std::string()> soundFile;
    // The severity of status entry 14 for the document's cache.
    std::function<void(int32_t)> setAlarmFlag;
    // The log sheet can be opened (the button stays disabled until then).
    std::function<bool()> logSheetExists;
};

class EventViewPresenter {
public:
    // Alert numbers of the service's texts.
    static constexpr unsigned short kCountdownText = 0;
    static constexpr unsigned short kLastMinuteText = 1;
    static constexpr unsigned short kCommLostText = 20;
    // Minutes to shutdown that mean no countdown runs.
    static constexpr int kNoCountdown = 1000;
    static constexpr const char* kMinutesMark = "$MINUTES";

    EventViewPresenter(ConsoleState& state, AlarmSound& sound, EventViewHost host);

    // The list is made: the idle row; the log button needs a controller.
    void Initialize();
    // Rebuilds the rows for a hint; a communication error keeps the rows
    // listed so far.
    void OnUpdate(unsigned hint);
    // The view goes: the sound stops.
    void Destroy();
    // Lists the alarms again as the last listing did (texts arrived).
    void Relist();

    const std::vector<EventRow>& rows() const { return rows_; }
    bool logButtonEnabled() const { return logButton_ && host_.logSheetExists && host_.logSheetExists(); }

    // Scrolling: the list shows visibleRows rows from the first visible
    // one; a rebuilt list keeps its place as far as its rows allow.
    void SetVisibleRows(int rows);
    int visibleRows() const { return visibleRows_; }
    int firstVisible() const { return firstVisible_; }
    int MaxFirstVisible() const;
    bool Scrolls() const { return MaxFirstVisible() > 0; }
    // Returns true when the first visible row changed.
    bool ScrollTo(int first);
    bool noticeShown() const { return noticeShown_; }

    // The alert number of status entry n (entries 2 and 3 share one).
    static unsigned short StatusAlertNumber(int entry);
    // Every "$MINUTES" in text replaced by minutes.
    static std::string ReplaceMinutes(const std::string& text, int minutes);

private:
    void ShowIdleRow();
    void ListAlarms(unsigned hint);
    void AddCountdownRow(EventSource& source, int image);
    void Add(int image, const std::string& label, const std::string& text);
    std::string Label(int image) const;
    bool Audio() const { return host_.audioEnabled && host_.audioEnabled(); }

    ConsoleState& state_;
    AlarmSound& sound_;
    EventViewHost host_;
    std::vector<EventRow> rows_;
    bool logButton_ = false;
    bool noticeShown_ = false;
    unsigned lastListHint_ = 0;
    int visibleRows_ = 1;
    int firstVisible_ = 0;
};

}  // namespace console
