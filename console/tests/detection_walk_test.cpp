// The detection walk headless against a scripted service: the order of the
// ports, the end when a UPS is found or no port is left, failed requests,
// re-entrant ticks; and the port names from the network's format.

#include <gtest/gtest.h>

#include <deque>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/detection_walk.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;

// Scripted service with four ports named from /dev/ttyS%d and a record that starts on /dev/ttyS3.
class ScriptedDetection : public DetectionService {
public:
    ScriptedDetection() {
        ports.FirstStandardDeviceNum = 1;
        ports.LastStandardDeviceNum = 4;
        ports.StandardDevicesPrintf.assign("/dev/ttyS%d");
        record.ConnectionType = 2;
        record.Address.assign("/dev/ttyS3");
    }
    core::NIDIAdvancedCommPortDataType PortData() override { return ports; }
    core::NIDIAutoDetectedUPSType DetectData() override { return record; }
    void SetDetectData(const core::NIDIAutoDetectedUPSType& data) override { record = data; }
    // Each start records the address the walk left in the record, so started lists the tried ports
    // in order. A UPS is reported only on the start whose 1-based number equals foundOn, so with
    // foundOn 0 none is found.
    void PerformAutoDetect() override {
        started.push_back(record.Address.str());
        if (failStart) throw core::ExceptionCommunicationsError(12, 136);
        lastResult = startResult;
        record.UPSDetected = started.size() == foundOn ? 1 : 0;
    }
    int GetAutoDetectResult() override {
        // Scripted answers are returned first, in order. Once they run out, the call reports 17
        // and sets the result code to resultCode, and the walk takes 17 as a finished detection.
        if (!answers.empty()) {
            const int status = answers.front();
            answers.pop_front();
            return status;
        }
        lastResult = resultCode;
        return 17;
    }
    int ResultCode() override { return lastResult; }
    bool IsUpsDetected() override { return record.UPSDetected != 0; }

    core::NIDIAdvancedCommPortDataType ports;
    core::NIDIAutoDetectedUPSType record;
    std::vector<std::string> started;
    std::deque<int> answers;
    size_t foundOn = 0;  // the detection (1-based) that finds a UPS
    bool failStart = false;
    // The service's results of the start and of each question after it.
    int startResult = 0;
    int resultCode = 0;
    int lastResult = 0;
};

class DetectionWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { console_test::InstallStrings(); }
    // Returns the tick on which the walk reported Done, or -1 if it is still going after 99 ticks,
    // so a walk that never ends fails the comparison instead of hanging.
    int RunToEnd(DetectionWalk& walk) {
        for (int ticks = 1; ticks < 100; ++ticks) {
            if (walk.OnTick() == DetectionWalk::Tick::Done) return ticks;
        }
        return -1;
    }
    ScriptedDetection service_;
    int warnings_ = 0;
};

TEST_F(DetectionWalkTest, TheConfiguredPortFirstThenTheFollowingOnesWrapping) {
    // With four ports and port 3 configured, the walk starts on port 3 and wraps, one tick per
    // port because each result is answered at once. The message still names the last port when the
    // walk ends.
    DetectionWalk walk(service_, 4, 3, [this] { ++warnings_; });
    EXPECT_EQ(walk.message(), "Looking for a UPS on port /dev/ttyS3...");
    EXPECT_EQ(RunToEnd(walk), 4);
    EXPECT_EQ(service_.started, (std::vector<std::string>{"/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS1", "/dev/ttyS2"}));
    EXPECT_EQ(walk.walked(), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(walk.message(), "Looking for a UPS on port /dev/ttyS2...");
}

TEST_F(DetectionWalkTest, AUpsOnTheSecondPortEndsTheWalk) {
    // The second start finds the UPS, so ports 1 and 2 are never tried.
    service_.foundOn = 2;
    DetectionWalk walk(service_, 4, 3, nullptr);
    EXPECT_EQ(RunToEnd(walk), 2);
    EXPECT_EQ(service_.started, (std::vector<std::string>{"/dev/ttyS3", "/dev/ttyS4"}));
}

TEST_F(DetectionWalkTest, WithoutPortsOneDetectionWithTheCallersRecord) {
    service_.record.ConnectionType = 1;
    service_.record.Address.assign("192.168.1.20");
    // With no ports the caller's record is detected once as it stands. Its connection type picks
    // the message: the address for type 1 and the USB text for type 3.
    DetectionWalk walk(service_, 0, 0, nullptr);
    EXPECT_EQ(walk.message(), "Looking for a UPS at 192.168.1.20...");
    EXPECT_EQ(RunToEnd(walk), 1);
    EXPECT_EQ(service_.started, std::vector<std::string>{"192.168.1.20"});
    service_.record.ConnectionType = 3;
    DetectionWalk usb(service_, 0, 0, nullptr);
    EXPECT_EQ(usb.message(), LoadResString(ids::kDetectingOnUsb));
}

TEST_F(DetectionWalkTest, UnansweredResultsKeepPollingAndAFailedStartCountsTheWayOn) {
    // Answers 12 and 30 keep the walk polling, and 17 ends it on the third tick.
    service_.answers = {12, 30, 17};
    DetectionWalk walk(service_, 0, 0, nullptr);
    EXPECT_EQ(walk.OnTick(), DetectionWalk::Tick::Again);
    EXPECT_EQ(walk.OnTick(), DetectionWalk::Tick::Again);
    EXPECT_EQ(walk.OnTick(), DetectionWalk::Tick::Done);

    ScriptedDetection failing;
    // Every start throws. Each failure calls the warning callback once and the walk moves on, so
    // all four ports are tried and four warnings are counted.
    failing.failStart = true;
    DetectionWalk walk2(failing, 4, 3, [this] { ++warnings_; });
    EXPECT_EQ(RunToEnd(walk2), 4);
    EXPECT_EQ(warnings_, 4);
}

TEST_F(DetectionWalkTest, AConfiguredPortOutsideTheTableStillWalksEveryPort) {
    // Port 9 is outside 1 to 4, so the first detection uses the record's address unchanged. Each
    // of the four ports is then walked, five starts in all, and /dev/ttyS3 is tried twice.
    DetectionWalk walk(service_, 4, 9, nullptr);
    EXPECT_EQ(RunToEnd(walk), 5);
    EXPECT_EQ(service_.started,
              (std::vector<std::string>{"/dev/ttyS3", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"}));
}

TEST_F(DetectionWalkTest, PortNamesFromTheNetworksFormatAreBounded) {
    struct Case {
        const char* format;
        int port;
        size_t field;
        bool ok;
        const char* name;
    } cases[] = {
        {"COM%d", 3, 32, true, "COM3"},
        {"/dev/ttyS%i", 12, 32, true, "/dev/ttyS12"},
        {"/dev/ttyUSB%02u", 4, 32, true, "/dev/ttyUSB04"},
        {"100%% port %d", 5, 32, true, "100% port 5"},
        // Anything but one integer conversion is plain text.
        {"%s%s%s%n", 2, 32, true, "%s%s%s%n2"},
        {"COM%d%d", 1, 32, true, "COM%d%d1"},
        {"/dev/ttyS", 7, 32, true, "/dev/ttyS7"},
        {"COM%999d", 1, 32, true, "COM%999d1"},
        {"COM%.5d", 1, 32, true, "COM%.5d1"},
        {"COM%ld", 1, 32, true, "COM%ld1"},
        // A name that does not fit with its terminator is refused.
        {"/dev/serial/by-id/usb-0123456789-%d", 1, 32, false, ""},
        {"COM%d", 1234, 8, true, "COM1234"},
        {"COM%d", 12345, 8, false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        // field is the size of the name's buffer including its terminator: COM1234 has seven
        // characters and fits in 8, while COM12345 has eight and is refused. One plain integer
        // conversion such as %d, %i or %02u is filled in and %% becomes %. Other formats, like
        // %999d, %.5d, %ld or two conversions, are kept as text with the number appended.
        EXPECT_EQ(FormatPortName(c.format, c.port, c.field, &name), c.ok) << c.format;
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.format;
        }
    }
}

TEST_F(DetectionWalkTest, APortWhoseNameDoesNotFitIsSkipped) {
    service_.ports.FirstStandardDeviceNum = 9;
    service_.ports.LastStandardDeviceNum = 10;
    service_.record.Address.assign("/dev/serial/by-path/p9");
    // Port 10's name has 32 characters: no room for the terminator.
    service_.ports.StandardDevicesPrintf.assign("/dev/serial/by-path/port-xyzw-%d");
    // Two ports from 9 with 9 configured: port 9 is detected at the record's address p9, and port
    // 10 is skipped without a start, so the walk ends after one tick.
    DetectionWalk walk(service_, 2, 9, nullptr);
    EXPECT_EQ(RunToEnd(walk), 1);
    EXPECT_EQ(service_.started, std::vector<std::string>{"/dev/serial/by-path/p9"});
}

// A refused detection ends the walk on the port it was refused for; one
// still running (11) is waited for.
TEST_F(DetectionWalkTest, ARefusedDetectionEndsTheWalkAndARunningOneIsAwaited) {
    // Results 1, 3, 7 and 8 end the walk after port 3, whether they come from the start or from
    // the polling after it.
    for (const bool atStart : {true, false}) {
        for (const int result : {1, 3, 7, 8}) {
            ScriptedDetection service;
            (atStart ? service.startResult : service.resultCode) = result;
            DetectionWalk walk(service, 4, 3, nullptr);
            EXPECT_EQ(RunToEnd(walk), 1) << result;
            EXPECT_EQ(service.started, std::vector<std::string>{"/dev/ttyS3"}) << result;
        }
    }
    // A busy service refuses to start.
    ScriptedDetection busy;
    // kStillRunning as the start's result is a refusal and ends the walk on the first tick. As the
    // polled result below, it keeps the walk waiting without starting another port.
    busy.startResult = DetectionWalk::kStillRunning;
    DetectionWalk refused(busy, 4, 3, nullptr);
    EXPECT_EQ(RunToEnd(refused), 1);
    ScriptedDetection running;
    running.resultCode = DetectionWalk::kStillRunning;
    DetectionWalk walk(running, 4, 3, nullptr);
    for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(walk.OnTick(), DetectionWalk::Tick::Again);
    EXPECT_EQ(running.started.size(), 1u);
}

}  // namespace
