// The communication settings dialog against the real service: with
// nothing changed nothing is sent, with the port unchanged only edited
// parameters are, a typed port the service does not list (a second
// simulated UPS's raw pty) finds no UPS and sends nothing, and the second
// UPS typed by the COM name the service's port list gives it is detected,
// confirmed, given a model of the installed catalogue and taken over by the
// service. And against a scripted service that
// refuses one of its requests (reading the port, starting or asking for a
// detection, saving the port) with each of the service's refusal results:
// the refusal is shown (a detection still running is waited for until the
// operator cancels), nothing is saved or announced to the main view, the
// transaction is closed and polling resumes.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/comm_settings_dialog.h"
#include "console/dialogs/detection_walk.h"
#include "console/dialogs/model_catalogue.h"
#include "comm/detection/serial_port_list.h"
#include "comm/tests/fake_tty_class.h"
#include "core/objects/controller.h"
#include "console_smoke_helpers.h"
#include "core/client/safe_communication.h"
#include "core/objects/comm_setting.h"
#include "core/objects/ups.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr uint8_t kParamsGet = 103;
constexpr uint8_t kPortGetSet = 119;  // the set is 120
constexpr uint8_t kPortSet = 120;
constexpr uint8_t kDetectStart = 136;
constexpr uint8_t kDetectResult = 147;
// Ticks of the walk before the operator gives up on a detection.
constexpr int kPatienceTicks = 6;

std::vector<uint8_t> Reply(const core_test::ReceivedDatagram& request, uint8_t failing, uint8_t result) {
    const uint8_t id = request.id();
    const uint8_t answer = id == failing ? result : 0;
    switch (id) {
    case kParamsGet: {
        protocol::NIDICommParamsDataType params;
        params.PollingInterval = 15;
        params.Timeout = 25;
        params.Retries = 3;
        return core_test::MakeReplyDatagram(id, answer, core_test::PayloadOf(params));
    }
    case kPortGetSet: {
        protocol::NIDIAdvancedCommPortDataType port;
        port.FirstStandardDeviceNum = 1;
        port.LastStandardDeviceNum = 2;
        port.StandardDevicesPrintf.assign("/dev/ttyS%d");
        port.DeviceName.assign("/dev/ttyS1");
        return core_test::MakeReplyDatagram(id, answer, core_test::PayloadOf(port));
    }
    case kPortSet: return core_test::MakeReplyDatagram(id, answer, core_test::PayloadOf(protocol::NIDIAdvancedCommPortDataType{}));
    case kDetectStart:
    case kDetectResult: {
        protocol::NIDIAutoDetectedUPSType found;
        found.UPSDetected = id == kDetectResult ? 1 : 0;
        found.ConnectionType = 2;
        found.Protocol = 1;
        found.Address.assign("/dev/pts/5");
        return core_test::MakeReplyDatagram(id, answer, core_test::PayloadOf(found));
    }
    default: return core_test::MakeReplyDatagram(id, answer);
    }
}

TEST(CommSettingsRefusalsTest, ARefusedRequestIsShownNothingIsSavedAndPollingResumes) {
    console_smoke::InstallConsoleStrings();
    const std::pair<uint8_t, unsigned> results[] = {
        {1, ids::kResultNotServed}, {3, ids::kResultRefused}, {7, ids::kResultUpsSilent},
        {8, ids::kResultWrongCode}, {11, ids::kResultBusy},
    };
    for (const uint8_t failing : {kPortGetSet, kDetectStart, kDetectResult, kPortSet}) {
        for (const auto& [result, text] : results) {
            SCOPED_TRACE(testing::Message() << "request " << int(failing) << " result " << int(result));
            platform::VirtualClock clock(1700000000, 30);
            core_test::FakeNidiServer server(clock, core_test::kFakeServiceIp);
            ASSERT_TRUE(server.ok());
            server.SetResponder([failing = failing, result = result](const core_test::ReceivedDatagram& request)
                                    -> std::vector<core_test::ScriptedReply> {
                return {{Reply(request, failing, result)}};
            });
            core::SafeCommunication channel(core_test::kFakeServiceAddress, clock);
            channel.GetEngine().SetPorts(server.port(), server.port());
            channel.SetTimeout(1);
            channel.SetNumOfRetries(1);
            core::QVCommSetting setting(&channel);
            core::QVUPSCommParams params(&channel);
            core::QVUPS::SetCommSettingChangeFlag(false);

            std::vector<std::string> shown;
            std::optional<bool> ended;
            int walks = 0;
            CommSettingsWindow window;
            window.failure = [&shown](const std::string& failure) { shown.push_back(failure); };
            window.warning = [&shown](unsigned id) { shown.push_back(LoadResString(id)); };
            window.error = window.warning;
            window.waitForDetection = [&setting, &walks](int count, int port) {
                ++walks;
                CommSettingDetection detection(setting);
                DetectionWalk walk(detection, count, port, nullptr);
                for (int tick = 0; tick < kPatienceTicks; ++tick) {
                    if (walk.OnTick() == DetectionWalk::Tick::Done) return true;
                }
                return false;  // cancelled
            };
            window.confirmDetected = [](const core::NIDIAutoDetectedUPSType&) { return true; };
            window.chooseProduct = [](core::NIDIAdvancedCommPortDataType& port) {
                port.legacyProtocol = 1;
                return true;
            };
            window.confirmChange = [] { return true; };
            window.end = [&ended](bool accepted) { ended = accepted; };
            RequestRunner runner;  // inline
            CommSettingsPresenter presenter(CoreCommSettings(setting, params), runner, window);
            presenter.Open();
            if (!ended) {
                CommSettingsForm form;
                form.typedName = "/dev/pts/5";
                presenter.Ok(form);
            }
            // Whatever is left open, the operator cancels.
            if (!ended) presenter.Cancel();
            server.Stop();

            const bool stillRunning = failing == kDetectResult && result == 11;
            EXPECT_EQ(shown, stillRunning ? std::vector<std::string>{} : std::vector<std::string>{LoadResString(text)});
            EXPECT_EQ(ended, std::optional<bool>(false)) << "ended as cancelled";
            EXPECT_FALSE(core::QVUPS::GetCommSettingChangeFlag()) << "nothing announced to the main view";
            EXPECT_FALSE(setting.HoldsPolling()) << "polling resumed";
            EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress()) << "transaction closed";
            EXPECT_EQ(walks, failing == kPortGetSet ? 0 : 1);
            size_t saves = 0;
            for (const core_test::ReceivedDatagram& request : server.Received()) saves += request.id() == kPortSet ? 1 : 0;
            EXPECT_EQ(saves, failing == kPortSet ? 1u : 0u) << "only the refused save reached the service";
        }
    }
}

// The service lists its serial ports from a folder of the test's own, where
// ttyS1 (COM2) is the second simulator's pty.
class CommSettingsServiceTest : public core_test::ServiceWithUpsTest {
protected:
    CommSettingsServiceTest() {
        ports_.add("ttyS1", true, second_.ptyPath());
        serviceEnvironment_ = {std::string(comm::kTtyClassFolderVariable) + "=" + ports_.classRoot(),
                               std::string(comm::kTtyDeviceFolderVariable) + "=" + ports_.deviceRoot()};
    }
    core_test::RunningUpsSimulator second_;
    commtest::FakeTtyClass ports_;
};

// The port data the presenter hands to the service, as request 120 carries it.
class SavedPortRecorder : public CommSettingsService {
public:
    explicit SavedPortRecorder(std::shared_ptr<CommSettingsService> inner) : inner_(std::move(inner)) {}
    core::NIDIAdvancedCommPortDataType Open() override { return inner_->Open(); }
    void SuspendPolling() override { inner_->SuspendPolling(); }
    void ResumePolling() override { inner_->ResumePolling(); }
    void Rollback() override { inner_->Rollback(); }
    core::NIDIAutoDetectedUPSType DetectRecord() override { return inner_->DetectRecord(); }
    void SetDetectRecord(const core::NIDIAutoDetectedUPSType& record) override { inner_->SetDetectRecord(record); }
    int DetectResult() override { return inner_->DetectResult(); }
    bool ParamsUpdated() override { return inner_->ParamsUpdated(); }
    void SaveParams() override { inner_->SaveParams(); }
    void SendProduct() override { inner_->SendProduct(); }
    void SavePort(const core::NIDIAdvancedCommPortDataType& port) override {
        saved.push_back(core_test::PayloadOf(port));
        inner_->SavePort(port);
    }
    void MarkPortChanged() override { inner_->MarkPortChanged(); }
    std::vector<std::vector<uint8_t>> saved;

private:
    std::shared_ptr<CommSettingsService> inner_;
};

// What the product window offers first for a detected UPS from the
// catalogue the install lays out.
const CatalogueModel* FirstOfferedModel(const ModelCatalogue& catalogue, const core::NIDIAutoDetectedUPSType& record) {
    const DetectedUps detected = DetectedFrom(record);
    ModelCatalogue filtered = catalogue;
    ApplyDetectedFilter(filtered, detected);
    for (const int maker : ListedManufacturers(filtered)) {
        for (const int model : ModelsOf(filtered, maker, detected.connectionType)) {
            return &catalogue.models[static_cast<size_t>(model)];
        }
    }
    return nullptr;
}

TEST_F(CommSettingsServiceTest, OnlyWhatChangedIsSentAnUnlistedPortFindsNoUpsAndAListedOneIsTakenOver) {
    console_smoke::InstallConsoleStrings();
    core_test::RunningUpsSimulator& second = second_;
    ASSERT_TRUE(second.started()) << "the second Bin/upssim did not start";
    std::unique_ptr<core::QVController> controller(core::NewController("127.0.0.1", nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->getUps(), nullptr);
    core::QVCommSetting& setting = *controller->getUps()->getCommSetting();
    core::QVUPSCommParams& params = *controller->getUps()->getUPSCommParams();

    std::vector<std::string> shown;
    std::vector<std::string> confirmed;
    std::optional<bool> ended;
    CommSettingsForm opened;
    int questions = 0;
    std::ifstream catalogueFile(std::string(QV_SOURCE_DIR) + "/console/resources/upslist.ups");
    std::stringstream catalogueText;
    catalogueText << catalogueFile.rdbuf();
    const ModelCatalogue catalogue = ParseCatalogue(catalogueText.str());
    core::NIDIAutoDetectedUPSType detected;
    const CatalogueModel* chosen = nullptr;
    CommSettingsWindow window;
    window.fill = [&opened](const CommSettingsForm& form) { opened = form; };
    window.failure = [&shown](const std::string& failure) { shown.push_back(failure); };
    window.warning = [&shown](unsigned id) { shown.push_back(LoadResString(id)); };
    window.error = window.warning;
    window.waitForDetection = [&setting](int count, int port) {
        CommSettingDetection detection(setting);
        DetectionWalk walk(detection, count, port, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(DetectionWalk::kTickMs));
            if (walk.OnTick() == DetectionWalk::Tick::Done) return true;
        }
        return false;
    };
    window.confirmDetected = [&confirmed, &detected](const core::NIDIAutoDetectedUPSType& record) {
        detected = record;
        confirmed.push_back(record.Address.str());
        return true;
    };
    window.chooseProduct = [&](core::NIDIAdvancedCommPortDataType& port) {
        chosen = FirstOfferedModel(catalogue, detected);
        if (chosen == nullptr) return false;
        // As the product window's OK does.
        core::ProductDataType product;
        product.productName.assign(catalogue.manufacturers[static_cast<size_t>(chosen->manufacturer)].name);
        product.modelName.assign(chosen->description);
        port.legacyProtocol = chosen->legacy ? 1 : 0;
        setting.SetFlagNewUPSProductInfo(true);
        setting.SetUPSProductData(product);
        return true;
    };
    window.confirmChange = [&questions] {
        ++questions;
        return true;
    };
    window.end = [&ended](bool accepted) { ended = accepted; };
    RequestRunner runner;  // inline
    const auto run = [&](const std::function<void(CommSettingsPresenter&)>& steps) {
        ended.reset();
        CommSettingsPresenter presenter(CoreCommSettings(*controller), runner, window);
        presenter.Open();
        ASSERT_FALSE(ended.has_value()) << (shown.empty() ? "" : shown.back());
        steps(presenter);
        ASSERT_TRUE(ended.has_value());
        EXPECT_FALSE(setting.HoldsPolling()) << "polling resumed";
        EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress()) << "transaction closed";
    };

    // Nothing changed: nothing sent, and a later transaction can begin.
    core::QVUPS::SetCommSettingChangeFlag(false);
    run([&](CommSettingsPresenter& presenter) { presenter.Ok(opened); });
    EXPECT_EQ(ended, std::optional<bool>(true));
    EXPECT_EQ(questions, 0);

    // Parameters edited, port unchanged: sent without a question.
    run([&](CommSettingsPresenter& presenter) {
        core::NIDICommParamsDataType values = params.GetUPSCommParamsData();
        values.Retries = values.Retries == 4 ? 3 : 4;
        params.SetUPSCommParamsData(values);
        params.SetUpdated(true);
        presenter.Ok(opened);
    });
    EXPECT_EQ(ended, std::optional<bool>(true));
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(core::QVUPS::GetCommSettingChangeFlag());
    const uint16_t retries = params.GetUPSCommParamsData().Retries;
    params.refresh();
    EXPECT_EQ(params.GetUPSCommParamsData().Retries, retries) << "the service took the parameters";

    // The second simulator's pty, typed: the service probes only the serial
    // ports of its own port list, so it finds no UPS there; the dialog says
    // so, stays open and sends nothing, and Cancel releases it.
    const std::string before = setting.GetAdvancedCommPortData().DeviceName.str();
    run([&](CommSettingsPresenter& presenter) {
        CommSettingsForm form = opened;
        form.kind = PortKind::Serial;
        form.fromList = false;
        form.typedName = second.ptyPath();
        presenter.Ok(form);
        EXPECT_FALSE(ended.has_value()) << "the dialog stays open";
        presenter.Cancel();
    });
    EXPECT_EQ(shown, std::vector<std::string>{LoadResString(ids::kNoUpsDetected)});
    EXPECT_TRUE(confirmed.empty());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(ended, std::optional<bool>(false));
    EXPECT_FALSE(core::QVUPS::GetCommSettingChangeFlag());
    setting.refresh();
    EXPECT_EQ(setting.GetAdvancedCommPortData().DeviceName.str(), before) << "the service kept its port";
    EXPECT_TRUE(service_->WaitUntilTalkingToUps());

    // The second simulator by the COM name the service's list gives its pty:
    // detected there, confirmed, a model chosen, saved; the service moves to
    // it and a fresh read gives the new port.
    shown.clear();
    ended.reset();
    auto recorder = std::make_shared<SavedPortRecorder>(CoreCommSettings(*controller));
    {
        CommSettingsPresenter presenter(recorder, runner, window);
        presenter.Open();
        ASSERT_FALSE(ended.has_value()) << (shown.empty() ? "" : shown.back());
        CommSettingsForm form = opened;
        form.kind = PortKind::Serial;
        form.fromList = false;
        form.typedName = "COM2";
        presenter.Ok(form);
        ASSERT_EQ(ended, std::optional<bool>(true)) << (shown.empty() ? "" : shown.back());
    }
    EXPECT_EQ(shown, std::vector<std::string>{});
    EXPECT_EQ(confirmed, std::vector<std::string>{"COM2"});
    ASSERT_NE(chosen, nullptr) << "the catalogue offers a model for the simulator";
    EXPECT_EQ(questions, 1) << "the new port is confirmed once";
    ASSERT_EQ(recorder->saved.size(), 1u);
    const std::vector<uint8_t>& request = recorder->saved.front();
    ASSERT_EQ(request.size(), 276u);
    EXPECT_EQ(request[274], 1) << "the new-port marker";
    EXPECT_EQ(request[275], chosen->legacy ? 1 : 0) << "the chosen model's legacy mark";
    EXPECT_TRUE(core::QVUPS::GetCommSettingChangeFlag()) << "the main view is told to wait for the UPS";
    EXPECT_FALSE(setting.HoldsPolling()) << "polling resumed";
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress()) << "transaction closed";
    EXPECT_TRUE(service_->WaitUntilTalkingToUps()) << "the service talks to the UPS on COM2";
    setting.refresh();
    EXPECT_EQ(setting.GetAdvancedCommPortData().DeviceName.str(), "COM2");
    EXPECT_EQ(setting.GetAdvancedCommPortData().legacyProtocol, chosen->legacy ? 1 : 0);
    core::QVUPS::SetCommSettingChangeFlag(false);
    // The service goes before the simulators.
    controller.reset();
    service_.reset();
}

}  // namespace
