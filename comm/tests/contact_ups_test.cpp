// The contact-closure driver against sim's contact-closure UPS on a fake
// line: the lines of each UPS class as alarms, the shutdown signal, and a
// port without modem lines.

#include "comm/drivers/contact_ups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "fake_xcp_ups.h"
#include "legacy_sim_fixture.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"

using namespace comm;

namespace contact_ups_test {

constexpr int64_t kStart = 1700000000;
constexpr size_t kNoCommunication = 0;
constexpr size_t kOnBattery = 3;
constexpr size_t kLowBattery = 4;
// Given to the driver as fixedModelText. A test that also sets it as the settings' model name puts
// the driver into fixed-model mode.
constexpr const char* kFixedModel = "Contact 600";

// Each test builds its UPS and driver through connect(), so one test can reconnect with another
// class. The clock, host, settings and data block live across those reconnects.
class ContactTest : public ::testing::Test {
protected:
    // The device name is what the driver is given as its port. The protocol setting makes the
    // simulator play a contact-closure UPS.
    void SetUp() override {
        host.link.deviceName = "/dev/ttyFAKE0";
        config.protocol = sim::SimProtocol::Contact;
    }

    // Drops the old driver before replacing the simulated UPS, so no driver outlives the line it
    // opened. The class goes to both the driver's settings and the simulator, so both sides use
    // the same wiring.
    Contact& connect(int upsClass) {
        contact.reset();
        settings.upsClass = static_cast<uint8_t>(upsClass);
        config.legacy.contactClass = upsClass;
        ups = std::make_unique<commtest::SimOnLine>(config, clock);
        ContactOptions options;
        // The driver opens its port through the simulator, so every line it sets or reads belongs
        // to the simulated UPS.
        options.serialOpener = ups->opener();
        options.fixedModelText = kFixedModel;
        contact = std::make_unique<Contact>(host, settings, data, clock, options);
        EXPECT_EQ(contact->Connect(), ups_result::Done);
        return *contact;
    }

    // Matches a whole log line exactly, not a substring.
    bool logged(const std::string& line) {
        const auto& log = ups->log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    platform::VirtualClock clock{kStart, 0};
    commtest::LegacyHost host;
    commtest::FakeLegacySettings settings;
    UpsDataBlock data;
    sim::SimulatorConfig config;
    std::unique_ptr<commtest::SimOnLine> ups;
    std::unique_ptr<Contact> contact;
};

TEST_F(ContactTest, EachClassMapsItsLinesToTheAlarms) {
    struct State {
        const char* mains;
        const char* battery;
        uint8_t onBattery;
        uint8_t lowBattery;
    };
    // On battery reads 2 whenever mains is off. Low battery reads 1 on mains and 2 on battery.
    const State states[] = {
        {"mains on", "battery low off", 0, 0},
        {"mains off", "battery low off", 2, 0},
        {"mains on", "battery low on", 0, 1},
        {"mains off", "battery low on", 2, 2},  // low battery on battery is severe
    };
    // For classes 10 to 13, (class - 2) & 4 is 0, so DTR rests on; for 14, 12 & 4 is 4, so DTR
    // rests off, and likewise up to 17.
    for (int upsClass = 10; upsClass <= 17; ++upsClass) {
        Contact& driver = connect(upsClass);
        EXPECT_EQ(ups->device.line().rts(), true) << upsClass;
        // DTR rests on unless bit 2 of (class - 2) is set.
        EXPECT_EQ(ups->device.line().dtr(), ((upsClass - 2) & 4) == 0) << upsClass;
        for (const State& s : states) {
            ups->control(s.mains);
            ups->control(s.battery);
            driver.PollLines();
            EXPECT_EQ(data.workingStatus.alarm(kNoCommunication), 0) << upsClass << " " << s.mains;
            EXPECT_EQ(data.workingStatus.alarm(kOnBattery), s.onBattery) << upsClass << " " << s.mains;
            EXPECT_EQ(data.workingStatus.alarm(kLowBattery), s.lowBattery) << upsClass << " " << s.battery;
            // The on-battery time is stamped exactly while that alarm is raised and goes back to 0
            // when it clears.
            EXPECT_EQ(data.workingStatus.alarmTime(kOnBattery) != 0, s.onBattery != 0) << upsClass;
        }
        // Returns the lines to rest and polls once before the next class replaces the driver.
        ups->control("mains on");
        ups->control("battery low off");
        driver.PollLines();
    }
}

TEST_F(ContactTest, ConnectSetsTheUpsUpForTheService) {
    connect(10);
    EXPECT_EQ(host.topology, 6);
    EXPECT_EQ(host.modes[11], 2);
    EXPECT_EQ(host.modes[21], 0);
    EXPECT_EQ(data.upsIdentified.load(), 1);
    EXPECT_TRUE(host.raised(21));  // lines active at connect
    UpsInfoRecord info;
    // A fresh record gets the built-in model text and the valid flag. A record whose model is
    // already valid keeps its own text, as the second call shows.
    contact->GetUpsInfo(info);
    EXPECT_EQ(info.u8(UpsInfoRecord::kModelValid), 1);
    EXPECT_EQ(info.text(UpsInfoRecord::kModel, 21), "Dry Contact UPS");
    UpsInfoRecord named;
    named.setU8(UpsInfoRecord::kModelValid, 1);
    named.setText(UpsInfoRecord::kModel, 21, "Product file 600");
    contact->GetUpsInfo(named);
    EXPECT_EQ(named.text(UpsInfoRecord::kModel, 21), "Product file 600");
}

TEST_F(ContactTest, AllLinesDownIsNoCommunicationAndKeepsTheOtherAlarms) {
    Contact& driver = connect(10);
    ups->control("mains off");
    driver.PollLines();
    ASSERT_EQ(data.workingStatus.alarm(kOnBattery), 2);
    const uint32_t onBatterySince = data.workingStatus.alarmTime(kOnBattery);
    // Moves the clock on, so an on-battery time rewritten by the next poll would differ from the
    // saved one.
    clock.advance(5000);
    ups->control("silent on");  // the cable is pulled
    driver.PollLines();
    EXPECT_EQ(data.workingStatus.alarm(kNoCommunication), 1);
    EXPECT_NE(data.workingStatus.alarmTime(kNoCommunication), 0u);
    EXPECT_EQ(data.workingStatus.alarm(kOnBattery), 2);
    EXPECT_EQ(data.workingStatus.alarmTime(kOnBattery), onBatterySince);
    ups->control("silent off");
    driver.PollLines();
    EXPECT_EQ(data.workingStatus.alarm(kNoCommunication), 0);
    EXPECT_EQ(data.workingStatus.alarmTime(kNoCommunication), 0u);
}

TEST_F(ContactTest, LowBatteryLineCountsOnlyWhenWired) {
    // A low-battery line of 0 means none is wired, so the battery-low input is ignored.
    settings.lowBatteryLine = 0;
    Contact& driver = connect(10);
    ups->control("battery low on");
    driver.PollLines();
    EXPECT_EQ(data.workingStatus.alarm(kLowBattery), 0);
}

TEST_F(ContactTest, FixedModelDropsEveryLineForLowBattery) {
    settings.modelName = kFixedModel;
    // With the model name equal to fixedModelText, connect raises no event 21. Afterwards all
    // lines down reads as low battery instead of no communication.
    Contact& driver = connect(10);
    EXPECT_TRUE(driver.fixedModel());
    EXPECT_FALSE(host.raised(21));
    ups->control("silent on");
    driver.PollLines();
    EXPECT_EQ(data.workingStatus.alarm(kLowBattery), 1);
    EXPECT_EQ(data.workingStatus.alarm(kNoCommunication), 0);
    ups->control("silent off");
    ups->control("mains off");
    driver.PollLines();
    EXPECT_EQ(data.workingStatus.alarm(kLowBattery), 0);
    EXPECT_EQ(data.workingStatus.alarm(kOnBattery), 2);
}

TEST_F(ContactTest, ShutdownSignalIsBreakAndDtrTurned) {
    for (int upsClass : {10, 15}) {
        Contact& driver = connect(upsClass);
        host.timerSlots.clear();
        // ShutdownLoad only arms the shutdown timer slot, with 0 rather than the 120 passed in; no
        // signal is sent until SendShutdownSignal.
        EXPECT_EQ(driver.ShutdownLoad(0, 120), ups_result::Done);
        ASSERT_EQ(host.timerSlots.size(), 1u);
        EXPECT_EQ(host.timerSlots[0], (std::pair<int, int32_t>{kContactShutdownTimerSlot, 0}));
        EXPECT_FALSE(logged("SHUTDOWN signal"));
        // Class 10 rests with DTR on and class 15 with DTR off, so the signal drives DTR off for
        // one and on for the other.
        const bool resting = ups->device.line().dtr();
        driver.SendShutdownSignal();
        EXPECT_TRUE(ups->device.line().breakOn()) << upsClass;
        EXPECT_EQ(ups->device.line().dtr(), !resting) << upsClass;
        EXPECT_TRUE(logged("SHUTDOWN signal")) << upsClass;
    }
}

TEST_F(ContactTest, ShutdownSignalOnlyWhenWiredAndForTheWholeUps) {
    Contact& driver = connect(10);
    // Any output but 0 is refused. With shutdownLine set to 0, output 0 is refused as well, and
    // neither call arms a timer.
    EXPECT_EQ(driver.ShutdownLoad(1, 0), ups_result::NotSupported);
    settings.shutdownLine = 0;
    EXPECT_EQ(driver.ShutdownLoad(0, 0), ups_result::NotSupported);
    EXPECT_TRUE(host.timerSlots.empty());
}

TEST_F(ContactTest, PortWithoutModemLinesIsAnError) {
    auto line = std::make_shared<platform::FakeSerialLine>(clock);
    line->setModemLinesSupported(false);  // as a pty or a three-wire cable
    ContactOptions options;
    // Ignores the device name, baud and clock, and hands the driver a SharedLine view so the test
    // keeps the fake with its modem lines turned off.
    options.serialOpener = [line](const std::string&, uint32_t, platform::Clock&, std::string*) {
        return std::unique_ptr<platform::SerialLine>(std::make_unique<commtest::SharedLine>(line));
    };
    Contact driver(host, settings, data, clock, options);
    // With no modem lines the connect fails as NoAnswer; the driver stays unconnected, names
    // modem-status in its error and never marks the UPS identified.
    EXPECT_EQ(driver.Connect(), ups_result::NoAnswer);
    EXPECT_FALSE(driver.connected());
    EXPECT_NE(driver.lastError().find("modem-status"), std::string::npos);
    EXPECT_EQ(data.upsIdentified.load(), 0);
}

}  // namespace contact_ups_test
