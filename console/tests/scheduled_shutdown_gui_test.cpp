// The scheduled shutdown event editor offscreen: each type and restart mode
// shows its own controls (rendered into build/<preset>/console_shots/dialogs/
// for a look), what is typed in the day and duration boxes is corrected in
// the box, and OK adds the event or shows why it cannot.

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <cstdlib>
#include <optional>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/scheduled_shutdown_qt.h"
#include "console_gui_test_helpers.h"
#include "core/objects/shutdown_schedule.h"

namespace scheduled_shutdown_gui_test {

using namespace console;

// 15 June 2026 10:00:45 UTC.
constexpr std::time_t kOpenedAt = 1781517645;

// Starts one offscreen QApplication for the whole suite with TZ pinned to UTC, then restores the
// caller's zone afterwards; each test gets its own empty schedule_ with no service behind it.
class ScheduledShutdownGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* zone = std::getenv("TZ");
        // Kept so TearDownTestSuite can put back the caller's zone, or unset TZ if there was none.
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        // POSIX form with zero offset, so kOpenedAt reads as 10:00:45 in the editor's time
        // controls.
        setenv("TZ", "UTC0", 1);
        tzset();
        app_ = console_test::StartOffscreenApp("scheduled_shutdown_gui_test");
    }
    static void TearDownTestSuite() {
        app_.reset();
        if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // A new-event editor on schedule_ for segment 3 whose clock always returns kOpenedAt, so
    // limits measured from opening are fixed.
    std::unique_ptr<ShutdownEventEditorDialog> Editor() {
        return std::make_unique<ShutdownEventEditorDialog>(schedule_, EventEditorMode::kNew, nullptr,
                                                           LoadSegmentInfo{3, false}, [] { return kOpenedAt; });
    }
    template <class Widget>
    static Widget* Control(QWidget& dialog, unsigned id) {
        // Controls are found by an object name equal to their numeric id, for example 2560 as
        // "2560"; a missing control gives null, which the tests dereference directly.
        return dialog.findChild<Widget*>(QString::number(id));
    }

    core::QVShutdownSchedule schedule_{nullptr, nullptr};
    static std::unique_ptr<QApplication> app_;
    static std::optional<std::string> savedZone_;
};

std::unique_ptr<QApplication> ScheduledShutdownGuiTest::app_;

// A schedule without a service: its transaction opens and ends in memory,
// counted.
class OfflineSchedule : public core::QVShutdownSchedule {
public:
    OfflineSchedule() : core::QVShutdownSchedule(nullptr, nullptr) {}
    // The in-progress flag is read through a static call, so it is shared across objects; rolling
    // back here keeps a transaction a test left open from reaching the next test. The qualified
    // base call is not counted.
    ~OfflineSchedule() override {
        if (core::QVFeatureComponent::IsTransactionInProgress()) core::QVFeatureComponent::rollback();
    }
    // Opening goes straight to the base component, so it succeeds in memory with no service,
    // unlike schedule_ in the unreadable-schedule test.
    void beginTransaction() override { core::QVFeatureComponent::beginTransaction(); }
    void commit() override {
        // Counted before delegating; the window tests tell a commit from a rollback by these
        // counters.
        ++commits;
        core::QVFeatureComponent::commit();
    }
    void rollback() override {
        ++rollbacks;
        core::QVFeatureComponent::rollback();
    }
    int commits = 0;
    int rollbacks = 0;
};
std::optional<std::string> ScheduledShutdownGuiTest::savedZone_;

TEST_F(ScheduledShutdownGuiTest, EachTypeAndRestartModeShowsItsControls) {
    for (int type = kEditOneTime; type <= kEditDaily; ++type) {
        // One-time events offer a fourth restart mode, date and time; the other types offer three.
        const int modes = type == kEditOneTime ? 4 : 3;
        for (int mode = kRestartSameDay; mode < modes; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", restart " << mode);
            auto dialog = Editor();
            dialog->editor().ChooseType(type);
            dialog->editor().ChooseRestartMode(mode);
            dialog->Show();
            dialog->show();
            // Lets queued show and layout events run so isVisible reflects the chosen type and
            // mode.
            QApplication::processEvents();
            EXPECT_EQ(Control<QComboBox>(*dialog, 2560)->currentIndex(), type);
            QComboBox* restart = Control<QComboBox>(*dialog, 2528);
            EXPECT_EQ(restart->count(), modes) << "the date-and-time restart is for one-time events";
            EXPECT_EQ(restart->currentIndex(), mode);
            // The type's start controls and the mode's restart controls are the ones shown.
            const unsigned startControl[] = {2529, 2507, 2511, 2514};
            // Both arrays are indexed by type or mode; for types with three modes,
            // restartControl[3] (2530) is still checked to be hidden.
            const unsigned restartControl[] = {2516, 2518, 2519, 2530};
            EXPECT_TRUE(Control<QWidget>(*dialog, startControl[type])->isVisible());
            EXPECT_TRUE(Control<QWidget>(*dialog, restartControl[mode])->isVisible());
            for (int other = 0; other < 4; ++other) {
                if (other != type) {
                    EXPECT_FALSE(Control<QWidget>(*dialog, startControl[other])->isVisible());
                }
                if (other != mode) {
                    EXPECT_FALSE(Control<QWidget>(*dialog, restartControl[other])->isVisible());
                }
            }
            // Keeps an image of each type and mode combination.
            console_test::KeepDialogShot(*dialog, "shutdown_event_type" + std::to_string(type) + "_restart" +
                                                      std::to_string(mode));
        }
    }
}

TEST_F(ScheduledShutdownGuiTest, TypedDaysAndDurationsAreCorrectedInTheirBoxes) {
    auto dialog = Editor();
    QComboBox* type = Control<QComboBox>(*dialog, 2560);
    type->setCurrentIndex(kEditMonthly);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
    // emits it to run the dialog's handler.
    emit type->activated(kEditMonthly);
    QComboBox* monthDay = Control<QComboBox>(*dialog, 2507);
    const struct {
        const char* typed;
        int day;
    } days[] = {{"31", 27}, {"0", 0}, {"1", 0}, {"12", 11}};
    for (const auto& c : days) {
        monthDay->lineEdit()->setText(c.typed);
        // setText does not emit textEdited, so the signal a user's typing would send is emitted by
        // hand.
        emit monthDay->lineEdit()->textEdited(c.typed);
        EXPECT_EQ(dialog->editor().MonthDay(), c.day) << c.typed;
        EXPECT_EQ(monthDay->currentIndex(), c.day) << c.typed;
    }
    QComboBox* restart = Control<QComboBox>(*dialog, 2528);
    restart->setCurrentIndex(kRestartDuration);
    emit restart->activated(kRestartDuration);
    const struct {
        unsigned box;
        const char* typed;
        int shown;
    } durations[] = {{2519, "50", 44}, {2521, "99", 23}, {2523, "75", 60}};
    for (const auto& c : durations) {
        QComboBox* box = Control<QComboBox>(*dialog, c.box);
        box->lineEdit()->setText(c.typed);
        emit box->lineEdit()->textEdited(c.typed);
        EXPECT_EQ(box->currentText().toInt(), c.shown) << c.typed;
    }
    // Each box's corrected value enters the difference: (44 * 1440 + 23 * 60 + 60) minutes is
    // 64800 minutes, or 3888000 seconds.
    EXPECT_EQ(dialog->editor().Restart() - dialog->editor().Start(), (44 * 1440 + 23 * 60 + 60) * 60);
}

TEST_F(ScheduledShutdownGuiTest, OkAddsTheEventOrSaysWhyItCannot) {
    auto dialog = Editor();
    std::vector<std::string> shown;
    dialog->showMessage = [&shown](const std::string& text) { shown.push_back(text); };
    // A start 29 minutes after opening is too soon.
    QTimeEdit* startTime = Control<QTimeEdit>(*dialog, 2504);
    // The start time's date is the opening day, so 10:29 is under half an hour ahead; the message
    // is shown and nothing is added.
    startTime->setTime(QTime(10, 29));
    dialog->accept();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(schedule_.getNumNonRecurringEvents(), 0);
    // 10:30:00 is accepted although it is only 29 min 15 s after kOpenedAt, so the opening time's
    // seconds do not count against it.
    startTime->setTime(QTime(10, 30));
    // A restart at 10:50 after a 10:30 start yields the 20-minute duration checked below.
    Control<QTimeEdit>(*dialog, 2516)->setTime(QTime(10, 50));
    dialog->accept();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(schedule_.getNumNonRecurringEvents(), 1);
    const auto* added = static_cast<core::QVNonRecurringShutdownEvent*>(schedule_.getNonRecurringEvents(false)[0]);
    // The start keeps whole minutes: kOpenedAt less its 45 seconds, plus 30 minutes.
    EXPECT_EQ(added->getScheduledOffDateTime(), kOpenedAt - 45 + 30 * 60);
    EXPECT_EQ(added->getDuration(), 20);
}

TEST_F(ScheduledShutdownGuiTest, AWindowWhoseScheduleCannotBeReadSaysSoAndCloses) {
    // No service behind the schedule: its transaction cannot open.
    DialogHost host;
    // schedule_ has no service, so the window fails to open its transaction, shows one message and
    // finishes Rejected by itself; RunUntil pumps events until then.
    ScheduledShutdownDialog dialog(schedule_, [] { return LoadSegmentInfo{}; }, host);
    std::vector<std::string> shown;
    dialog.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
    int finished = -1;
    QObject::connect(&dialog, &QDialog::finished, [&finished](int result) { finished = result; });
    EXPECT_TRUE(console_test::RunUntil([&finished] { return finished >= 0; }));
    EXPECT_EQ(finished, QDialog::Rejected);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(dialog.transaction().ended());
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    // 2542 is the button enabled on a readable calendar page; here it stays disabled.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("2542")->isEnabled()) << "nothing to edit";
}

// The window over a schedule holding a daily event and a one-time event that
// starts in ten minutes, opened and answered.
struct OpenedWindow {
    OpenedWindow() {
        core::QVRecurringShutdownEvent daily;
        daily.setRecurringType(core::RECURRING_DAILY);
        daily.setHour(3);
        daily.setDuration(30);
        schedule.addRecurringEvent(daily, false);
        core::QVNonRecurringShutdownEvent soon;
        // ScheduledShutdownDialog is given no clock, so the start is taken from the real time, ten
        // minutes ahead.
        soon.setScheduledOffDateTime(static_cast<int32_t>(std::time(nullptr) + 600));
        soon.setDuration(5);
        soon.setLoadSegmentNum(1);
        schedule.addNonRecurringEvent(soon, false);
        dialog = std::make_unique<ScheduledShutdownDialog>(schedule, [] { return LoadSegmentInfo{2, false}; }, host);
        dialog->showMessage = [this](const std::string& text) { shown.push_back(text); };
        // Instead of opening an editor, records the mode and source and adds a one-time event a
        // day ahead, so each edit that returns true leaves one more row.
        dialog->editEvent = [this](EventEditorMode mode, const core::QVShutdownEvent* source) {
            edits.emplace_back(mode, source);
            core::QVNonRecurringShutdownEvent added;
            added.setScheduledOffDateTime(static_cast<int32_t>(std::time(nullptr) + 86400));
            added.setDuration(5);
            schedule.addNonRecurringEvent(added, false);
            return true;
        };
        QObject::connect(dialog.get(), &QDialog::finished, [this](int result) { finished = result; });
        // True once the OfflineSchedule's in-memory transaction opens within RunUntil.
        opened = console_test::RunUntil([this] { return dialog->transaction().open(); });
    }
    bool Enabled(unsigned id) const { return dialog->findChild<QPushButton*>(QString::number(id))->isEnabled(); }

    OfflineSchedule schedule;
    DialogHost host;
    // Members are destroyed in reverse order, so the dialog goes before host and schedule, and the
    // schedule's destructor then rolls back any transaction still open.
    std::unique_ptr<ScheduledShutdownDialog> dialog;
    std::vector<std::string> shown;
    std::vector<std::pair<EventEditorMode, const core::QVShutdownEvent*>> edits;
    int finished = -1;
    bool opened = false;
};

TEST_F(ScheduledShutdownGuiTest, TheWindowsButtonsFollowThePageAndTheListAndEndTheTransaction) {
    OpenedWindow window;
    ASSERT_TRUE(window.opened);
    ScheduledShutdownDialog& dialog = *window.dialog;
    // The calendar page first: a daily event marks today; the row buttons wait for the list.
    EXPECT_EQ(dialog.pages()->currentIndex(), kCalendarPage);
    // Only the daily event can fall on today, so its mark is what makes today bold.
    EXPECT_EQ(dialog.calendar()->dateTextFormat(QDate::currentDate()).fontWeight(), QFont::Bold);
    EXPECT_TRUE(window.Enabled(2542));
    EXPECT_FALSE(window.Enabled(2543));
    EXPECT_FALSE(window.Enabled(2540));
    // From the calendar page CopyOrReplace returns without calling editEvent.
    dialog.CopyOrReplace(EventEditorMode::kCopy);
    EXPECT_TRUE(window.edits.empty()) << "no copy from the calendar page";

    dialog.pages()->setCurrentIndex(kEventListPage);
    ASSERT_EQ(dialog.list()->rows().size(), 2u);
    EXPECT_EQ(dialog.list()->rows().FirstSelected(), 0) << "opening selects the first row";
    EXPECT_TRUE(window.Enabled(2543));
    EXPECT_TRUE(window.Enabled(2541));
    EXPECT_TRUE(window.Enabled(2540));

    // The one-time event starts within half an hour: no copy, no replace.
    dialog.list()->rows().Select(1);
    // The test calls selectionChanged itself after each change made through rows(), so the buttons
    // follow the new selection.
    dialog.list()->selectionChanged();
    // The selected one-time event starts in ten minutes, inside half an hour, so kScheduleTooSoon
    // is shown and no edit starts.
    dialog.CopyOrReplace(EventEditorMode::kReplace);
    EXPECT_TRUE(window.edits.empty());
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0], LoadResString(ids::kScheduleTooSoon));

    // The daily event copied: the list shows the addition, selected.
    dialog.list()->rows().Select(0);
    dialog.list()->selectionChanged();
    dialog.CopyOrReplace(EventEditorMode::kCopy);
    ASSERT_EQ(window.edits.size(), 1u);
    EXPECT_EQ(window.edits[0].first, EventEditorMode::kCopy);
    EXPECT_TRUE(window.edits[0].second->isRecurring());
    ASSERT_EQ(dialog.list()->rows().size(), 3u);
    // The added event, a day ahead, follows the daily row and the soon one-time row, at index 2,
    // and is selected.
    EXPECT_EQ(dialog.list()->rows().FirstSelected(), 2);

    // A click below the rows: the row buttons go.
    dialog.list()->rows().Click(-1, false, false);
    dialog.list()->selectionChanged();
    EXPECT_FALSE(window.Enabled(2540));
    dialog.list()->rows().Select(1);
    dialog.list()->selectionChanged();
    // Row 1 is the soon one-time event; deleting it leaves the daily row and the added one-time
    // row.
    dialog.DeleteEvent();
    EXPECT_EQ(dialog.list()->rows().size(), 2u);
    EXPECT_EQ(window.schedule.getNumNonRecurringEvents(), 1);

    // Cancel rolls the changes back and ends the window.
    dialog.reject();
    EXPECT_TRUE(console_test::RunUntil([&window] { return window.finished >= 0; }));
    EXPECT_EQ(window.finished, QDialog::Rejected);
    // Cancel rolls back once and never commits.
    EXPECT_EQ(window.schedule.rollbacks, 1);
    EXPECT_EQ(window.schedule.commits, 0);
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(ScheduledShutdownGuiTest, OkCommitsOnlyAfterAChange) {
    // Without a change OK ends with a rollback; after NewEvent, which runs the editEvent stub, OK
    // commits once, and neither path shows a message.
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "after a change" : "without a change");
        OpenedWindow window;
        ASSERT_TRUE(window.opened);
        if (change) window.dialog->NewEvent();
        window.dialog->accept();
        EXPECT_TRUE(console_test::RunUntil([&window] { return window.finished >= 0; }));
        EXPECT_EQ(window.finished, QDialog::Accepted);
        EXPECT_EQ(window.schedule.commits, change ? 1 : 0);
        EXPECT_EQ(window.schedule.rollbacks, change ? 0 : 1);
        EXPECT_TRUE(window.shown.empty());
    }
}

}  // namespace scheduled_shutdown_gui_test
