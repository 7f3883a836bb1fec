// The communication settings' own windows offscreen: the UPS communication
// parameters (range messages, defaults, a later Cancel withdrawing an OK)
// and the model choice over a catalogue file (the detection's filters, the
// legacy mark into the port data, show-all, a missing catalogue); and the
// communication settings window itself: the fields of the stored kind, the
// enabled ones following the kind chosen, the typed fields' limits, and
// Cancel releasing the transaction and polling.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/comm_params.h"
#include "console/dialogs/comm_settings_dialog_qt.h"
#include "console/dialogs/comm_settings_dialogs_qt.h"
#include "core/objects/comm_setting.h"
#include "console_gui_test_helpers.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;

class CommSettingsDialogsGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("comm_settings_dialogs_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QApplication> app_;
};
std::unique_ptr<QApplication> CommSettingsDialogsGuiTest::app_;

std::string Range(unsigned id, int low, int high) { return FormatResString(id, {low, high}); }

TEST_F(CommSettingsDialogsGuiTest, TheParametersAreCheckedStoredAndWithdrawn) {
    EXPECT_EQ(ReadCommParam(""), 0);
    EXPECT_EQ(ReadCommParam("-1"), 65535);
    EXPECT_EQ(ReadCommParam("12"), 12);

    struct Case {
        const char* poll;
        const char* timeout;
        const char* retries;
        std::string message;  // empty: stored
    };
    const Case cases[] = {
        {"9", "36", "6", Range(ids::kTimeoutOutOfRange, 15, 35)},  // the last failing check speaks
        {"21", "25", "3", Range(ids::kPollOutOfRange, 10, 20)},
        {"", "25", "3", Range(ids::kPollOutOfRange, 10, 20)},
        {"15", "25", "-1", Range(ids::kRetriesOutOfRange, 2, 5)},
        {"9", "25", "1", Range(ids::kRetriesOutOfRange, 2, 5)},
        {"20", "15", "5", ""},
    };
    for (const Case& c : cases) {
        core::QVUPSCommParams params(nullptr);
        params.SetUPSCommParamsData({12, 30, 4});
        AgentCommunicationSettingsDialog dialog(params);
        EXPECT_EQ(dialog.poll()->text(), QStringLiteral("12"));
        std::vector<std::string> messages;
        dialog.showMessage = [&messages](const std::string& text) { messages.push_back(text); };
        dialog.poll()->setText(QString::fromUtf8(c.poll));
        dialog.timeout()->setText(QString::fromUtf8(c.timeout));
        dialog.retries()->setText(QString::fromUtf8(c.retries));
        dialog.accept();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty()) << c.poll;
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(params.GetUpdated());
            EXPECT_EQ(params.GetUPSCommParamsData().Timeout, 15);
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.poll << " " << c.timeout << " " << c.retries;
            EXPECT_FALSE(params.GetUpdated());
            EXPECT_EQ(params.GetUPSCommParamsData().PollingInterval, 12);
        }
    }

    // Defaults then OK; a second run cancelled withdraws them.
    core::QVUPSCommParams params(nullptr);
    {
        AgentCommunicationSettingsDialog dialog(params);
        dialog.defaultsButton()->click();
        console_test::KeepDialogPicture(dialog, "ups_comm_parameters");
        dialog.accept();
    }
    const core::NIDICommParamsDataType stored = params.GetUPSCommParamsData();
    EXPECT_EQ(stored.PollingInterval, 15);
    EXPECT_EQ(stored.Timeout, 25);
    EXPECT_EQ(stored.Retries, 3);
    EXPECT_TRUE(params.GetUpdated());
    {
        AgentCommunicationSettingsDialog dialog(params);
        dialog.reject();
    }
    EXPECT_FALSE(params.GetUpdated());
}

TEST_F(CommSettingsDialogsGuiTest, TheModelChoiceFollowsTheDetectionAndMarksLegacyModels) {
    platform::TempDir dir;
    const std::string path = dir.file("upslist.ups");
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
    UPSProductInfo dialog(setting, port, path);
    ASSERT_EQ(dialog.manufacturers()->count(), 1);
    EXPECT_EQ(dialog.manufacturers()->currentText(), QStringLiteral("Example Power"));
    ASSERT_EQ(dialog.models()->count(), 2);
    console_test::KeepDialogPicture(dialog, "ups_product_info");
    dialog.models()->setCurrentIndex(1);
    dialog.accept();
    EXPECT_EQ(port.legacyProtocol, 1);
    EXPECT_TRUE(setting.IsNewUPSProductInfo());
    EXPECT_EQ(setting.GetUPSProductData().productName.str(), "Example Power");
    EXPECT_EQ(setting.GetUPSProductData().modelName.str(), "Old Tower");

    // Show all brings the other maker; its model is not legacy.
    UPSProductInfo again(setting, port, path);
    again.showAllButton()->click();
    ASSERT_EQ(again.manufacturers()->count(), 2);
    again.manufacturers()->setCurrentIndex(1);
    emit again.manufacturers()->activated(1);
    EXPECT_EQ(again.models()->currentText(), QStringLiteral("Other Tower"));
    again.accept();
    EXPECT_EQ(port.legacyProtocol, 0);

    // No catalogue: both lists say so, and that is what OK stores; Cancel
    // marks no new product data.
    UPSProductInfo none(setting, port, dir.file("missing.ups"));
    EXPECT_EQ(none.manufacturers()->currentText().toStdString(), LoadResString(ids::kDetectedUnknown));
    EXPECT_EQ(none.models()->currentText().toStdString(), LoadResString(ids::kDetectedUnknown));
    none.accept();
    EXPECT_EQ(setting.GetUPSProductData().modelName.str(), LoadResString(ids::kDetectedUnknown));
    UPSProductInfo cancelled(setting, port, path);
    cancelled.reject();
    EXPECT_FALSE(setting.IsNewUPSProductInfo());
}

// Answers the opening with a network UPS; logs the release.
class NetworkPortService : public CommSettingsService {
public:
    core::NIDIAdvancedCommPortDataType Open() override {
        core::NIDIAdvancedCommPortDataType port;
        port.PortType = 3;
        port.FirstStandardDeviceNum = 1;
        port.LastStandardDeviceNum = 2;
        port.StandardDevicesPrintf.assign("/dev/ttyS%d");
        port.IPAddress.assign("192.0.2.7");
        port.readCommunity.assign("public");
        port.writeCommunity.assign("private");
        return port;
    }
    void SuspendPolling() override {}
    void ResumePolling() override { log.push_back("resume"); }
    void Rollback() override { log.push_back("rollback"); }
    core::NIDIAutoDetectedUPSType DetectRecord() override { return {}; }
    void SetDetectRecord(const core::NIDIAutoDetectedUPSType&) override {}
    int DetectResult() override { return 0; }
    bool ParamsUpdated() override { return false; }
    void SaveParams() override {}
    void SendProduct() override {}
    void SavePort(const core::NIDIAdvancedCommPortDataType&) override { log.push_back("120"); }
    void MarkPortChanged() override {}
    std::vector<std::string> log;
};

TEST_F(CommSettingsDialogsGuiTest, TheSettingsWindowShowsTheStoredKindAndReleasesOnCancel) {
    auto service = std::make_shared<NetworkPortService>();
    core::QVCommSetting setting(nullptr);
    core::QVUPSCommParams params(nullptr);
    DialogHost host;
    CommunicationSettingsDialog dialog(service, setting, params, host);
    auto find = [&dialog](const char* id) { return dialog.findChild<QWidget*>(QString::fromLatin1(id)); };
    // The opening's answer is posted to the window.
    QElapsedTimer waited;
    waited.start();
    while (dialog.findChild<QLineEdit*>(QStringLiteral("2028"))->text().isEmpty() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(QStringLiteral("2003"))->isChecked());
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("2028"))->text(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("2017"))->count(), 2);
    // The address and communities fit their record fields.
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("2020"))->maxLength(), 31);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("2028"))->maxLength(), 31);
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("2031"))->maxLength(), 49);
    const char* serialFields[] = {"2013", "2017", "2015", "2020"};
    const char* networkFields[] = {"2022", "2028", "2024", "2030", "2026", "2031"};
    for (const char* id : serialFields) EXPECT_FALSE(find(id)->isEnabled()) << id;
    for (const char* id : networkFields) EXPECT_TRUE(find(id)->isEnabled()) << id;
    dialog.findChild<QRadioButton*>(QStringLiteral("2001"))->click();
    for (const char* id : serialFields) EXPECT_TRUE(find(id)->isEnabled()) << id;
    for (const char* id : networkFields) EXPECT_FALSE(find(id)->isEnabled()) << id;
    dialog.findChild<QRadioButton*>(QStringLiteral("2005"))->click();
    for (const char* id : serialFields) EXPECT_FALSE(find(id)->isEnabled()) << id;
    EXPECT_EQ(dialog.Form().kind, PortKind::Usb);

    dialog.reject();
    waited.restart();
    while (!dialog.presenter().ended() || dialog.isVisible()) {
        if (waited.elapsed() > 5000) break;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(service->log, (std::vector<std::string>{"rollback", "resume"}));
}

}  // namespace
