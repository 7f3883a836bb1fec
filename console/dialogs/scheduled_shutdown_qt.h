#pragma once
// The scheduled shutdown window: a calendar page and an event list page over
// the schedule of one open transaction, the buttons that add, copy, replace
// and delete events, and the editor of one event. Each paints what its
// presenter (scheduled_shutdown.h, schedule_calendar.h, schedule_event_list.h,
// shutdown_event_editor.h) says and forwards input.

#include <QDialog>
#include <ctime>
#include <functional>
#include <memory>

#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/schedule_event_list.h"
#include "console/dialogs/scheduled_shutdown.h"
#include "console/dialogs/shutdown_event_editor.h"

class QCalendarWidget;
class QComboBox;
class QDateEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;

namespace console {

class ScrollessList;

// Template 2532.
class ShutdownEventEditorDialog : public QvDialog {
public:
    static constexpr unsigned kTemplateId = 2532;
    ShutdownEventEditorDialog(core::QVShutdownSchedule& schedule, EventEditorMode mode,
                              const core::QVShutdownEvent* source, const LoadSegmentInfo& segments,
                              ShutdownEventEditor::Clock clock, QWidget* parent = nullptr);
    ~ShutdownEventEditorDialog() override;
    ShutdownEventEditor& editor() { return editor_; }
    // Shows the presenter's state again (after a test drove it).
    void Show();
    void accept() override;
    // The invalid-times and clash warnings (a test records them).
    std::function<void(const std::string& text)> showMessage;

private:
    void StartPickerChanged();
    void RestartPickerChanged(QTimeEdit* picker);

    ShutdownEventEditor editor_;
    bool showing_ = false;
    QComboBox* type_;
    QComboBox* segment_;
    QStackedWidget* typeGroups_;
    QDateEdit* startDate_;
    QTimeEdit* startTime_;
    QComboBox* monthDay_;
    QTimeEdit* monthlyTime_;
    QComboBox* weekDay_;
    QTimeEdit* weeklyTime_;
    QTimeEdit* dailyTime_;
    QComboBox* restartMode_;
    QStackedWidget* restartGroups_;
    QTimeEdit* sameDayTime_;
    QTimeEdit* nextDayTime_;
    QComboBox* days_;
    QComboBox* hours_;
    QComboBox* minutes_;
    QDateEdit* restartDate_;
    QTimeEdit* restartTime_;
};

// Template 2539.
class ScheduledShutdownDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 2539;
    // readSegments runs on the runner before the transaction opens.
    ScheduledShutdownDialog(core::QVShutdownSchedule& schedule, std::function<LoadSegmentInfo()> readSegments,
                            DialogHost& host, QWidget* parent = nullptr);
    ~ScheduledShutdownDialog() override;

    ScheduleTransaction& transaction() { return *transaction_; }
    ScheduledShutdownSession& session() { return session_; }
    const ScheduleEventList& events() const { return events_; }
    QTabWidget* pages() const { return pages_; }
    QCalendarWidget* calendar() const { return calendar_; }
    ScrollessList* list() const { return list_; }
    void accept() override;
    void reject() override;

    // The editor of one event, run modally: true when it changed the
    // schedule. A test replaces it.
    std::function<bool(EventEditorMode mode, const core::QVShutdownEvent* source)> editEvent;
    // The clock of the 30-minute refusal and of the editors.
    ShutdownEventEditor::Clock clock = [] { return std::time(nullptr); };

    // The buttons' commands.
    void NewEvent();
    void CopyOrReplace(EventEditorMode mode);
    void DeleteEvent();

private:
    void Opened(const LoadSegmentInfo& segments);
    void MarkCalendar();
    void FillList(bool afterChange);
    void RefreshActivePage();
    void ShowButtons();
    void AfterEdit(bool changed);

    std::unique_ptr<ScheduleTransaction> transaction_;
    ScheduledShutdownSession session_;
    ScheduleEventList events_;
    LoadSegmentInfo segments_;
    bool twentyFourHour_ = true;
    bool calendarStale_ = false;
    bool listStale_ = false;
    int result_ = QDialog::Rejected;
    QTabWidget* pages_;
    QCalendarWidget* calendar_;
    ScrollessList* list_;
    QPushButton* new_;
    QPushButton* copy_;
    QPushButton* replace_;
    QPushButton* delete_;
    QPushButton* ok_;
};

// The window of the scheduled shutdown command.
void RegisterScheduledShutdownDialog(DialogFactories& factories);

}  // namespace console
