/*
 * Tests how DetectUpsForRequest picks a probe from a request and the service settings, how
 * IsDetectionPortInUse recognises the service's own port, and how DetectionRequests runs
 * detections on threads. FakeProbes records each probe call as a text naming it. While the fake is
 * held, each call blocks for up to ten seconds, so a test can see detections running and count
 * them. The fixture passes DetectionRequests callbacks that log "flag on/off", "disconnect" and
 * "connect" in order. Tests compare that log to check when the service's device is taken over and
 * given back. waitIdle polls runningCount until no detection is left.
 */
#include "service/device/detection_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/tests/fake_tty_class.h"

namespace {

using service::DetectedUpsRecord;
using service::DetectionRequests;
namespace conn = service::detect_connection;

// Probes that record what they were asked and, while held, wait (bounded,
// real time) until released, so that tests see detections running.
class FakeProbes : public service::UpsProbes {
public:
    // The text carries the port and maximum, e.g. an explicit serial request for COM3 yields
    // "serial COM3 128".
    DetectedUpsRecord Serial(const std::string& port, uint32_t maximum) override {
        return answer("serial " + port + " " + std::to_string(maximum));
    }
    DetectedUpsRecord Usb(const std::string& address) override { return answer("usb " + address); }
    DetectedUpsRecord NetXcp(const std::string& address, const std::string& code) override {
        return answer("netxcp " + address + " " + code);
    }
    DetectedUpsRecord Snmp(const std::string& address, const std::string& read, const std::string& write) override {
        return answer("snmp " + address + " " + read + " " + write);
    }
    DetectedUpsRecord Default() override { return answer("default"); }

    // Probes that start after this block in answer until release or their ten-second timeout.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        // Notifying after the lock is dropped wakes both the held answer calls and waitEntered.
        changed_.notify_all();
    }
    // Waits until count probes have begun.
    bool waitEntered(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false on timeout, so the ASSERT_TRUE around it fails instead of hanging the
        // test.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Each probe's record names the call in its model text.
    static std::string nameOf(const DetectedUpsRecord& r) { return r.UPSModelDescription.str(); }

private:
    // The call is recorded and announced before the wait, so waitEntered counts a probe as begun
    // even while it is held. wait_for releases mutex_, so several probes can enter and record at
    // once. On release or timeout it returns a record with UPSDetected 1 and the call text as the
    // model description.
    DetectedUpsRecord answer(const std::string& call) {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
        DetectedUpsRecord r;
        r.UPSDetected = 1;
        r.UPSModelDescription.assign(call);
        return r;
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::string> calls_;
};

// The community strings are fixed. The expectations show SNMP getting both ("pub ABCDEF") and
// NetXcp getting only the set string.
DetectedUpsRecord request(uint8_t connection, const std::string& address = "", uint8_t protocol = 0) {
    DetectedUpsRecord r;
    r.ConnectionType = connection;
    r.Protocol = protocol;
    r.Address.assign(address);
    r.GetCommunityString.assign("pub");
    r.SetCommunityString.assign("ABCDEF");
    return r;
}

// The expected "serial COM4 4" for an as-configured serial request shows that its port and maximum
// come from lastStandardDeviceNum. deviceName COM2 is what IsDetectionPortInUse treats as the
// service's port.
common::ServiceConfigRecord config(uint8_t portType, uint8_t networkFlag = 0) {
    common::ServiceConfigRecord c;
    c.portType = portType;
    c.networkProtocolFlag = networkFlag;
    c.lastStandardDeviceNum = 4;
    common::setText(c.deviceName, "COM2");
    common::setText(c.ipAddress, "127.0.0.9");
    common::setText(c.readCommunity, "cfg-read");
    common::setText(c.writeCommunity, "cfg-write");
    return c;
}

// With portType 3, networkProtocolFlag chooses the probe: 0 is SNMP with the settings'
// communities, 1 is NetXcp with the write community, 2 is default. portType 4 and connection type
// 9 fall to the default probe. An explicit USB request yields "usb 255" although its address is
// empty.
TEST(DetectUpsForRequestTest, TheRequestPicksTheProbe) {
    struct Case {
        DetectedUpsRecord request;
        common::ServiceConfigRecord config;
        std::string call;
    } cases[] = {
        {request(conn::kAsConfigured), config(0), "serial COM4 4"},
        {request(conn::kAsConfigured), config(3, 0), "snmp 127.0.0.9 cfg-read cfg-write"},
        {request(conn::kAsConfigured), config(3, 1), "netxcp 127.0.0.9 cfg-write"},
        {request(conn::kAsConfigured), config(3, 2), "default"},
        {request(conn::kAsConfigured), config(4), "default"},
        {request(conn::kNetwork, "127.0.0.5", 3), config(0), "snmp 127.0.0.5 pub ABCDEF"},
        {request(conn::kNetwork, "127.0.0.5", 4), config(0), "netxcp 127.0.0.5 ABCDEF"},
        {request(conn::kSerial, "COM3"), config(0), "serial COM3 128"},
        {request(conn::kUsb), config(0), "usb 255"},
        {request(9), config(0), "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A fresh fake per case keeps each record tied to that single call.
        FakeProbes probes;
        const auto result = service::DetectUpsForRequest(c.request, c.config, probes);
        EXPECT_EQ(FakeProbes::nameOf(result), c.call);
    }
}

// Serial matches only the exact deviceName, so "COM" as a prefix does not. Network matches only
// the settings' ipAddress. Under these settings USB and as-configured count as the service's port,
// and type 7 does not.
TEST(DetectUpsForRequestTest, OnlyTheServicesOwnPortIsTakenOver) {
    struct Case {
        DetectedUpsRecord request;
        bool inUse;
    } cases[] = {
        {request(conn::kSerial, "COM2"), true},     {request(conn::kSerial, "COM3"), false},
        {request(conn::kSerial, "COM"), false},     {request(conn::kNetwork, "127.0.0.9"), true},
        {request(conn::kNetwork, "127.0.0.1"), false}, {request(conn::kUsb), true},
        {request(conn::kAsConfigured), true},       {request(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.Address.str() + " " + std::to_string(c.request.ConnectionType));
        EXPECT_EQ(service::IsDetectionPortInUse(c.request, config(0)), c.inUse);
    }
}

TEST(DetectUpsForRequestTest, AnotherNameOfTheServicesPortIsItsPortToo) {
    // COM1 is a link to the device the settings name by its path, COM2 a
    // link to another device.
    commtest::FakeTtyClass ports;
    platform::TempDir devices;
    const std::string own = devices.file("own");
    const std::string other = devices.file("other");
    std::ofstream(own).put('\n');
    std::ofstream(other).put('\n');
    // ttyS0 is backed by the settings' file and ttyS1 by another, so COM1 and ttyS0's device path
    // resolve to the service's port.
    ports.add("ttyS0", true, own);
    ports.add("ttyS1", true, other);
    common::ServiceConfigRecord settings = config(0);
    common::setText(settings.deviceName, own.c_str());
    const std::pair<std::string, bool> cases[] = {
        {"COM1", true}, {ports.deviceRoot() + "/ttyS0", true}, {own, true},
        {"COM2", false}, {other, false}, {"COM9", false}, {"", false},
    };
    // Empty names and COM9, which has no device, never match.
    for (const auto& [name, inUse] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(service::IsDetectionPortInUse(request(conn::kSerial, name), settings, ports.source()), inUse);
    }
    // The settings may name the port by its COM name as well.
    common::setText(settings.deviceName, "COM1");
    // The match also holds the other way round: a path in the request against a COM name in the
    // settings.
    EXPECT_TRUE(service::IsDetectionPortInUse(request(conn::kSerial, own), settings, ports.source()));
}

class DetectionRequestsTest : public ::testing::Test {
protected:
    // Each callback appends to device_ under mutex_, so tests can read the order of flag,
    // disconnect and connect across detection threads.
    DetectionRequestsTest()
        : requests_(service::DetectionParts{[] { return config(0); }, probes_,
                                            [this](bool on) { note(on ? "flag on" : "flag off"); },
                                            [this] { note("disconnect"); }, [this] { note("connect"); }, nullptr, {}}) {}

    void note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        device_.push_back(what);
    }
    std::vector<std::string> device() {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_;
    }
    // Waits (bounded) until no detection runs.
    bool waitIdle() {
        // At most 1000 polls of 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && requests_.runningCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return requests_.runningCount() == 0;
    }

    FakeProbes probes_;
    std::mutex mutex_;
    std::vector<std::string> device_;
    // Declared last so it is built after, and destroyed before, the fake and the log that its
    // threads and callbacks use.
    DetectionRequests requests_;
};

// Five held serial detections on COM10–COM14 fill every slot, so the sixth start is refused. The
// result reports still running while any detection runs. Once all finish it is the last one
// started, COM14.
TEST_F(DetectionRequestsTest, FiveSlotsThenNoFreeSlotAndTheResultWaitsForTheLast) {
    probes_.hold();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(requests_.StartDetection(request(conn::kSerial, "COM1" + std::to_string(i))), DetectionRequests::kDone);
    }
    ASSERT_TRUE(probes_.waitEntered(5));
    EXPECT_EQ(requests_.StartDetection(request(conn::kSerial, "COM99")), DetectionRequests::kNoFreeSlot);
    DetectedUpsRecord out;
    EXPECT_EQ(requests_.GetDetectionResult(out), DetectionRequests::kStillRunning);

    probes_.release();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(requests_.GetDetectionResult(out), DetectionRequests::kDone);
    // The last-started detection, on COM14, is the one reported.
    EXPECT_EQ(FakeProbes::nameOf(out), "serial COM14 128");
    EXPECT_EQ(out.UPSDetected, 1);

    // Finished slots are used again.
    ASSERT_EQ(requests_.StartDetection(request(conn::kUsb)), DetectionRequests::kDone);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(requests_.GetDetectionResult(out), DetectionRequests::kDone);
    EXPECT_EQ(FakeProbes::nameOf(out), "usb 255");
    // The serial ports were not the service's; only the USB detection took it over.
    EXPECT_EQ(device(), (std::vector<std::string>{"flag on", "disconnect", "flag off", "connect"}));
}

TEST_F(DetectionRequestsTest, TheResultAnswersAtOnceAfterTheStart) {
    probes_.hold();
    ASSERT_EQ(requests_.StartDetection(request(conn::kNetwork, "127.0.0.1", 4)), DetectionRequests::kDone);
    DetectedUpsRecord out;
    // Running from the moment the start answered, whether or not the thread has begun.
    EXPECT_EQ(requests_.GetDetectionResult(out), DetectionRequests::kStillRunning);
    probes_.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(requests_.GetDetectionResult(out), DetectionRequests::kDone);
    EXPECT_TRUE(device().empty());
}

TEST_F(DetectionRequestsTest, TheUpsPortIsGivenBackWhenTheLastDetectionOnItEnds) {
    probes_.hold();
    ASSERT_EQ(requests_.StartDetection(request(conn::kSerial, "COM2")), DetectionRequests::kDone);
    ASSERT_TRUE(probes_.waitEntered(1));
    // The port is taken before the probe runs, the flag before the disconnect.
    EXPECT_EQ(device(), (std::vector<std::string>{"flag on", "disconnect"}));
    // A second detection while the port is already taken must not repeat the flag or the
    // disconnect, so the log keeps two entries.
    ASSERT_EQ(requests_.StartDetection(request(conn::kUsb)), DetectionRequests::kDone);
    ASSERT_TRUE(probes_.waitEntered(2));
    EXPECT_EQ(device().size(), 2u);
    probes_.release();
    ASSERT_TRUE(waitIdle());
    requests_.StopAll();
    EXPECT_EQ(device(), (std::vector<std::string>{"flag on", "disconnect", "flag off", "connect"}));
}

TEST_F(DetectionRequestsTest, StopWaitsForRunningDetections) {
    probes_.hold();
    ASSERT_EQ(requests_.StartDetection(request(conn::kSerial, "COM7")), DetectionRequests::kDone);
    ASSERT_TRUE(probes_.waitEntered(1));
    // StopAll blocks here until this thread releases the probe about 50 ms later. runningCount 0
    // afterwards shows that it waited for the detection to end.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        probes_.release();
    });
    requests_.StopAll();
    releaser.join();
    EXPECT_EQ(requests_.runningCount(), 0u);
    DetectedUpsRecord out;
    EXPECT_EQ(requests_.GetDetectionResult(out), DetectionRequests::kDone);
}

}  // namespace
