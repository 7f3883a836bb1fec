/*
 * Builds the event strip's rows from an EventSource and drives the alarm sound. ListAlarms walks
 * the extended severities, where the first two entries become countdown rows and later ones use
 * their index as the alert number. It then walks the status severities, which map to alert numbers
 * through StatusAlertNumber and set the sound. When no row results, it falls back to a comm-lost
 * row or the idle row. OnUpdate routes the document's hints, and noticeShown_ marks a
 * controller-lost or comm-lost notice that the next data hint replaces. CachedTextSource sits
 * between the presenter and the controller's CoreEventSource: it serves alert texts from a map and
 * notes missing numbers for the view to fetch later.
 */
#include "console/views/event_view_presenter.h"

#include <algorithm>

#include "console/app/core_manager.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/objects/controller.h"
#include "core/objects/custom_alert_text.h"
#include "core/client/exceptions.h"
#include "core/objects/meters_and_status.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// Status entries shown as critical whatever their severity.
bool AlwaysCritical(int entry) { return entry == 4 || entry == 10 || entry == 14; }
// Its severity goes to the host's setAlarmFlag on each listing.
constexpr int kAlarmFlagEntry = 14;
// Severity value that selects the critical image.
constexpr int kCriticalSeverity = 3;

class CoreEventSource : public EventSource {
public:
    explicit CoreEventSource(core::QVController& controller) : controller_(controller) {}
    std::vector<uint8_t> ExtendedSeverities() override { return Severities(true); }
    std::vector<uint8_t> StatusSeverities() override { return Severities(false); }
    // With no UPS or meters, kNoCountdown is returned, which the countdown row treats as no
    // countdown.
    int MinutesToShutdown() override {
        core::QVMetersAndStatus* meters = Meters();
        return meters != nullptr ? meters->getMinutesToShutdown() : EventViewPresenter::kNoCountdown;
    }
    // The text is refreshed from the service and then copied into a zero-filled buffer sized for
    // kTextChars characters plus a terminator. With no custom-text object, the result is empty.
    std::string AlertText(unsigned short alertNumber) override {
        core::QVCustomAlertText* texts = controller_.getCustomAlertText();
        if (texts == nullptr) return {};
        texts->refresh(alertNumber);
        char buffer[core::QVCustomAlertText::kTextChars + 1] = {};
        texts->GetCustomAlertText(buffer);
        return buffer;
    }

private:
    core::QVMetersAndStatus* Meters() {
        core::QVUPS* ups = controller_.getUps();
        return ups != nullptr ? ups->getMetersAndStatus() : nullptr;
    }
    // One byte per status, in the meters' order, or empty when there is no UPS or meters.
    std::vector<uint8_t> Severities(bool extended) {
        std::vector<uint8_t> result;
        core::QVMetersAndStatus* meters = Meters();
        if (meters == nullptr) return result;
        for (const core::QVStatus& status : extended ? meters->getExtStatus() : meters->getStatus()) {
            result.push_back(status.getSeverity());
        }
        return result;
    }

    core::QVController& controller_;
};

}  // namespace

EventSource::~EventSource() = default;
AlarmSound::~AlarmSound() = default;

std::unique_ptr<EventSource> ControllerEventSource(core::QVController& controller) {
    return std::make_unique<CoreEventSource>(controller);
}

// Setting the same source keeps the cache. Any other source, null included, drops the stored texts
// and the pending missing numbers.
void CachedTextSource::SetInner(EventSource* inner) {
    if (inner == inner_) return;
    inner_ = inner;
    texts_.clear();
    missing_.clear();
}

// On a miss the result is empty and the number is noted once, since the linear search skips a
// repeat.
std::string CachedTextSource::AlertText(unsigned short alertNumber) {
    const auto found = texts_.find(alertNumber);
    if (found != texts_.end()) return found->second;
    if (std::find(missing_.begin(), missing_.end(), alertNumber) == missing_.end()) missing_.push_back(alertNumber);
    return std::string();
}

// The swap hands out the list and leaves it empty for the next listing.
std::vector<unsigned short> CachedTextSource::TakeMissing() {
    std::vector<unsigned short> missing;
    missing.swap(missing_);
    return missing;
}

EventViewPresenter::EventViewPresenter(ConsoleState& state, AlarmSound& sound, EventViewHost host)
    : state_(state), sound_(sound), host_(std::move(host)) {}

unsigned short EventViewPresenter::StatusAlertNumber(int entry) {
    // Entries up to 2 map to 2n+20 and later ones to 2n+18: 0 gives 20, 1 gives 22, 2 and 3 both
    // give 24, and 4 gives 26.
    return static_cast<unsigned short>(entry <= 2 ? 2 * entry + 20 : 2 * entry + 18);
}

std::string EventViewPresenter::ReplaceMinutes(const std::string& text, int minutes) {
    const std::string mark = kMinutesMark;
    const std::string value = std::to_string(minutes);
    std::string result = text;
    // The search resumes after the inserted value, so digits already written are never searched
    // again: "in $MINUTES min" with 5 becomes "in 5 min".
    for (size_t at = result.find(mark); at != std::string::npos; at = result.find(mark, at + value.size())) {
        result.replace(at, mark.size(), value);
    }
    return result;
}

std::string EventViewPresenter::Label(int image) const {
    // Only the critical image gets the critical label; every other image gets the warning label.
    return LoadResString(image == kImageCritical ? ids::kEventCritical : ids::kEventWarning);
}

void EventViewPresenter::Add(int image, const std::string& label, const std::string& text) {
    rows_.push_back(EventRow{image, label, host_.now ? host_.now() : std::string(), text});
}

// The count is at least 1, and the first row is clamped again to the new limit.
void EventViewPresenter::SetVisibleRows(int rows) {
    visibleRows_ = std::max(1, rows);
    ScrollTo(firstVisible_);
}

int EventViewPresenter::MaxFirstVisible() const {
    // With 10 rows and 4 visible, the first visible row can be 0 to 6; with fewer rows than fit,
    // it is 0.
    return std::max(0, static_cast<int>(rows_.size()) - visibleRows_);
}

bool EventViewPresenter::ScrollTo(int first) {
    const int clamped = std::clamp(first, 0, MaxFirstVisible());
    const bool changed = clamped != firstVisible_;
    firstVisible_ = clamped;
    return changed;
}

void EventViewPresenter::Initialize() {
    logButton_ = host_.connected();
    ShowIdleRow();
}

void EventViewPresenter::ShowIdleRow() {
    rows_.clear();
    // The idle row warns when the controller is lost and otherwise tells that no alarms are
    // active.
    if (state_.controllerLost) {
        Add(kImageWarning, LoadResString(ids::kEventWarning), LoadResString(ids::kEventNoController));
    } else {
        Add(kImageInfo, LoadResString(ids::kEventInformation), LoadResString(ids::kEventNoAlarms));
    }
}

void EventViewPresenter::Destroy() {
    if (Audio()) sound_.Stop();
}

void EventViewPresenter::OnUpdate(unsigned hint) {
    try {
        // A data hint after a notice puts the idle row back before the hint itself is handled.
        if (noticeShown_ && (hint == hint::kInputData || hint == hint::kOutputData || hint == hint::kBatteryData)) {
            ShowIdleRow();
            noticeShown_ = false;
        }
        if (host_.connected()) logButton_ = true;
        switch (hint) {
        case hint::kControllerLost:
            // Clearing the last listing hint makes Relist do nothing until alarms are listed
            // again.
            lastListHint_ = 0;
            if (Audio()) sound_.Stop();
            logButton_ = false;
            rows_.clear();
            Add(kImageWarning, Label(kImageWarning), LoadResString(ids::kEventControllerLost));
            noticeShown_ = true;
            break;
        case hint::kInputData:
            if (Audio()) sound_.Stop();
            break;
        case hint::kCommLost:
            // A repeated comm-lost hint while a notice shows only stops the sound, whether or not
            // audio is enabled.
            if (noticeShown_) {
                sound_.Stop();
                break;
            }
            noticeShown_ = true;
            ListAlarms(hint);
            break;
        case hint::kUpsStatus: ListAlarms(hint); break;
        default: break;
        }
    } catch (const core::ExceptionCommunicationsError&) {
        // The rows listed so far stay.
    }
    // Re-clamped after every hint, including one cut short by a communication error.
    ScrollTo(firstVisible_);
}

void EventViewPresenter::AddCountdownRow(EventSource& source, int image) {
    const int minutes = source.MinutesToShutdown();
    std::string text;
    // Minutes of 0 or kNoCountdown show the pending text. Otherwise 1 or less uses the last-minute
    // text and more uses the countdown text; for example, 7 becomes the countdown text with
    // $MINUTES replaced by 7.
    if (minutes != 0 && minutes != kNoCountdown) {
        text = ReplaceMinutes(source.AlertText(minutes <= 1 ? kLastMinuteText : kCountdownText), minutes);
    } else {
        text = LoadResString(ids::kEventShutdownPending);
    }
    Add(image, Label(image), text);
}

void EventViewPresenter::Relist() {
    if (lastListHint_ == 0) return;
    try {
        ListAlarms(lastListHint_);
    } catch (const core::ExceptionCommunicationsError&) {
    }
    ScrollTo(firstVisible_);
}

void EventViewPresenter::ListAlarms(unsigned hint) {
    // Stored before anything can throw, so Relist can repeat this listing.
    lastListHint_ = hint;
    rows_.clear();
    logButton_ = host_.connected() && !state_.controllerLost;
    EventSource* source = host_.source ? host_.source() : nullptr;
    if (source != nullptr) {
        const std::vector<uint8_t> extended = source->ExtendedSeverities();
        for (size_t n = 0; n < extended.size(); ++n) {
            const int severity = extended[n];
            if (severity == 0) continue;
            if (n < 2) {
                // The images go up to critical; a higher severity shows as critical.
                AddCountdownRow(*source, std::min(severity, kImageCritical));
            } else {
                // Beyond the first two extended entries, the entry's index is its alert number.
                const int image = severity == kCriticalSeverity ? kImageCritical : kImageWarning;
                Add(image, Label(image), source->AlertText(static_cast<unsigned short>(n)));
            }
        }
        const std::vector<uint8_t> status = source->StatusSeverities();
        // The flag is passed even when its severity is 0, as long as the list reaches entry 14.
        if (host_.setAlarmFlag && status.size() > kAlarmFlagEntry) host_.setAlarmFlag(status[kAlarmFlagEntry]);
        bool entry2Listed = false;
        for (size_t n = 0; n < status.size(); ++n) {
            const int severity = status[n];
            if (severity == 0) continue;
            const int entry = static_cast<int>(n);
            const int image = severity == kCriticalSeverity || AlwaysCritical(entry) ? kImageCritical : kImageWarning;
            // The sound is set again for each non-zero status entry. A listing with none leaves
            // the sound as it was.
            if (Audio()) {
                sound_.PlayLoop(host_.soundFile ? host_.soundFile() : std::string());
            } else {
                sound_.Stop();
            }
            // Entries 2 and 3 share one text and one row.
            if (entry == 3 && entry2Listed) continue;
            if (entry == 2) entry2Listed = true;
            Add(image, Label(image), source->AlertText(StatusAlertNumber(entry)));
        }
    }
    // An empty list gets a comm-lost row for a comm-lost hint, with empty text when there is no
    // source, and the idle row otherwise.
    if (!rows_.empty()) return;
    if (hint == hint::kCommLost) {
        Add(kImageWarning, Label(kImageWarning), source != nullptr ? source->AlertText(kCommLostText) : std::string());
    } else {
        ShowIdleRow();
    }
}

}  // namespace console
