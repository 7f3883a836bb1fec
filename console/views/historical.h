#pragma once
// The historical view's presenter: a year as twelve months, coloured by the
// categories of the events the controller's event log holds, with a legend
// that filters the categories shown. It scans the log on timers (the first
// one shortly after the view appears, then every 30 seconds), moves between
// the years 2000 and 2079, and opens the historical data sheet on a day.
//
// The log, the battery dates and the anomaly counter come through a
// HistorySource, so that the scan rules run without a service in tests.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/app/date_time_text.h"
#include "console/views/hist_month.h"

namespace core {
class QVAccumulators;
class QVBatteryReplaceDate;
class QVController;
class QVEventLog;
class QVMetersAndStatus;
class QVPowerAnomalies;
class QVPreferences;
}  // namespace core

namespace console {

struct HistoryLogEntry {
    uint16_t eventNumber = 0;
    std::string dateTime;
};

struct AnomalyReading {
    long timeOfLastUpdate = 0;
    bool meterValid = false;
    uint32_t meterValue = 0;  // output meter 39, in hundredths
    uint32_t currentAnomalies = 0;
};

// What a scan reads of the controller. Errors of the service come as core's
// exceptions.
class HistorySource {
public:
    virtual ~HistorySource();
    virtual bool IsPolling() = 0;
    // Readies the log for a fresh reading (nothing loaded) and returns its
    // entry count.
    virtual int OpenLog() = 0;
    virtual long ReadReplaceWarningDate() = 0;
    // False when the controller has no counters.
    virtual bool ReadInstallDate(long& date) = 0;
    // Fetches what is left and returns the whole log, oldest first.
    virtual std::vector<HistoryLogEntry> LoadAll() = 0;
    virtual AnomalyReading ReadAnomalies() = 0;
};

// The components of the controller a scan reads (none owned); a missing
// one reads as nothing there.
struct HistoryComponents {
    core::QVEventLog* eventLog = nullptr;
    core::QVBatteryReplaceDate* replaceDate = nullptr;
    core::QVAccumulators* accumulators = nullptr;
    core::QVPowerAnomalies* anomalies = nullptr;
    core::QVMetersAndStatus* meters = nullptr;
    std::function<bool()> isPolling;
    std::string machineName;

    static HistoryComponents Of(core::QVController& controller);
};

// The source over a controller's components.
class CoreHistorySource : public HistorySource {
public:
    explicit CoreHistorySource(HistoryComponents components);
    bool IsPolling() override;
    int OpenLog() override;
    long ReadReplaceWarningDate() override;
    bool ReadInstallDate(long& date) override;
    std::vector<HistoryLogEntry> LoadAll() override;
    AnomalyReading ReadAnomalies() override;

private:
    HistoryComponents components_;
};

// What one scan read of the controller, on the worker. A failed request
// leaves the rest unread.
struct ScanReading {
    HistorySource* source = nullptr;  // the source it was read from
    bool polling = true;
    bool opened = false;  // the log was opened afresh
    int count = 0;
    bool datesRead = false;
    long replaceWarningDate = 0;
    bool hasCounters = true;
    long installDate = 0;
    std::vector<HistoryLogEntry> entries;
    std::optional<AnomalyReading> anomalies;  // none: no answer or no counters
    bool failed = false;

    // Reads in the scan's order, stopping at the first thing missing.
    static ScanReading Read(HistorySource& source, bool openLog, bool readDates);
};

class TimerHost {
public:
    virtual ~TimerHost();
    // Starting a running timer restarts it.
    virtual void StartTimer(unsigned id, int milliseconds) = 0;
    virtual void StopTimer(unsigned id) = 0;
};

// A rectangle of the view: left, top, width, height.
struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ViewRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// Where the view's parts go at a size: the months three rows of four, the
// year box between its buttons above them, the legend's check boxes and
// colour squares, the sheet button at the bottom right.
struct HistoricalLayout {
    std::array<ViewRect, 12> months;
    ViewRect yearBox;
    ViewRect previousYear;
    ViewRect nextYear;
    ViewRect sheetButton;
    std::array<ViewRect, 9> filters;
    std::array<ViewRect, kCategoryCount> legendSquares;
    ViewRect progress;

    // sheetTextWidth: the sheet button's text width in its font.
    static HistoricalLayout At(int width, int height, int sheetTextWidth);
};

// What outlives the view: the year shown and the last event a scan handled.
struct HistoricalMemory {
    int displayedYear = 0;
    uint16_t previousEventNumber = 0;
};

class HistoricalPresenter {
public:
    static constexpr unsigned kScanTimer = 32776;
    static constexpr unsigned kFramesTimer = 32782;
    static constexpr unsigned kRescanTimer = 11760;
    static constexpr int kShortTimerMs = 500;
    static constexpr int kRescanMs = 30000;
    static constexpr int kFirstYear = 2000;
    static constexpr int kLastYear = 2079;
    static constexpr int kMonthCount = 12;
    static constexpr int kFilterBoxes = 9;
    static constexpr uint32_t kDefaultAlertMask = 0xFFFF;
    // A power failure whose next record comes within this many seconds is
    // not shown.
    static constexpr int64_t kGapSeconds = 5;
    static constexpr const char* kAlertMaskKey = "UI_HistoryViewAlertMask";
    // Pages of the historical data sheet.
    static constexpr int kSheetFirstPage = 0;
    static constexpr int kSheetDayPage = 2;

    // preferences may be null (nothing kept); currentYear sets the year
    // shown the first time.
    HistoricalPresenter(TimerHost& timers, HistoricalMemory& memory, core::QVPreferences* preferences,
                        int currentYear);
    ~HistoricalPresenter();
    HistoricalPresenter(const HistoricalPresenter&) = delete;
    HistoricalPresenter& operator=(const HistoricalPresenter&) = delete;

    // The controller's log and counters; null while there is no controller.
    void SetSource(HistorySource* source) { source_ = source; }
    void SetCanUseController(bool can) { canUse_ = can; }
    bool CanUseController() const { return canUse_ && !lost_; }

    // A document hint; returns true when the view should redraw.
    bool OnUpdate(unsigned hint);
    bool ControllerLost() const { return lost_; }
    bool Hidden() const { return hidden_; }

    // The view made its controls (on its first drawing while connected).
    void OnControlsCreated();
    bool ControlsCreated() const { return controlsCreated_; }
    // The view became active.
    void OnActivate() { ScheduleFrames(); }
    void OnTimer(unsigned id);
    // Starts one scan; true when its timer may stop (a scan in the
    // controller-lost state is not started, so its timer keeps trying).
    // The reading runs through runRequest; its result is applied after.
    bool Scan();
    bool ScanInFlight() const { return inFlight_; }
    // The last scan read the whole log (none failed since, no loss since).
    bool ScanSucceeded() const { return scanSucceeded_ && !lost_; }

    // Runs work off the window thread and then done on it (the document's
    // worker). Unset, both run at once (tests of the rules).
    std::function<void(std::function<void()> work, std::function<void()> done)> runRequest;

    // The year buttons; false: at the limit, beep.
    bool PreviousYear();
    bool NextYear();
    // A year typed into the year box; false when it was outside 2000 to
    // 2079 and was clamped (the caller shows the warning).
    bool ChangeYear(int year);
    void ToggleFilter(int bit, bool checked);
    // A click on a month (index 0 to 11), selecting day when it is not 0:
    // repainted, frames follow.
    void OnMonthClick(int monthIndex, int day = 0);
    // Draws the frames of every month (the frames timer's message).
    void OnFrames();

    // The historical data sheet: (year, month, day, first page); a zero
    // date opens it on its own. Until it is set the sheet commands are
    // disabled.
    std::function<void(int year, int month, int day, int page)> openSheet;
    bool CanOpenSheet() const { return static_cast<bool>(openSheet) && CanUseController(); }
    // The sheet button; false when it cannot open.
    bool OpenSheet();
    // A day chosen in month monthIndex; false when the sheet cannot open.
    bool OpenDay(int monthIndex, int day);

    // The shared warning box after a failed request.
    std::function<void()> showWarning;
    // The frames or the colours changed.
    std::function<void()> changed;
    // A scan runs: the wait cursor is shown meanwhile.
    std::function<void(bool)> busyCursor;

    int DisplayedYear() const { return memory_.displayedYear; }
    uint32_t AlertMask() const { return alertMask_; }
    bool FilterChecked(int bit) const { return (alertMask_ & (1u << bit)) != 0; }
    const HistMonth& Month(int index) const { return months_[static_cast<size_t>(index)]; }
    bool ProgressVisible() const { return progressVisible_; }
    int ProgressMaximum() const { return progressMaximum_; }
    int ProgressValue() const { return progressValue_; }
    // Writes the filter to the preferences (also done at destruction).
    void SaveAlertMask();

private:
    void ScheduleScan();
    void ScheduleFrames();
    void ApplyScan(const ScanReading& reading);
    void ScanFailed();
    void OpenLog(int count);
    void MarkDate(const LogDateTime& date, uint32_t categories);
    void MarkEvent(const LogDateTime& date, uint32_t eventNumber) { MarkDate(date, EventCategoryOf(eventNumber)); }
    void MarkSpan(LogDateTime from, const LogDateTime& to, uint32_t eventNumber);
    // The record loop; returns the last record of the year examined.
    std::optional<LogDateTime> Walk(const std::vector<HistoryLogEntry>& entries);
    void MarkAnomaly(const AnomalyReading& reading, const std::optional<LogDateTime>& lastExamined);
    void ClearMonths();
    void PaintAll();
    void Changed() const {
        if (changed) changed();
    }

    TimerHost& timers_;
    HistoricalMemory& memory_;
    core::QVPreferences* preferences_;
    HistorySource* source_ = nullptr;
    bool canUse_ = false;
    bool lost_ = false;
    bool busy_ = false;
    bool inFlight_ = false;
    bool scanSucceeded_ = false;
    bool retryOnData_ = false;
    // The warning after a failed scan shows once until a scan succeeds.
    bool warned_ = false;
    // Set while the presenter lives: a reading that ends after it is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool hidden_ = false;
    bool controlsCreated_ = false;
    bool scanOpened_ = false;
    bool gapPending_ = false;
    bool lowSpanOpen_ = false;
    bool highSpanOpen_ = false;
    LogDateTime lastGapStart_;
    LogDateTime lowSpanStart_;
    LogDateTime highSpanStart_;
    std::optional<LogDateTime> replaceWarningDate_;
    std::optional<LogDateTime> installDate_;
    uint32_t alertMask_ = kDefaultAlertMask;
    bool progressVisible_ = false;
    int progressMaximum_ = 0;
    int progressValue_ = 0;
    std::array<HistMonth, kMonthCount> months_;
};

}  // namespace console
