// The UPS test pages' rules with scripted calls: the result table, the date
// of a test that never ran, a start the service refuses, a read that
// delivers nothing or gets no answer, and the opening that reads the
// battery result before the system's.

#include <gtest/gtest.h>

#include <map>

#include "console/app/date_time_text.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/test_pages.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/diagnostics.h"

namespace {

using namespace console;

// Each result code maps to a text id and an icon id; 250 shares 6's text and icon, 255 shares 7's,
// and codes outside the table such as 9 and -1 fall back to those of 0.
TEST(TestPagesTest, TheResultTable) {
    console_test::InstallStrings();
    struct Case {
        int code;
        unsigned text;
        unsigned icon;
    };
    const Case cases[] = {
        {0, 507, 2211}, {1, 508, 2211}, {2, 509, 2206}, {3, 510, 2209}, {4, 511, 2208},  {5, 512, 2211},
        {6, 513, 2211}, {7, 515, 2208}, {250, 513, 2211}, {255, 515, 2208}, {9, 507, 2211}, {-1, 507, 2211},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TestResultText(c.code), c.text);
        EXPECT_EQ(TestResultIcon(c.code), c.icon);
        // TestIconIndex must invert kTestIcons for every icon the table hands out.
        EXPECT_EQ(kTestIcons[TestIconIndex(c.icon)], c.icon);
    }
    // A time of 0 means the test never ran and gives "N/A"; any other time is formatted by
    // FormatDateTime with the true flag, where the network rows use false.
    EXPECT_EQ(TestDateText(0), "N/A");
    EXPECT_EQ(TestDateText(1700000000), FormatDateTime(1700000000, true));
}

// Calls in order by name, messages as text and caption pairs, and how often the sheet was closed.
struct Recorded {
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> messages;
    int closed = 0;
};

// Both hooks hold record by reference, so record must outlive any use of the page's hooks.
void Watch(LocalTestPage& page, Recorded& record) {
    page.showMessage = [&record](const std::string& text, const std::string& caption) {
        record.messages.emplace_back(text, caption);
    };
    page.closeSheet = [&record] { ++record.closed; };
}

TEST(TestPagesTest, StartAndReadOnALocalPage) {
    console_test::InstallStrings();
    RequestRunner runner;  // inline
    Recorded record;
    // startOutcome, fail and held are captured by reference below, so changing them between steps
    // changes what the next call returns or throws.
    int startOutcome = core::QVDiagnostics::kTestRefused;
    bool fail = false;
    std::optional<TestResult> held = TestResult{1700000000, 250};
    // The first callable starts a test and the second reads its result; both throw a
    // communications error while fail is set.
    TestCalls calls{[&](UpsTest test) {
                        record.calls.push_back(test == UpsTest::System ? "start system" : "start battery");
                        if (fail) throw core::ExceptionCommunicationsError();
                        return startOutcome;
                    },
                    [&](UpsTest test) {
                        record.calls.push_back(test == UpsTest::System ? "read system" : "read battery");
                        if (fail) throw core::ExceptionCommunicationsError();
                        return held;
                    }};
    LocalTestPage battery(runner, calls, UpsTest::Battery);
    Watch(battery, record);

    // Refused (the service's result 3): the warning, nothing read.
    battery.Start();
    // A refused start records only the start call and shows text 561 under caption 560; no read
    // follows.
    EXPECT_EQ(record.calls, std::vector<std::string>{"start battery"});
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(record.messages[0], std::make_pair(LoadResString(561), LoadResString(560)));

    // Started: the result read and shown.
    startOutcome = core::QVDiagnostics::kTestStarted;
    // A started test is read straight away; the held code 250 gives text 513 and the neutral icon
    // 2211, and the date comes from the held time.
    battery.Start();
    EXPECT_EQ(record.calls.back(), "read battery");
    EXPECT_EQ(battery.dateText(), FormatDateTime(1700000000, true));
    EXPECT_EQ(battery.resultText(), LoadResString(513));
    EXPECT_EQ(battery.state(), TestIconIndex(2211));
    held = TestResult{1700000100, 2};
    // Read alone reads again: code 2 switches the icon to 2206.
    battery.Read();
    EXPECT_EQ(battery.state(), TestIconIndex(2206)) << "a warning";

    // Any other start result did not start the test: said so.
    startOutcome = core::QVDiagnostics::kTestFailed;
    // kTestFailed gives the warning box and no read, so the last call stays the start.
    battery.Start();
    EXPECT_EQ(record.messages.back().first, LoadResString(ids::kWarningBox));
    EXPECT_EQ(record.calls.back(), "start battery");

    // No result delivered: no stale values.
    held.reset();
    // No result: text 497, "N/A" and state -1, so nothing from the previous read stays on the
    // page.
    battery.Read();
    EXPECT_EQ(battery.resultText(), LoadResString(497));
    EXPECT_EQ(battery.dateText(), "N/A");
    EXPECT_EQ(battery.state(), -1);

    // No answer: a start keeps the sheet open, a read closes it.
    fail = true;
    // An unanswered start leaves the sheet open; an unanswered read closes it once and shows the
    // warning box.
    battery.Start();
    EXPECT_EQ(record.closed, 0);
    battery.Read();
    EXPECT_EQ(record.closed, 1);
    EXPECT_EQ(record.messages.back().first, LoadResString(ids::kWarningBox));
}

TEST(TestPagesTest, OpeningReadsTheBatteryResultFirst) {
    console_test::InstallStrings();
    RequestRunner runner;  // inline
    std::vector<UpsTest> reads;
    // The start callable is never expected to run here; only the reads are recorded, in order.
    TestCalls calls{[](UpsTest) { return 1; },
                    [&reads](UpsTest test) -> std::optional<TestResult> {
                        reads.push_back(test);
                        // System gets time 0 and code 1, battery a time and code 4: so the system
                        // date is "N/A" with text 508, and battery shows text 511 with icon 2208.
                        return TestResult{test == UpsTest::System ? 0L : 1700000000L, test == UpsTest::System ? 1 : 4};
                    }};
    LocalTestPage system(runner, calls, UpsTest::System);
    LocalTestPage battery(runner, calls, UpsTest::Battery);
    OpenTestPages(runner, calls, system, battery);
    EXPECT_EQ(reads, (std::vector<UpsTest>{UpsTest::Battery, UpsTest::System}));
    EXPECT_EQ(system.dateText(), "N/A");
    EXPECT_EQ(system.resultText(), LoadResString(508));
    EXPECT_EQ(battery.resultText(), LoadResString(511));
    EXPECT_EQ(battery.state(), TestIconIndex(2208)) << "failed";
}

// Three controllers: one refuses the code, one refuses the start, one
// does not answer, one starts; only the started row stays selected and is
// read. The battery page runs the battery test.
TEST(TestPagesTest, TheNetworkPagesMarkEachRow) {
    console_test::InstallStrings();
    RequestRunner runner;  // inline
    // One RowSteps over the inline runner serves both the system and the battery pass.
    RowSteps steps(runner);
    for (const UpsTest test : {UpsTest::System, UpsTest::Battery}) {
        SCOPED_TRACE(test == UpsTest::System ? "system" : "battery");
        std::vector<std::string> asked;
        const std::string kind = test == UpsTest::System ? "system" : "battery";
        NetTestCalls calls;
        calls.verify = [&asked](const std::string& code, const std::string& address) {
            asked.push_back("verify " + address + " " + std::to_string(code.size()));
            if (address == "10.0.0.4") throw core::ExceptionCommunicationsError();
            return address != "10.0.0.1";
        };
        calls.start = [&asked, kind](UpsTest started, const std::string& address) {
            asked.push_back("start " + std::string(started == UpsTest::System ? "system " : "battery ") + address);
            return address == "10.0.0.2" ? core::QVDiagnostics::kTestRefused : core::QVDiagnostics::kTestStarted;
        };
        calls.read = [&asked](UpsTest read, const std::string& address) -> std::optional<TestResult> {
            asked.push_back("read " + std::string(read == UpsTest::System ? "system " : "battery ") + address);
            if (address == "10.0.0.5") return std::nullopt;
            return TestResult{1700000000, 255};
        };
        std::map<size_t, RowStatus> rows;
        auto write = [&rows](size_t row, const RowStatus& status) { rows[row] = status; };
        bool started = false;
        // A 70-character code is passed but verify records 50, so the code reaches verify cut to
        // 50 characters; the last callback marks that the pass finished.
        StartTestsOnRows(steps, calls, test, {{0, "10.0.0.1"}, {1, "10.0.0.2"}, {2, "10.0.0.3"}, {3, "10.0.0.4"}},
                         std::string(70, 'c'), write, [&started] { started = true; });
        ASSERT_TRUE(started);
        // Rows are handled in order, a start follows only a verify that returned true, the
        // unanswered row gets no start, and starting reads nothing.
        EXPECT_EQ(asked, (std::vector<std::string>{"verify 10.0.0.1 50", "verify 10.0.0.2 50",
                                                   "start " + kind + " 10.0.0.2", "verify 10.0.0.3 50",
                                                   "start " + kind + " 10.0.0.3", "verify 10.0.0.4 50"}));
        const int neutral = TestIconIndex(2211);
        struct Expected {
            size_t row;
            unsigned text;
        };
        // Refused code (203), refused start (510) and no answer (216) each deselect the row and
        // reset its icon to neutral.
        for (const Expected& e : {Expected{0, 203}, Expected{1, 510}, Expected{3, 216}}) {
            SCOPED_TRACE(e.row);
            EXPECT_EQ(rows[e.row].text, LoadResString(e.text));
            EXPECT_TRUE(rows[e.row].deselect);
            EXPECT_EQ(rows[e.row].icon, neutral);
        }
        EXPECT_TRUE(rows[2].text.empty()) << "a started test shows nothing yet";
        EXPECT_FALSE(rows[2].deselect);

        rows.clear();
        asked.clear();
        // Reading: code 255 gives text 515, a date formatted with the false flag and icon 2208; an
        // empty result gives text 497 with the neutral icon. The null final callback is accepted.
        ReadTestsOnRows(steps, calls, test, {{2, "10.0.0.3"}, {6, "10.0.0.5"}}, write, nullptr);
        EXPECT_EQ(asked, (std::vector<std::string>{"read " + kind + " 10.0.0.3", "read " + kind + " 10.0.0.5"}));
        EXPECT_EQ(rows[2].text, LoadResString(515));
        EXPECT_EQ(rows[2].date, FormatDateTime(1700000000, false));
        EXPECT_EQ(rows[2].icon, TestIconIndex(2208));
        EXPECT_EQ(rows[6].text, LoadResString(497));
        EXPECT_EQ(rows[6].icon, neutral);
    }
}

}  // namespace
