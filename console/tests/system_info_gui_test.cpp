// The system information sheet offscreen over scripted reads: each page
// read once when first shown, the controller left out of the member list, a
// clicked member's four fields, the UPS page's fields and versions, and a
// failed read that warns and ends the sheet as a lost controller does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/system_info_qt.h"
#include "core/client/exceptions.h"
#include "console_gui_test_helpers.h"

namespace {

using namespace console;

// The scripted reads: the counters record how often the member and UPS pages call their reads, and
// the fail flags make the next such read throw. The lambdas from Calls capture this, so the struct
// must outlive every sheet built from them.
struct ScriptedSystem {
    int memberReads = 0;
    int upsReads = 0;
    bool membersFail = false;
    bool upsFail = false;
    SystemInfoCalls Calls() {
        SystemInfoCalls calls;
        calls.controller = [] { return ControllerFacts{"ctl-host", "127.0.0.1", "Linux", "5.2.1", "Lab"}; };
        // A one-character driver version, which the sheet shows as the not-available text rather
        // than as "7".
        calls.driverVersion = [] { return std::string("7"); };
        calls.members = [this] {
            ++memberReads;
            if (membersFail) throw core::ExceptionCommunicationsError(12, 69);
            // The first member is flagged true and repeats the controller's facts; the sheet
            // leaves it out of the list, so two rows remain. member-b's empty system and version
            // fall back to kMemberDataNone.
            return std::vector<MemberFacts>{{"ctl-host", "127.0.0.1", "Linux", "5.2.1", true},
                                            {"member-a", "127.0.0.2", "Linux 6", "5.2.0", false},
                                            {"member-b", "127.0.0.3", "", "", false}};
        };
        calls.ups = [this] {
            ++upsReads;
            if (upsFail) throw core::ExceptionRefused(7, 119);
            // The meter value 150 is shown times ten as 1500 with its unit, the firmware text
            // yields the version entries and the card version 2.1, and port kind 0 selects the
            // serial texts.
            UpsReading reading;
            reading.modelName = "PW9130";
            reading.serialNumber = "SN42";
            reading.modelNumber = "103006";
            reading.firmware = "PW9130 (C1.2 I3.4 N2.1)";
            reading.meter22 = 150;
            core::NIDIAdvancedCommPortDataType port;
            port.PortType = 0;
            port.DeviceName.assign("/dev/pts/3");
            reading.port = port;
            return reading;
        };
        return calls;
    }
};

class SystemInfoGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("system_info_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    // Several passes, since a handler run in one pass can post further events; tab changes and
    // first-show reads must finish before the checks.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // A page without the field gives "(no field)" instead of a null dereference, so a missing
    // field shows up as a failed comparison.
    static std::string Text(SystemInfoSheet& sheet, int page, unsigned id) {
        QLineEdit* field = sheet.Field(page, id);
        return field != nullptr ? field->text().toStdString() : "(no field)";
    }
    // A press then a release at the row's centre, with the global position mapped from the list
    // and no button held on release, as a real left click delivers them.
    static void Click(ScrollessList* list, size_t row) {
        const QPoint at = list->RowRect(row).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, list->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(list, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, list->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(list, &release);
    }
    // Created once for the suite before any widget and destroyed after the last test.
    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline
    ScriptedSystem system;
};
std::unique_ptr<QApplication> SystemInfoGuiTest::app_;

TEST_F(SystemInfoGuiTest, EachPageReadsOnceAndShowsWhatTheSystemSaid) {
    // Built on page 0; only the page being shown is read.
    SystemInfoSheet sheet(system.Calls(), "System Information", host);
    sheet.resize(520, 420);
    sheet.show();
    Settle();
    EXPECT_EQ(SystemInfoSheet::Current(), &sheet);
    auto* buttons = sheet.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // The sheet hides Ok and labels Cancel with the close text.
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isVisible());
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), LoadResString(ids::kCloseButton));

    EXPECT_EQ(Text(sheet, 0, 2602), "ctl-host");
    EXPECT_EQ(Text(sheet, 0, 2603), "127.0.0.1");
    EXPECT_EQ(Text(sheet, 0, 2605), "5.2.1");
    EXPECT_EQ(Text(sheet, 0, 2611), "Lab");
    EXPECT_EQ(Text(sheet, 0, 2612), LoadResString(ids::kDriverVersionNone));
    // Neither counter has moved: members and UPS data are read only when their page is first
    // shown.
    EXPECT_EQ(system.memberReads + system.upsReads, 0);  // pages not shown yet read nothing
    console_test::KeepDialogPicture(sheet, "system_info_controller");

    sheet.tabs()->setCurrentIndex(1);
    Settle();
    ScrollessList* members = sheet.members();
    // Three members read, two listed, since the controller's own entry is left out.
    ASSERT_EQ(members->rows().size(), 2u);
    EXPECT_EQ(members->CellText(0, 0), "member-a");
    EXPECT_EQ(members->CellText(1, 1), "127.0.0.3");
    Click(members, 0);
    EXPECT_EQ(Text(sheet, 1, 2611), "member-a");
    EXPECT_EQ(Text(sheet, 1, 2612), "127.0.0.2");
    EXPECT_EQ(Text(sheet, 1, 2613), "Linux 6");
    EXPECT_EQ(Text(sheet, 1, 2614), "5.2.0");
    Click(members, 1);
    EXPECT_EQ(Text(sheet, 1, 2611), "member-b");
    EXPECT_EQ(Text(sheet, 1, 2613), LoadResString(ids::kMemberDataNone));
    console_test::KeepDialogPicture(sheet, "system_info_members");

    sheet.tabs()->setCurrentIndex(2);
    Settle();
    EXPECT_EQ(Text(sheet, 2, 2623), "PW9130");
    EXPECT_EQ(Text(sheet, 2, 2625), "SN42");
    EXPECT_EQ(Text(sheet, 2, 2626), "103006");
    // Meter 150 read, 1500 shown.
    EXPECT_EQ(Text(sheet, 2, 2624), "1500 " + LoadResString(ids::kMeterUnit));
    ASSERT_EQ(sheet.versions()->rows().size(), 2u);
    EXPECT_EQ(sheet.versions()->CellText(0, 0), LoadResString(ids::kVersionI) + " (3.4)");
    EXPECT_EQ(Text(sheet, 2, 2620), LoadResString(ids::kSerialPortKind));
    EXPECT_EQ(Text(sheet, 2, 2621), LoadResString(ids::kCardOld));
    EXPECT_EQ(Text(sheet, 2, 2622), "2.1");
    console_test::KeepDialogPicture(sheet, "system_info_ups");

    sheet.tabs()->setCurrentIndex(3);
    Settle();
    EXPECT_NE(sheet.Field(3, 2638), nullptr);
    console_test::KeepDialogPicture(sheet, "system_info_console");

    // Back and forth: no page reads again.
    sheet.tabs()->setCurrentIndex(1);
    sheet.tabs()->setCurrentIndex(2);
    Settle();
    // After switching away and back, each read has still run once.
    EXPECT_EQ(system.memberReads, 1);
    EXPECT_EQ(system.upsReads, 1);
    EXPECT_TRUE(sheet.isVisible());
}

TEST_F(SystemInfoGuiTest, AFailedReadWarnsAndEndsTheSheetAsALostControllerDoes) {
    struct Case {
        int page;
        bool membersFail;
        bool upsFail;
    };
    // Each case opens the sheet on a given page; the first two make that page's read throw, the
    // third fails nothing.
    for (const Case c : {Case{1, true, false}, Case{2, false, true}, Case{0, false, false}}) {
        system.membersFail = c.membersFail;
        system.upsFail = c.upsFail;
        SystemInfoSheet sheet(system.Calls(), "System Information", host, nullptr, c.page);
        int warnings = 0;
        // Replacing showWarning counts warnings instead of showing a blocking box.
        sheet.showWarning = [&warnings] { ++warnings; };
        sheet.show();
        Settle();
        if (c.page == 0) {
            // Nothing failed: the main view closes it once the controller is lost.
            EXPECT_TRUE(sheet.isVisible());
            // Closing through Current() does what the main view does when the controller is lost.
            SystemInfoSheet::Current()->OnClose();
        }
        Settle();
        EXPECT_EQ(warnings, c.page == 0 ? 0 : 1) << c.page;
        EXPECT_FALSE(sheet.isVisible()) << c.page;
        // A failed read and a close both end the sheet with kClosedResult.
        EXPECT_EQ(sheet.result(), SystemInfoSheet::kClosedResult) << c.page;
    }
}

}  // namespace
