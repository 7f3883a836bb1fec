// The log and setting components against the real service driving the
// simulated UPS, on loopback: a mains failure and return reach the event
// history, the battery log, the counters and the meter log; the settings
// round-trip through the service's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/objects/controller.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {

constexpr const char* kService = "127.0.0.1";
constexpr const char* kOnBattery = "Power failure: the UPS is on battery";
constexpr const char* kOnMains = "Power restored: the UPS is on mains";
// The UPS alarm's states.
constexpr int kHornDisabled = 0;
constexpr int kHornEnabled = 1;
constexpr int kHornMuted = 2;

using core_test::WaitUntil;

// The whole event history through a fresh log, as the console loads it.
std::vector<std::string> EventTexts(SafeCommunication& channel) {
    QVEventLog log(&channel);
    log.SetUserClearMessage("Cleared by a user");
    unsigned char more = 1;
    for (int calls = 0; more != 0 && calls < 100; ++calls) log.loadMoreRecords(&more);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(log.GetLogMsgs().size(), static_cast<size_t>(log.GetCompressRecCount()));
    std::vector<std::string> texts;
    for (const auto& record : log.GetLogMsgs()) texts.push_back(record->messageText);
    return texts;
}

bool Holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

using ComponentsWithServiceTest = core_test::ServiceWithUpsTest;

TEST_F(ComponentsWithServiceTest, AMainsFailureReachesTheLogsTheCountersAndTheMeterLog) {
    std::unique_ptr<QVController> controller(NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    QVUPS* ups = controller->getUps();
    SafeCommunication& channel = controller->GetChannel();
    // Every component exists once the controller is open; a light
    // controller has none of them.
    const std::vector<const void*> components = {
        controller->getAccumulators(), controller->getBatteryReplaceDate(), controller->getDumpLog(),
        controller->getDiagnostics(),  controller->getUPSHornStatus(),      controller->getPowerAnomalies(),
        ups->getEventLog(),            ups->getBatteryLog(),                ups->getTimeToRetainLogs(),
        ups->getMeterLog(),            ups->getCommSetting(),               ups->getUPSCommParams()};
    for (const void* component : components) EXPECT_NE(component, nullptr);
    QVController light(kService);
    EXPECT_EQ(light.getAccumulators(), nullptr);
    EXPECT_EQ(light.getPowerAnomalies(), nullptr);
    EXPECT_NE(light.getAccessCode(), nullptr);

    // Data collection on, so that the failure is marked in the data log.
    QVDumpLog* dump = controller->getDumpLog();
    dump->loadDumpLogCfg();
    EXPECT_EQ(dump->GetCfg().replyConstant, 109655u);
    NIDIDumpLogCfgDataType cfg = dump->GetCfg();
    cfg.intervalMinutes = 1;
    cfg.secondSetting = 30;
    dump->SetCfg(cfg);
    dump->commit();
    const long start = static_cast<long>(platform::realClock().wallSeconds()) - 1;

    QVAccumulators* counters = controller->getAccumulators();
    counters->loadAccumulators(false);
    const uint16_t onBattery = counters->GetOnBatt();

    ASSERT_TRUE(ups_.Command("mains off"));
    EXPECT_TRUE(WaitUntil([&] { return Holds(EventTexts(channel), kOnBattery); }));
    ASSERT_TRUE(ups_.Command("mains on"));
    EXPECT_TRUE(WaitUntil([&] { return Holds(EventTexts(channel), kOnMains); }));

    // The UPS object's event log, loaded block by block.
    QVEventLog* events = ups->getEventLog();
    unsigned char more = 1;
    for (int calls = 0; more != 0 && calls < 100; ++calls) events->loadMoreRecords(&more);
    ASSERT_GE(events->GetLogMsgs().size(), 2u);
    for (const auto& record : events->GetLogMsgs()) {
        EXPECT_NE(record->messageText, QVEventLog::kNoDescription);
        EXPECT_EQ(record->dateText.size(), 17u) << record->dateText;
    }

    QVBatteryLog* battery = ups->getBatteryLog();
    more = 1;
    int calls = 0;
    for (; more != 0 && calls < 100; ++calls) battery->loadMoreRecords(&more);
    EXPECT_GE(battery->GetLogRecs(), 1u);
    EXPECT_EQ(battery->GetLogMsgs().size(), battery->GetLogRecs());
    for (const auto& record : battery->GetLogMsgs()) EXPECT_EQ(record->dateText.size(), 19u) << record->dateText;

    counters->refresh();
    EXPECT_EQ(counters->GetOnBatt(), onBattery + 1);
    counters->commit();
    counters->refresh();
    EXPECT_GE(counters->GetDateTimeLastReset(), start);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());

    // The failure's span in the data log: its marker is flagged, the
    // restoration's marker is not.
    QVMeterLog* meters = ups->getMeterLog();
    meters->getCurrentGraphicalData(start, static_cast<long>(platform::realClock().wallSeconds()));
    size_t flagged = 0;
    for (const auto& record : meters->getData()) flagged += record->inPowerFailure;
    EXPECT_GE(flagged, 1u);
    ASSERT_FALSE(meters->getData().empty());
    EXPECT_EQ(meters->getData().back()->inPowerFailure, 0);

    cfg.intervalMinutes = 0;
    dump->SetCfg(cfg);
    dump->commit();
}

TEST_F(ComponentsWithServiceTest, SettingsRoundTripThroughTheService) {
    std::unique_ptr<QVController> controller(NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    QVUPS* ups = controller->getUps();

    // Communication settings: the port the service was installed with, saved
    // back unchanged; the service reconnects to the UPS before it answers.
    QVCommSetting* comm = ups->getCommSetting();
    comm->beginTransaction();
    const NIDIAdvancedCommPortDataType port = comm->GetAdvancedCommPortData();
    comm->rollback();
    EXPECT_EQ(comm->IsUSBPortType(), 0);
    EXPECT_EQ(ups->getUPSProtocol(), port.upsClass);
    comm->SuspendPolling();
    EXPECT_EQ(controller->isPolling(), 0);
    comm->SaveNewCommPortSetting(port);
    comm->ResumePolling();
    EXPECT_EQ(controller->isPolling(), 1);
    ASSERT_TRUE(service_->WaitUntilTalkingToUps());

    QVUPSCommParams* link = ups->getUPSCommParams();
    link->beginTransaction();
    NIDICommParamsDataType params = link->GetUPSCommParamsData();
    const NIDICommParamsDataType installed = params;
    params.Timeout = static_cast<uint16_t>(installed.Timeout + 1);
    link->SetUPSCommParamsData(params);
    link->commit();
    link->refresh();
    EXPECT_EQ(link->GetUPSCommParamsData().Timeout, installed.Timeout + 1);
    link->SetUPSCommParamsData(installed);
    link->SaveNewCommParamsData(true);

    // Battery dates.
    QVBatteryReplaceDate* dates = controller->getBatteryReplaceDate();
    dates->beginTransaction();
    dates->SetBatteryReplaceDate(1900000000);
    dates->SetBatteryReplaceWarningDate(1890000000);
    dates->commit();
    QVBatteryReplaceDate again(&controller->GetChannel());
    again.loadDate();
    EXPECT_EQ(again.GetBatteryReplaceDate(), 1900000000);
    EXPECT_EQ(again.GetBatteryReplaceWarningDate(), 1890000000);

    // Data collection: a refused interval is reported and changes nothing.
    QVDumpLog* dump = controller->getDumpLog();
    dump->loadDumpLogCfg();
    NIDIDumpLogCfgDataType cfg = dump->GetCfg();
    cfg.intervalMinutes = 90;
    dump->SetCfg(cfg);
    EXPECT_THROW(dump->commit(), ExceptionRefused);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    cfg.intervalMinutes = 15;
    cfg.secondSetting = 45;
    dump->SetCfg(cfg);
    dump->commit();
    dump->loadDumpLogCfg();
    EXPECT_EQ(dump->GetCfg().intervalMinutes, 15u);
    EXPECT_EQ(dump->GetCfg().secondSetting, 45u);
    EXPECT_EQ(dump->FileSize(15, 45), static_cast<long>(46u * 109655u / 15u));

    // Retention periods.
    QVTimeToRetainLogs* retain = ups->getTimeToRetainLogs();
    retain->beginTransaction();
    retain->firstRetainDays = 365;
    retain->secondRetainDays = 30;
    retain->commit();
    QVTimeToRetainLogs readBack(&controller->GetChannel());
    readBack.refresh();
    EXPECT_EQ(readBack.firstRetainDays, 365);
    EXPECT_EQ(readBack.secondRetainDays, 30);

    // A battery test started on mains, and its result read with the date
    // the service stamped.
    QVDiagnostics* tests = controller->getDiagnostics();
    const long testedFrom = static_cast<long>(platform::realClock().wallSeconds());
    EXPECT_EQ(tests->StartBatteryTest(nullptr), QVDiagnostics::kTestStarted);
    EXPECT_TRUE(core_test::WaitUntil(
        [&] { return tests->GetBatteryTestResult(nullptr) == 1 && tests->GetBatteryTestDate() >= testedFrom; },
        20000))
        << tests->GetBatteryTestDate();
    // The same result asked of the service by its address.
    const long testedAt = tests->GetBatteryTestDate();
    EXPECT_EQ(tests->GetBatteryTestResult(kService), 1);
    EXPECT_EQ(tests->GetBatteryTestDate(), testedAt);

    // The alarm set to the other state, read back, and set back.
    QVUPSHornStatus* horn = controller->getUPSHornStatus();
    const int state = horn->GetUPSHornStatus(nullptr);
    ASSERT_TRUE(state == kHornDisabled || state == kHornEnabled || state == kHornMuted) << state;
    const int other = state == kHornEnabled ? kHornDisabled : kHornEnabled;
    for (const int wanted : {other, state}) {
        horn->SetHornStatus(static_cast<unsigned char>(wanted));
        EXPECT_EQ(horn->SetUPSHornStatus(nullptr), 0);
        EXPECT_EQ(horn->GetUPSHornStatus(nullptr), wanted);
    }

    QVPowerAnomalies* anomalies = controller->getPowerAnomalies();
    anomalies->loadPowerAnomalies(true);
    anomalies->commit();
    anomalies->refresh();
    EXPECT_GT(anomalies->GetTimeOfLastReset(), 0);
}

}  // namespace
}  // namespace core
