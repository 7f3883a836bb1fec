#pragma once
// The UPS configuration window: the controller's power-fail timings in the
// timings grid, the pane of the selected segment or computer beside it, the
// ruler scale, the inverter option, restore defaults, save and cancel. All
// of it within one timing transaction, opened when the window opens and
// closed exactly once on every way out. The panes are presenters too; their
// edits reach the dialog as direct calls.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/dialogs/request_runner.h"
#include "console/dialogs/timings_grid.h"
#include "core/objects/power_fail_timing.h"

namespace core {
class QVController;
class QVPreferences;
}  // namespace core

namespace console {

// What the window reads and writes: the controller's timing, schedule and
// preference objects in the program, a stand-in in tests. The calls marked
// "service" run on the dialogs' worker; the others touch memory only.
class TimingSource {
public:
    virtual ~TimingSource();
    // service: whether shutdowns are scheduled (the schedule's transaction
    // opened and rolled back again).
    virtual bool ScheduleHasEvents() = 0;
    // service: opens the timing transaction and reads the timings.
    virtual void Begin() = 0;
    // service: reads the inverter option.
    virtual bool LoadInverter() = 0;
    // service: writes what changed, the inverter option when it changed,
    // and commits.
    virtual void Save(bool inverterOn, bool inverterChanged) = 0;
    // service: empties the schedule.
    virtual void ResetSchedule() = 0;
    // service: closes the transaction without writing.
    virtual void Rollback() = 0;

    virtual int SegmentCount() const = 0;
    virtual core::LoadSegmentItems* Segment(int index) = 0;
    virtual int MemberCount() const = 0;
    virtual core::MemberItems* Member(int index) = 0;
    virtual void SetPowerOffDelay(int minutes, int segment) = 0;
    virtual void SetPowerOnDelay(int minutes, int segment) = 0;
    virtual void UpdateRuntime(int minutes) = 0;
    virtual void MoveItem(int target, core::MemberItems* member) = 0;
    virtual void SetInverterOn(bool on) = 0;
    virtual void SetInverterPreference(bool on) = 0;
    virtual void RestoreDefaults() = 0;
    virtual bool HasMixedAssignment() const = 0;
    virtual bool HasUnassigned() const = 0;
    virtual bool HasUnavailableMembers() const = 0;
    virtual void MakeChannelDirty() = 0;
    // service: what the window needs to know of the UPS and the controller.
    struct UpsFacts {
        bool powerFail = false;
        bool secondBrand = false;          // the maker's second brand: no restart delay
        bool shutdownMenuCapable = false;  // capability 31
        int segments = 0;                  // the UPS's load segments, 0 included
    };
    virtual UpsFacts ReadUps() = 0;
    virtual core::QVPreferences& Preferences() = 0;
};

// The controller's own objects behind a TimingSource.
std::unique_ptr<TimingSource> MakeCoreTimingSource(core::QVController& controller);

// "13 min 05 s"; an unknown run time counts as 0.
using BatteryTimeReader = std::function<void(int& minutes, int& seconds)>;
std::string BatteryTimeText(const BatteryTimeReader& read);

// Hours and minutes of a time in minutes.
struct HoursMinutes {
    int hours = 0;
    int minutes = 0;
};

// The load-segment pane: run-time mode, power-off delay, restart delay.
class LoadSegmentPane {
public:
    // Radio buttons and controls by their ids.
    static constexpr int kModeLoads = 2709;
    static constexpr int kModeDelay = 2710;
    static constexpr int kModeStayOn = 2711;
    static constexpr int kMaxRestartEdit = 59;

    // Edits reported to the dialog (hours, minutes).
    struct Reports {
        std::function<void(int hours, int minutes)> powerOffDelay;
        std::function<void(int hours, int minutes)> restartDelay;
    };
    LoadSegmentPane(TimingSource& source, BatteryTimeReader battery);
    Reports reports;

    void Initialised() { initialised_ = true; }
    void SetLoadSegment(int index);
    void SetPowerOffDelay(int minutes);
    void SetPowerOnDelay(int minutes);
    void SetInverter(bool on) { inverterOn_ = on; }
    void SetSecondBrand(bool on) { secondBrand_ = on; }
    void ShowBatteryTime();

    // The operator's input.
    void ChooseMode(int radioId);
    void HoursEdited(int hours);
    void MinutesEdited(int minutes);
    void RestartEdited(int minutes);

    // What the view shows.
    int segmentIndex() const { return segmentIndex_; }
    int modeChoice() const { return modeChoice_; }  // 0 mode 0, 1 mode 2, 2 mode 1
    HoursMinutes delay() const { return delay_; }
    int restartDelay() const { return restart_; }
    const std::string& segmentText() const { return segmentText_; }
    const std::string& loadsText() const { return loadsText_; }
    const std::string& batteryText() const { return batteryText_; }
    bool enabled(int radioId) const;
    bool delayEnabled() const { return delayEnabled_; }
    bool restartEnabled() const { return restartEnabled_; }
    int rememberedDelay() const { return rememberedDelay_; }

private:
    TimingSource& source_;
    BatteryTimeReader battery_;
    core::LoadSegmentItems* segment_ = nullptr;
    bool initialised_ = false;
    bool inverterOn_ = false;
    bool secondBrand_ = false;
    int segmentIndex_ = -1;
    int rememberedDelay_ = -1;
    int modeChoice_ = -1;
    HoursMinutes delay_{0, 5};
    int restart_ = 5;
    std::string segmentText_, loadsText_, batteryText_;
    bool loadsEnabled_ = true, delayModeEnabled_ = true, stayOnEnabled_ = true;
    bool delayEnabled_ = true, restartEnabled_ = true;
};

// The service pane: the selected computer's countdown and shutdown time.
class ServicePane {
public:
    // The longest shutdown time offered: 9 hours 6 minutes.
    static constexpr int kMaxShutdownHours = 9;
    static constexpr int kMaxShutdownMinutes = 6;
    struct Reports {
        std::function<void(int hours, int minutes)> countdown;
        std::function<void(int hours, int minutes)> shutdownTime;
    };
    ServicePane(TimingSource& source, BatteryTimeReader battery);
    Reports reports;

    void SetMember(core::MemberItems* member);
    void SetShutdownTime(int minutes);
    void SetCountdown(int minutes);
    void ShowBatteryTime();

    void CountdownHoursEdited(int hours);
    void CountdownMinutesEdited(int minutes);
    void ShutdownHoursEdited(int hours);
    void ShutdownMinutesEdited(int minutes);

    bool bound() const { return member_ != nullptr; }
    HoursMinutes countdown() const { return countdown_; }
    HoursMinutes shutdownTime() const { return shutdown_; }
    const std::string& hostText() const { return hostText_; }
    const std::string& addressText() const { return addressText_; }
    const std::string& roleText() const { return roleText_; }
    const std::string& segmentText() const { return segmentText_; }
    const std::string& batteryText() const { return batteryText_; }

private:
    TimingSource& source_;
    BatteryTimeReader battery_;
    core::MemberItems* member_ = nullptr;
    HoursMinutes countdown_;
    HoursMinutes shutdown_;
    std::string hostText_, addressText_, roleText_, segmentText_, batteryText_;
};

// The ruler scales the operator picks from.
struct TimingScale {
    int end = 0;
    int step = 0;
    int subdivisions = 0;
    double minutesPerUnit = 1.0;
    unsigned caption = 0;  // string id: minutes or hours
};
extern const std::array<TimingScale, 5> kTimingScales;

class UpsConfiguration {
public:
    static constexpr const char* kScaleKey = "UI_SavedManagmentScale";
    static constexpr const char* kExpansionKey = "kUiSavedManagmentExpansion";
    // Message of the frame after a save (wParam 1: the shutdown menu on).
    static constexpr int16_t kCapabilityShutdownMenu = 31;
    // The service's result for a write refused while the UPS is on battery.
    static constexpr int kResultOnBattery = 3;

    // What the window does for the presenter.
    struct Ui {
        std::function<void(const std::string& text)> warn;
        std::function<bool(const std::string& text)> askYesNo;     // No is the default
        std::function<bool(const std::string& text)> askOkCancel;  // with a warning icon
        // The inverter option's dialog: its value after OK, none after Cancel.
        std::function<std::optional<bool>(bool current)> inverterOption;
        std::function<void()> close;
        std::function<void(bool on)> enableMenu3;
        std::function<void()> refresh;  // grid, panes and buttons changed
    };

    UpsConfiguration(TimingSource& source, RequestRunner& runner, BatteryTimeReader battery, Ui ui);
    ~UpsConfiguration();

    // The probes and the transaction; then the grid is filled.
    void Open();
    void Save();
    void Cancel();
    void RestoreDefaults();
    void ShutdownInverterOption();
    void SetScale(int index);
    // The ruler's span in its units, from the header's width.
    void SetRulerSpan(double span);
    // A row became selected.
    void NodeChanged(int row);
    // A bar of the selected row was dragged.
    void PercentageChanged();
    // The battery run-time poll; false once nothing more is to come.
    bool PollBattery();

    TimingsGrid& grid() { return grid_; }
    LoadSegmentPane& loadPane() { return loadPane_; }
    ServicePane& servicePane() { return servicePane_; }
    bool servicePaneShown() const { return servicePaneShown_; }
    bool saveEnabled() const { return saveEnabled_; }
    bool opened() const { return opened_; }
    int scaleIndex() const { return scaleIndex_; }
    const std::string& scaleCaption() const { return scaleCaption_; }
    const TimingScale& scale() const;
    const std::string& controllerName() const { return controllerName_; }
    bool inverterOn() const { return inverterOn_; }
    // Numbers of the expanded segments, comma-separated.
    const std::string& expansion() const { return expansion_; }

private:
    struct RowRecord {
        std::string text;
        core::MemberItems* member = nullptr;
        int segment = 0;
        int restartDelay = 0;
    };
    struct Probe {
        bool scheduleHasEvents = false;
        bool inverterOn = false;
        TimingSource::UpsFacts ups;
    };
    void Opened(const Probe& probe);
    int SegmentCount() const;
    void FillTimingsGrid();
    void SaveExpansion();
    void RestoreExpansion();
    void Commit();
    // Closes the transaction (once), then the window.
    void EndTransaction(const std::string& waitText);
    void Finish();
    // A pane's edit of bar item 0 or 1 of the selected row; show gets the
    // value the grid keeps.
    void PaneBarEdited(int item, int hours, int minutes, const std::function<void(int)>& show);
    void PaneRestartDelay(int hours, int minutes);
    void Refresh();

    TimingSource& source_;
    RequestRunner& runner_;
    BatteryTimeReader battery_;
    Ui ui_;
    TimingsGrid grid_;
    LoadSegmentPane loadPane_;
    ServicePane servicePane_;
    std::vector<RowRecord> records_;
    std::vector<std::string> segmentNames_;
    std::string controllerName_;
    std::string expansion_;
    std::string scaleCaption_;
    double rulerSpan_ = 0.0;
    int scaleIndex_ = 0;
    bool opened_ = false;
    bool transactionOpen_ = false;
    bool closed_ = false;
    bool scheduleHasEvents_ = false;
    bool inverterOn_ = false;
    bool inverterChanged_ = false;
    bool saveEnabled_ = true;
    TimingSource::UpsFacts ups_;
    bool servicePaneShown_ = false;
};

}  // namespace console
