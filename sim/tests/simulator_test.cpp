// The generic core: line speed filter, silence, control commands, scripts.

#include <gtest/gtest.h>

#include "sim/control_command.h"
#include "sim/script.h"
#include "sim_test_helpers.h"

namespace simtest {
namespace {

TEST(Simulator, AnswersOnlyAtItsLineSpeed) {
    sim::SimulatorConfig config;
    config.baud = 19200;
    SimDriver ups(config);
    for (uint32_t speed : {1200u, 2400u, 4800u, 9600u, 38400u, 0u}) {
        // Any other speed, 0 included, gets no answer.
        EXPECT_TRUE(ups.ask('1', {}, speed).empty()) << speed;
    }
    EXPECT_FALSE(ups.ask('1', {}, 19200).empty());
    // Bytes at the wrong speed are logged as noise, never as a request.
    EXPECT_EQ(ups.log().front(), "NOISE AB 01 31 23");
    EXPECT_EQ(ups.log().back(), "RX AB 01 31 23");
}

TEST(Simulator, SilentDeviceStillActsOnWhatItHears) {
    SimDriver ups;
    ASSERT_EQ(ups.control("silent on"), "OK");
    // While silent, requests still take effect: 0x8B with parameter 1 switches segment 1 off,
    // which block 'A' shows later. The log holds only the three requests, so the control lines add
    // no log line.
    EXPECT_TRUE(ups.ask(0x8B, {1}).empty());
    EXPECT_TRUE(ups.ask('3').empty());
    ASSERT_EQ(ups.control("silent off"), "OK");
    const Bytes outlets = ups.block('A');
    EXPECT_EQ(outlets.at(3), 2) << "segment 1 was switched off while silent";
    EXPECT_EQ(ups.log().size(), 3u);
}

TEST(ControlCommand, ParsesTheOperatorsLanguage) {
    using Kind = sim::ControlCommand::Kind;
    struct Case {
        const char* line;
        bool valid;
        Kind kind;
        bool on;
        unsigned value;
    };
    // Keywords ignore case and extra spaces. Alarm numbers run from 0 to 65535 and fault counts up
    // to 1000000. refuse takes hex with or without 0x, up to FF, and busy takes only plain
    // decimal. For invalid lines only the error text is checked, not kind, on or value.
    const Case cases[] = {
        {"mains off", true, Kind::Mains, false, 0},
        {"  MAINS   On ", true, Kind::Mains, true, 0},
        {"battery low on", true, Kind::BatteryLow, true, 0},
        {"alarm 168 on", true, Kind::Alarm, true, 168},
        {"alarm 7 off", true, Kind::Alarm, false, 7},
        {"silent on", true, Kind::Silent, true, 0},
        {"fault checksum 3", true, Kind::FaultChecksum, false, 3},
        {"fault noanswer 0", true, Kind::FaultNoAnswer, false, 0},
        {"fault garbage 1000000", true, Kind::FaultGarbage, false, 1000000},
        {"busy 2", true, Kind::Busy, false, 2},
        {"refuse 8B", true, Kind::Refuse, false, 0x8B},
        {"adjust 0x97", true, Kind::Adjust, false, 0x97},
        {"quit", true, Kind::Quit, false, 0},
        {"", false, Kind::Quit, false, 0},
        {"mains", false, Kind::Quit, false, 0},
        {"mains maybe", false, Kind::Quit, false, 0},
        {"battery on", false, Kind::Quit, false, 0},
        {"alarm -1 on", false, Kind::Quit, false, 0},
        {"alarm 65536 on", false, Kind::Quit, false, 0},
        {"fault checksum 1000001", false, Kind::Quit, false, 0},
        {"fault smoke 1", false, Kind::Quit, false, 0},
        {"busy 1e3", false, Kind::Quit, false, 0},
        {"refuse 100", false, Kind::Quit, false, 0},
        {"refuse 0xZZ", false, Kind::Quit, false, 0},
        {"quit now", false, Kind::Quit, false, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto command = sim::parseControlCommand(c.line, error);
        ASSERT_EQ(command.has_value(), c.valid) << c.line;
        if (!c.valid) {
            EXPECT_FALSE(error.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(command->kind, c.kind) << c.line;
        EXPECT_EQ(command->on, c.on) << c.line;
        EXPECT_EQ(command->value, c.value) << c.line;
    }
}

TEST(Simulator, ControlAnswersOkOrError) {
    SimDriver ups;
    EXPECT_EQ(ups.control("alarm 25 on"), "OK");
    // The parser accepts any alarm number; the simulator rejects those outside its alarm map.
    EXPECT_EQ(ups.control("alarm 4 on"), "ERR alarm 4 is not in this UPS's alarm map");
    EXPECT_EQ(ups.control("launch"), "ERR unknown command");
    EXPECT_FALSE(ups.simulator.quitRequested());
    EXPECT_EQ(ups.control("quit"), "OK");
    EXPECT_TRUE(ups.simulator.quitRequested());
}

TEST(Script, RunsEntriesInTimeOrderOnSimulatedTime) {
    std::vector<sim::ScriptEntry> entries;
    std::string error;
    // Comments and blank lines are skipped and entries may come in any order. Each fires once
    // simulated time reaches it, so the drill goes mains off at 2.5, battery low at 4, and both
    // back at 10.
    ASSERT_TRUE(sim::parseScript("# power cut drill\n"
                                 "10 mains on   # back\n"
                                 "\n"
                                 "2.5 mains off\n"
                                 "10 battery low off\n"
                                 "4 battery low on\n",
                                 entries, error))
        << error;
    SimDriver ups;
    ASSERT_TRUE(ups.simulator.setScript(entries, error)) << error;
    ups.advance(2.4);
    EXPECT_TRUE(ups.simulator.ups().mainsOn());
    ups.advance(0.1);
    EXPECT_FALSE(ups.simulator.ups().mainsOn());
    ups.advance(1.5);
    EXPECT_TRUE(ups.simulator.ups().batteryLow());
    ups.advance(6);
    EXPECT_TRUE(ups.simulator.ups().mainsOn());
    EXPECT_FALSE(ups.simulator.ups().batteryLow());
}

// Parse errors carry the script line number, and so does the alarm-map error raised by setScript.
TEST(Script, RejectsBadLinesWithTheirNumbers) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"1 mains off\nsoon mains on\n", "line 2: bad time \"soon\""},
        {"-1 mains off\n", "line 1: bad time \"-1\""},
        {"5\n", "line 1: no command"},
        {"1 mains off\n2 alarm 4 on\n", "line 2: alarm 4 is not in this UPS's alarm map"},
        {"1 mains of\n", "line 1: unknown command"},
    };
    for (const Case& c : cases) {
        std::vector<sim::ScriptEntry> entries;
        std::string error;
        SimDriver ups;
        const bool ok = sim::parseScript(c.text, entries, error) &&
                        ups.simulator.setScript(entries, error);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Script, QuitEndsTheRun) {
    std::vector<sim::ScriptEntry> entries;
    std::string error;
    ASSERT_TRUE(sim::parseScript("3 quit\n", entries, error));
    SimDriver ups;
    ASSERT_TRUE(ups.simulator.setScript(entries, error));
    // An entry at 3 seconds fires when time reaches exactly 3, not before.
    ups.advance(2);
    EXPECT_FALSE(ups.simulator.quitRequested());
    ups.advance(1);
    EXPECT_TRUE(ups.simulator.quitRequested());
}

}  // namespace
}  // namespace simtest
