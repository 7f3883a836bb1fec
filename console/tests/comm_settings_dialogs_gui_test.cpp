// The communication settings' own windows offscreen: the UPS communication
// parameters (range messages, defaults, a later Cancel withdrawing an OK)
// and the model choice over a catalogue file (the detection's filters, the
// legacy mark into the port data, show-all, a missing catalogue).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/comm_params.h"
#include "console/dialogs/comm_settings_dialogs_qt.h"
#include "core/objects/comm_setting.h"
#include "console_gui_test_helpers.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;

// One QApplication serves the whole suite. It is made before any test builds a widget and
// destroyed only after the last test ends.
class CommSettingsDialogsGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("comm_settings_dialogs_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QApplication> app_;
};
std::unique_ptr<QApplication> CommSettingsDialogsGuiTest::app_;

// Formats the range message with its two bounds, so an expected message compares as a plain string
// against what the dialog shows.
std::string Range(unsigned id, int low, int high) { return FormatResString(id, {low, high}); }

TEST_F(CommSettingsDialogsGuiTest, TheParametersAreCheckedStoredAndWithdrawn) {
    // An empty field reads as 0 and "-1" reads as 65535. Both fall outside every allowed range
    // below, so neither can slip through as a valid value.
    EXPECT_EQ(ReadCommParam(""), 0);
    EXPECT_EQ(ReadCommParam("-1"), 65535);
    EXPECT_EQ(ReadCommParam("12"), 12);

    struct Case {
        const char* poll;
        const char* timeout;
        const char* retries;
        std::string message;  // empty: stored
    };
    // The allowed ranges are poll 10..20, timeout 15..35 and retries 2..5. With poll 9 and retries
    // 1, the retries message is shown; with all three bad, the timeout message is shown. So the
    // checks run poll, retries, timeout, and only the last failure is reported.
    const Case cases[] = {
        {"9", "36", "6", Range(ids::kTimeoutOutOfRange, 15, 35)},  // the last failing check speaks
        {"21", "25", "3", Range(ids::kPollOutOfRange, 10, 20)},
        {"", "25", "3", Range(ids::kPollOutOfRange, 10, 20)},
        {"15", "25", "-1", Range(ids::kRetriesOutOfRange, 2, 5)},
        {"9", "25", "1", Range(ids::kRetriesOutOfRange, 2, 5)},
        {"20", "15", "5", ""},
    };
    // Each case starts from fresh parameters holding {12, 30, 4}. A refused case can then be told
    // apart by the untouched polling interval of 12.
    for (const Case& c : cases) {
        core::QVUPSCommParams params(nullptr);
        params.SetUPSCommParamsData({12, 30, 4});
        AgentCommunicationSettingsDialog dialog(params);
        EXPECT_EQ(dialog.poll()->text(), QStringLiteral("12"));
        std::vector<std::string> messages;
        // Messages are captured instead of shown, so no modal box blocks the offscreen run.
        dialog.showMessage = [&messages](const std::string& text) { messages.push_back(text); };
        dialog.poll()->setText(QString::fromUtf8(c.poll));
        dialog.timeout()->setText(QString::fromUtf8(c.timeout));
        dialog.retries()->setText(QString::fromUtf8(c.retries));
        // The fields are checked on accept; a refusal leaves both the dialog result and the
        // parameters untouched.
        dialog.accept();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty()) << c.poll;
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(params.GetUpdated());
            // Only the case {20, 15, 5} passes, and it sits on the upper poll bound and the lower
            // timeout bound, so both bounds are inclusive.
            EXPECT_EQ(params.GetUPSCommParamsData().Timeout, 15);
        } else {
            // A refusal gives exactly one message, never one per bad field.
            EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.poll << " " << c.timeout << " " << c.retries;
            EXPECT_FALSE(params.GetUpdated());
            EXPECT_EQ(params.GetUPSCommParamsData().PollingInterval, 12);
        }
    }

    // Defaults then OK; a second run cancelled withdraws them.
    core::QVUPSCommParams params(nullptr);
    {
        AgentCommunicationSettingsDialog dialog(params);
        // Defaults give poll 15, timeout 25 and retries 3, as read back below.
        dialog.defaultsButton()->click();
        console_test::KeepDialogPicture(dialog, "ups_comm_parameters");
        dialog.accept();
    }
    // This is read after the dialog is destroyed, so the values come from the parameters object,
    // not from the widgets.
    const core::NIDICommParamsDataType stored = params.GetUPSCommParamsData();
    EXPECT_EQ(stored.PollingInterval, 15);
    EXPECT_EQ(stored.Timeout, 25);
    EXPECT_EQ(stored.Retries, 3);
    EXPECT_TRUE(params.GetUpdated());
    {
        AgentCommunicationSettingsDialog dialog(params);
        // Cancelling a later run clears the updated flag that the earlier OK set on the same
        // parameters.
        dialog.reject();
    }
    EXPECT_FALSE(params.GetUpdated());
}

TEST_F(CommSettingsDialogsGuiTest, TheModelChoiceFollowsTheDetectionAndMarksLegacyModels) {
    platform::TempDir dir;
    const std::string path = dir.file("upslist.ups");
    // The catalogue holds a comment line, two makers and four models. With the detected machine
    // code 350, only the two models carrying 350 stay under the detected maker; "Serial Box" and
    // the other maker drop out.
    std::ofstream(path) << "; test\n#Example Power\n05 $350$ Tower\n05 @XCP$350$ Old Tower\n00 Serial Box\n"
                           "#Other Maker\n05 Other Tower\n";
    core::QVCommSetting setting(nullptr);
    core::NIDIAutoDetectedUPSType record;
    record.ConnectionType = 2;
    record.Protocol = 1;
    record.UPSModelDescription.assign("UNKNOWN UPS MODEL");
    record.UPSManufacturerName.assign("EXAMPLE Corp Inc");
    record.XCPMachineCode = 350;
    setting.SetUPSAutoDetectData(record);

    core::NIDIAdvancedCommPortDataType port;
    // The catalogue is read from the path while the dialog is being built, so the file must exist
    // before this line.
    UPSProductInfo dialog(setting, port, path);
    ASSERT_EQ(dialog.manufacturers()->count(), 1);
    EXPECT_EQ(dialog.manufacturers()->currentText(), QStringLiteral("Example Power"));
    ASSERT_EQ(dialog.models()->count(), 2);
    console_test::KeepDialogPicture(dialog, "ups_product_info");
    // Index 1 is "Old Tower", the model the catalogue marks with the legacy prefix.
    dialog.models()->setCurrentIndex(1);
    dialog.accept();
    // The legacy mark lands in the port data passed in, not in the setting.
    EXPECT_EQ(port.legacyProtocol, 1);
    EXPECT_TRUE(setting.IsNewUPSProductInfo());
    EXPECT_EQ(setting.GetUPSProductData().productName.str(), "Example Power");
    EXPECT_EQ(setting.GetUPSProductData().modelName.str(), "Old Tower");

    // Show all brings the other maker; its model is not legacy.
    UPSProductInfo again(setting, port, path);
    // Show all lifts the detection's filters, so the second maker returns.
    again.showAllButton()->click();
    ASSERT_EQ(again.manufacturers()->count(), 2);
    again.manufacturers()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only on user interaction. The signal
    // is emitted here by hand so that the model list is refilled for the chosen maker.
    emit again.manufacturers()->activated(1);
    EXPECT_EQ(again.models()->currentText(), QStringLiteral("Other Tower"));
    again.accept();
    // The same port object is reused, so accepting a non-legacy model must clear the 1 left by the
    // first dialog.
    EXPECT_EQ(port.legacyProtocol, 0);

    // No catalogue: both lists say so, and that is what OK stores; Cancel
    // marks no new product data.
    UPSProductInfo none(setting, port, dir.file("missing.ups"));
    // Without a catalogue, both combo boxes hold the unknown text as their only visible choice.
    EXPECT_EQ(none.manufacturers()->currentText().toStdString(), LoadResString(ids::kDetectedUnknown));
    EXPECT_EQ(none.models()->currentText().toStdString(), LoadResString(ids::kDetectedUnknown));
    none.accept();
    // OK stores that unknown text as the model name.
    EXPECT_EQ(setting.GetUPSProductData().modelName.str(), LoadResString(ids::kDetectedUnknown));
    UPSProductInfo cancelled(setting, port, path);
    cancelled.reject();
    // Cancel clears the new-product flag that the earlier accepts had set.
    EXPECT_FALSE(setting.IsNewUPSProductInfo());
}

}  // namespace
