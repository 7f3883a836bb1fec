// The alert actions of a raised event and the consoles' action tests, with
// a launcher that records what it would start and a mail sender that
// records what it would send.

#include "service/alerts/alert_actions.h"

#include <gtest/gtest.h>

#include <mutex>

#include "alert_rig.h"
#include "common/record_file.h"
#include "protocol/nidi.h"
#include "service/events/event_history.h"
#include "service/base/local_time.h"

namespace {

using namespace service;
using service_test::EventAlerts;
namespace msg = protocol::msg;

// The result the recording launcher gives for the refused program; the tests also expect it from
// HandleRequest when an event is outside the table or the management-console program is absent.
constexpr uint8_t kRefused = 3;

// Records each start; every program "runs" unless told otherwise.
class RecordingLauncher : public UserCommandRunner {
public:
    // The base gets only the install root; the other parts are left null or empty. `order` is the
    // fixture's list, so program starts and sent mails land in one shared sequence.
    explicit RecordingLauncher(const std::string& root, std::vector<std::string>& order)
        : UserCommandRunner(UserCommandParts{root, nullptr, "", nullptr}), order_(order) {}
    uint8_t RunUserCommand(const std::vector<std::string>& arguments, ShutdownGate) const override {
        return record(arguments);
    }
    // The program's base name is noted here as started under the service's account, then recorded
    // like any user command. With no slash, rfind gives npos and npos + 1 wraps to 0, so
    // "notify-8" stays whole while ".../Bin/VoltsentinelBroadcast" becomes
    // "VoltsentinelBroadcast".
    uint8_t RunServiceProgram(const std::vector<std::string>& arguments, ShutdownGate) const override {
        const std::string program = arguments.empty() ? "" : arguments[0].substr(arguments[0].rfind('/') + 1);
        asService.push_back(program);
        return record(arguments);
    }
    // Mutable because the overrides are const; holds each full argument list in call order.
    mutable std::vector<std::vector<std::string>> runs;
    // The programs started as the service's user rather than the logged-in user.
    mutable std::vector<std::string> asService;
    // Compared against the base name of each start; a match returns kRefused instead of 0.
    std::string refusedProgram;

private:
    // Shared by both overrides: keeps the full arguments in runs and the base name in the common
    // order list.
    uint8_t record(const std::vector<std::string>& arguments) const {
        runs.push_back(arguments);
        const std::string program = arguments.empty() ? "" : arguments[0].substr(arguments[0].rfind('/') + 1);
        order_.push_back(program);
        return program == refusedProgram ? kRefused : 0;
    }

    // Refers to the fixture's vector, which is declared before the launcher and so is built before
    // it and outlives it.
    std::vector<std::string>& order_;
};

// One captured mail; a null user is stored as an empty string, and any non-null cc, bcc or
// attachment sets the single flag.
struct SentMail {
    std::string server, user, to, sender, subject, body;
    bool ccOrBccOrAttachment = false;
    unsigned flag = 0;
};

class AlertActionsTest : public ::testing::Test {
protected:
    // GENALERT must exist and be executable before load() calls FindGenAlert, or the
    // management-console action is dropped.
    AlertActionsTest() {
        root_.writeStandardConfig();
        EXPECT_TRUE(settings_.ReadServiceConfig(ServiceOptions{}));
        service_test::WriteMailSettings(root_, "mail.example.com");
        // Present and executable; the recording launcher never runs it.
        root_.writeText("Bin/GENALERT", "#!/bin/sh\n");
        ::chmod(root_.path("Bin/GENALERT").c_str(), 0755);
    }

    // Writes `count` table entries, 178 by default, then reloads the table and looks up GENALERT
    // again, so a removal made before load() takes effect.
    void load(const std::map<uint16_t, EventAlerts>& alerts, size_t count = 178) {
        service_test::WriteAlertTable(root_, alerts, count);
        ASSERT_TRUE(table_.LoadEventTable());
        actions_.FindGenAlert();
    }

    // Event 19 carries the anomaly count and every other event the countdown, and the value feeds
    // token replacement. The record is filled from the loaded table; Run's result is returned
    // unchanged.
    uint8_t raise(uint8_t event) {
        RaisedEvent raised;
        raised.event = event;
        raised.value = event == 19 ? long{anomalies_} : long{countdown_};
        EXPECT_TRUE(table_.Record(event, raised.record));
        return actions_.Run(raised);
    }

    // Zero-padding to the extended payload size means a short payload ends its texts with zeros.
    uint8_t request(uint8_t id, std::vector<uint8_t> payload) {
        payload.resize(protocol::kNidiPayloadExtended, 0);
        return actions_.HandleRequest(id, payload.data(), payload.size());
    }
    // Event number in the first two bytes, then the text at offset `at`, with a terminating zero
    // from the extra byte; with event 8, "x" and at 3 that is five bytes.
    static std::vector<uint8_t> textRequest(uint16_t event, const std::string& text, size_t at = 2) {
        std::vector<uint8_t> p(at + text.size() + 1, 0);
        common::putU16(p.data(), event);
        std::copy(text.begin(), text.end(), p.begin() + static_cast<long>(at));
        return p;
    }

    // TakeAll empties the queue, so every call returns only the records queued since the previous
    // call.
    std::vector<BroadcastRequestRecord> broadcasts() {
        BroadcastQueue queue(root_.path(broadcast_files::kQueue), root_.path(broadcast_files::kLock), clock_);
        std::vector<BroadcastRequestRecord> records;
        EXPECT_TRUE(queue.TakeAll(records));
        return records;
    }

    // Reads the same virtual clock the actions use, so the expected stamp matches while the clock
    // stands still.
    std::string stamp() { return MonthFirstStamp(clock_.wallSeconds()); }

    // Declaration order is construction order: paths from the root, the settings from the paths
    // and clock, the table from the settings, and the actions last because they hold all of them.
    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    platform::InstallPaths paths_{root_.root()};
    SettingsStore settings_{paths_, clock_};
    EventTable table_{paths_, clock_, settings_};
    StatusLines lines_{clock_};
    std::vector<std::string> order_;
    RecordingLauncher launcher_{root_.root(), order_};
    std::vector<SentMail> mails_;
    int countdown_ = 1000;
    uint16_t anomalies_ = 0;
    std::string serial_;
    // The mail sender is replaced by a recorder that returns 4, the value SendEmail passes on for
    // a successful send. The callbacks supply the countdown, the anomaly count, the computer name
    // "ups-host", the default broadcast recipient and the serial number.
    AlertActions actions_{AlertActionParts{
        table_, lines_, paths_, clock_, launcher_,
        [this](const char* server, const char* user, const char*, const char* to, const char* cc, const char* bcc,
               const char* sender, const char* subject, const char* body, const char* attachment,
               unsigned char flag) {
            order_.push_back("email");
            mails_.push_back(SentMail{server, user ? user : "", to, sender, subject, body,
                                      cc != nullptr || bcc != nullptr || attachment != nullptr, flag});
            return 4;
        },
        [this] { return countdown_; }, [this] { return anomalies_; }, [] { return std::string("ups-host"); },
        [] { return std::string("Test Group*"); }, [this] { return serial_; }, nullptr}};
};

// Configures every kind of action for one event; raising it shows their order: command, pager
// ("modem"), GENALERT, email, broadcast.
EventAlerts everyAction(const std::string& tag) {
    EventAlerts a;
    a.command = "notify-" + tag;
    a.recipients = "ops@example.com";
    a.pager = true;
    a.pagerText = "page " + tag;
    a.broadcastCount = 1;
    a.names = {"user-" + tag};
    a.genAlert = true;
    return a;
}

TEST_F(AlertActionsTest, ActionsRunInOrderAndOnlyWhereConfigured) {
    EventAlerts commandOnly;
    commandOnly.command = "only-command";
    load({{8, everyAction("8")}, {9, commandOnly}});
    EXPECT_EQ(raise(8), 0);
    EXPECT_EQ(order_, (std::vector<std::string>{"notify-8", "modem", "GENALERT", "email", "VoltsentinelBroadcast"}));
    // The broadcast sender reads the service's queue file: it runs as the
    // service; the user's own command runs as the logged-in user.
    EXPECT_EQ(launcher_.asService, (std::vector<std::string>{"VoltsentinelBroadcast"}));

    order_.clear();
    EXPECT_EQ(raise(9), 0);
    EXPECT_EQ(order_, std::vector<std::string>{"only-command"});

    order_.clear();
    EXPECT_EQ(raise(11), 0);  // nothing configured
    EXPECT_TRUE(order_.empty());
}

// Refusing the first action still yields 0 because the broadcast, run last, succeeds; refusing the
// broadcast yields kRefused, with all five actions still run.
TEST_F(AlertActionsTest, AFailedActionDoesNotStopTheLaterOnesAndTheLastResultCounts) {
    load({{8, everyAction("8")}});
    launcher_.refusedProgram = "notify-8";
    EXPECT_EQ(raise(8), 0);  // the broadcast, last, was started
    EXPECT_EQ(order_.back(), "VoltsentinelBroadcast");
    order_.clear();
    launcher_.refusedProgram = "VoltsentinelBroadcast";
    EXPECT_EQ(raise(8), kRefused);
    EXPECT_EQ(order_.size(), 5u);
}

// A broadcast count of -1 sends to the default recipient. With 173 entries the power event runs
// only its own email and broadcast, although entry 172 is written. With 174 its actions interleave
// with entry 172's, and entry 172's text reaches the status lines.
TEST_F(AlertActionsTest, PowerEventsBringTheirCompanionsWhenTheTableHoldsThem) {
    struct Case {
        size_t count;
        std::vector<std::string> order;
    };
    // The short table first: the status lines keep what earlier raises put there.
    const Case cases[] = {
        {173, {"email", "VoltsentinelBroadcast"}},
        {174, {"email", "email", "notify-172", "VoltsentinelBroadcast", "VoltsentinelBroadcast"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        order_.clear();
        EventAlerts power;
        power.recipients = "ops@example.com";
        power.broadcastCount = -1;
        EventAlerts companion = everyAction("172");
        companion.pager = false;
        companion.genAlert = false;
        companion.text = "Companion of the power failure";
        std::map<uint16_t, EventAlerts> alerts = {{24, power}};
        // Entry 172 is written only when the table is long enough to take it.
        if (c.count > 172) alerts[172] = companion;
        load(alerts, c.count);
        raise(24);
        EXPECT_EQ(order_, c.order);
        const auto shown = lines_.snapshot();
        // strnlen bounds the read to the fixed line buffer.
        const bool companionShown = std::any_of(shown.lines.begin(), shown.lines.end(), [](const auto& line) {
            return std::string(line.data(), strnlen(line.data(), line.size())).find("Companion") != std::string::npos;
        });
        EXPECT_EQ(companionShown, c.count == 174);
        // Drains the broadcast queue so the next case starts empty.
        broadcasts();
    }
}

// $MINUTES is replaced even inside a quoted argument or after "=", and the quoted text stays one
// argument. A countdown of 1000 appears as 999 and one of 7 as 7. For event 19 only $ANOMALIES
// becomes the count (12) and $MINUTES stays literal.
TEST_F(AlertActionsTest, CountTokensBecomeValuesInsideTheirArgument) {
    EventAlerts countdown;
    countdown.command = "notify \"$MINUTES minutes left\" --raw=$MINUTES";
    EventAlerts anomalies;
    anomalies.command = "count $ANOMALIES $MINUTES";
    load({{0, countdown}, {19, anomalies}});
    countdown_ = 1000;
    raise(0);
    countdown_ = 7;
    raise(0);
    anomalies_ = 12;
    raise(19);
    ASSERT_EQ(launcher_.runs.size(), 3u);
    EXPECT_EQ(launcher_.runs[0], (std::vector<std::string>{"notify", "999 minutes left", "--raw=999"}));
    EXPECT_EQ(launcher_.runs[1], (std::vector<std::string>{"notify", "7 minutes left", "--raw=7"}));
    // Each event replaces its own token only.
    EXPECT_EQ(launcher_.runs[2], (std::vector<std::string>{"count", "12", "$MINUTES"}));
}

// The command test splits only on spaces and quotes, so semicolons, $(...) and backticks remain
// literal arguments. The management alert text, sent at offset 3, becomes one "/T:" argument,
// followed by the fixed application, severity, type and event arguments.
TEST_F(AlertActionsTest, TextsFromTheConsoleNeverBecomeExtraArgumentsOrCommands) {
    load({{8, everyAction("8")}});
    ASSERT_EQ(request(msg::TestCommandInfo, textRequest(8, "tool \"a b\" c;rm -rf / $(reboot) `id`")), 0);
    ASSERT_EQ(request(msg::ManagementAlertInfoTest, textRequest(8, "x\" /SEV:0 /TYPE:FAKE & halt", 3)), 0);
    ASSERT_EQ(launcher_.runs.size(), 2u);
    EXPECT_EQ(launcher_.runs[0],
              (std::vector<std::string>{"tool", "a b", "c;rm", "-rf", "/", "$(reboot)", "`id`"}));
    const auto& alert = launcher_.runs[1];
    ASSERT_EQ(alert.size(), 6u);
    EXPECT_EQ(alert[1], "/T:TESTING: x\" /SEV:0 /TYPE:FAKE & halt");
    EXPECT_EQ(alert[2], "/APP:QUORVEX");
    EXPECT_EQ(alert[3], "/SEV:1");  // event 8's own
    EXPECT_EQ(alert[4], "/TYPE:DEVINF");
    EXPECT_EQ(alert[5], "/ATYPE:8");
}

// Each event maps to a severity and a type. The text is then bounded: "TESTING: " is 9 characters,
// so only 66 of the 120 x's fit in 75.
TEST_F(AlertActionsTest, ManagementConsoleAlertClassesAndTextBound) {
    const std::pair<uint32_t, GenAlertClass> cases[] = {
        {0, {4, "SYSWRN"}}, {6, {0, "APPINF"}}, {12, {4, "DEVINF"}}, {14, {4, "DEVWRN"}}, {16, {2, "DEVWRN"}},
        {22, {1, "DEVFLT"}}, {24, {2, "DEVFLT"}}, {25, {7, "DEVINF"}}, {44, {4, "DEVWRN"}}, {60, {2, "DEVWRN"}},
        {68, {2, "DEVFLT"}}, {70, {4, "DEVWRN"}}, {71, {7, "DEVINF"}},
    };
    for (const auto& [event, expected] : cases) {
        const GenAlertClass got = GenAlertClassOf(event);
        EXPECT_EQ(got.severity, expected.severity) << event;
        EXPECT_STREQ(got.type, expected.type) << event;
    }
    load({});
    ASSERT_EQ(request(msg::ManagementAlertInfoTest, textRequest(5, std::string(120, 'x'), 3)), 0);
    ASSERT_EQ(launcher_.runs.size(), 1u);
    EXPECT_EQ(launcher_.runs[0][1], "/T:TESTING: " + std::string(66, 'x'));  // 75 characters in all
}

// Removing GENALERT before load() leaves no program, so its test request is refused and a raise
// skips that action.
TEST_F(AlertActionsTest, ManagementConsoleAlertNeedsItsProgram) {
    root_.remove("Bin/GENALERT");
    load({{8, everyAction("8")}});
    EXPECT_FALSE(actions_.genAlertAvailable());
    EXPECT_EQ(request(msg::ManagementAlertInfoTest, textRequest(8, "x", 3)), kRefused);
    raise(8);
    EXPECT_EQ(std::count(order_.begin(), order_.end(), "GENALERT"), 0);
}

// The body is stamp, computer name, event text and the serial with trailing spaces trimmed
// ("SN-4711   " becomes "SN-4711"); event 19's text has $ANOMALIES replaced by 3. The sender is
// built from the computer name.
TEST_F(AlertActionsTest, EmailCarriesStampComputerTextAndTrimmedSerial) {
    EventAlerts mail;
    mail.recipients = "ops@example.com,duty@example.com";
    EventAlerts anomalyMail = mail;
    anomalyMail.text = "Power anomalies: $ANOMALIES";
    load({{5, mail}, {6, mail}, {19, anomalyMail}});
    serial_ = "SN-4711   ";
    anomalies_ = 3;
    raise(5);
    raise(6);
    raise(19);
    ASSERT_EQ(mails_.size(), 3u);
    EventEntry entry;
    std::string text5, text19;
    table_.GetEventEntry(5, false, entry);
    text5 = std::string(common::textOf(entry.text));
    EXPECT_EQ(mails_[0].body, stamp() + " ups-host: " + text5 + " (UPS Serial Number: SN-4711)");
    EXPECT_EQ(mails_[0].subject, "Quorvex Alert from ups-host");
    EXPECT_EQ(mails_[0].to, "ops@example.com,duty@example.com");
    EXPECT_EQ(mails_[0].server, "mail.example.com");
    EXPECT_EQ(mails_[0].sender, "<Quorvex@ups-host>");
    EXPECT_EQ(mails_[0].flag, 1u);
    EXPECT_FALSE(mails_[0].ccOrBccOrAttachment);
    // The monitor's start never names a serial number.
    EXPECT_EQ(mails_[1].body.find("Serial"), std::string::npos);
    EXPECT_EQ(mails_[2].body, stamp() + " ups-host: Power anomalies: 3 (UPS Serial Number: SN-4711)");
}

// With a return address configured, it replaces the computer-based sender.
TEST_F(AlertActionsTest, EmailSenderFromTheReturnAddressWhenItIsOn) {
    service_test::WriteMailSettings(root_, "mail.example.com", "ups-alerts@example.com");
    EventAlerts mail;
    mail.recipients = "ops@example.com";
    load({{5, mail}});
    raise(5);
    ASSERT_EQ(mails_.size(), 1u);
    EXPECT_EQ(mails_[0].sender, "<ups-alerts@example.com>");
}

// The test mail wraps the event text in "TESTING: '...'". A 600-character serial still leaves the
// body at 508 bytes.
TEST_F(AlertActionsTest, EmailTestMarksTheTextAndAnOversizedBodyStaysBounded) {
    load({});
    ASSERT_EQ(request(msg::TestEmailInfo, textRequest(7, "ops@example.com")), 0);
    ASSERT_EQ(mails_.size(), 1u);
    EventEntry entry;
    table_.GetEventEntry(7, false, entry);
    EXPECT_EQ(mails_[0].body, stamp() + " ups-host: TESTING: '" + std::string(common::textOf(entry.text)) + "'");

    serial_ = std::string(600, 'S');
    ASSERT_EQ(request(msg::TestEmailInfo, textRequest(7, "ops@example.com")), 0);
    EXPECT_EQ(mails_[1].body.size(), 508u);
}

// Without the mail configuration the test request returns 6 and the sender is never called.
TEST_F(AlertActionsTest, EmailWithoutSettingsIsNotSent) {
    root_.remove("Config/VoltsentinelEmail.cfg");
    load({});
    EXPECT_EQ(request(msg::TestEmailInfo, textRequest(7, "ops@example.com")), 6);
    EXPECT_TRUE(mails_.empty());
}

// Checks run in this order: a null or empty server gives 131, an empty recipient 134, a null
// sender 135, a null subject 136, a null body 137. Empty subject and body pass, so only the last
// case reaches the sender, and its 4 is returned. A sender returning 0 yields 128.
TEST_F(AlertActionsTest, SendEmailChecksItsTextsInOrder) {
    int calls = 0;
    const SendMailFunction send = [&](auto...) {
        ++calls;
        return 4;
    };
    const SendMailFunction refuses = [&](auto...) { return 0; };
    struct Case {
        const char* server;
        const char* to;
        const char* sender;
        const char* subject;
        const char* body;
        uint8_t expected;
    };
    const Case cases[] = {
        {nullptr, "a@b", "<s@b>", "s", "b", 131}, {"", "a@b", "<s@b>", "s", "b", 131},
        {"h", "", "<s@b>", "s", "b", 134},        {"h", "a@b", nullptr, "s", "b", 135},
        {"h", "a@b", "<s@b>", nullptr, "b", 136}, {"h", "a@b", "<s@b>", "s", nullptr, 137},
        {"h", "a@b", "<s@b>", "", "", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SendEmail(send, c.server, nullptr, nullptr, c.to, nullptr, nullptr, c.sender, c.subject, c.body,
                            nullptr, 0),
                  c.expected);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(SendEmail(refuses, "h", nullptr, nullptr, "a@b", nullptr, nullptr, "<s@b>", "s", "b", nullptr, 0), 128);
}

// Each of the three names gets its own record and its own broadcast start. The message is cut to
// 75 characters: 13 of "Battery low: " plus 62 marks.
TEST_F(AlertActionsTest, BroadcastGoesToEveryNameOrTheDefaultRecipient) {
    EventAlerts three;
    three.broadcastCount = 3;
    three.names = {"alice", "bob", "carol"};
    three.text = "Battery low: " + std::string(100, '!');
    EventAlerts toGroup;
    toGroup.broadcastCount = -1;
    load({{30, three}, {31, toGroup}});
    raise(30);
    auto records = broadcasts();
    ASSERT_EQ(records.size(), 3u);
    const char* names[] = {"alice", "bob", "carol"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(common::textOf(records[i].name), names[i]);
        EXPECT_EQ(common::textOf(records[i].message), ("Battery low: " + std::string(62, '!')));
    }
    EXPECT_EQ(std::count(order_.begin(), order_.end(), "VoltsentinelBroadcast"), 3);

    // Event 31 and the first test go to the default recipient, the test with its text marked as a
    // test. The second test names "dave" in 64 bytes from offset 4 after the event and index
    // bytes.
    raise(31);
    ASSERT_EQ(request(msg::TestUserInfo, {31, 0, 0xFF, 0xFF}), 0);  // index -1: the default recipient
    std::vector<uint8_t> named(4 + 64, 0);
    named[0] = 31;
    std::string dave = "dave";
    std::copy(dave.begin(), dave.end(), named.begin() + 4);
    ASSERT_EQ(request(msg::TestUserInfo, named), 0);
    records = broadcasts();
    ASSERT_EQ(records.size(), 3u);
    EventEntry entry;
    table_.GetEventEntry(31, false, entry);
    const std::string text(common::textOf(entry.text));
    EXPECT_EQ(common::textOf(records[0].name), "Test Group*");
    EXPECT_EQ(common::textOf(records[0].message), text);
    EXPECT_EQ(common::textOf(records[1].name), "Test Group*");
    EXPECT_EQ(common::textOf(records[1].message), "TESTING: '" + text + "'");
    EXPECT_EQ(common::textOf(records[2].name), "dave");
}

// The record copies 64 bytes from offset 70 of the 138-byte pager block, then the message with
// $MINUTES replaced (countdown 4).
TEST_F(AlertActionsTest, PagerRecordHoldsTheBlockPartAndTheMessage) {
    EventAlerts pager;
    pager.pager = true;
    for (int i = 0; i < 138; ++i) pager.pagerBlock.push_back(static_cast<uint8_t>(i));
    pager.pagerText = "UPS at $MINUTES minutes";
    load({{0, pager}});
    countdown_ = 4;
    raise(0);
    const auto bytes = root_.readFile("modem.dat");
    ASSERT_EQ(bytes.size(), PagerRecord::kSize);
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 70 + i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 64)), "UPS at 4 minutes");
    EXPECT_EQ(order_, std::vector<std::string>{"modem"});
    // A test appends another record and starts the program again.
    std::vector<uint8_t> test(2 + 138 + 230, 0);
    test[2 + 70] = 'Z';
    const std::string text = "paged";
    std::copy(text.begin(), text.end(), test.begin() + 140);
    ASSERT_EQ(request(msg::AlertTextTest, test), 0);
    const auto both = root_.readFile("modem.dat");
    ASSERT_EQ(both.size(), 2 * PagerRecord::kSize);
    EXPECT_EQ(both[PagerRecord::kSize], 'Z');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(both.data() + PagerRecord::kSize + 64)), "paged");
}

// With 30 entries, event 30 lies outside the table: every test is refused before any program
// starts or the pager file is written.
TEST_F(AlertActionsTest, EveryActionTestRefusesAnEventNotInTheTable) {
    load({}, 30);
    for (uint8_t id : {msg::TestCommandInfo, msg::TestEmailInfo, msg::AlertTextTest, msg::TestUserInfo,
                       msg::ManagementAlertInfoTest}) {
        EXPECT_EQ(request(id, textRequest(30, "x")), kRefused) << int(id);
    }
    EXPECT_TRUE(order_.empty());
    EXPECT_FALSE(root_.exists("modem.dat"));
}

}  // namespace
