// The network card's UDP and telnet faces and the terminal-menu UPS, driven
// in-process, and the options that choose them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/telnet_front_end.h"
#include "sim_test_helpers.h"

namespace simtest {
namespace {

// cardBytes and str convert between text and raw bytes. has searches the whole reply as one
// string, so it proves that text is present but not where it sits.
Bytes cardBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
bool has(const Bytes& bytes, const std::string& what) { return str(bytes).find(what) != std::string::npos; }

// Matches a substring anywhere in any kept log line. The tests use it in both directions: to
// confirm an event was logged and to prove a secret never was.
bool logHas(SimDriver& driver, const std::string& what) {
    const std::vector<std::string>& lines = driver.log();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(what) != std::string::npos; });
}

// Every other config field keeps its default, so the tests below change only the fields they name.
sim::SimulatorConfig withProtocol(sim::SimProtocol protocol) {
    sim::SimulatorConfig config;
    config.protocol = protocol;
    return config;
}

// --- UDP card ---

TEST(UdpCardFrontEnd, PushesTheStatusBlockWhenTheStatusChanges) {
    // Both advances before the power change must be empty: time alone does not push anything.
    SimDriver card(withProtocol(sim::SimProtocol::XcpUdp));
    EXPECT_TRUE(card.advance(0.1).empty());
    EXPECT_TRUE(card.advance(5).empty());  // countdown-free time passing changes nothing
    ASSERT_EQ(card.control("mains off"), "OK");
    // The tick after "mains off" carries one unsolicited response for block 3, and the test pins
    // its first data byte to 0xF0.
    const Bytes pushed = card.advance(0.1);
    uint8_t id = 0;
    Bytes data;
    ASSERT_TRUE(readResponse(pushed, id, data));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(data.at(0), 0xF0);
    // A third tick is empty again, so one change causes one push, not a push on every tick.
    EXPECT_TRUE(card.advance(0.1).empty());
    EXPECT_TRUE(logHas(card, "PUSH AB 03"));
}

TEST(UdpCardFrontEnd, ControlCommandsNeedTheCardCode) {
    sim::SimulatorConfig config = withProtocol(sim::SimProtocol::XcpUdp);
    config.authCode = "ABC123";
    SimDriver card(config);
    // Without the card code, the 0x8B request gets no answer at all, not even a refusal.
    EXPECT_TRUE(card.ask(0x8B).empty());
    // The code request and the 0x8B request travel in one datagram, the code first, so the command
    // is judged after the code has been accepted.
    Bytes datagram = request(0xCF, cardBytes("ABC123"));
    const Bytes off = request(0x8B);
    datagram.insert(datagram.end(), off.begin(), off.end());
    uint8_t id = 0;
    Bytes data;
    ASSERT_TRUE(readResponse(card.send(datagram), id, data));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(data.at(0), '1');
    // 41 42 43 is the hex of the code's first three characters. It must not appear in any log
    // line.
    EXPECT_FALSE(logHas(card, "41 42 43"));  // the code is not written down
}

// --- telnet menu ---

class TelnetMenu : public ::testing::Test {
protected:
    TelnetMenu() : card(config()) {}
    static sim::SimulatorConfig config() {
        sim::SimulatorConfig c = withProtocol(sim::SimProtocol::Telnet);
        c.menuPassword = "s3cret";
        c.exitCode = "4242";
        return c;
    }
    // Calls the front end's onConnect directly at the driver's current time and returns the option
    // offers it sends.
    Bytes connect() { return card.simulator.frontEnd().onConnect(card.now); }
    // Connects, answers the options, logs in and enters pass-through.
    void enterPassThrough() {
        connect();
        // In telnet terms these are DONT 1, DONT 3 and WONT 24: one answer to each of the three
        // offers the card makes at connect.
        ASSERT_TRUE(has(card.send({0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x03, 0xFF, 0xFC, 0x18}), "Password:"));
        ASSERT_TRUE(has(card.send(cardBytes("s3cret\r\n")), "4. UPS Pass-Through"));
        ASSERT_TRUE(has(card.send(cardBytes("4\r\n")), "(y/n)?"));
        ASSERT_TRUE(has(card.send(cardBytes("y\r\n")), "Exit this mode"));
    }

    SimDriver card;
};

TEST_F(TelnetMenu, AsksForOptionsThenForThePassword) {
    // WILL 1, WILL 3, DO 24: the card offers echo and suppress-go-ahead and asks about terminal
    // type.
    EXPECT_EQ(connect(), (Bytes{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x18}));
    EXPECT_FALSE(has(card.send({0xFF, 0xFE, 0x01}), "Password:"));
    // The last answer is cut after its WONT byte. The prompt waits until the option byte 0x18
    // arrives in the next send.
    const Bytes prompt = card.send({0xFF, 0xFE, 0x03, 0xFF, 0xFC});
    EXPECT_FALSE(has(prompt, "Password:"));  // the last answer is not complete yet
    EXPECT_TRUE(has(card.send({0x18}), "Password:"));
    EXPECT_TRUE(logHas(card, "TELNET FF FC 18"));
}

TEST_F(TelnetMenu, PromptsAnywayWhenOptionsStayUnanswered) {
    connect();
    // Nothing is sent 0.1 s after connect, but by 0.4 s the prompt has come even though no option
    // was answered.
    EXPECT_TRUE(card.advance(0.1).empty());
    EXPECT_TRUE(has(card.advance(0.3), "Password:"));
}

TEST_F(TelnetMenu, AWrongPasswordAsksAgainAndNeitherIsLogged) {
    connect();
    card.send({0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x03, 0xFF, 0xFC, 0x18});
    const Bytes wrong = card.send(cardBytes("guess\r\n"));
    // Five typed characters echo as five stars, then the carriage return.
    EXPECT_EQ(str(wrong).substr(0, 6), "*****\r");  // typed characters come back as stars
    EXPECT_TRUE(has(wrong, "Password:"));
    EXPECT_TRUE(has(card.send(cardBytes("s3cret\r\n")), "4. UPS Pass-Through"));
    EXPECT_TRUE(logHas(card, "LOGIN failed"));
    // Neither the wrong password nor the right one appears in the log; only the failure event
    // does.
    EXPECT_FALSE(logHas(card, "guess"));
    EXPECT_FALSE(logHas(card, "s3cret"));
}

TEST_F(TelnetMenu, PassThroughCarriesXcpUntilTheExitCodeOnALineOfItsOwn) {
    enterPassThrough();
    uint8_t id = 0;
    Bytes data;
    ASSERT_TRUE(readResponse(card.ask('3'), id, data));
    EXPECT_EQ(id, 3);
    // A line end that is not followed by the code goes on to the UPS.
    EXPECT_TRUE(card.send(cardBytes("\r\n42")).empty());
    ASSERT_TRUE(readResponse(card.ask('3'), id, data));
    // The code typed one character at a time.
    Bytes screen;
    // screen keeps only the last reply, the one to the final line end, which is the reply that
    // must show the menu.
    for (char c : std::string("\r\n4242\r\n")) {
        screen = card.send(Bytes{static_cast<uint8_t>(c)});
    }
    EXPECT_TRUE(has(screen, "4. UPS Pass-Through"));
    // This front end knows alarm 57, unlike the terminal UPS below, which refuses to set it.
    EXPECT_EQ(card.simulator.frontEnd().knowsAlarm(57), true);
    EXPECT_TRUE(logHas(card, "PASSTHROUGH exit"));
    EXPECT_FALSE(logHas(card, "34 32 34 32"));  // the code never reached the UPS as noise
    // Back in the menu XCP requests are just typing.
    EXPECT_FALSE(has(card.ask('3'), "\xAB\x03"));
}

// --- terminal menu ---

class TerminalMenu : public ::testing::Test {
protected:
    // No password is set here, and "kq7105" logs in below. type sends at 9600 unless told
    // otherwise, and the line hears only bytes sent at its current speed.
    TerminalMenu() : ups(withProtocol(sim::SimProtocol::Terminal)) {}
    std::string type(const std::string& line, uint32_t speed = 9600) { return str(ups.send(cardBytes(line), speed)); }
    std::string panel() {
        const std::string reply = type("f\r");
        // The reply is "f\r\n", then the 78-character panel, then "\r\nOK", so the panel starts at
        // offset 3.
        return reply.substr(3, 78);  // after the echo "f\r\n"
    }

    SimDriver ups;
};

TEST_F(TerminalMenu, DisplaysAnswerOnTheirOwnLineBeforeThePrompt) {
    // The answer sits between two CR LF pairs, and the prompt "OK" ends the reply with no line end
    // after it.
    EXPECT_EQ(type("d nf\r"), "d nf\r\n50.00\r\nOK");
    EXPECT_EQ(type("d 17\r"), "d 17\r\n17 W 1050\r\nOK");
    EXPECT_EQ(type("d mi\r"), "d mi\r\nModel Ident :Sim 1500\r\nOK");
    EXPECT_EQ(type("d zz\r"), "d zz\r\n?\r\nOK");
    EXPECT_EQ(type("\r"), "\r\nOK");
    // The echo shows the letters without the backspace, yet the line that runs is "d nf".
    EXPECT_EQ(type("d n\x08" "nf\r"), "d nnf\r\n50.00\r\nOK");  // a backspace takes a character back
}

TEST_F(TerminalMenu, ServiceCommandsNeedThePasswordAndItIsNotLogged) {
    EXPECT_EQ(type("off 5\r"), "off 5\r\nLog in first\r\nOK");
    // Logging in answers "Service mode", and the password's echo is the only place it shows up.
    EXPECT_EQ(type("kq7105\r"), "kq7105\r\nService mode\r\nOK");
    EXPECT_EQ(type("pr 99 0\r"), "pr 99 0\r\n99 Con Ctrl    0\r\nOK");
    EXPECT_EQ(type("off 10 a\r"), "off 10 a\r\nOff in 10\r\nOK");
    // Output 0 is off after 11 s, and 40 s later it is on again, past the restart delay, which
    // starts at 30 in TerminalFrontEnd.
    ups.advance(11);
    EXPECT_FALSE(ups.simulator.ups().output(0, ups.now.seconds).on);
    ups.advance(40);  // the restart delay passes
    EXPECT_TRUE(ups.simulator.ups().output(0, ups.now.seconds).on);
    // "pw" logs out, so the next setting command is refused again.
    type("pw\r");
    EXPECT_EQ(type("sm a\r"), "sm a\r\nLog in first\r\nOK");
    EXPECT_FALSE(logHas(ups, "kq7105"));
    EXPECT_TRUE(logHas(ups, "TERM off 10 a"));
}

TEST_F(TerminalMenu, ASpeedChangeTakesEffectAfterItsAnswer) {
    type("kq7105\r");
    // The answer still goes out at 9600. Only after it does the line move, and from then on it
    // answers at 2400.
    EXPECT_EQ(type("pr 95 9\r"), "pr 95 9\r\n95 Bd    9\r\nOK");
    EXPECT_EQ(type("d 95\r"), "");  // at 9600 it hears only noise now
    EXPECT_EQ(type("d 95\r", 2400), "d 95\r\n95 Bd    9\r\nOK");
    // Code 8 is refused with "Bad value", and the line stays at 2400.
    EXPECT_EQ(type("pr 95 8\r", 2400), "pr 95 8\r\nBad value\r\nOK");
}

TEST_F(TerminalMenu, TheFrontPanelShowsTheUpsState) {
    std::string line = panel();
    ASSERT_EQ(line.size(), 78u);
    // Fixed offsets: 10–11 and 16–17 are two-digit flags, 24–27, 54–57 and 74–77 are four-digit
    // values, and single characters at 21 and 67 change with battery low and alarm 6.
    EXPECT_EQ(line.substr(10, 2), "01");  // on line
    EXPECT_EQ(line.substr(16, 2), "00");
    EXPECT_EQ(line.substr(24, 4), "0230");
    EXPECT_EQ(line.substr(54, 4), "5000");
    EXPECT_EQ(line.substr(74, 4), "0350");

    ASSERT_EQ(ups.control("mains off"), "OK");
    ASSERT_EQ(ups.control("battery low on"), "OK");
    ASSERT_EQ(ups.control("alarm 6 on"), "OK");
    // Alarms outside this UPS's map are refused by control, so they can never reach the panel.
    EXPECT_EQ(ups.control("alarm 57 on"), "ERR alarm 57 is not in this UPS's alarm map");
    line = panel();
    EXPECT_EQ(line.substr(16, 2), "01");  // on battery
    EXPECT_EQ(line.substr(24, 4), "0000");
    EXPECT_EQ(line[21], '2');  // battery low
    EXPECT_EQ(line[67], '4');  // alarm 6
}

// --- options ---

TEST(CardOptions, ChooseTheDeviceAndWhereItListens) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::string listen;
    };
    const Case cases[] = {
        {{"--protocol", "xcp-udp"}, true, "127.0.0.1:7010"},
        {{"--protocol", "telnet"}, true, "127.0.0.1:0"},
        {{"--protocol", "xcp-udp", "--listen", "127.0.0.2:7011", "--card-code", "ABC123"}, true, "127.0.0.2:7011"},
        {{"--protocol", "xcp-udp", "--listen", "10.0.0.1:7010"}, false, ""},   // loopback only
        {{"--protocol", "xcp-udp", "--listen", "127.255.255.255:7010"}, false, ""},
        {{"--protocol", "xcp-udp", "--card-code", "ABC1234"}, false, ""},
        {{"--protocol", "terminal", "--listen", "127.0.0.1:1"}, false, ""},
        {{"--protocol", "telnet", "--modem"}, false, ""},
        {{"--protocol", "telnet", "--exit-code", "12a"}, false, ""},
        {{"--protocol", "terminal", "--password", "pw"}, true, "0.0.0.0:0"},
    };
    for (const Case& c : cases) {
        // argv[0] is the program name, as the parser expects; the case's arguments follow it.
        std::vector<const char*> argv{"upssim"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sim::SimOptions options;
        std::string error;
        // Labels any failure with the case's last argument, because the cases share the first two.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(sim::parseSimOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options.listen.text(), c.listen);
        }
    }
}

}  // namespace
}  // namespace simtest
