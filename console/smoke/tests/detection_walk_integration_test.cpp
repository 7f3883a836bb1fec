// The console's detection walk against the real service's detection
// requests: port 3 first, then 4, 1 and 2, each detection started by
// request 136 and followed by request 147 until the service reports it
// finished. The port names are ones the machine does not list, so the
// service opens no device of this machine.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "console/dialogs/detection_walk.h"
#include "core/objects/comm_setting.h"
#include "core/objects/controller.h"
#include "core/objects/ups.h"
#include "console_smoke_helpers.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";
constexpr int kWaitMs = 60000;

// The component's calls, with the ports named after a prefix no machine
// lists, and a log of the detections started.
class RecordedDetection : public CommSettingDetection {
public:
    using CommSettingDetection::CommSettingDetection;
    core::NIDIAdvancedCommPortDataType PortData() override {
        core::NIDIAdvancedCommPortDataType data = CommSettingDetection::PortData();
        data.FirstStandardDeviceNum = 1;
        data.LastStandardDeviceNum = 4;
        data.StandardDevicesPrintf.assign("QVTEST%d");
        return data;
    }
    void PerformAutoDetect() override {
        started.push_back(DetectData().Address.str());
        CommSettingDetection::PerformAutoDetect();
    }
    std::vector<std::string> started;
};

using DetectionWalkServiceTest = core_test::ServiceWithUpsTest;

TEST_F(DetectionWalkServiceTest, TheWalkAsksTheServiceForPorts3412) {
    console_smoke::InstallConsoleStrings();
    std::unique_ptr<core::QVController> controller(core::NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->getUps(), nullptr);
    core::QVCommSetting* settings = controller->getUps()->getCommSetting();
    ASSERT_NE(settings, nullptr);
    RecordedDetection service(*settings);
    core::NIDIAutoDetectedUPSType record;
    record.ConnectionType = 2;
    record.Address.assign("QVTEST3");
    settings->SetUPSAutoDetectData(record);

    int warnings = 0;
    DetectionWalk walk(service, 4, 3, [&warnings] { ++warnings; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(DetectionWalk::kTickMs));
        done = walk.OnTick() == DetectionWalk::Tick::Done;
    }
    ASSERT_TRUE(done) << "the walk did not end; started: " << service.started.size();
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(walk.walked(), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(service.started, (std::vector<std::string>{"QVTEST3", "QVTEST4", "QVTEST1", "QVTEST2"}));
    // The service's last answer is the detection of the last port: no UPS.
    EXPECT_FALSE(settings->IsUPSDetected());
    EXPECT_EQ(settings->GetUPSAutoDetectData().Address.str(), "QVTEST2");
}

}  // namespace
