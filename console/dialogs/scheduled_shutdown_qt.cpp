/*
 * Puts the scheduled-shutdown rules on screen with Qt. ShutdownEventEditorDialog builds one
 * stacked page of controls per event kind and per restart mode. It forwards each user change to
 * its ShutdownEventEditor model, then redraws every control from the model in Show.
 * ScheduledShutdownDialog shows a calendar tab and an event-list tab over the schedule transaction
 * it opens when constructed. Edits go through the editor dialog, mark both tabs stale and rebuild
 * the visible one. OK or Cancel ends the transaction, whose close callback finishes the dialog
 * with the stored result.
 */
#include "console/dialogs/scheduled_shutdown_qt.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <type_traits>

#include "console/app/date_time_text.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/schedule_calendar.h"
#include "console/dialogs/shutdown_texts.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_schedule.h"

namespace console {

namespace {

// Control ids of the editor.
constexpr unsigned kScheduleTypeBoxId = 2560;
constexpr unsigned kScheduleSegmentBoxId = 2559;
constexpr unsigned kScheduleStartDateId = 2529;
constexpr unsigned kScheduleStartTimeId = 2504;
constexpr unsigned kScheduleMonthDayId = 2507;
constexpr unsigned kScheduleMonthlyTimeId = 2508;
constexpr unsigned kScheduleWeekDayId = 2511;
constexpr unsigned kScheduleWeeklyTimeId = 2512;
constexpr unsigned kScheduleDailyTimeId = 2514;
constexpr unsigned kScheduleRestartBoxId = 2528;
constexpr unsigned kScheduleSameDayTimeId = 2516;
constexpr unsigned kScheduleNextDayTimeId = 2518;
constexpr unsigned kScheduleDaysBoxId = 2519;
constexpr unsigned kScheduleHoursBoxId = 2521;
constexpr unsigned kScheduleMinutesBoxId = 2523;
constexpr unsigned kScheduleRestartDateId = 2530;
constexpr unsigned kScheduleRestartTimeId = 2527;
constexpr unsigned kScheduleResetButtonId = 2533;
// Control ids of the window and its pages.
constexpr unsigned kScheduleCalendarPageId = 2536;
constexpr unsigned kScheduleListPageId = 2537;
constexpr unsigned kScheduleEventListId = 2530;
constexpr unsigned kScheduleNewButtonId = 2542;
constexpr unsigned kScheduleCopyButtonId = 2543;
constexpr unsigned kScheduleReplaceButtonId = 2541;
constexpr unsigned kScheduleDeleteButtonId = 2540;

constexpr int kScheduleLongestDays = 44;
constexpr int kScheduleLongestHours = 23;
constexpr int kScheduleLongestMinutes = 60;
constexpr int kScheduleTypedDigits = 2;
constexpr int kScheduleSegmentColumnWidth = 130;
constexpr int kScheduleWhenColumnWidth = 200;
constexpr int kScheduleDurationColumnWidth = 293;

// Seconds since 1970 become a local QDateTime, the frame in which the pickers show times.
QDateTime ScheduleDateTime(std::time_t when) { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(when)); }

std::time_t ScheduleSeconds(const QDate& date, const QTime& time) {
    // Rebuilding the time from hour and minute drops the seconds, so every time taken from a
    // picker falls on a whole minute.
    return static_cast<std::time_t>(QDateTime(date, QTime(time.hour(), time.minute())).toSecsSinceEpoch());
}

QDateEdit* EditorDatePicker(QWidget* parent, unsigned id, const QString& format) {
    auto* picker = Named(new QDateEdit(parent), id);
    picker->setCalendarPopup(true);
    // An empty format leaves the picker's own display format.
    if (!format.isEmpty()) picker->setDisplayFormat(format);
    return picker;
}

QTimeEdit* EditorTimePicker(QWidget* parent, unsigned id, bool twentyFourHour) {
    auto* picker = Named(new QTimeEdit(parent), id);
    picker->setDisplayFormat(twentyFourHour ? QStringLiteral("HH:mm") : QStringLiteral("hh:mm AP"));
    // The 12-hour form shows hours with an AM/PM marker.
    return picker;
}

// A box of numbered entries; editable ones take at most two typed digits.
QComboBox* EditorNumberBox(QWidget* parent, unsigned id, int first, int last, bool editable) {
    auto* box = Named(new QComboBox(parent), id);
    // Entry index = value - first, so in the boxes that start at 0 each entry's index is its
    // value.
    for (int value = first; value <= last; ++value) box->addItem(QString::number(value));
    if (editable) {
        box->setEditable(true);
        // Typed text edits the box without adding an entry; the typed value reaches the model
        // through textEdited.
        box->setInsertPolicy(QComboBox::NoInsert);
        box->lineEdit()->setMaxLength(kScheduleTypedDigits);
    }
    return box;
}

// A group of labelled controls on one row.
QWidget* EditorGroup(QWidget* parent, const std::vector<std::pair<unsigned, QWidget*>>& controls) {
    auto* group = new QWidget(parent);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, control] : controls) {
        // A label id of 0 leaves the control without a label.
        if (label != 0) {
            auto* text = new QLabel(QtString(label), group);
            // The buddy lets the label's shortcut move the focus to the control.
            text->setBuddy(control);
            row->addWidget(text);
        }
        control->setParent(group);
        row->addWidget(control);
    }
    // The stretch keeps the controls packed to the left.
    row->addStretch(1);
    return group;
}

void ShowPickerTime(QTimeEdit* picker, std::time_t when) { picker->setTime(ScheduleDateTime(when).time()); }
void ShowPickerDate(QDateEdit* picker, std::time_t when) { picker->setDate(ScheduleDateTime(when).date()); }

// 0x00BBGGRR as a colour.
QColor ScheduleMarkColour(uint32_t colour) {
    // Byte 0 is red, byte 1 green, byte 2 blue. Example: kOneTimeMarkColour, 0xFF7200, gives red
    // 0, green 114, blue 255.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

void ScheduleWarning(QWidget* owner, const std::string& text) {
    QMessageBox::warning(owner, QtString(ids::kAppTitle), ToQt(text));
}

}  // namespace

// ---- The event editor ----------------------------------------------------------

ShutdownEventEditorDialog::ShutdownEventEditorDialog(core::QVShutdownSchedule& schedule, EventEditorMode mode,
                                                     const core::QVShutdownEvent* source,
                                                     const LoadSegmentInfo& segments,
                                                     ShutdownEventEditor::Clock clock, QWidget* parent)
    : QvDialog(kTemplateId, parent),
      editor_(schedule, mode, source, segments.numLoadSegments, segments.hasUnassignedMember, std::move(clock)) {
    // Messages from accept appear as warning boxes over this dialog, titled with the application
    // title.
    showMessage = [this](const std::string& text) { ScheduleWarning(this, text); };
    setWindowTitle(QtString(ids::kEventEditorTitle));
    const core::QVPreferences& preferences = core::AccessCorePreferences();
    const bool twentyFourHour = ShutdownTextsTwentyFourHour(preferences);
    editor_.SetTwentyFourHour(twentyFourHour);
    // Dates in the editor use the console's date picture, turned into a Qt display format.
    const QString dateFormat = ToQt(QtDisplayFormat(DateTimePictures::From(preferences).date));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    auto* form = new QFormLayout();
    outer->addLayout(form);

    type_ = Named(new QComboBox(this), kScheduleTypeBoxId);
    // The entry order matches the model's type numbers. Type() indexes both this box and
    // typeGroups_, whose pages are added in the same order below.
    for (unsigned text : {ids::kEventOnce, ids::kEventMonthly, ids::kEventWeekly, ids::kEventDaily})
        type_->addItem(QtString(text));
    form->addRow(QtString(ids::kEventTypeLabel), type_);
    segment_ = Named(new QComboBox(this), kScheduleSegmentBoxId);
    form->addRow(QtString(ids::kEventSegmentLabel), segment_);

    startDate_ = EditorDatePicker(this, kScheduleStartDateId, dateFormat);
    startTime_ = EditorTimePicker(this, kScheduleStartTimeId, twentyFourHour);
    // The entries run from day 1 to kDays, so an entry's index is its day minus 1.
    monthDay_ = EditorNumberBox(this, kScheduleMonthDayId, 1, core::QVRecurringShutdownEvent::kDays, true);
    monthlyTime_ = EditorTimePicker(this, kScheduleMonthlyTimeId, twentyFourHour);
    weekDay_ = Named(new QComboBox(this), kScheduleWeekDayId);
    // This loop needs the weekday string ids to run consecutively from Sunday to Saturday; entry 0
    // is Sunday.
    for (unsigned day = ids::kEventSunday; day <= ids::kEventSaturday; ++day) weekDay_->addItem(QtString(day));
    weeklyTime_ = EditorTimePicker(this, kScheduleWeeklyTimeId, twentyFourHour);
    dailyTime_ = EditorTimePicker(this, kScheduleDailyTimeId, twentyFourHour);
    typeGroups_ = new QStackedWidget(this);
    // One page per event kind, in the type box's order: date and time, day of month, weekday, and
    // time only.
    typeGroups_->addWidget(
        EditorGroup(typeGroups_, {{ids::kEventDateLabel, startDate_}, {ids::kEventTimeLabel, startTime_}}));
    typeGroups_->addWidget(
        EditorGroup(typeGroups_, {{ids::kEventMonthDayLabel, monthDay_}, {ids::kEventTimeLabel, monthlyTime_}}));
    typeGroups_->addWidget(
        EditorGroup(typeGroups_, {{ids::kEventWeekDayLabel, weekDay_}, {ids::kEventTimeLabel, weeklyTime_}}));
    typeGroups_->addWidget(EditorGroup(typeGroups_, {{ids::kEventTimeLabel, dailyTime_}}));
    form->addRow(typeGroups_);

    restartMode_ = Named(new QComboBox(this), kScheduleRestartBoxId);
    // The entry order matches RestartMode() and the restartGroups_ pages: same day, next day,
    // after a duration, at a date and time. Show drops or re-adds the last entry.
    for (unsigned text : {ids::kEventRestartSameDay, ids::kEventRestartNextDay, ids::kEventRestartAfter,
                          ids::kEventRestartDateTime})
        restartMode_->addItem(QtString(text));
    form->addRow(QtString(ids::kEventRestartLabel), restartMode_);
    sameDayTime_ = EditorTimePicker(this, kScheduleSameDayTimeId, twentyFourHour);
    nextDayTime_ = EditorTimePicker(this, kScheduleNextDayTimeId, twentyFourHour);
    // The days, hours and minutes boxes start at 0, so each entry's index is its value; Show and
    // durationChosen rely on that.
    days_ = EditorNumberBox(this, kScheduleDaysBoxId, 0, kScheduleLongestDays, true);
    hours_ = EditorNumberBox(this, kScheduleHoursBoxId, 0, kScheduleLongestHours, true);
    minutes_ = EditorNumberBox(this, kScheduleMinutesBoxId, 0, kScheduleLongestMinutes, true);
    restartDate_ = EditorDatePicker(this, kScheduleRestartDateId, dateFormat);
    restartTime_ = EditorTimePicker(this, kScheduleRestartTimeId, twentyFourHour);
    restartGroups_ = new QStackedWidget(this);
    restartGroups_->addWidget(EditorGroup(restartGroups_, {{ids::kEventBackAtLabel, sameDayTime_}}));
    restartGroups_->addWidget(EditorGroup(restartGroups_, {{ids::kEventBackAtLabel, nextDayTime_}}));
    // The words follow their boxes: "2 days 3 hours 0 minutes".
    auto* duration = new QWidget(restartGroups_);
    auto* durationRow = new QHBoxLayout(duration);
    durationRow->setContentsMargins(0, 0, 0, 0);
    const std::pair<QComboBox*, unsigned> parts[] = {
        {days_, ids::kDurationDays}, {hours_, ids::kDurationHours}, {minutes_, ids::kDurationMinutes}};
    for (const auto& [box, label] : parts) {
        box->setParent(duration);
        durationRow->addWidget(box);
        durationRow->addWidget(new QLabel(QtString(label), duration));
    }
    durationRow->addStretch(1);
    restartGroups_->addWidget(duration);
    restartGroups_->addWidget(
        EditorGroup(restartGroups_, {{ids::kEventDateLabel, restartDate_}, {ids::kEventTimeLabel, restartTime_}}));
    form->addRow(restartGroups_);

    auto* buttons = OkCancel(this);
    QPushButton* reset = Button(this, ids::kEventResetButton, kScheduleResetButtonId);
    // Reset sits in the button box with the reset role, beside OK and Cancel.
    buttons->addButton(reset, QDialogButtonBox::ResetRole);
    outer->addWidget(buttons);

    // The model is opened before the segment box is filled from its choices and before the first
    // Show. Each segment entry carries its segment number as item data.
    editor_.Open();
    for (int segment : editor_.SegmentChoices()) {
        segment_->addItem(ToQt(SegmentText(static_cast<uint16_t>(segment))), segment);
    }
    Show();

    // Wraps a model change for a signal. The change is ignored while Show is writing the controls.
    // Otherwise it is called with the signal's arguments when it takes them, and with none when it
    // does not. Show follows, so every control matches the model again.
    const auto changed = [this](auto change) {
        return [this, change](auto... values) {
            if (showing_) return;
            if constexpr (std::is_invocable_v<decltype(change), decltype(values)...>) {
                change(values...);
            } else {
                change();
            }
            Show();
        };
    };
    // activated fires only when the user picks an entry, not when Show calls setCurrentIndex.
    connect(type_, qOverload<int>(&QComboBox::activated), this, changed([this](int i) { editor_.ChooseType(i); }));
    connect(segment_, qOverload<int>(&QComboBox::activated), this,
            changed([this](int i) { editor_.ChooseSegment(segment_->itemData(i).toInt()); }));
    connect(restartMode_, qOverload<int>(&QComboBox::activated), this,
            changed([this](int i) { editor_.ChooseRestartMode(i); }));
    connect(monthDay_, qOverload<int>(&QComboBox::activated), this,
            changed([this](int i) { editor_.ChooseMonthDay(i); }));
    // textEdited fires only for user typing, not for text set by the program.
    connect(monthDay_->lineEdit(), &QLineEdit::textEdited, this,
            changed([this](const QString& text) { editor_.TypeMonthDay(text.toStdString()); }));
    connect(weekDay_, qOverload<int>(&QComboBox::activated), this,
            changed([this](int i) { editor_.ChooseWeekDay(i); }));
    // Choosing in any one of the three boxes sends all three current indices, which equal the
    // values.
    const auto durationChosen = [this](int) {
        editor_.ChooseDuration(days_->currentIndex(), hours_->currentIndex(), minutes_->currentIndex());
    };
    for (QComboBox* box : {days_, hours_, minutes_}) {
        connect(box, qOverload<int>(&QComboBox::activated), this, changed(durationChosen));
    }
    connect(days_->lineEdit(), &QLineEdit::textEdited, this,
            changed([this](const QString& text) { editor_.TypeDays(text.toStdString()); }));
    connect(hours_->lineEdit(), &QLineEdit::textEdited, this,
            changed([this](const QString& text) { editor_.TypeHours(text.toStdString()); }));
    connect(minutes_->lineEdit(), &QLineEdit::textEdited, this,
            changed([this](const QString& text) { editor_.TypeMinutes(text.toStdString()); }));
    // Each start picker leads to StartPickerChanged, which reads only the picker of the current
    // kind.
    const auto startChanged = changed([this]() { StartPickerChanged(); });
    // dateChanged and timeChanged also fire when Show sets the pickers; the showing_ check inside
    // changed discards those.
    connect(startDate_, &QDateEdit::dateChanged, this, [startChanged](const QDate&) { startChanged(); });
    for (QTimeEdit* picker : {startTime_, monthlyTime_, weeklyTime_, dailyTime_}) {
        connect(picker, &QTimeEdit::timeChanged, this, [startChanged](const QTime&) { startChanged(); });
    }
    for (QTimeEdit* picker : {sameDayTime_, nextDayTime_, restartTime_}) {
        connect(picker, &QTimeEdit::timeChanged, this,
                [this, picker, changed](const QTime&) { changed([this, picker] { RestartPickerChanged(picker); })(); });
    }
    // The restart date belongs with the date-and-time picker, so it is handled as a change of
    // restartTime_.
    connect(restartDate_, &QDateEdit::dateChanged, this,
            [this, changed](const QDate&) { changed([this] { RestartPickerChanged(restartTime_); })(); });
    // Reset works through the model and a full Show, like any other change.
    connect(reset, &QPushButton::clicked, this, changed([this] { editor_.Reset(); }));
}

ShutdownEventEditorDialog::~ShutdownEventEditorDialog() = default;

void ShutdownEventEditorDialog::StartPickerChanged() {
    // A one-time event takes its date and time from its two pickers. A recurring event keeps the
    // date of the current start and takes only the time of day from the picker of its kind.
    switch (editor_.Type()) {
        case kEditOneTime: editor_.SetStart(ScheduleSeconds(startDate_->date(), startTime_->time())); break;
        case kEditMonthly:
        case kEditWeekly:
        case kEditDaily: {
            // pickers[Type() - kEditMonthly] needs the monthly, weekly and daily values to follow
            // each other in that order.
            QTimeEdit* const pickers[] = {monthlyTime_, weeklyTime_, dailyTime_};
            const QTime time = pickers[editor_.Type() - kEditMonthly]->time();
            editor_.SetStart(ScheduleSeconds(ScheduleDateTime(editor_.Start()).date(), time));
            break;
        }
        default: break;
    }
}

void ShutdownEventEditorDialog::RestartPickerChanged(QTimeEdit* picker) {
    // Same-day and next-day restarts take their date from the start. Example: a start late one
    // evening with a next-day pick of 06:00 restarts at 06:00 on the following date. The
    // date-and-time mode uses both of its pickers.
    const QDate startDate = ScheduleDateTime(editor_.Start()).date();
    if (picker == sameDayTime_) {
        editor_.SetRestart(ScheduleSeconds(startDate, picker->time()));
    } else if (picker == nextDayTime_) {
        editor_.SetRestart(ScheduleSeconds(startDate.addDays(1), picker->time()));
    } else {
        editor_.SetRestart(ScheduleSeconds(restartDate_->date(), restartTime_->time()));
    }
}

void ShutdownEventEditorDialog::Show() {
    // While showing_ is set, the change handlers ignore the signals that the setters below emit.
    showing_ = true;
    type_->setCurrentIndex(editor_.Type());
    // findData gives -1 for a segment not in the box, which falls back to entry 0.
    segment_->setCurrentIndex(std::max(0, segment_->findData(editor_.Segment())));
    typeGroups_->setCurrentIndex(editor_.Type());
    ShowPickerDate(startDate_, editor_.Start());
    // All four start-time pickers show the same start time, so switching the kind keeps the time.
    for (QTimeEdit* picker : {startTime_, monthlyTime_, weeklyTime_, dailyTime_}) ShowPickerTime(picker, editor_.Start());
    // MonthDay and WeekDay are used directly as entry indices.
    monthDay_->setCurrentIndex(editor_.MonthDay());
    weekDay_->setCurrentIndex(editor_.WeekDay());
    // The date-and-time restart is offered for a one-time event only.
    const int restartEntries = editor_.OffersDateTimeRestart() ? 4 : 3;
    // The box holds 3 or 4 entries. The last entry is removed or added back so the mode index
    // stays in range.
    if (restartMode_->count() > restartEntries) restartMode_->removeItem(3);
    if (restartMode_->count() < restartEntries) restartMode_->addItem(QtString(ids::kEventRestartDateTime));
    restartMode_->setCurrentIndex(editor_.RestartMode());
    restartGroups_->setCurrentIndex(editor_.RestartMode());
    // Every restart picker shows Restart(); only the page of the current mode is visible.
    ShowPickerTime(sameDayTime_, editor_.Restart());
    ShowPickerTime(nextDayTime_, editor_.Restart());
    ShowPickerDate(restartDate_, editor_.Restart());
    ShowPickerTime(restartTime_, editor_.Restart());
    // Days, Hours and Minutes serve as values and as indices alike, because these boxes start at
    // 0.
    days_->setCurrentIndex(editor_.Days());
    hours_->setCurrentIndex(editor_.Hours());
    minutes_->setCurrentIndex(editor_.Minutes());
    showing_ = false;
}

void ShutdownEventEditorDialog::accept() {
    ShutdownEventEditor::OkOutcome outcome;
    // Only core::Exception is caught here; any other exception leaves accept.
    try {
        outcome = editor_.Ok();
    } catch (const core::Exception&) {
        // The schedule refused the event (it is full): nothing was added.
        showMessage(FailureText(std::current_exception()));
        Show();
        return;
    }
    // Only kSaved closes the dialog as accepted. Any other outcome shows its message and keeps the
    // editor open with the model redrawn.
    if (outcome.kind == ShutdownEventEditor::OkOutcome::kSaved) {
        QDialog::accept();
        return;
    }
    showMessage(outcome.message);
    Show();
}

// ---- The window ------------------------------------------------------------------

ScheduledShutdownDialog::ScheduledShutdownDialog(core::QVShutdownSchedule& schedule,
                                                 std::function<LoadSegmentInfo()> readSegments, DialogHost& host,
                                                 QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent) {
    setWindowTitle(QtString(ids::kScheduleTitle));
    // The 24-hour setting is read once, so the list keeps the setting it had when the window
    // opened.
    twentyFourHour_ = ShutdownTextsTwentyFourHour(core::AccessCorePreferences());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);

    pages_ = new QTabWidget(this);
    // Tab 0 is the calendar and tab 1 the list, matching kCalendarPage and kEventListPage, so a
    // tab index serves as the session's page.
    auto* calendarPage = Named(new QWidget(pages_), kScheduleCalendarPageId);
    auto* calendarLayout = new QVBoxLayout(calendarPage);
    calendar_ = new QCalendarWidget(calendarPage);
    calendar_->setGridVisible(true);
    calendarLayout->addWidget(calendar_);
    pages_->addTab(calendarPage, QtString(ids::kScheduleCalendarPage));
    auto* listPage = Named(new QWidget(pages_), kScheduleListPageId);
    auto* listLayout = new QVBoxLayout(listPage);
    list_ = Named(new ScrollessList(listPage), kScheduleEventListId);
    list_->SetColumns({kScheduleSegmentColumnWidth, kScheduleWhenColumnWidth, kScheduleDurationColumnWidth});
    list_->SetHeaders({LoadResString(ids::kScheduleSegmentColumn), LoadResString(ids::kScheduleWhenColumn),
                       LoadResString(ids::kScheduleUntilColumn)});
    // Several rows can be selected; copy, replace and delete use the lowest of them.
    list_->SetSelectionMode(ListRows::Selection::Multiple);
    // The minimum size is wide enough for the three columns and tall enough for 10 rows.
    list_->setMinimumSize(kScheduleSegmentColumnWidth + kScheduleWhenColumnWidth + kScheduleDurationColumnWidth,
                          10 * ScrollessList::kRowHeight);
    listLayout->addWidget(list_);
    pages_->addTab(listPage, QtString(ids::kScheduleListPage));
    outer->addWidget(pages_);

    auto* row = new QHBoxLayout();
    new_ = Button(this, ids::kScheduleNewButton, kScheduleNewButtonId);
    copy_ = Button(this, ids::kScheduleCopyButton, kScheduleCopyButtonId);
    replace_ = Button(this, ids::kScheduleReplaceButton, kScheduleReplaceButtonId);
    delete_ = Button(this, ids::kScheduleDeleteButton, kScheduleDeleteButtonId);
    for (QPushButton* button : {new_, copy_, replace_, delete_}) {
        // These buttons are not auto-default, so a focused one does not become the button that
        // Return presses.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    outer->addLayout(row);
    auto* buttons = OkCancel(this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    outer->addWidget(buttons);

    // Opens the editor modally on the transaction's schedule, with the segments read at opening.
    // Returns true when the editor closed with OK.
    editEvent = [this](EventEditorMode mode, const core::QVShutdownEvent* source) {
        ShutdownEventEditorDialog editor(transaction_->schedule(), mode, source, segments_, clock, this);
        return editor.exec() == QDialog::Accepted;
    };
    connect(new_, &QPushButton::clicked, this, [this] { NewEvent(); });
    connect(copy_, &QPushButton::clicked, this, [this] { CopyOrReplace(EventEditorMode::kCopy); });
    connect(replace_, &QPushButton::clicked, this, [this] { CopyOrReplace(EventEditorMode::kReplace); });
    connect(delete_, &QPushButton::clicked, this, [this] { DeleteEvent(); });
    // Moving the calendar to another month redraws the marks for that month.
    connect(calendar_, &QCalendarWidget::currentPageChanged, this, [this](int, int) { MarkCalendar(); });
    connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
        session_.ShowPage(page);
        // A page is rebuilt when the schedule changed while the other was shown.
        if (page == kCalendarPage ? calendarStale_ : listStale_) {
            RefreshActivePage();
        } else {
            ShowButtons();
        }
    });
    list_->selectionChanged = [this] {
        std::vector<int> rows;
        // The view's selection is copied into the model, which drops bad rows and sorts them; then
        // the session and the buttons follow.
        for (size_t selected : list_->rows().Selected()) rows.push_back(static_cast<int>(selected));
        events_.SetSelection(rows);
        session_.ListSelection(events_.HasSelection());
        ShowButtons();
    };

    ScheduleTransaction::Ui ui;
    ui.opened = [this](const LoadSegmentInfo& segments) { Opened(segments); };
    ui.failed = [this](std::exception_ptr failure) { showMessage(FailureText(failure)); };
    // The dialog finishes with result_, which accept or reject set before ending the transaction.
    ui.close = [this] { QDialog::done(result_); };
    transaction_ = std::make_unique<ScheduleTransaction>(schedule, std::move(readSegments), *runner_, std::move(ui));
    // Until the opening completes the transaction is not open, so every button, OK included,
    // starts disabled.
    ShowButtons();
    transaction_->Open();
}

ScheduledShutdownDialog::~ScheduledShutdownDialog() = default;

void ScheduledShutdownDialog::Opened(const LoadSegmentInfo& segments) {
    segments_ = segments;
    // The list is filled fresh, with the first row selected, and the calendar is marked before the
    // preferred first page is shown.
    FillList(false);
    MarkCalendar();
    const int first = ScheduledShutdownSession::FirstPage(core::AccessCorePreferences());
    session_.ShowPage(first);
    pages_->setCurrentIndex(first);
    ShowButtons();
}

void ScheduledShutdownDialog::MarkCalendar() {
    // Cleared first: the marks of another month or of events since deleted go.
    calendar_->setDateTextFormat(QDate(), QTextCharFormat());
    // Without an open transaction, only the clearing happens.
    if (!transaction_ || !transaction_->open()) return;
    core::QVShutdownSchedule& schedule = transaction_->schedule();
    const std::time_t now = clock();
    // today comes from the dialog's clock in local time, as ScheduleMonthMarks expects.
    std::tm today{};
    localtime_r(&now, &today);
    const int year = calendar_->yearShown();
    const int month = calendar_->monthShown();
    for (const CalendarMark& mark : ScheduleMonthMarks(schedule.getNonRecurringEvents(false),
                                                       schedule.getRecurringEvents(false), year, month, today)) {
        QTextCharFormat format;
        format.setFontWeight(QFont::Bold);
        format.setFontUnderline(true);
        format.setForeground(ScheduleMarkColour(mark.colour));
        // Each marked day is drawn bold and underlined in its mark's colour.
        calendar_->setDateTextFormat(QDate(year, month, mark.day), format);
    }
}

void ScheduledShutdownDialog::FillList(bool afterChange) {
    if (!transaction_->open()) return;
    // After a change the last row is selected; otherwise the first.
    if (afterChange) {
        events_.Refresh(transaction_->schedule(), twentyFourHour_);
    } else {
        events_.Fill(transaction_->schedule(), twentyFourHour_);
    }
    list_->Clear();
    for (const ShutdownEventRow& event : events_.Rows()) {
        // Rows are added in the model's order, so view indices equal model indices.
        list_->AddRow({event.segmentText, event.whenText, event.durationText});
    }
    // The view's selection is set from the model's, which holds only valid rows.
    for (int selected : events_.Selection()) list_->SelectRow(static_cast<size_t>(selected));
    session_.ListSelection(events_.HasSelection());
    list_->update();
}

void ScheduledShutdownDialog::RefreshActivePage() {
    // Only the visible page is rebuilt and loses its stale flag; the other page keeps its flag
    // until its tab is shown.
    if (session_.Page() == kCalendarPage) {
        MarkCalendar();
        calendarStale_ = false;
    } else {
        FillList(true);
        listStale_ = false;
    }
    ShowButtons();
}

void ScheduledShutdownDialog::ShowButtons() {
    const bool open = transaction_ && transaction_->open();
    new_->setEnabled(open);
    // Copy, replace and delete also need the list page to be shown with a row selected.
    for (QPushButton* button : {copy_, replace_, delete_}) button->setEnabled(open && session_.RowButtonsEnabled());
    ok_->setEnabled(open);
}

void ScheduledShutdownDialog::AfterEdit(bool changed) {
    if (!changed) return;
    // Any change makes OK commit rather than roll back.
    session_.Changed();
    // Both pages are marked stale before the visible one is rebuilt, so the hidden one catches up
    // on its next showing.
    calendarStale_ = listStale_ = true;
    RefreshActivePage();
}

void ScheduledShutdownDialog::NewEvent() {
    // Edits need an open transaction and an idle runner.
    if (!transaction_->open() || runner_->busy()) return;
    AfterEdit(editEvent(EventEditorMode::kNew, nullptr));
}

void ScheduledShutdownDialog::CopyOrReplace(EventEditorMode mode) {
    if (!transaction_->open() || runner_->busy() || !session_.RowButtonsEnabled()) return;
    const ShutdownEventRow* row = events_.SelectedRow();
    // A one-time source starting within 30 minutes is refused with a message, and no editor opens.
    if (!ScheduledShutdownSession::MayEditFrom(row, clock())) {
        showMessage(LoadResString(ids::kScheduleTooSoon));
        return;
    }
    AfterEdit(editEvent(mode, row != nullptr ? row->event : nullptr));
}

void ScheduledShutdownDialog::DeleteEvent() {
    if (!transaction_->open() || runner_->busy() || !session_.RowButtonsEnabled()) return;
    // DeleteSelected empties the model's rows. Delete is only enabled on the list page, so
    // AfterEdit refills the list and selects its last row.
    if (events_.DeleteSelected(transaction_->schedule())) AfterEdit(true);
}

void ScheduledShutdownDialog::accept() {
    if (!transaction_->open() || runner_->busy()) return;
    // result_ is stored now. The dialog closes only after the commit or rollback has finished,
    // through ui.close.
    result_ = QDialog::Accepted;
    // Without a change, OK rolls back instead of committing.
    transaction_->Ok(session_.OkCommits());
    // OK and the edit buttons become disabled once the transaction is no longer open.
    ShowButtons();
}

void ScheduledShutdownDialog::reject() {
    // Once the transaction has ended, nothing remains to roll back, so the dialog closes at once.
    if (transaction_->ended()) {
        QDialog::reject();
        return;
    }
    if (runner_->busy()) return;
    result_ = QDialog::Rejected;
    // Cancelled drops the change flag. Cancel rolls back an open transaction, or closes the window
    // when no transaction is open or opening.
    session_.Cancelled();
    transaction_->Cancel();
    ShowButtons();
}

void RegisterScheduledShutdownDialog(DialogFactories& factories) {
    // Registered under this name; the factory runs the window modally and reports how it closed.
    factories.Register("ScheduledShutdownDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // Without a controller or a schedule, the default result is returned and no window opens.
        if (request.controller == nullptr) return result;
        core::QVShutdownSchedule* schedule = request.controller->getShutdownSchedule();
        if (schedule == nullptr) return result;
        core::QVController* controller = request.controller;
        ScheduledShutdownDialog dialog(
            *schedule, [controller] { return ReadLoadSegments(*controller); }, host,
            request.parentIsView ? host.parent : nullptr);
        // OK maps to kIdOk; any other way of closing maps to kIdCancel.
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
