// The UPS test sheet, the audible-alarm and the immediate shutdown dialogs
// offscreen, over scripted core calls: what the controls show after the
// opening reads, what a click sends; each is rendered into
// build/<preset>/console_shots/dialogs/ for a look.

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <filesystem>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/alarm_shutdown_dialogs_qt.h"
#include "console/dialogs/test_sheets_qt.h"
#include "console_gui_test_helpers.h"
#include "core/objects/diagnostics.h"

namespace {

using namespace console;

// Each test builds one dialog over lambdas given as its core calls, lets queued work run with
// Settle, then checks the widgets and what the lambdas recorded. The QApplication is shared by the
// whole suite, while the DialogHost and the message log are fresh for every test.
class UpsCommandDialogsGuiTest : public ::testing::Test {
protected:
    // Widgets need a live QApplication before they are built, so it is created once before any
    // test and destroyed only after the last one.
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("ups_command_dialogs_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static void Keep(QWidget& dialog, const std::string& name) { console_test::KeepDialogShot(dialog, name); }
    // The opening reads and the sends after a click arrive through the event loop. A check made
    // before Settle sees the dialog as it was built: for example, the alarm checkbox is still
    // disabled.
    static void Settle() { QCoreApplication::processEvents(); }

    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline
    // Collects every text a dialog passes to showMessage; the alarm test expects it to stay empty
    // when nothing fails.
    std::vector<std::string> messages;
};
std::unique_ptr<QApplication> UpsCommandDialogsGuiTest::app_;

TEST_F(UpsCommandDialogsGuiTest, TheAlarmBoxFollowsTheStateAndOkSendsItsChange) {
    std::vector<int> sent;
    // The read lambda always reports kHornEnabled, and the write lambda appends each state it
    // receives, so the test sees both the order and the number of writes.
    SilenceAlarmDialog dialog({[] { return kHornEnabled; }, [&sent](int state) { sent.push_back(state); }}, host);
    dialog.showMessage = [this](const std::string& text) { messages.push_back(text); };
    EXPECT_FALSE(dialog.enable()->isEnabled()) << "nothing to change before the state is read";
    Settle();
    // Once the read has arrived, the checkbox is enabled and checked, because the state read was
    // kHornEnabled.
    EXPECT_TRUE(dialog.enable()->isEnabled());
    EXPECT_TRUE(dialog.enable()->isChecked());
    EXPECT_EQ(dialog.enable()->objectName(), QStringLiteral("2702"));
    Keep(dialog, "silence_alarm_2703");
    // Two writes are expected in order: kHornSilenced after this click, and kHornDisabled from the
    // unchecked box when the dialog is accepted.
    dialog.findChild<QPushButton*>(QStringLiteral("2701"))->click();
    Settle();
    dialog.enable()->setChecked(false);
    dialog.accept();
    Settle();
    EXPECT_EQ(sent, (std::vector<int>{kHornSilenced, kHornDisabled}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(messages.empty());
}

TEST_F(UpsCommandDialogsGuiTest, TheShutdownDialogOffersTheSegmentsAndTypingChoosesTheDelay) {
    ShutdownTarget target;
    // Two segments give three combo entries, and the all-segments text comes first; combo index 1
    // is then sent as segment 1.
    target.segments = 2;
    std::vector<std::tuple<ShutdownKind, int, int>> sent;
    ImmediateShutdownDialog dialog({[target] { return target; },
                                    [&sent](ShutdownKind kind, int segment, int delay) {
                                        sent.emplace_back(kind, segment, delay);
                                    }},
                                   host);
    // Confirmation always answers yes, so the final click goes straight on to the send.
    dialog.presenter().confirm = [](const std::string&, const std::string&) { return true; };
    Settle();
    ASSERT_EQ(dialog.segments()->count(), 3);
    EXPECT_EQ(dialog.segments()->itemText(0).toStdString(), LoadResString(ids::kAllSegments));
    EXPECT_EQ(dialog.delay()->text(), QStringLiteral("5"));
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(QStringLiteral("2552"))->isChecked());
    Keep(dialog, "immediate_shutdown_2548");
    // Typing a delay after clicking this radio moves the check to "2553", so the kind sent is
    // Delayed rather than the kind of the radio clicked.
    dialog.findChild<QRadioButton*>(QStringLiteral("2554"))->click();
    dialog.delay()->setText(QStringLiteral("2"));
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(QStringLiteral("2553"))->isChecked());
    dialog.segments()->setCurrentIndex(1);
    // This click sends exactly one request, built from the combo index and the typed delay, and
    // accepts the dialog.
    dialog.findChild<QPushButton*>(QStringLiteral("2557"))->click();
    Settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_tuple(ShutdownKind::Delayed, 1, 2));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(UpsCommandDialogsGuiTest, TheTestSheetShowsBothResultsAndOnlyItsCloseButton) {
    // Starting a test always reports kTestStarted. The System result has time 0 and code 0; any
    // other test has a nonzero time and code 1.
    TestCalls calls{[](UpsTest) { return core::QVDiagnostics::kTestStarted; },
                    [](UpsTest test) -> std::optional<TestResult> {
                        if (test == UpsTest::System) return TestResult{0, 0};
                        return TestResult{1700000000, 1};
                    }};
    TestSheet sheet(calls, LoadResString(ids::kTestSheetCaption), host);
    Settle();
    auto* buttons = sheet.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // The sheet offers only one button: Ok is hidden and Cancel carries the close text.
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isHidden());
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), LoadResString(ids::kCloseButton));
    ScrollessList* system = sheet.findChild<ScrollessList*>(QStringLiteral("2334"));
    ScrollessList* battery = sheet.findChild<ScrollessList*>(QStringLiteral("2335"));
    ASSERT_NE(system, nullptr);
    ASSERT_NE(battery, nullptr);
    ASSERT_EQ(system->rows().size(), 1u);
    // The System result with time 0 shows "N/A" and the no-result text.
    EXPECT_EQ(system->rows().Text(0, 0), "N/A");
    EXPECT_EQ(system->rows().Text(0, 1), LoadResString(ids::kTestResultNone));
    // Both rows show the same icon, even though the battery result differs from the system one.
    EXPECT_EQ(ListRows::IconOf(system->rows().row(0).data), TestIconIndex(2211));
    EXPECT_EQ(battery->rows().Text(0, 1), LoadResString(ids::kTestResultPassed));
    EXPECT_EQ(ListRows::IconOf(battery->rows().row(0).data), TestIconIndex(2211));
    // Each of the two tab pages is made current in turn and kept as its own picture.
    for (int page = 0; page < 2; ++page) {
        sheet.tabs()->setCurrentIndex(page);
        Keep(sheet, "test_sheet_page" + std::to_string(page));
    }
}

}  // namespace
