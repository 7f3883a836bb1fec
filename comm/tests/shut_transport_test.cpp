// The SHUT transport against the simulator's SHUT UPS in-process (a fake
// serial line whose far end is the simulator, on virtual time): items whose
// reports fail at set-up stay absent, request frames are checked, and the
// line operations 16 and 17 leave a working link.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/hid/hid_caps.h"
#include "comm/hid/hid_commands.h"
#include "comm/hid/hid_descriptor.h"
#include "comm/shut/shut_transport.h"
#include "comm/drivers/xcp_block_decode.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/fake_serial_line.h"
#include "sim/shut_front_end.h"
#include "sim/simulator.h"

using namespace comm;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kCurrentReport = 20;        // the battery current alone
constexpr uint8_t kTemperatureReport = 15;    // the temperature alone, polled in turn
constexpr size_t kBatteryCurrentMeter = 33;   // numbered from 1

class ShutTransportTest : public ::testing::Test {
protected:
    explicit ShutTransportTest(uint32_t upsBaud = 9600) : simulator(config(upsBaud)) {}

    static sim::SimulatorConfig config(uint32_t upsBaud) {
        sim::SimulatorConfig c;
        c.protocol = sim::SimProtocol::Shut;
        c.baud = upsBaud;
        c.keepLogLines = true;
        return c;
    }
    sim::FakeHidUps& device() { return dynamic_cast<sim::ShutFrontEnd&>(simulator.frontEnd()).device(); }

    // The far end of the line is the simulator; its replies are queued as
    // the line's input.
    SerialOpener opener() {
        return [this](const std::string&, uint32_t baud, platform::Clock& c, std::string*) {
            auto line = std::make_unique<platform::FakeSerialLine>(c, baud);
            platform::FakeSerialLine* far = line.get();
            line->onWrite([this, far](const std::vector<uint8_t>& written) {
                {
                    std::lock_guard<std::mutex> lock(simulatorMutex);
                    const Bytes reply = simulator.receive(written, far->baud(), now);
                    if (!reply.empty()) {
                        far->queueInput(reply);
                    }
                }
                if (afterWrite) {
                    afterWrite(written);
                }
            });
            return std::unique_ptr<platform::SerialLine>(std::move(line));
        };
    }
    void connect() {
        int32_t code = -1;
        connection = XcpOpenAuto(XCP_TYPE_SERIAL, "fake-shut", nullptr, kShutBaseBaud, 0, XCP_CONNECT_SHUT, &code,
                                 clock, opener());
        ASSERT_EQ(code, XCPERR_NOERROR);
        ASSERT_NE(connection, nullptr);
    }
    Bytes block(uint8_t id, int32_t expected = XCPERR_NOERROR) {
        int32_t code = -1;
        XcpReleaseBlock(id, 0, nullptr, connection.get());
        XcpResponseBlock* b = XcpReadBlock(id, &code, connection.get());
        EXPECT_EQ(code, expected) << "block " << id;
        Bytes data;
        if (b != nullptr && code == XCPERR_NOERROR) {
            XcpBlockBytes(b, data);
        }
        return data;
    }
    std::vector<uint8_t> meterMap() {
        XcpBlockValues values;
        const Bytes id = block('1');
        EXPECT_TRUE(ParseXcpIdBlock(values, id.data(), id.size()));
        return values.identity.meterMap;
    }
    // Waits (bounded) until a whole polling pass began and ended.
    void waitForAPass() {
        ShutState* state = ShutStateOf(*connection);
        ASSERT_NE(state, nullptr);
        const uint64_t target = state->passes.load() + 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (state->passes.load() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(state->passes.load(), target) << "no polling pass ended";
    }

    platform::VirtualClock clock{1700000000, 0};
    // Called on the writing thread after the UPS took each write; set before
    // connecting.
    std::function<void(const Bytes&)> afterWrite;
    std::mutex simulatorMutex;
    sim::SimTime now;
    sim::Simulator simulator;
    std::unique_ptr<XcpConnection> connection;
};

TEST_F(ShutTransportTest, AnItemWhoseFirstReadFailedStaysAbsent) {
    device().failReport(kCurrentReport, true);
    connect();
    const std::vector<uint8_t> map = meterMap();
    ASSERT_GE(map.size(), kBatteryCurrentMeter);
    EXPECT_EQ(map[kBatteryCurrentMeter - 1], 0) << "battery current offered without a reading";
    const size_t meterBytes = block('4').size();

    // The report answers again: its items are not picked up by some other
    // report's place, and the blocks keep their shape.
    device().failReport(kCurrentReport, false);
    waitForAPass();
    EXPECT_EQ(meterMap(), map);
    EXPECT_EQ(block('4').size(), meterBytes);
    EXPECT_EQ(device().readsOf(0), 0u);
}

TEST_F(ShutTransportTest, TheSameUpsWithItsReportOffersTheMeter) {
    connect();
    const std::vector<uint8_t> map = meterMap();
    ASSERT_GE(map.size(), kBatteryCurrentMeter);
    EXPECT_NE(map[kBatteryCurrentMeter - 1], 0);
}

TEST_F(ShutTransportTest, RequestFramesAreCheckedBeforeAnythingIsSent) {
    connect();
    const struct {
        const char* name;
        Bytes frame;
        int32_t code;
    } cases[] = {
        {"wrong start byte", {0xAC, 0x01, '3', 0x00}, XCPERR_BADSFDHEADER},
        {"length disagrees", {0xAB, 0x05, '3', 0x00}, XCPERR_BADLENGTH},
        {"too short", {0xAB, 0x01}, XCPERR_BADLENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShutWriteRequest(*connection, c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.code);
    }
    EXPECT_EQ(ShutWriteRequest(*connection, nullptr, 4), XCPERR_VOIDPOINTER);
    // An unlisted command is acknowledged as not implemented.
    const Bytes unlisted = XcpBuildRequestFrame(0xC7, 0, nullptr);
    ASSERT_EQ(ShutWriteRequest(*connection, unlisted.data(), static_cast<uint32_t>(unlisted.size())), XCPERR_NOERROR);
    uint8_t ack[16] = {};
    XcpTransportRead(*connection, ack, 5);
    EXPECT_EQ(ack[4], CDR_NOTIMPLEMENTED);
}

TEST_F(ShutTransportTest, LineOperationsRecoverAUpsThatFellBackToItsStartSpeed) {
    connect();
    ShutState* state = ShutStateOf(*connection);
    ASSERT_NE(state, nullptr);
    state->stopPolling();  // the test drives the line alone
    state->stop = false;
    // The UPS keeps its negotiated speed: a sync at the base speed goes unheard.
    EXPECT_EQ(XcpTransportProbe(*connection), XCPERR_INITCONNFAILED);
    {
        std::lock_guard<std::mutex> lock(simulatorMutex);
        now.realMs += sim::kShutIdleFallbackMs;
        simulator.tick(now);
    }
    EXPECT_EQ(XcpTransportProbe(*connection), XCPERR_NOERROR);
    uint32_t speed = 0;
    XcpTransportGetSpeed(*connection, &speed);
    EXPECT_EQ(speed, kShutBaseBaud);
    EXPECT_EQ(XcpTransportLineSetup(*connection), XCPERR_NOERROR);
    XcpTransportGetSpeed(*connection, &speed);
    EXPECT_EQ(speed, 9600u);
    uint8_t report[kShutReportMax];
    std::lock_guard<ShutLinkLock> lock(state->linkLock);
    EXPECT_GT(state->link.getReport(1, report, sizeof report), 0u);
}

TEST_F(ShutTransportTest, ThePollingThreadNegotiatesAgainWhenTheUpsFellBack) {
    connect();
    ShutState* state = ShutStateOf(*connection);
    ASSERT_NE(state, nullptr);
    auto upsBaud = [&] {
        std::lock_guard<std::mutex> lock(simulatorMutex);
        return simulator.line().baud;
    };
    {
        std::lock_guard<std::mutex> lock(simulatorMutex);
        now.realMs += sim::kShutIdleFallbackMs;
        simulator.tick(now);
    }
    ASSERT_EQ(upsBaud(), sim::kShutStartBaud);
    // Failed reads, then the recovery chain: sync at the base speed, then
    // the full negotiation back to the UPS's speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (upsBaud() != 9600 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(upsBaud(), 9600u);
    waitForAPass();
    EXPECT_EQ(state->threadState.load(), SHUT_THREAD_RUNNING);
    EXPECT_FALSE(block('3').empty());
}

// The line at 2400 baud, where every report takes a while: a shutdown
// ordered while the polling thread reads a report goes out as soon as that
// one report is in, not after the rest of the pass.
class ShutSlowLineTest : public ShutTransportTest {
protected:
    ShutSlowLineTest() : ShutTransportTest(2400) {}
};

TEST_F(ShutSlowLineTest, AShutdownDuringAPollingPassWaitsForOneReportOnly) {
    // What goes on the wire, counted by the setup packets in the frames.
    std::mutex m;
    std::condition_variable changed;
    bool armed = false;
    bool inFlight = false;
    uint32_t getReports = 0;
    uint32_t getReportsAtOrder = 0;
    uint32_t getReportsAtFirstSet = 0;
    uint32_t setReports = 0;
    ShutState* state = nullptr;
    afterWrite = [&](const Bytes& frame) {
        const bool get = frame.size() >= 4 && frame[2] == 0xA1 && frame[3] == 0x01;
        const bool set = frame.size() >= 4 && frame[2] == 0x21 && frame[3] == 0x09;
        std::unique_lock<std::mutex> lock(m);
        getReports += get ? 1 : 0;
        if (set && setReports++ == 0) {
            getReportsAtFirstSet = getReports;
        }
        if (!armed || !get) {
            return;
        }
        // The polling thread has just asked for a report: the shutdown is
        // ordered now, and this read goes on once the order waits for the line.
        armed = false;
        inFlight = true;
        getReportsAtOrder = getReports;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->linkLock.queued() >= 2; });
    };
    connect();
    uint32_t speed = 0;
    XcpTransportGetSpeed(*connection, &speed);
    ASSERT_EQ(speed, kShutBaseBaud);
    state = ShutStateOf(*connection);
    ASSERT_NE(state, nullptr);
    waitForAPass();
    {
        std::unique_lock<std::mutex> lock(m);
        setReports = 0;
        armed = true;
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inFlight; }));
    }
    std::thread waker([&] {
        // Lets the read in flight go on once the order is queued.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (state->linkLock.queued() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> lock(m);
        changed.notify_all();
    });
    // Off after 30 seconds, then on again.
    const uint8_t delay[] = {30, 0};
    const Bytes order = XcpBuildRequestFrame(0x8A, sizeof delay, delay);
    EXPECT_EQ(ShutWriteRequest(*connection, order.data(), static_cast<uint32_t>(order.size())), XCPERR_NOERROR);
    waker.join();
    // The polling thread calls back into this test's locals: it ends here,
    // before they do.
    connection.reset();
    ASSERT_GT(setReports, 0u) << "the shutdown wrote nothing";
    // Between the order and its first write: the report in flight and the
    // command's own read of the report it changes, nothing of the pass.
    EXPECT_LE(getReportsAtFirstSet - getReportsAtOrder, 1u);
}

TEST_F(ShutTransportTest, OneFailedReportIsToleratedTwoInARowLoseTheLine) {
    // The temperature's report as the polling thread asks for it; counted
    // for as long as the thread may write.
    const auto temperatureReads = std::make_shared<std::atomic<uint32_t>>(0);
    afterWrite = [temperatureReads](const Bytes& frame) {
        if (frame.size() >= 5 && frame[2] == 0xA1 && frame[3] == 0x01 && frame[4] == kTemperatureReport) {
            ++*temperatureReads;
        }
    };
    connect();
    ShutState* state = ShutStateOf(*connection);
    ASSERT_NE(state, nullptr);
    // Only the temperature's report fails: the thread polls it, and between
    // its reads others succeed, so no failure follows another.
    device().failReport(kTemperatureReport, true);
    const uint32_t before = temperatureReads->load();
    for (int pass = 0; pass < 20 && temperatureReads->load() < before + 2; ++pass) {
        waitForAPass();
    }
    ASSERT_GE(temperatureReads->load(), before + 2) << "the failing report was not polled";
    EXPECT_EQ(state->threadState.load(), SHUT_THREAD_RUNNING);
    EXPECT_FALSE(block('3').empty());

    // Every report fails: the second failure starts the line recovery,
    // which cannot reach a UPS that kept its speed, and the link is lost.
    device().failReads(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state->threadState.load() == SHUT_THREAD_RUNNING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(state->threadState.load(), SHUT_THREAD_STOPPING);
    block('3', XCPERR_UPSCOMMLOST);
}

// An alarm comes on after the last alarm block; then ';' is asked for. The
// status block's first byte tells whether the alarm was counted.
class ShutBatteryTestRequestTest : public ShutTransportTest {
protected:
    uint8_t statusAfterTheRequest(bool hasTest) {
        connect();
        ShutState* state = ShutStateOf(*connection);
        EXPECT_NE(state, nullptr);
        if (state == nullptr) {
            return 0;
        }
        if (!hasTest) {
            std::lock_guard<std::mutex> values(state->valuesMutex);
            state->device.slots.batteryTest.item = -1;
        }
        EXPECT_FALSE(block('5').empty());  // no alarm counted
        {
            std::lock_guard<std::mutex> lock(simulatorMutex);
            EXPECT_EQ(simulator.control("alarm 165 on", now), "OK");
        }
        waitForAPass();
        EXPECT_EQ(block('3').at(0), 0x50);
        block(';');
        return block('3').at(0);
    }
};

TEST_F(ShutBatteryTestRequestTest, WithATestItCountsNothing) { EXPECT_EQ(statusAfterTheRequest(true), 0x50); }

TEST_F(ShutBatteryTestRequestTest, WithoutATestItRecountsTheAlarms) { EXPECT_EQ(statusAfterTheRequest(false), 0x40); }

TEST_F(ShutTransportTest, ARestartDelayStartsTheUpsTwentySecondsAfterItGoesOff) {
    connect();
    uint8_t result = 0;
    ShutSetDelay(*connection, HID_SET_RESTART_DELAY, 30, 0, result);
    EXPECT_EQ(result, CDR_ACCEPTED);
    // The delays are read in turn with the other slow items: wait (bounded)
    // until the startup countdown was read again.
    int countdown = 0xFFFF;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (countdown == 0xFFFF && std::chrono::steady_clock::now() < deadline) {
        waitForAPass();
        const std::vector<uint8_t> status = block('3');
        ASSERT_GE(status.size(), 7u);
        countdown = status[5] | (status[6] << 8);
    }
    // 30 + 20 seconds.
    EXPECT_EQ(countdown, 50);
}

TEST(ShutPollPlan, EachPassReadsTheFastItemsAndTakesTheSlowOnesInTurn) {
    ShutItemRefs refs;
    auto put = [&](std::initializer_list<uint16_t> items, uint8_t kind) {
        for (uint16_t n : items) {
            refs[n] = {static_cast<int32_t>(n), kind};
        }
    };
    put({1, 2}, 4);
    put({3}, 1);
    put({4}, 2);
    put({10, 12, 14}, 5);
    put({11, 13, 15, 16}, 6);
    put({20, 22}, 7);
    put({21}, 8);
    refs[30] = {-1, 4};  // absent
    ShutPollPlan plan(refs);
    const std::vector<std::vector<uint16_t>> passes = {
        {1, 2, 10, 11, 12, 13, 14, 20},
        {1, 2, 15, 16, 21},
        {1, 2, 10, 11, 12, 13, 14, 22},
        {1, 2, 15, 16, 20},
    };
    for (size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(plan.nextPass(), passes[i]) << "pass " << i + 1;
    }
}

// A UPS collection with one feature field in report 1.
Bytes oneFieldDescriptor(uint8_t bits, int32_t logicalMax) {
    Bytes d{0x05, 0x84, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x31, 0x15, 0x00};
    if (logicalMax <= 0x7F) {
        d.insert(d.end(), {0x25, static_cast<uint8_t>(logicalMax)});
    } else {
        d.insert(d.end(), {0x27, static_cast<uint8_t>(logicalMax), static_cast<uint8_t>(logicalMax >> 8),
                           static_cast<uint8_t>(logicalMax >> 16), static_cast<uint8_t>(logicalMax >> 24)});
    }
    d.insert(d.end(), {0x75, bits, 0x95, 0x01, 0xB1, 0x02, 0xC0});
    return d;
}

TEST(ShutValues, FieldsAboveTheirLogicalMaximumReadAsNegative) {
    const struct {
        const char* name;
        uint8_t bits;
        int32_t logicalMax;
        uint32_t raw;
        bool signedAbove;
        HidStatus status;
        int32_t value;
    } cases[] = {
        {"8 bits, 0xF6 over 100", 8, 100, 0xF6, true, HidStatus::Success, -10},
        {"8 bits, in range", 8, 100, 0x64, true, HidStatus::Success, 100},
        {"8 bits, as USB HID reads it", 8, 100, 0xF6, false, HidStatus::ValueOutOfRange, 0},
        {"8 bits, above but positive", 8, 100, 0x70, true, HidStatus::ValueOutOfRange, 0},
        {"16 bits", 16, 1000, 0xFFF6, true, HidStatus::Success, -10},
        {"24 bits", 24, 100000, 0xFFFFF6, true, HidStatus::Success, -10},
        {"32 bits are never", 32, 100000, 0xFFFFFFF6, true, HidStatus::ValueOutOfRange, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = oneFieldDescriptor(c.bits, c.logicalMax);
        HidDescriptor descriptor;
        ASSERT_TRUE(HidParseDescriptor(bytes.data(), bytes.size(), descriptor));
        ASSERT_EQ(descriptor.collections.size(), 1u);
        HidCollectionCaps caps = descriptor.collections[0];
        caps.signedAboveMaximum = c.signedAbove;
        Bytes report{1, static_cast<uint8_t>(c.raw), static_cast<uint8_t>(c.raw >> 8),
                     static_cast<uint8_t>(c.raw >> 16), static_cast<uint8_t>(c.raw >> 24)};
        report.resize(1 + c.bits / 8);
        int32_t value = 0;
        EXPECT_EQ(HidGetScaledUsageValue(caps, HidReportType::Feature, 0x84, kHidAnyCollection, 0x31, report.data(),
                                         report.size(), value),
                  c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ShutLineOperations, AnswerNoInputWithoutASerialLine) {
    platform::VirtualClock clock;
    std::unique_ptr<XcpConnection> connection = XcpCreateConnection(clock);
    connection->connectionType = XCP_TYPE_SERIAL;
    connection->variant = XCP_VARIANT_SHUT;
    EXPECT_EQ(XcpTransportProbe(*connection), XCPERR_NOINPUT);
    EXPECT_EQ(XcpTransportLineSetup(*connection), XCPERR_NOINPUT);
}

TEST(ShutLineOperations, AFailedAttemptLeavesTheLinesTimeoutAsItWas) {
    platform::VirtualClock clock(1700000000, 0);
    std::unique_ptr<XcpConnection> connection = XcpCreateConnection(clock);
    connection->connectionType = XCP_TYPE_SERIAL;
    connection->address = "silent";
    connection->timeoutMs = 3000;
    platform::FakeSerialLine* line = nullptr;
    connection->serialOpener = [&line](const std::string&, uint32_t baud, platform::Clock& c, std::string*) {
        auto fake = std::make_unique<platform::FakeSerialLine>(c, baud);
        line = fake.get();
        return std::unique_ptr<platform::SerialLine>(std::move(fake));
    };
    ASSERT_EQ(XcpTransportOpen(*connection, 9600), XCPERR_NOERROR);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->totalTimeoutMs(), 3000);
    connection->variant = XCP_VARIANT_SHUT;
    EXPECT_EQ(XcpTransportProbe(*connection), XCPERR_INITCONNFAILED);
    EXPECT_EQ(line->totalTimeoutMs(), 3000);
    EXPECT_EQ(XcpTransportOpen(*connection, 0), XCPERR_INITCONNFAILED);
    EXPECT_EQ(line->totalTimeoutMs(), 3000);
    EXPECT_EQ(ShutStateOf(*connection), nullptr);
}

}  // namespace
