// The scheduled shutdown event editor offscreen: each type and restart mode
// shows its own controls (rendered into build/<preset>/console_shots/dialogs/
// for a look), what is typed in the day and duration boxes is corrected in
// the box, and OK adds the event or shows why it cannot.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <cstdlib>
#include <optional>

#include "console/dialogs/scheduled_shutdown_qt.h"
#include "console_gui_test_helpers.h"
#include "core/objects/shutdown_schedule.h"

namespace scheduled_shutdown_gui_test {

using namespace console;

// 15 June 2026 10:00:45 UTC.
constexpr std::time_t kOpenedAt = 1781517645;

class ScheduledShutdownGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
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
    std::unique_ptr<ShutdownEventEditorDialog> Editor() {
        return std::make_unique<ShutdownEventEditorDialog>(schedule_, EventEditorMode::kNew, nullptr,
                                                           LoadSegmentInfo{3, false}, [] { return kOpenedAt; });
    }
    template <class Widget>
    static Widget* Control(QWidget& dialog, unsigned id) {
        return dialog.findChild<Widget*>(QString::number(id));
    }

    core::QVShutdownSchedule schedule_{nullptr, nullptr};
    static std::unique_ptr<QApplication> app_;
    static std::optional<std::string> savedZone_;
};

std::unique_ptr<QApplication> ScheduledShutdownGuiTest::app_;
std::optional<std::string> ScheduledShutdownGuiTest::savedZone_;

TEST_F(ScheduledShutdownGuiTest, EachTypeAndRestartModeShowsItsControls) {
    for (int type = kEditOneTime; type <= kEditDaily; ++type) {
        const int modes = type == kEditOneTime ? 4 : 3;
        for (int mode = kRestartSameDay; mode < modes; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", restart " << mode);
            auto dialog = Editor();
            dialog->editor().ChooseType(type);
            dialog->editor().ChooseRestartMode(mode);
            dialog->Show();
            dialog->show();
            QApplication::processEvents();
            EXPECT_EQ(Control<QComboBox>(*dialog, 2560)->currentIndex(), type);
            QComboBox* restart = Control<QComboBox>(*dialog, 2528);
            EXPECT_EQ(restart->count(), modes) << "the date-and-time restart is for one-time events";
            EXPECT_EQ(restart->currentIndex(), mode);
            // The type's start controls and the mode's restart controls are the ones shown.
            const unsigned startControl[] = {2529, 2507, 2511, 2514};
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
            console_test::KeepDialogShot(*dialog, "shutdown_event_type" + std::to_string(type) + "_restart" +
                                                      std::to_string(mode));
        }
    }
}

TEST_F(ScheduledShutdownGuiTest, TypedDaysAndDurationsAreCorrectedInTheirBoxes) {
    auto dialog = Editor();
    QComboBox* type = Control<QComboBox>(*dialog, 2560);
    type->setCurrentIndex(kEditMonthly);
    emit type->activated(kEditMonthly);
    QComboBox* monthDay = Control<QComboBox>(*dialog, 2507);
    const struct {
        const char* typed;
        int day;
    } days[] = {{"31", 27}, {"0", 0}, {"1", 0}, {"12", 11}};
    for (const auto& c : days) {
        monthDay->lineEdit()->setText(c.typed);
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
    EXPECT_EQ(dialog->editor().Restart() - dialog->editor().Start(), (44 * 1440 + 23 * 60 + 60) * 60);
}

TEST_F(ScheduledShutdownGuiTest, OkAddsTheEventOrSaysWhyItCannot) {
    auto dialog = Editor();
    std::vector<std::string> shown;
    dialog->showMessage = [&shown](const std::string& text) { shown.push_back(text); };
    // A start 29 minutes after opening is too soon.
    QTimeEdit* startTime = Control<QTimeEdit>(*dialog, 2504);
    startTime->setTime(QTime(10, 29));
    dialog->accept();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(schedule_.getNumNonRecurringEvents(), 0);
    startTime->setTime(QTime(10, 30));
    Control<QTimeEdit>(*dialog, 2516)->setTime(QTime(10, 50));
    dialog->accept();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(schedule_.getNumNonRecurringEvents(), 1);
    const auto* added = static_cast<core::QVNonRecurringShutdownEvent*>(schedule_.getNonRecurringEvents(false)[0]);
    EXPECT_EQ(added->getScheduledOffDateTime(), kOpenedAt - 45 + 30 * 60);
    EXPECT_EQ(added->getDuration(), 20);
}

TEST_F(ScheduledShutdownGuiTest, AWindowWhoseScheduleCannotBeReadSaysSoAndCloses) {
    // No service behind the schedule: its transaction cannot open.
    DialogHost host;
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
    EXPECT_FALSE(dialog.findChild<QPushButton*>("2542")->isEnabled()) << "nothing to edit";
}

}  // namespace scheduled_shutdown_gui_test
