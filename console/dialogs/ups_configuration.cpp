/*
 * Runs the UPS configuration window's timings editor. CoreTimingSource puts the controller's
 * power-fail timing object, shutdown schedule and preferences behind TimingSource. LoadSegmentPane
 * and ServicePane hold the edit state of the selected segment or computer, and UpsConfiguration
 * ties both panes to a TimingsGrid. Open probes the UPS on the RequestRunner and opens the timing
 * transaction; Opened then fills the grid. Pane edits pass through PaneBarEdited into the grid and
 * come back as the value the grid kept. Save rechecks the UPS, Commit writes the timings and then
 * clears the schedule, and Cancel or a failure rolls back through EndTransaction; Finish closes
 * the window once.
 */
#include "console/dialogs/ups_configuration.h"

#include <algorithm>
#include <cstdlib>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/meters_and_status.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_manual.h"
#include "core/objects/shutdown_schedule.h"

namespace console {

TimingSource::~TimingSource() = default;

namespace {

// The most load segments a UPS is taken to have; a larger count from the
// service indexes nothing.
constexpr int kMaxSegments = core::QVPowerFailTiming::kSegmentValues;
// The largest values the hours and minutes edits accept.
constexpr int kMaxHours = 23;
constexpr int kMaxMinutes = 59;

int Minutes(int hours, int minutes) { return hours * 60 + minutes; }
// For example, 125 minutes splits into 2 hours 5 minutes.
HoursMinutes Split(int minutes) { return {minutes / 60, minutes % 60}; }

// timing_ is bound by dereferencing GetPFRT at construction, so the object is made only through
// MakeCoreTimingSource, which checks it.
class CoreTimingSource : public TimingSource {
public:
    explicit CoreTimingSource(core::QVController& controller)
        : controller_(controller), timing_(*controller.GetPFRT()) {}

    // Opens the schedule transaction only to count its events, then rolls it back. If the begin
    // fails to communicate, a rollback is tried and the original error is rethrown.
    bool ScheduleHasEvents() override {
        core::QVShutdownSchedule* schedule = controller_.getShutdownSchedule();
        if (schedule == nullptr) return false;
        try {
            schedule->beginTransaction();
        } catch (const core::ExceptionCommunicationsError&) {
            try {
                schedule->rollback();
            } catch (const core::Exception&) {
                // The failed begin closed it already.
            }
            throw;
        }
        const bool events = schedule->getNumRecurringEvents() != 0 || schedule->getNumNonRecurringEvents() != 0;
        schedule->rollback();
        return events;
    }
    void Begin() override { timing_.beginTransaction(); }
    bool LoadInverter() override {
        core::QVGlobalShutdownPrefs* prefs = controller_.getGlobalShutdownPrefs();
        if (prefs == nullptr) return false;
        prefs->getGlobalShutdownPrefs();
        return prefs->getShutdownInverter();
    }
    // The timings are saved with the inverter state. The global preferences are committed only
    // when the inverter option changed, and the timing transaction is committed last.
    void Save(bool inverterOn, bool inverterChanged) override {
        timing_.saveData(inverterOn);
        if (inverterChanged && controller_.getGlobalShutdownPrefs() != nullptr) controller_.getGlobalShutdownPrefs()->commit();
        timing_.commit();
    }
    void ResetSchedule() override {
        if (controller_.getShutdownSchedule() != nullptr) controller_.getShutdownSchedule()->resetSchedule();
    }
    void Rollback() override { timing_.rollback(); }
    // Without a UPS, the facts keep their defaults, but the shutdown-menu capability is still read
    // from the controller.
    UpsFacts ReadUps() override {
        UpsFacts facts;
        core::QVUPS* ups = controller_.getUps();
        if (ups != nullptr) {
            facts.powerFail = ups->getMetersAndStatus() != nullptr && ups->getMetersAndStatus()->getUPSinPowerFail();
            facts.secondBrand = ups->IsKVRUPS();
            facts.segments = ups->getNumLoadSegments();
        }
        facts.shutdownMenuCapable = controller_.isCapable(UpsConfiguration::kCapabilityShutdownMenu) != 0;
        return facts;
    }
    int SegmentCount() const override { return timing_.getNumLoadSegments(); }
    // None out of range: core throws there, and no row is worth a failure.
    core::LoadSegmentItems* Segment(int index) override {
        return index >= 0 && index < timing_.getNumLoadSegments() ? timing_.getLoadSegment(index) : nullptr;
    }
    int MemberCount() const override { return timing_.getNumMembers(); }
    core::MemberItems* Member(int index) override {
        return index >= 0 && index < timing_.getNumMembers() ? timing_.getMember(index) : nullptr;
    }
    void SetPowerOffDelay(int minutes, int segment) override { timing_.SetPowerOffDelay(minutes, segment); }
    void SetPowerOnDelay(int minutes, int segment) override { timing_.SetPowerOnDelay(minutes, segment); }
    void UpdateRuntime(int minutes) override { timing_.updateRuntime(minutes); }
    void MoveItem(int target, core::MemberItems* member) override { timing_.moveItem(target, member); }
    void SetInverterOn(bool on) override { timing_.setInverterOn(on); }
    void SetInverterPreference(bool on) override {
        if (controller_.getGlobalShutdownPrefs() != nullptr) controller_.getGlobalShutdownPrefs()->setShutdownInverter(on);
    }
    void RestoreDefaults() override { timing_.restoreDefaults(); }
    bool HasMixedAssignment() const override { return timing_.hasMixedAssignment(); }
    bool HasUnassigned() const override { return timing_.hasUnassigned(); }
    bool HasUnavailableMembers() const override { return timing_.hasUnavailableMembers(); }
    void MakeChannelDirty() override { timing_.MakeChannelDirty(); }
    core::QVPreferences& Preferences() override { return core::AccessCorePreferences(); }

private:
    core::QVController& controller_;
    core::QVPowerFailTiming& timing_;
};

}  // namespace

// Returns nullptr when the controller has no power-fail timing object.
std::unique_ptr<TimingSource> MakeCoreTimingSource(core::QVController& controller) {
    if (controller.GetPFRT() == nullptr) return nullptr;
    return std::make_unique<CoreTimingSource>(controller);
}

// A missing reader, or one that leaves -1, shows as 0 minutes 0 seconds.
std::string BatteryTimeText(const BatteryTimeReader& read) {
    int minutes = -1;
    int seconds = -1;
    if (read) read(minutes, seconds);
    return FormatResString(ids::kScopeBatteryTime, {std::max(minutes, 0), std::max(seconds, 0)});
}

// ---- The load-segment pane -------------------------------------------------

LoadSegmentPane::LoadSegmentPane(TimingSource& source, BatteryTimeReader battery)
    : source_(source), battery_(std::move(battery)) {}

// Segment 0's mode follows the inverter rather than the stored mode. The second-brand and inverter
// overrides are applied last and win over the mode's own enabling. For example, a segment in delay
// mode with no loads gets choice 1, the delay enabled and the loads radio disabled. The restart
// delay is editable only on a segment other than 0, with no second brand and no unassigned
// computers.
void LoadSegmentPane::SetLoadSegment(int index) {
    segment_ = source_.Segment(index);
    segmentIndex_ = index;
    if (segment_ == nullptr) return;
    segmentText_ = std::to_string(index);
    loadsText_ = std::to_string(segment_->numLoads);
    ShowBatteryTime();
    int mode = segment_->runTimeMode;
    if (index == 0) mode = inverterOn_ ? core::RUNTIME_MODE_STAY_ON : core::RUNTIME_MODE_LOADS;
    const bool hasLoads = segment_->numLoads != 0;
    switch (mode) {
    case core::RUNTIME_MODE_STAY_ON:
        modeChoice_ = 2;
        delayEnabled_ = false;
        if (!hasLoads) loadsEnabled_ = false;
        delayModeEnabled_ = index != 0;
        stayOnEnabled_ = true;
        break;
    case core::RUNTIME_MODE_DELAY:
        modeChoice_ = 1;
        delayEnabled_ = true;
        if (!hasLoads) loadsEnabled_ = false;
        delayModeEnabled_ = stayOnEnabled_ = true;
        break;
    default:
        modeChoice_ = 0;
        delayModeEnabled_ = stayOnEnabled_ = false;
        delayEnabled_ = false;
        loadsEnabled_ = true;
        break;
    }
    restart_ = segment_->powerOnDelay;
    restartEnabled_ = !secondBrand_ && !source_.HasUnassigned() && index != 0;
    if (secondBrand_) {
        modeChoice_ = 0;
        loadsEnabled_ = true;
        delayEnabled_ = stayOnEnabled_ = delayModeEnabled_ = false;
    } else if (inverterOn_) {
        loadsEnabled_ = delayEnabled_ = delayModeEnabled_ = false;
        stayOnEnabled_ = true;
    }
}

// The source is written only while a segment is bound; the shown delay follows either way.
void LoadSegmentPane::SetPowerOffDelay(int minutes) {
    if (segment_ != nullptr) source_.SetPowerOffDelay(minutes, segmentIndex_);
    delay_ = Split(minutes);
}

void LoadSegmentPane::SetPowerOnDelay(int minutes) {
    if (segment_ != nullptr) source_.SetPowerOnDelay(minutes, segmentIndex_);
    // Shown as stored: a delay above the edit's range stays until changed.
    restart_ = minutes;
}

void LoadSegmentPane::ShowBatteryTime() { batteryText_ = BatteryTimeText(battery_); }

bool LoadSegmentPane::enabled(int radioId) const {
    switch (radioId) {
    case kModeLoads: return loadsEnabled_;
    case kModeDelay: return delayModeEnabled_;
    case kModeStayOn: return stayOnEnabled_;
    default: return false;
    }
}

// With no segment bound, nothing changes.
void LoadSegmentPane::ChooseMode(int radioId) {
    if (segment_ == nullptr) return;
    switch (radioId) {
    case kModeLoads:
        segment_->runTimeMode = core::RUNTIME_MODE_LOADS;
        modeChoice_ = 0;
        delayEnabled_ = false;
        break;
    case kModeDelay:
        segment_->runTimeMode = core::RUNTIME_MODE_DELAY;
        modeChoice_ = 1;
        delayEnabled_ = true;
        // Choosing delay again brings back the delay that was remembered when stay-on was chosen.
        if (rememberedDelay_ != -1 && reports.powerOffDelay) {
            const HoursMinutes back = Split(rememberedDelay_);
            reports.powerOffDelay(back.hours, back.minutes);
        }
        break;
    case kModeStayOn: {
        segment_->runTimeMode = core::RUNTIME_MODE_STAY_ON;
        // Kept in minutes so that a later change to delay mode can report it back.
        rememberedDelay_ = Minutes(delay_.hours, delay_.minutes);
        modeChoice_ = 2;
        delayEnabled_ = false;
        // The whole day: 24:00.
        if (initialised_ && reports.powerOffDelay) reports.powerOffDelay(24, 0);
        break;
    }
    default: break;
    }
}

// The hour is clamped to 0–23 and reported with the current minutes. The report reaches
// PaneBarEdited, which may write back a different kept value.
void LoadSegmentPane::HoursEdited(int hours) {
    if (!initialised_ || !reports.powerOffDelay) return;
    const int clamped = std::clamp(hours, 0, kMaxHours);
    delay_.hours = clamped;
    reports.powerOffDelay(clamped, delay_.minutes);
}

void LoadSegmentPane::MinutesEdited(int minutes) {
    if (!initialised_ || !reports.powerOffDelay) return;
    const int clamped = std::clamp(minutes, 0, kMaxMinutes);
    delay_.minutes = clamped;
    reports.powerOffDelay(delay_.hours, clamped);
}

// Reported as 0 hours plus the clamped minutes, so PaneRestartDelay receives the minutes
// unchanged.
void LoadSegmentPane::RestartEdited(int minutes) {
    if (!initialised_ || !reports.restartDelay) return;
    const int clamped = std::clamp(minutes, 0, kMaxRestartEdit);
    restart_ = clamped;
    reports.restartDelay(0, clamped);
}

// ---- The service pane ------------------------------------------------------

ServicePane::ServicePane(TimingSource& source, BatteryTimeReader battery)
    : source_(source), battery_(std::move(battery)) {}

// Load segment 0 is shown with the Unassigned text.
void ServicePane::SetMember(core::MemberItems* member) {
    member_ = member;
    if (member == nullptr) return;
    addressText_ = member->address;
    hostText_ = member->networkName;
    roleText_ = LoadResString(member->isController ? ids::kRoleController : ids::kRoleMember);
    segmentText_ = member->loadSegment == 0 ? LoadResString(ids::kSegmentUnassigned) : std::to_string(member->loadSegment);
    ShowBatteryTime();
}

// The member keeps a non-negative 16-bit time. The source's runtime is updated with the new
// shutdown time plus the member's countdown.
void ServicePane::SetShutdownTime(int minutes) {
    if (member_ != nullptr) {
        member_->shutdownTime = static_cast<uint16_t>(std::max(minutes, 0));
        source_.UpdateRuntime(minutes + member_->countdownTime);
    }
    shutdown_ = Split(minutes);
}

void ServicePane::SetCountdown(int minutes) {
    if (member_ != nullptr) {
        member_->countdownTime = static_cast<uint16_t>(std::max(minutes, 0));
        source_.UpdateRuntime(minutes + member_->shutdownTime);
    }
    countdown_ = Split(minutes);
}

void ServicePane::ShowBatteryTime() { batteryText_ = BatteryTimeText(battery_); }

// Ignored until a member is bound; the hour is clamped and reported with the current minutes.
void ServicePane::CountdownHoursEdited(int hours) {
    if (!bound() || !reports.countdown) return;
    countdown_.hours = std::clamp(hours, 0, kMaxHours);
    reports.countdown(countdown_.hours, countdown_.minutes);
}

void ServicePane::CountdownMinutesEdited(int minutes) {
    if (!bound() || !reports.countdown) return;
    countdown_.minutes = std::clamp(minutes, 0, kMaxMinutes);
    reports.countdown(countdown_.hours, countdown_.minutes);
}

// Up to three reports can go out, and each later one overrides the one before. The check against
// shutdown_ reads the value the earlier reports already set through PaneBarEdited and
// SetShutdownTime.
void ServicePane::ShutdownHoursEdited(int hours) {
    if (!reports.shutdownTime) return;
    const int minutes = shutdown_.minutes;
    if (bound()) reports.shutdownTime(std::clamp(hours, 0, kMaxHours), minutes);
    // No computer takes longer than 9 hours 6 minutes to shut down.
    if (hours > kMaxShutdownHours) reports.shutdownTime(kMaxShutdownHours, minutes);
    if (shutdown_.hours == kMaxShutdownHours && minutes > kMaxShutdownMinutes) {
        reports.shutdownTime(kMaxShutdownHours, kMaxShutdownMinutes);
    }
}

void ServicePane::ShutdownMinutesEdited(int minutes) {
    if (!reports.shutdownTime) return;
    const int hours = shutdown_.hours;
    if (bound()) reports.shutdownTime(hours, std::clamp(minutes, 0, kMaxMinutes));
    if (hours == kMaxShutdownHours && minutes > kMaxShutdownMinutes) {
        reports.shutdownTime(kMaxShutdownHours, kMaxShutdownMinutes);
    }
}

// ---- The window ------------------------------------------------------------

const std::array<TimingScale, 5> kTimingScales = {{
    {30, 5, 5, 1.0, ids::kScaleMinutes},
    {60, 10, 5, 1.0, ids::kScaleMinutes},
    {6, 1, 6, 60.0, ids::kScaleHours},
    {12, 1, 4, 60.0, ids::kScaleHours},
    {24, 2, 4, 60.0, ids::kScaleHours},
}};

// Each pane report passes through PaneBarEdited with bar item 0 or 1 and a setter that shows the
// kept value. The load pane is marked initialised only after its hooks are wired.
UpsConfiguration::UpsConfiguration(TimingSource& source, RequestRunner& runner, BatteryTimeReader battery, Ui ui)
    : source_(source),
      runner_(runner),
      battery_(std::move(battery)),
      ui_(std::move(ui)),
      loadPane_(source, battery_),
      servicePane_(source, battery_) {
    grid_.nodeChanged = [this](int row) { NodeChanged(row); };
    loadPane_.reports.powerOffDelay = [this](int h, int m) {
        PaneBarEdited(0, h, m, [this](int v) { loadPane_.SetPowerOffDelay(v); });
    };
    loadPane_.reports.restartDelay = [this](int h, int m) { PaneRestartDelay(h, m); };
    servicePane_.reports.countdown = [this](int h, int m) {
        PaneBarEdited(0, h, m, [this](int v) { servicePane_.SetCountdown(v); });
    };
    servicePane_.reports.shutdownTime = [this](int h, int m) {
        PaneBarEdited(1, h, m, [this](int v) { servicePane_.SetShutdownTime(v); });
    };
    loadPane_.Initialised();
}

UpsConfiguration::~UpsConfiguration() = default;

// scaleIndex_ is kept within kTimingScales by SetScale.
const TimingScale& UpsConfiguration::scale() const { return kTimingScales[static_cast<size_t>(scaleIndex_)]; }

// The schedule is checked before the timing transaction begins, so a failure there leaves nothing
// open. A failure after Begin rolls back, swallowing the rollback's own error. Any failure is
// shown and the window closes.
void UpsConfiguration::Open() {
    runner_.Run<Probe>(
        [this] {
            Probe probe;
            probe.scheduleHasEvents = source_.ScheduleHasEvents();
            source_.Begin();
            try {
                probe.inverterOn = source_.LoadInverter();
                probe.ups = source_.ReadUps();
            } catch (...) {
                // The transaction is closed again; the first failure is told.
                try {
                    source_.Rollback();
                } catch (...) {
                }
                throw;
            }
            return probe;
        },
        [this](Probe probe) { Opened(probe); },
        [this](std::exception_ptr failure) {
            ui_.warn(FailureText(failure));
            Finish();
        },
        LoadResString(ids::kTimingsReading));
}

// The inverter mode reaches the grid and the load pane before the grid is filled, so rows and pane
// start in that mode. Declining the unavailable-members question cancels, which rolls back. A UPS
// on battery disables Save.
void UpsConfiguration::Opened(const Probe& probe) {
    opened_ = true;
    transactionOpen_ = true;
    scheduleHasEvents_ = probe.scheduleHasEvents;
    inverterOn_ = probe.inverterOn;
    ups_ = probe.ups;
    grid_.SetInverterMode(inverterOn_);
    loadPane_.SetInverter(inverterOn_);
    loadPane_.SetSecondBrand(ups_.secondBrand);
    core::QVPreferences& preferences = source_.Preferences();
    expansion_ = preferences.Get(kExpansionKey, "");
    SetScale(core::QVPreferences::ToInt(preferences.Get(kScaleKey, "0")));
    FillTimingsGrid();
    if (source_.HasUnavailableMembers()) {
        if (!ui_.askYesNo(LoadResString(ids::kUnavailableMembers))) {
            Cancel();
            return;
        }
        source_.MakeChannelDirty();
    }
    if (ups_.powerFail) {
        saveEnabled_ = false;
        Refresh();
        ui_.warn(LoadResString(ids::kOpenOnBattery));
    }
    Refresh();
}

// The smallest of three counts; for example, the source with 4, the UPS with 3 and the limit with
// more gives 3.
int UpsConfiguration::SegmentCount() const {
    return std::min({source_.SegmentCount(), ups_.segments, kMaxSegments});
}

// Adds one record and one root per segment, then one record and one child per computer; each row's
// data is its record index. The selection goes to the lowest segment holding a computer, or to
// root 0 when none does. When that segment is expanded, its first computer is selected instead.
void UpsConfiguration::FillTimingsGrid() {
    records_.clear();
    segmentNames_.clear();
    controllerName_.clear();
    const int segments = SegmentCount();
    // Record indices are the rows' data; reserved so none moves.
    records_.reserve(static_cast<size_t>(std::max(segments, 0) + std::max(source_.MemberCount(), 0)));
    std::vector<TreeNode*> roots;
    for (int i = 0; i < segments; ++i) {
        core::LoadSegmentItems* segment = source_.Segment(i);
        // Segments stop at the first one the source cannot give.
        if (segment == nullptr) break;
        const std::string text = i == 0 ? LoadResString(ids::kUnassignedRow) : FormatResString(ids::kLoadSegmentRow, {i});
        records_.push_back(RowRecord{text, nullptr, i, segment->powerOnDelay});
        roots.push_back(grid_.AddLoadSegmentRow(text, segment->powerOffDelay, static_cast<int>(records_.size() - 1)));
        segmentNames_.push_back(text);
    }
    int lowest = -1;
    for (int j = 0; j < source_.MemberCount(); ++j) {
        core::MemberItems* member = source_.Member(j);
        // A computer on a segment this UPS does not have is left out (and
        // kept as it is) rather than shown on another.
        if (member == nullptr || member->loadSegment >= roots.size()) continue;
        const int segment = member->loadSegment;
        // A computer row is named "name:address"; this is the text NodeChanged and GetNodeInfo
        // pass around.
        const std::string text = member->networkName + ":" + member->address;
        records_.push_back(RowRecord{text, member, segment, 0});
        if (lowest < 0 || segment < lowest) lowest = segment;
        const int role = member->isController ? kRoleController : kRoleMember;
        // The controller name is recorded only when the grid accepted the row.
        if (grid_.AddComputerRow(roots[static_cast<size_t>(segment)], text, member->countdownTime,
                                 member->shutdownTime, static_cast<int>(records_.size() - 1), role) != nullptr &&
            member->isController) {
            controllerName_ = member->networkName;
        }
    }
    grid_.RecalcAll();
    RestoreExpansion();
    if (roots.empty()) return;
    TreeNode* first = roots[static_cast<size_t>(std::max(lowest, 0))];
    if (!first->collapsed() && first->HasChildren()) first = first->child(0);
    grid_.Select(grid_.RowOf(first));
}

// Writes the expanded root indices joined by commas; for example, roots 0 and 2 expanded give
// "0,2".
void UpsConfiguration::SaveExpansion() {
    std::string expanded;
    for (size_t i = 0; i < grid_.rootCount(); ++i) {
        if (grid_.RootAt(i)->collapsed()) continue;
        if (!expanded.empty()) expanded += ",";
        expanded += std::to_string(i);
    }
    // Every segment collapsed keeps what was saved before.
    if (!expanded.empty()) expansion_ = expanded;
}

// Every root is collapsed first; an empty saved string expands them all.
void UpsConfiguration::RestoreExpansion() {
    for (size_t i = 0; i < grid_.rootCount(); ++i) grid_.Collapse(grid_.RootAt(i));
    if (expansion_.empty()) {
        for (size_t i = 0; i < grid_.rootCount(); ++i) grid_.Expand(grid_.RootAt(i));
        return;
    }
    size_t from = 0;
    // For example, "0,2" reads 0 (comma at 1), then 2 (end at 3), and stops once from passes the
    // size. An empty or non-numeric piece reads as 0 by atoi.
    while (from <= expansion_.size()) {
        const size_t comma = std::min(expansion_.find(',', from), expansion_.size());
        const int k = std::atoi(expansion_.substr(from, comma - from).c_str());
        if (k >= 0 && static_cast<size_t>(k) < grid_.rootCount()) grid_.Expand(grid_.RootAt(static_cast<size_t>(k)));
        from = comma + 1;
    }
}

// An out-of-range index falls back to scale 0. Without a measured ruler span, the scale's end is
// used; for example, scale 4 gives 24 × 60 = 1440 minutes.
void UpsConfiguration::SetScale(int index) {
    if (index < 0 || static_cast<size_t>(index) >= kTimingScales.size()) index = 0;
    scaleIndex_ = index;
    scaleCaption_ = LoadResString(scale().caption);
    grid_.SetRuler(rulerSpan_ > 0 ? rulerSpan_ : scale().end, scale().minutesPerUnit);
    grid_.RecalcAll();
    Refresh();
}

void UpsConfiguration::SetRulerSpan(double span) {
    rulerSpan_ = span;
    grid_.SetRuler(span > 0 ? span : scale().end, scale().minutesPerUnit);
    grid_.RecalcAll();
}

// Computer rows find their segment by matching the parent's text in segmentNames_; a mismatch with
// the member's segment means it was dropped elsewhere. The member is bound before the times, so
// both setters write to it. The countdown is set last, so UpdateRuntime's final call uses both new
// values. Segment rows are found by their own text.
void UpsConfiguration::NodeChanged(int row) {
    TimingNodeInfo info;
    if (!grid_.GetNodeInfo(row, info) || info.data < 0 || static_cast<size_t>(info.data) >= records_.size()) return;
    RowRecord& record = records_[static_cast<size_t>(info.data)];
    if (info.kind != 0) {
        servicePaneShown_ = true;
        const auto at = std::find(segmentNames_.begin(), segmentNames_.end(), info.parentText);
        const int segment = static_cast<int>(at - segmentNames_.begin());
        // Dropped on another segment: the computer moves there.
        if (record.member != nullptr && at != segmentNames_.end() && record.member->loadSegment != segment) {
            source_.MoveItem(segment, record.member);
            record.segment = segment;
        }
        servicePane_.SetMember(record.member);
        servicePane_.SetShutdownTime(info.value1);
        servicePane_.SetCountdown(info.value0);
    } else {
        servicePaneShown_ = false;
        const auto at = std::find(segmentNames_.begin(), segmentNames_.end(), info.text);
        loadPane_.SetLoadSegment(at == segmentNames_.end() ? -1 : static_cast<int>(at - segmentNames_.begin()));
        loadPane_.SetPowerOffDelay(info.value0);
        loadPane_.SetPowerOnDelay(record.restartDelay);
    }
    Refresh();
}

// After a bar is dragged, the pane of the selected row is reloaded from the grid.
void UpsConfiguration::PercentageChanged() {
    TimingNodeInfo info;
    if (!grid_.GetNodeInfo(grid_.selectedRow(), info)) return;
    if (info.kind != 0) {
        servicePane_.SetShutdownTime(info.value1);
        servicePane_.SetCountdown(info.value0);
    } else if (info.data >= 0 && static_cast<size_t>(info.data) < records_.size()) {
        loadPane_.SetPowerOffDelay(info.value0);
        loadPane_.SetPowerOnDelay(records_[static_cast<size_t>(info.data)].restartDelay);
    }
    Refresh();
}

// For example, 1:30 asks 90 minutes. If the bar keeps 60, the bar is set again to 60 and the pane
// shows 1:00, so the source gets only the kept value. Without a selection, nothing is done.
void UpsConfiguration::PaneBarEdited(int item, int hours, int minutes, const std::function<void(int)>& show) {
    const int t = Minutes(hours, minutes);
    int stored = grid_.SetSelectedBarValue(item, t);
    if (stored < 0) return;
    // Held by the grid: the pane shows what it kept.
    if (stored != t) stored = grid_.SetSelectedBarValue(item, stored);
    show(stored);
    grid_.RecalcAll();
    Refresh();
}

// Acts only while a segment row is selected; the delay goes into that row's record and, through
// the load pane, into the source.
void UpsConfiguration::PaneRestartDelay(int hours, int minutes) {
    const int data = grid_.GetSelectedRootData();
    if (data < 0 || static_cast<size_t>(data) >= records_.size()) return;
    const int t = Minutes(hours, minutes);
    records_[static_cast<size_t>(data)].restartDelay = t;
    loadPane_.SetPowerOnDelay(t);
    grid_.RecalcAll();
    Refresh();
}

// The rows are rebuilt from the values the source restored.
void UpsConfiguration::RestoreDefaults() {
    if (!opened_ || closed_) return;
    grid_.DeleteAllRows();
    source_.RestoreDefaults();
    FillTimingsGrid();
    Refresh();
}

// A null result means the operator left the option unchanged. The mode reaches the grid, pane and
// source before the grid is refilled, and inverterChanged_ makes the save commit the preferences.
void UpsConfiguration::ShutdownInverterOption() {
    if (!opened_ || closed_ || !ui_.inverterOption) return;
    const std::optional<bool> chosen = ui_.inverterOption(inverterOn_);
    if (!chosen) return;
    inverterOn_ = *chosen;
    source_.SetInverterPreference(inverterOn_);
    grid_.SetInverterMode(inverterOn_);
    loadPane_.SetInverter(inverterOn_);
    grid_.DeleteAllRows();
    source_.SetInverterOn(inverterOn_);
    FillTimingsGrid();
    inverterChanged_ = true;
    Refresh();
}

// The scale and expansion preferences are stored before the UPS is checked. On battery or with
// mixed assignment, the transaction stays open and the window stays. Declining the schedule
// question rolls back and closes.
void UpsConfiguration::Save() {
    if (!opened_ || closed_ || runner_.busy()) return;
    core::QVPreferences& preferences = source_.Preferences();
    preferences.Set(kScaleKey, core::QVPreferences::FromInt(scaleIndex_));
    SaveExpansion();
    preferences.Set(kExpansionKey, expansion_);
    runner_.Run<TimingSource::UpsFacts>(
        [this] { return source_.ReadUps(); },
        [this](TimingSource::UpsFacts facts) {
            ups_ = facts;
            if (facts.powerFail) {
                ui_.warn(LoadResString(ids::kSaveOnBattery));
                return;
            }
            if (source_.HasMixedAssignment()) {
                ui_.warn(LoadResString(ids::kMixedAssignment));
                return;
            }
            if (scheduleHasEvents_ && !ui_.askOkCancel(LoadResString(ids::kScheduleCleared))) {
                EndTransaction(LoadResString(ids::kRestoringSettings));
                return;
            }
            Commit();
        },
        [this](std::exception_ptr failure) {
            ui_.warn(FailureText(failure));
            EndTransaction(LoadResString(ids::kRestoringSettings));
        });
}

// on and changed are copied for the worker. onBattery is shared with the failure callback, so a
// refusal caused by the UPS going on battery is shown as that message.
void UpsConfiguration::Commit() {
    const bool on = inverterOn_;
    const bool changed = inverterChanged_;
    auto onBattery = std::make_shared<bool>(false);
    runner_.Run(
        [this, on, changed, onBattery] {
            try {
                source_.Save(on, changed);
            } catch (const core::ExceptionRefused& refused) {
                // Refused as the UPS went on battery meanwhile: that is what
                // the operator is told.
                if (refused.GetResult() == kResultOnBattery) {
                    try {
                        *onBattery = source_.ReadUps().powerFail;
                    } catch (const core::Exception&) {
                    }
                }
                throw;
            }
        },
        [this] {
            // The transaction is closed once the timings are saved. Menu 3 is enabled when the UPS
            // allows the shutdown menu and the inverter option is off.
            transactionOpen_ = false;
            ui_.enableMenu3(ups_.shutdownMenuCapable && !inverterOn_);
            if (!scheduleHasEvents_) {
                Finish();
                return;
            }
            // The schedule goes only once the timings are saved: a failed
            // save keeps it.
            runner_.Run([this] { source_.ResetSchedule(); }, [this] { Finish(); },
                        [this](std::exception_ptr failure) {
                            ui_.warn(FormatResString(ids::kScheduleNotCleared, {FailureText(failure)}));
                            Finish();
                        },
                        LoadResString(ids::kTimingsSaving));
        },
        [this, onBattery](std::exception_ptr failure) {
            ui_.warn(*onBattery ? LoadResString(ids::kSaveOnBattery) : FailureText(failure));
            EndTransaction(LoadResString(ids::kRestoringSettings));
        },
        LoadResString(ids::kTimingsSaving));
}

// Ignored while a request runs. With no transaction open, the window just closes.
void UpsConfiguration::Cancel() {
    if (closed_ || runner_.busy()) return;
    if (!transactionOpen_) {
        Finish();
        return;
    }
    EndTransaction(LoadResString(ids::kRestoringSettings));
}

void UpsConfiguration::EndTransaction(const std::string& waitText) {
    if (!transactionOpen_) {
        Finish();
        return;
    }
    // Cleared before the rollback runs, so a second call only finishes.
    transactionOpen_ = false;
    runner_.Run([this] { source_.Rollback(); }, [this] { Finish(); },
                [this](std::exception_ptr) {
                    // Nothing was written; the window goes all the same.
                    Finish();
                },
                waitText);
}

// Closes once; later calls do nothing.
void UpsConfiguration::Finish() {
    if (closed_) return;
    closed_ = true;
    if (ui_.close) ui_.close();
}

// Returns true and changes nothing when the reader gives no minutes. Otherwise both panes reread
// the battery time and false is returned.
bool UpsConfiguration::PollBattery() {
    int minutes = -1;
    int seconds = -1;
    if (battery_) battery_(minutes, seconds);
    if (minutes == -1) return true;
    loadPane_.ShowBatteryTime();
    servicePane_.ShowBatteryTime();
    Refresh();
    return false;
}

void UpsConfiguration::Refresh() {
    if (ui_.refresh) ui_.refresh();
}

}  // namespace console
