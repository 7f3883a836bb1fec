/*
 * Reads the service's event log and counters and marks a year of the historical calendar from
 * them. CoreHistorySource puts the core objects behind HistorySource. HistoricalPresenter drives
 * it by timers: the scan timer calls Scan, which runs ScanReading::Read through runRequest (or
 * inline without it) and hands the reading to ApplyScan. ApplyScan marks the replacement and
 * installation dates, and Walk turns records into day marks, spreading power failures and
 * communication and service gaps over days. Then come the anomaly mark, painting and a frames
 * timer. Losing the controller, failures and year changes reset state and schedule another scan.
 */
#include "console/views/historical.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/objects/controller.h"
#include "core/objects/counters.h"
#include "core/objects/event_log.h"
#include "core/client/exceptions.h"
#include "core/objects/meters_and_status.h"
#include "core/objects/preferences.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// The meter whose hundredths the anomaly counter is compared with.
constexpr uint16_t kAnomalyMeter = 39;
// Event numbers the scan reads.
constexpr uint16_t kEventOnBattery = 24;
constexpr uint16_t kEventOnMains = 25;
constexpr uint16_t kEventCommLost = 20;
constexpr uint16_t kEventPortUnusable = 9;
constexpr uint16_t kEventCommBack = 21;
constexpr uint16_t kEventServiceStopped = 7;
constexpr uint16_t kEventServiceStarted = 6;
constexpr uint16_t kEventSystemShutdown = 3;
constexpr uint16_t kEventUpsShutdown = 12;
constexpr uint16_t kEventReplaceWarning = 11;
constexpr uint16_t kEventInstalled = 13;

}  // namespace

// With w 700 and h 500: t is 50, each month is 116 by 106 pixels, and month 0 sits at (5, 57).
HistoricalLayout HistoricalLayout::At(int w, int h, int sheetTextWidth) {
    // The margin between months, and the months' size over the view's.
    constexpr int kMargin = 5;
    constexpr int kMonthWidthExtra = 16;
    constexpr int kMonthHeightExtra = 6;
    HistoricalLayout l;
    const int t = h / 10;
    const int mh = w / 7;
    const int mw = w / 7 + kMonthWidthExtra;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            l.months[static_cast<size_t>(4 * r + c)] = {(kMargin + mw) * c + kMargin,
                                                        t + (kMargin + mh + kMonthHeightExtra) * r + 7, mw,
                                                        mh + kMonthHeightExtra};
        }
    }
    // (5 + 116) * 4 - 78 = 406 for a 700-wide view; the arrows sit 28 pixels left and 53 pixels
    // right of the year box.
    const int x0 = (kMargin + mw) * 4 - 78;
    const int boxTop = t / 2 + 5;
    l.yearBox = {x0, boxTop, 50, 20};
    l.previousYear = {x0 - 28, boxTop, 25, 20};
    l.nextYear = {x0 + 53, boxTop, 25, 20};
    l.sheetButton = {w - 180, h - 32, 30 + sheetTextWidth, 22};
    for (size_t a = 0; a < l.filters.size(); ++a) l.filters[a] = {w - 237, 28 * static_cast<int>(a) + 68, 14, 14};
    for (size_t a = 0; a < l.legendSquares.size(); ++a) {
        l.legendSquares[a] = {w - 215, 28 * static_cast<int>(a) + 70, 15, 15};
    }
    l.progress = {200, 30, 200, 10};
    return l;
}

HistorySource::~HistorySource() = default;
TimerHost::~TimerHost() = default;

HistoryComponents HistoryComponents::Of(core::QVController& controller) {
    HistoryComponents parts;
    core::QVUPS* ups = controller.getUps();
    parts.eventLog = ups != nullptr ? ups->getEventLog() : nullptr;
    parts.meters = ups != nullptr ? ups->getMetersAndStatus() : nullptr;
    parts.replaceDate = controller.getBatteryReplaceDate();
    parts.accumulators = controller.getAccumulators();
    parts.anomalies = controller.getPowerAnomalies();
    // The lambda keeps a reference to the controller, so the controller must outlive these
    // components.
    parts.isPolling = [&controller] { return controller.isPolling() != 0; };
    parts.machineName = controller.getControllerHostName();
    return parts;
}

CoreHistorySource::CoreHistorySource(HistoryComponents components) : components_(std::move(components)) {}

// Without a polling callback the source counts as polling.
bool CoreHistorySource::IsPolling() { return !components_.isPolling || components_.isPolling(); }

int CoreHistorySource::OpenLog() {
    core::QVEventLog* log = components_.eventLog;
    if (log == nullptr) return 0;
    PrepareEventLog(*log, components_.machineName);
    // A fresh reading: the service's log may have been cleared meanwhile.
    log->ClearLogMsgs();
    log->loadCompressSize();
    // This count becomes the progress bar's first maximum.
    return log->GetCompressRecCount();
}

long CoreHistorySource::ReadReplaceWarningDate() {
    core::QVBatteryReplaceDate* dates = components_.replaceDate;
    if (dates == nullptr) return 0;
    dates->loadDate();
    return dates->GetBatteryReplaceWarningDate();
}

bool CoreHistorySource::ReadInstallDate(long& date) {
    core::QVAccumulators* accumulators = components_.accumulators;
    // false means no counters: the scan stops there and warns.
    if (accumulators == nullptr) return false;
    accumulators->loadAccumulators(true);
    date = accumulators->GetDateTimeInstalled();
    return true;
}

std::vector<HistoryLogEntry> CoreHistorySource::LoadAll() {
    std::vector<HistoryLogEntry> entries;
    core::QVEventLog* log = components_.eventLog;
    if (log == nullptr) return entries;
    // The log ends a loop on an empty block; the bound only guards against
    // a service whose count keeps growing faster than it is read.
    constexpr int kMaxBlocks = 4096;
    unsigned char more = 1;
    // Each call adds to the log's list, which is then read whole.
    for (int block = 0; more != 0 && block < kMaxBlocks; ++block) log->loadMoreRecords(&more);
    entries.reserve(log->GetLogList().size());
    for (const auto& record : log->GetLogList()) {
        // The date field need not be terminated, so its length is bounded by the array's size.
        const size_t length = strnlen(record->dateTime, sizeof record->dateTime);
        entries.push_back({record->eventNumber, std::string(record->dateTime, length)});
    }
    return entries;
}

AnomalyReading CoreHistorySource::ReadAnomalies() {
    AnomalyReading reading;
    core::QVPowerAnomalies* anomalies = components_.anomalies;
    core::QVMetersAndStatus* meters = components_.meters;
    if (anomalies == nullptr || meters == nullptr) return reading;
    anomalies->loadPowerAnomalies(true);
    reading.timeOfLastUpdate = anomalies->GetTimeOfLastUpdate();
    reading.currentAnomalies = anomalies->GetCurrentAnomalies();
    const core::QVMeter meter = meters->getOutputMeter(kAnomalyMeter);
    reading.meterValid = meter.isValid() != 0;
    reading.meterValue = meter.getValue();
    return reading;
}

HistoricalPresenter::HistoricalPresenter(TimerHost& timers, HistoricalMemory& memory,
                                         core::QVPreferences* preferences, int currentYear)
    : timers_(timers), memory_(memory), preferences_(preferences) {
    // 0 means no year is kept yet; a kept year outlives the presenter through memory_.
    if (memory_.displayedYear == 0) memory_.displayedYear = currentYear;
    if (preferences_ != nullptr) {
        // The mask is read once here and written back when the presenter is destroyed.
        alertMask_ = static_cast<uint32_t>(core::QVPreferences::ToInt(
            preferences_->Get(kAlertMaskKey, std::to_string(kDefaultAlertMask).c_str())));
    }
    for (int k = 0; k < kMonthCount; ++k) months_[static_cast<size_t>(k)].Setup(k + 1, memory_.displayedYear);
}

HistoricalPresenter::~HistoricalPresenter() {
    // Restores the cursor if a scan is still on the worker; that scan's done callback then finds
    // alive_ gone and does nothing.
    if (inFlight_ && busyCursor) busyCursor(false);
    SaveAlertMask();
}

void HistoricalPresenter::SaveAlertMask() {
    if (preferences_ != nullptr) preferences_->Set(kAlertMaskKey, core::QVPreferences::FromInt(static_cast<int>(alertMask_)));
}

bool HistoricalPresenter::OnUpdate(unsigned hint) {
    constexpr unsigned kControllerLost = 1;
    constexpr unsigned kConnected = 6;
    constexpr unsigned kLogSheetClosed = 12;
    // UPS status, input, output and battery data.
    constexpr unsigned kFirstDataHint = 2;
    constexpr unsigned kLastDataHint = 5;
    // A lost controller hides the calendar once; further losses ask for no redraw.
    if (hint == kControllerLost) {
        lost_ = true;
        scanSucceeded_ = false;
        if (hidden_) return false;
        hidden_ = true;
        return true;
    }
    if (hint == 0) return false;
    // After a failed scan, the first data hint restarts the rescan timer rather than scanning at
    // once.
    if (retryOnData_ && hint >= kFirstDataHint && hint <= kLastDataHint) {
        retryOnData_ = false;
        timers_.StartTimer(kRescanTimer, kRescanMs);
    }
    bool redraw = false;
    // The first non-zero hint after a loss shows the calendar again and scans.
    if (hidden_) {
        hidden_ = false;
        lost_ = false;
        redraw = true;
        ScheduleScan();
    }
    if (hint == kConnected) {
        lost_ = false;
        // A new connection or a closed log sheet makes the next scan open the log again from the
        // start.
        scanOpened_ = false;
        ScheduleScan();
    } else if (hint == kLogSheetClosed) {
        scanOpened_ = false;
        redraw = true;
        ScheduleScan();
    }
    return redraw;
}

void HistoricalPresenter::OnControlsCreated() {
    for (int k = 0; k < kMonthCount; ++k) months_[static_cast<size_t>(k)].Setup(k + 1, memory_.displayedYear);
    ClearMonths();
    controlsCreated_ = true;
    ScheduleScan();
}

void HistoricalPresenter::ScheduleScan() {
    if (!lost_) timers_.StartTimer(kScanTimer, kShortTimerMs);
}

void HistoricalPresenter::ScheduleFrames() {
    if (!lost_) timers_.StartTimer(kFramesTimer, kShortTimerMs);
}

void HistoricalPresenter::OnTimer(unsigned id) {
    // A timer that fires while another is being handled is dropped.
    if (busy_) return;
    busy_ = true;
    switch (id) {
    case kFramesTimer:
        timers_.StopTimer(kFramesTimer);
        OnFrames();
        break;
    case kScanTimer:
        // The scan timer keeps firing until Scan returns true; Scan returns false only while lost.
        if (Scan()) timers_.StopTimer(kScanTimer);
        break;
    case kRescanTimer:
        timers_.StopTimer(kRescanTimer);
        Scan();
        break;
    default: break;
    }
    busy_ = false;
}

// Touches only the source and returns everything in the reading, so it can run on the worker while
// ApplyScan runs afterwards.
ScanReading ScanReading::Read(HistorySource& source, bool openLog, bool readDates) {
    ScanReading r;
    r.source = &source;
    try {
        r.polling = source.IsPolling();
        if (!r.polling) return r;
        if (openLog) {
            r.count = source.OpenLog();
            r.opened = true;
        }
        if (readDates) {
            r.replaceWarningDate = source.ReadReplaceWarningDate();
            r.hasCounters = source.ReadInstallDate(r.installDate);
            r.datesRead = true;
            // Without counters the log is not loaded at all.
            if (!r.hasCounters) return r;
        }
        r.entries = source.LoadAll();
    } catch (const core::Exception&) {
        r.failed = true;
        return r;
    }
    try {
        r.anomalies = source.ReadAnomalies();
    } catch (const core::Exception&) {
        // No answer, or a UPS without anomaly counters: the days of the log
        // stand without the mark.
    }
    return r;
}

void HistoricalPresenter::OpenLog(int count) {
    progressVisible_ = true;
    progressMaximum_ = count < 0 ? 0 : count;
    progressValue_ = 0;
    gapPending_ = false;
    // Reopening forgets open communication and service spans and any unconfirmed power failure.
    lowSpanOpen_ = false;
    highSpanOpen_ = false;
    ClearMonths();
    replaceWarningDate_.reset();
    scanOpened_ = true;
}

bool HistoricalPresenter::Scan() {
    if (lost_) return false;
    if (source_ == nullptr || !canUse_) {
        // No source, or not allowed yet: retry after the rescan delay; returning true stops the
        // scan timer.
        timers_.StartTimer(kRescanTimer, kRescanMs);
        return true;
    }
    // The scan on its way schedules the next one when it ends.
    if (inFlight_) return true;
    inFlight_ = true;
    if (busyCursor) busyCursor(true);
    auto reading = std::make_shared<ScanReading>();
    HistorySource* source = source_;
    // Only the first scan after a reset opens the log; later scans read it without reopening.
    const bool openLog = !scanOpened_;
    // Opening the log forgets the replacement date: read again with it.
    const bool readDates = openLog || !replaceWarningDate_ || !installDate_;
    // The done callback holds only a weak reference, so it does nothing once the presenter is
    // gone.
    std::weak_ptr<bool> alive = alive_;
    // The worker receives the source pointer and flags by value and never touches the presenter.
    auto work = [reading, source, openLog, readDates] { *reading = ScanReading::Read(*source, openLog, readDates); };
    auto done = [this, alive, reading] {
        if (alive.expired()) return;
        inFlight_ = false;
        if (busyCursor) busyCursor(false);
        ApplyScan(*reading);
    };
    if (runRequest) {
        runRequest(std::move(work), std::move(done));
    } else {
        // Without runRequest the reading and its application run at once on this thread.
        work();
        done();
    }
    return true;
}

void HistoricalPresenter::ScanFailed() {
    scanSucceeded_ = false;
    progressVisible_ = false;
    // The periodic scan goes on once core has data from the service again:
    // a scan's requests hold core's polling, which must run undisturbed to
    // find a silent service lost. The warning is not repeated at each try.
    retryOnData_ = true;
    if (!warned_ && showWarning) showWarning();
    warned_ = true;
    Changed();
}

void HistoricalPresenter::ApplyScan(const ScanReading& r) {
    if (lost_) return;  // the end of the loss schedules a scan
    if (r.source != source_ || source_ == nullptr) {
        // Another controller meanwhile: its log is read from the start.
        scanOpened_ = false;
        replaceWarningDate_.reset();
        installDate_.reset();
        ScheduleScan();
        return;
    }
    // Opening clears the months and progress before the failure check, so a failed first scan
    // leaves the calendar empty.
    if (r.opened) OpenLog(r.count);
    if (r.failed) {
        ScanFailed();
        return;
    }
    if (!r.polling) {
        timers_.StartTimer(kRescanTimer, kRescanMs);
        return;
    }
    if (r.datesRead) {
        // The replacement date is kept even when the counters are missing.
        replaceWarningDate_ = LocalDateTime(r.replaceWarningDate);
        if (!r.hasCounters) {
            // No counters: warn on every scan and stop; no rescan timer starts here.
            progressVisible_ = false;
            if (showWarning) showWarning();
            Changed();
            return;
        }
        installDate_ = LocalDateTime(r.installDate);
    }
    // A date still missing makes the next scan read the dates again.
    if (!replaceWarningDate_ || !installDate_) {
        ScheduleScan();
        return;
    }
    warned_ = false;
    scanSucceeded_ = true;
    MarkEvent(*replaceWarningDate_, kEventReplaceWarning);
    MarkEvent(*installDate_, kEventInstalled);
    progressMaximum_ = static_cast<int>(r.entries.size());
    progressValue_ = 0;
    // Walk returns the date of the last record in the displayed year, which is where the anomaly
    // mark goes.
    const std::optional<LogDateTime> lastExamined = Walk(r.entries);
    if (r.anomalies) MarkAnomaly(*r.anomalies, lastExamined);
    progressVisible_ = false;
    PaintAll();
    ScheduleFrames();
    timers_.StartTimer(kRescanTimer, kRescanMs);
    // Spans still open at the end are dropped, not carried into the next scan.
    lowSpanOpen_ = false;
    highSpanOpen_ = false;
    Changed();
}

std::optional<LogDateTime> HistoricalPresenter::Walk(const std::vector<HistoryLogEntry>& entries) {
    const int year = memory_.displayedYear;
    bool inGap = false;
    std::optional<LogDateTime> lastExamined;
    for (const HistoryLogEntry& entry : entries) {
        ++progressValue_;
        const std::optional<LogDateTime> parsed = ParseLogDateTime(entry.dateTime);
        // A record without a readable date cannot be placed on a day.
        if (!parsed || parsed->year < year) continue;
        const LogDateTime& t = *parsed;
        const uint16_t event = entry.eventNumber;
        // A power failure shows once a record comes more than a few seconds
        // after it; restored within them, it was a blip. The service's own
        // records right after the failure (the shutdown warning) say
        // nothing yet.
        if (gapPending_) {
            // The first record more than kGapSeconds after the failure confirms it, whatever its
            // event; an on-mains record within that time cancels it.
            if (t.Seconds() - lastGapStart_.Seconds() > kGapSeconds) {
                MarkEvent(lastGapStart_, kEventOnBattery);
                inGap = true;
                gapPending_ = false;
            } else if (event == kEventOnMains) {
                gapPending_ = false;
            }
        }
        if (inGap && event == kEventOnMains) {
            // Every day after the failure's up to the restoration's, within
            // the failure's year.
            const int64_t days = t.DayNumber() - lastGapStart_.DayNumber();
            LogDateTime day = lastGapStart_;
            for (int64_t i = 0; i < days; ++i) {
                day = day.NextDay();
                // The loop stops at the year's end, so a failure across New Year marks only the
                // old year's days.
                if (day.year != lastGapStart_.year) break;
                MarkEvent(day, kEventOnBattery);
            }
            inGap = false;
        }
        // The first record of a later year ends the walk, but only after it has had the chance to
        // confirm or close a failure from the displayed year.
        if (t.year > year) break;
        lastExamined = t;
        // Communication lost and port unusable share one span, which communication back closes;
        // service stopped opens another, which service started closes.
        if (highSpanOpen_ && event == kEventCommBack) {
            MarkSpan(highSpanStart_, t, kEventCommLost);
            highSpanOpen_ = false;
        }
        if (lowSpanOpen_ && event == kEventServiceStarted) {
            MarkSpan(lowSpanStart_, t, kEventServiceStopped);
            lowSpanOpen_ = false;
        }
        if (event == kEventOnBattery) {
            lastGapStart_ = t;
            gapPending_ = true;
            // The on-battery record itself marks nothing; only a confirmed failure does.
            continue;
        }
        // A second loss while a span is open leaves the span's start where it was.
        if (!highSpanOpen_ && (event == kEventCommLost || event == kEventPortUnusable)) {
            highSpanOpen_ = true;
            highSpanStart_ = t;
        }
        if (!lowSpanOpen_ && event == kEventServiceStopped) {
            lowSpanOpen_ = true;
            lowSpanStart_ = t;
        }
        // A system shutdown right after the UPS's is part of that one, and
        // the installation shows the counters' date rather than the log's.
        const bool afterShutdown = event == kEventSystemShutdown && memory_.previousEventNumber == kEventUpsShutdown;
        if (!afterShutdown && event != kEventInstalled) MarkEvent(t, event);
        // Kept in memory_, so a UPS shutdown at the end of one scan still hides a system shutdown
        // at the start of the next.
        memory_.previousEventNumber = event;
    }
    return lastExamined;
}

void HistoricalPresenter::MarkSpan(LogDateTime from, const LogDateTime& to, uint32_t eventNumber) {
    // Every day from the start, one day at a time at the start's time of
    // day, until past the end.
    do {
        // The start day is always marked. From 1 June 22:00 to 3 June 08:00, it marks 1 and 2
        // June, and 3 June 22:00 is past the end.
        MarkEvent(from, eventNumber);
        from = from.NextDay();
    } while (from.Seconds() <= to.Seconds() && from.year <= memory_.displayedYear);
}

void HistoricalPresenter::MarkAnomaly(const AnomalyReading& reading, const std::optional<LogDateTime>& lastExamined) {
    if (reading.timeOfLastUpdate <= 0 || !reading.meterValid) return;
    // A counter equal to the meter's hundredths adds nothing: 12 anomalies against a meter value
    // of 1250 gives no mark.
    if (reading.currentAnomalies == reading.meterValue / 100) return;
    // Without a record of the year there is no day to put it on.
    if (lastExamined) MarkEvent(*lastExamined, kAnomalyMark);
}

void HistoricalPresenter::MarkDate(const LogDateTime& date, uint32_t categories) {
    // Marks from any other year are dropped, which keeps spans and failures crossing New Year
    // inside the displayed year.
    if (categories == 0 || date.year != memory_.displayedYear) return;
    if (date.month < 1 || date.month > kMonthCount) return;
    months_[static_cast<size_t>(date.month - 1)].Mark(date.day, categories);
}

void HistoricalPresenter::ClearMonths() {
    for (HistMonth& month : months_) {
        // SetYear comes before Clear so the selected day fits the new year's month length.
        month.SetYear(memory_.displayedYear);
        month.Clear();
    }
}

void HistoricalPresenter::PaintAll() {
    for (HistMonth& month : months_) month.PaintAll(alertMask_);
}

bool HistoricalPresenter::PreviousYear() {
    if (memory_.displayedYear <= kFirstYear) return false;
    ChangeYear(memory_.displayedYear - 1);
    return true;
}

bool HistoricalPresenter::NextYear() {
    if (memory_.displayedYear >= kLastYear) return false;
    ChangeYear(memory_.displayedYear + 1);
    return true;
}

bool HistoricalPresenter::ChangeYear(int year) {
    bool inRange = true;
    if (year < kFirstYear || year > kLastYear) {
        inRange = false;
        // An out-of-range year is replaced by the nearer bound and still shown; only the return
        // value tells the caller.
        year = year > kFirstYear - 1 ? kLastYear : kFirstYear;
    }
    memory_.displayedYear = year;
    ClearMonths();
    ScheduleScan();
    Changed();
    return inRange;
}

void HistoricalPresenter::ToggleFilter(int bit, bool checked) {
    if (bit < 0 || bit >= kCategoryCount) return;
    if (checked) {
        alertMask_ |= 1u << bit;
    } else {
        alertMask_ &= ~(1u << bit);
    }
    // A filter change repaints from the marks already held, with no new scan.
    PaintAll();
    ScheduleFrames();
    Changed();
}

void HistoricalPresenter::OnMonthClick(int monthIndex, int day) {
    if (monthIndex < 0 || monthIndex >= kMonthCount) return;
    HistMonth& month = months_[static_cast<size_t>(monthIndex)];
    // A day outside the month leaves the selection unchanged, but the month is still repainted,
    // and that clears its frames until the frames timer draws them again.
    if (day >= 1 && day <= month.DayCount()) month.SelectDay(day);
    month.PaintAll(alertMask_);
    ScheduleFrames();
    Changed();
}

void HistoricalPresenter::OnFrames() {
    for (HistMonth& month : months_) month.DrawFrames(alertMask_);
    Changed();
}

bool HistoricalPresenter::OpenSheet() {
    if (!CanOpenSheet()) return false;
    // The first page is opened with no date: year, month and day are all 0.
    openSheet(0, 0, 0, kSheetFirstPage);
    return true;
}

bool HistoricalPresenter::OpenDay(int monthIndex, int day) {
    if (!CanOpenSheet() || monthIndex < 0 || monthIndex >= kMonthCount) return false;
    openSheet(memory_.displayedYear, monthIndex + 1, day, kSheetDayPage);
    // Then selects the day and repaints its month, as a click would.
    OnMonthClick(monthIndex);
    return true;
}

}  // namespace console
