// The dialog bases and wait dialogs offscreen: the help button in the
// corner opening the dialog's or the active page's help page, the wait
// window greying its owner and animating, the detection wait walking the
// ports on its timer and ending with OK or on cancel.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "console/dialogs/dialog_base_qt.h"
#include "console_gui_test_helpers.h"

namespace {

using namespace console;
using console_test::RunUntil;

// Ports are numbered 1 to 4 and printed through "COM%d"; each PerformAutoDetect records the
// address then held in record, ResultCode reports 11 while running is set and 0 otherwise, and
// IsUpsDetected is always false.
class ScriptedDetection : public DetectionService {
public:
    core::NIDIAdvancedCommPortDataType PortData() override {
        core::NIDIAdvancedCommPortDataType data;
        data.FirstStandardDeviceNum = 1;
        data.LastStandardDeviceNum = 4;
        data.StandardDevicesPrintf.assign("COM%d");
        return data;
    }
    core::NIDIAutoDetectedUPSType DetectData() override { return record; }
    void SetDetectData(const core::NIDIAutoDetectedUPSType& data) override { record = data; }
    void PerformAutoDetect() override { started.push_back(record.Address.str()); }
    int GetAutoDetectResult() override { return 17; }
    int ResultCode() override { return running ? 11 : 0; }
    bool IsUpsDetected() override { return false; }
    core::NIDIAutoDetectedUPSType record;
    std::vector<std::string> started;
    bool running = false;
};

class DialogsGuiTest : public ::testing::Test {
protected:
    // One offscreen QApplication serves the whole suite: it is made before the first test and
    // reset after the last, so every widget below has an application to live in.
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("dialogs_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QApplication> app_;
};

std::unique_ptr<QApplication> DialogsGuiTest::app_;

TEST_F(DialogsGuiTest, TheHelpButtonSitsInTheCornerAndOpensTheDialogsPage) {
    QvDialog dialog(2038);
    dialog.resize(300, 200);
    std::vector<std::string> opened;
    // Replacing openHelp captures the address the help click produces in opened.
    dialog.openHelp = [&opened](const std::string& a) { opened.push_back(a); };
    dialog.show();
    // Processing events lets show and layout finish, so the button's geometry is final when it is
    // read.
    QApplication::processEvents();
    const QRect button = dialog.helpButton()->geometry();
    EXPECT_EQ(button.left(), QvDialog::kHelpMargin);
    // QRect::bottom() is inclusive, so bottom() + 1 is the first row below the button; that row
    // must sit kHelpMargin above the dialog's bottom edge.
    EXPECT_EQ(button.bottom() + 1, dialog.height() - QvDialog::kHelpMargin);
    EXPECT_EQ(button.width(), button.height());
    dialog.helpButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("/Help/QVHelp.htm#QVHelp023.htm"), std::string::npos) << opened[0];
}

TEST_F(DialogsGuiTest, ASheetOpensTheActivePagesHelpAndAnEmbeddedOneHasNoButton) {
    QVPropertySheet sheet("Logs", nullptr, 1);
    std::vector<std::string> opened;
    sheet.openHelp = [&opened](const std::string& a) { opened.push_back(a); };
    sheet.AddPage(new QLabel(QStringLiteral("one")), 2401, "One");
    sheet.AddPage(new QLabel(QStringLiteral("two")), 2702, "Two");
    // The page added last becomes current, so the first click opens the page for 2702; after index
    // 0 is selected, the second click opens the page for 2401.
    EXPECT_EQ(sheet.tabs()->currentIndex(), 1);
    ASSERT_NE(sheet.helpButton(), nullptr);
    sheet.helpButton()->click();
    sheet.tabs()->setCurrentIndex(0);
    sheet.helpButton()->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].find("#QVHelp020.htm"), std::string::npos);
    EXPECT_NE(opened[1].find("#QVHelp001.htm"), std::string::npos);
    // A default-constructed sheet is made without a help button.
    QVPropertySheet embedded;
    EXPECT_EQ(embedded.helpButton(), nullptr);
}

TEST_F(DialogsGuiTest, TheWaitWindowGreysItsOwnerAndAnimates) {
    auto owner = std::make_unique<QWidget>();
    owner->show();
    // While it exists, the wait dialog disables its owner and shows itself at once; resetting it
    // enables the owner again.
    auto wait = std::make_unique<WaitDialog>(owner.get(), "Applying the settings...", "");
    EXPECT_FALSE(owner->isEnabled());
    EXPECT_TRUE(wait->isVisible());
    EXPECT_EQ(wait->windowTitle(), QStringLiteral("Please wait"));
    EXPECT_EQ(wait->message(), QStringLiteral("Applying the settings..."));
    const int first = wait->frame();
    // RunUntil pumps events until the frame number changes, which shows the animation timer is
    // running.
    EXPECT_TRUE(RunUntil([&] { return wait->frame() != first; }));
    wait->SetMessage("Still applying");
    EXPECT_EQ(wait->message(), QStringLiteral("Still applying"));
    wait.reset();
    EXPECT_TRUE(owner->isEnabled());

    // An owner that goes first is left alone.
    auto other = std::make_unique<QWidget>();
    // The dialog is a child of other, so deleting other deletes it too, and that must happen
    // without touching the owner being destroyed; an empty message shows the default text.
    auto orphan = new WaitDialog(other.get(), "", "");
    EXPECT_EQ(orphan->message(), QStringLiteral("Please wait..."));
    other.reset();  // deletes its child dialog too
}

TEST_F(DialogsGuiTest, TheDetectionWaitWalksThePortsAndEndsWithOk) {
    ScriptedDetection service;
    service.record.ConnectionType = 2;
    service.record.Address.assign("COM3");
    // The record's address COM3 fixes the first port; since ResultCode returns 0, each timer step
    // moves on, wrapping inside the 1 to 4 range, so the order is COM3, COM4, COM1, COM2 before
    // the dialog accepts.
    WaitCommunicationDialog dialog(service, 4, 3);
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Looking for a UPS on port COM3..."));
    dialog.show();
    EXPECT_TRUE(RunUntil([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_EQ(service.started, (std::vector<std::string>{"COM3", "COM4", "COM1", "COM2"}));
}

TEST_F(DialogsGuiTest, CancelStopsTheDetectionWait) {
    ScriptedDetection service;
    // ResultCode stays at 11, so the dialog never advances past its first port.
    service.running = true;  // the service keeps detecting
    WaitCommunicationDialog dialog(service, 0, 0);
    dialog.show();
    // A condition that is never true makes RunUntil simply pump events for 700 ms.
    RunUntil([] { return false; }, 700);
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    const size_t started = service.started.size();
    RunUntil([] { return false; }, 700);
    // After reject no timer step starts another detection, and only the first port was ever tried.
    EXPECT_EQ(service.started.size(), started);
    EXPECT_EQ(started, 1u);
}

}  // namespace
