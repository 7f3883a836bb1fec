// The log sheet's rules: the message tokens, the order of the rows, the
// loading passes with their placeholder row, clearing, a refused batch,
// and the CSV file a log is saved as.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/log_pages.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;
using console_test::LogEntry;

const DateTimePictures kPictures{"%m/%d/%Y", "%H:%M:%S"};

// Each test starts from the test string table and a fresh shared sort state, so that the column
// clicks of one test do not set the direction that another test's lists come out in.
class LogPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_test::InstallStrings();
        // LogSort() hands back shared state that each ColumnClicked toggles, so it is reset here;
        // without this, the order checked after the first click in the loading test would depend
        // on earlier tests.
        LogSort() = LogSortState{};
    }
    // Expected texts are loaded from the same string table by id, so the checks follow the
    // installed table and not fixed wording.
    static std::string S(unsigned id) { return LoadResString(id); }
};

TEST_F(LogPagesTest, MessageTokensTakeTheSubcommandAndResultTexts) {
    struct Case {
        std::string message;
        int parameter;
        int result;
        std::string expected;
    };
    // The subcommand text for parameter 2 is taken from the entry two past kLogSubcommand0, which
    // is how parameters 0 through 11 map into the table.
    const std::string sub2 = S(ids::kLogSubcommand0 + 2);
    // $RESULT gives the failed text for 0 and the succeeded text for any other result, so both 1
    // and -1 succeed. Every $POP3SUBCOMMAND is replaced, and a parameter outside 0..11 (12 or -1)
    // is written as its number. A message without tokens, even one with a '%', passes through
    // unchanged.
    const Case cases[] = {
        {"Mail $POP3SUBCOMMAND $RESULT; again $POP3SUBCOMMAND", 2, 0,
         "Mail " + sub2 + " " + S(ids::kLogResultFailed) + "; again " + sub2},
        {"$RESULT", 0, 1, S(ids::kLogResultSucceeded)},
        {"$RESULT", 0, -1, S(ids::kLogResultSucceeded)},
        {"Step $POP3SUBCOMMAND", 0, 0, "Step " + S(ids::kLogSubcommand0)},
        {"Step $POP3SUBCOMMAND", 11, 0, "Step " + S(ids::kLogSubcommand0 + 11)},
        // Outside the table: the number itself.
        {"Step $POP3SUBCOMMAND", 12, 0, "Step 12"},
        {"Step $POP3SUBCOMMAND", -1, 0, "Step -1"},
        {"No tokens, 100%", 3, 0, "No tokens, 100%"},
    };
    // The message and parameter are streamed on failure so the failing case can be found among the
    // eight.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLogMessage(LogEntry("01/01/20 00:00:00", c.message, c.parameter, c.result)), c.expected)
            << c.message << " " << c.parameter;
    }
}

// The third argument chooses the column: 0 compares dates and 1 compares message bytes. The result
// is always -1, 0 or 1.
TEST_F(LogPagesTest, DatesOrderStrictlyWithImpossibleDatesFirstAndEqual) {
    const LogRecord early = LogEntry("01/02/79 10:00:00", "b");
    // Same moment as early written with padding and a four-digit year: "79" is read as 2079, so
    // the two compare equal even though their messages differ.
    const LogRecord same = LogEntry(" 1/2/2079 10:00:00", "a");
    const LogRecord late = LogEntry("01/02/79 10:00:01", "a");
    // "12/31/80" sorts before "01/02/79", so a two-digit 80 lands earlier than a two-digit 79
    // (2079, as above).
    const LogRecord old = LogEntry("12/31/80 23:59:59", "c");
    // February 30 cannot be a date, so like the unparsable text below it counts as an impossible
    // date.
    const LogRecord bad1 = LogEntry("02/30/21 00:00:00", "z");
    const LogRecord bad2 = LogEntry("garbage", "y");
    EXPECT_EQ(CompareLogRecords(early, same, 0), 0);
    EXPECT_EQ(CompareLogRecords(early, late, 0), -1);
    EXPECT_EQ(CompareLogRecords(late, early, 0), 1);
    EXPECT_EQ(CompareLogRecords(old, early, 0), -1);
    // Two impossible dates are equal to each other, and they order before every valid date,
    // however old.
    EXPECT_EQ(CompareLogRecords(bad1, bad2, 0), 0);
    EXPECT_EQ(CompareLogRecords(bad1, old, 0), -1);
    EXPECT_EQ(CompareLogRecords(old, bad2, 0), 1);
    // By message: bytes.
    EXPECT_EQ(CompareLogRecords(early, late, 1), 1);
    EXPECT_EQ(CompareLogRecords(same, late, 1), 0);
}

// DropPlaceholder empties the list only when it holds exactly one row and that row's first column
// is the placeholder text; two placeholder rows, or a single real row, are left as they are.
TEST_F(LogPagesTest, OnlyALoneLoadingRowIsDropped) {
    const std::string placeholder = S(ids::kLogLoading);
    ListRows one;
    one.Add({placeholder, ""});
    DropPlaceholder(one, placeholder);
    EXPECT_TRUE(one.empty());
    ListRows two;
    two.Add({placeholder, ""});
    two.Add({placeholder, ""});
    DropPlaceholder(two, placeholder);
    EXPECT_EQ(two.size(), 2u);
    ListRows other;
    other.Add({"01/01/2020 00:00:00", ""});
    DropPlaceholder(other, placeholder);
    EXPECT_EQ(other.size(), 1u);
}

// A log served in batches, and what the page's hooks saw.
struct FakeLog {
    // One inner vector is served per loadMore call. Served records are appended to held, which
    // keeps growing so that later calls and a second page can read them again.
    std::vector<std::vector<LogRecord>> batches;
    std::vector<LogRecord> held;
    size_t served = 0;
    // failNext is moved out and cleared before it is called. The throw therefore fires for one
    // call only, and the next call serves normally.
    std::function<void()> failNext;  // throws in the next batch
    int clears = 0;

    LogCalls Calls() {
        LogCalls calls;
        // loadMore takes the index of the first record the page does not have yet and returns
        // every held record from there, plus whether batches remain.
        calls.loadMore = [this](size_t from) {
            if (failNext) {
                auto fail = std::move(failNext);
                failNext = nullptr;
                fail();
            }
            // At most one new batch is served per call; once all are served, later calls only
            // repeat what held already has from `from`.
            if (served < batches.size()) {
                for (const LogRecord& record : batches[served]) held.push_back(record);
                ++served;
            }
            LogBatch batch;
            // more is false as soon as the last batch has been served. The page uses this to stop
            // its timer and turn the buttons back on.
            batch.more = served < batches.size();
            for (size_t i = from; i < held.size(); ++i) batch.records.push_back(held[i]);
            return batch;
        };
        // clear forgets held records and pending batches, so a test must set new batches after
        // ClearLog to stand for the log the service keeps.
        calls.clear = [this] {
            ++clears;
            held.clear();
            batches.clear();
            served = 0;
        };
        // loadAll serves every remaining batch at once and returns the whole log. Saving uses
        // this, which is why a file can hold records the list has not loaded yet.
        calls.loadAll = [this] {
            while (served < batches.size()) {
                for (const LogRecord& record : batches[served++]) held.push_back(record);
            }
            return held;
        };
        return calls;
    }
};

// Builds a LogPage over its own runner and rows, and records what the page reports through its
// hooks.
struct PageProbe {
    RequestRunner runner;
    ListRows rows;
    std::unique_ptr<LogPage> page;
    std::vector<std::string> warnings;
    bool buttons = true;
    bool closed = false;

    // The page's calls capture the FakeLog by pointer, so the log must outlive the probe. The
    // hooks capture the probe itself, so a probe must stay where it was built.
    PageProbe(FakeLog& log) : page(std::make_unique<LogPage>(LogKind::Event, log.Calls(), runner, rows)) {
        page->pictures = kPictures;
        page->enableButtons = [this](bool enable) { buttons = enable; };
        page->showWarning = [this](const std::string& text) { warnings.push_back(text); };
        page->closeSheet = [this] { closed = true; };
    }
    // Passes until the page stops its timer (bounded).
    void Load() {
        // Runs passes only while the page keeps its timer armed. The limit of 20 ends the loop if
        // a page never stops.
        for (int i = 0; i < 20 && page->timerArmed(); ++i) page->OnTimer();
    }
    // Column 1 holds the formatted message, and column 0 the date.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (size_t i = 0; i < rows.size(); ++i) texts.push_back(rows.Text(i, 1));
        return texts;
    }
};

TEST_F(LogPagesTest, PagesLoadInPassesNewestFirstThenSortByEveryClick) {
    FakeLog log;
    log.batches = {{LogEntry("03/01/24 08:00:00", "Utility power failed"),
                    LogEntry("03/01/24 08:05:00", "Utility power restored")},
                   {LogEntry("02/28/24 23:00:00", "Battery test passed")}};
    PageProbe probe(log);
    // Start puts a single loading row in the list, disables the buttons and arms the timer;
    // nothing is read before the first OnTimer.
    probe.page->Start();
    ASSERT_EQ(probe.rows.size(), 1u);
    EXPECT_EQ(probe.rows.Text(0, 0), S(ids::kLogLoading));
    EXPECT_FALSE(probe.buttons);
    EXPECT_TRUE(probe.page->timerArmed());

    // The first pass shows the first batch newest first: 08:05 "restored" comes before 08:00
    // "failed". The buttons stay off because more batches remain.
    probe.page->OnTimer();
    EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"Utility power restored", "Utility power failed"}));
    EXPECT_FALSE(probe.buttons);
    EXPECT_TRUE(probe.page->timerArmed());
    // The second pass gets more == false, so the timer stops and the buttons come back; the older
    // batch is added at the end.
    probe.page->OnTimer();
    EXPECT_FALSE(probe.page->timerArmed());
    EXPECT_TRUE(probe.buttons);
    EXPECT_EQ(probe.Messages(),
              (std::vector<std::string>{"Utility power restored", "Utility power failed", "Battery test passed"}));
    // The stored "03/01/24" is redrawn through kPictures as "03/01/2024".
    EXPECT_EQ(probe.rows.Text(0, 0), "03/01/2024 08:05:00");

    // Each click toggles the direction, whichever column.
    probe.page->ColumnClicked(1);
    EXPECT_EQ(probe.Messages(),
              (std::vector<std::string>{"Battery test passed", "Utility power failed", "Utility power restored"}));
    probe.page->ColumnClicked(1);
    EXPECT_EQ(probe.Messages(),
              (std::vector<std::string>{"Utility power restored", "Utility power failed", "Battery test passed"}));
    probe.page->ColumnClicked(0);
    EXPECT_EQ(probe.Messages(),
              (std::vector<std::string>{"Battery test passed", "Utility power failed", "Utility power restored"}));

    // A second sheet over the same held records lists them all again.
    PageProbe again(log);
    again.page->Start();
    again.Load();
    EXPECT_EQ(again.rows.size(), 3u);
    EXPECT_EQ(again.Messages().front(), "Utility power restored");
}

TEST_F(LogPagesTest, EmptyLogLeavesAnEmptyListAndClearReloads) {
    FakeLog log;
    PageProbe empty(log);
    empty.page->Start();
    empty.Load();
    // With no records at all, the lone loading row is dropped and the list ends empty with the
    // buttons on.
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_TRUE(empty.buttons);

    log.batches = {{LogEntry("03/01/24 08:00:00", "Utility power failed")}};
    PageProbe probe(log);
    probe.page->Start();
    probe.Load();
    ASSERT_EQ(probe.rows.size(), 1u);
    // ClearLog calls the clear hook once and begins a reload, keeping the buttons off until that
    // reload ends.
    probe.page->ClearLog();
    EXPECT_EQ(log.clears, 1);
    // The service's log now holds only the entry that records the clearing.
    log.batches = {{LogEntry("03/02/24 09:00:00", "The event log was cleared by a user")}};
    EXPECT_FALSE(probe.buttons);
    probe.Load();
    EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"The event log was cleared by a user"}));
    // records() holds only what was read after the clear; nothing from before survives.
    EXPECT_EQ(probe.page->records().size(), 1u);
}

TEST_F(LogPagesTest, RefusedBatchWarnsOnceAndKeepsTheRowsSoFar) {
    // Result codes the loop passes to ExceptionRefused; each must give the same handling.
    const int results[] = {1, 3, 7, 8, 11};
    for (int result : results) {
        FakeLog log;
        log.batches = {{LogEntry("03/01/24 08:00:00", "first")}, {LogEntry("03/01/24 09:00:00", "second")}};
        PageProbe probe(log);
        probe.page->Start();
        // One pass loads "first" before the failure is armed, so the refused batch is the second.
        probe.page->OnTimer();
        // The throw comes out of loadMore itself, before any batch is served.
        log.failNext = [result] { throw core::ExceptionRefused(result, 0); };
        probe.Load();
        EXPECT_EQ(probe.warnings.size(), 1u) << result;
        // A refused batch warns with its own text, not the generic warning used when opening or
        // clearing fails.
        EXPECT_NE(probe.warnings.front(), S(ids::kWarningBox)) << result;
        EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"first"})) << result;
        EXPECT_TRUE(probe.buttons) << result;
        // The page stops loading instead of retrying; the rows read so far stay and the sheet
        // stays open.
        EXPECT_FALSE(probe.page->timerArmed()) << result;
        EXPECT_FALSE(probe.closed) << result;
    }
}

// Open and clear both throw a communications error. Each failure shows the generic warning and
// asks to close the sheet, so two calls give two warnings and two closes.
TEST_F(LogPagesTest, FailedOpenOrClearWarnsAndClosesTheSheet) {
    FakeLog log;
    LogCalls calls = log.Calls();
    calls.open = [] { throw core::ExceptionCommunicationsError(); };
    calls.clear = [] { throw core::ExceptionCommunicationsError(); };
    RequestRunner runner;
    ListRows rows;
    LogPage page(LogKind::Event, calls, runner, rows);
    std::vector<std::string> warnings;
    int closes = 0;
    page.showWarning = [&](const std::string& text) { warnings.push_back(text); };
    page.closeSheet = [&] { ++closes; };
    page.Start();
    // The failed open leaves the timer unarmed, so no loading pass follows.
    EXPECT_FALSE(page.timerArmed());
    page.ClearLog();
    EXPECT_EQ(warnings, (std::vector<std::string>{S(ids::kWarningBox), S(ids::kWarningBox)}));
    EXPECT_EQ(closes, 2);
}

std::string ReadFile(const std::string& path) {
    // Read in binary so the CR LF line ends reach the comparison unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Rows are written in the given order, not sorted. Lines end in CR LF, and a date that cannot be
// parsed is written as it stands.
TEST_F(LogPagesTest, CsvKeepsTheLoadOrderAndQuotesWhatASpreadsheetWouldSplitOrRun) {
    const std::vector<LogRecord> records = {
        LogEntry("03/01/24 08:05:00", "Utility power restored"),
        LogEntry("03/01/24 08:00:00", "Load 80%, battery 50%"),
        LogEntry("03/01/24 08:01:00", "Name \"UPS 1\"\nline two"),
        LogEntry("03/01/24 08:02:00", "=HYPERLINK(\"x\")"),
        LogEntry("03/01/24 08:03:00", "-5 V, +3 V"),
        LogEntry("03/01/24 08:04:00", "Mail $POP3SUBCOMMAND $RESULT", 2, 0),
        LogEntry("not a date", "@home"),
    };
    // A field with a comma, quote or line break is quoted, with inner quotes doubled. A text
    // starting with '=', '-', '+' or '@' gets a leading apostrophe; "'@home" has no comma, so it
    // is not quoted. Tokens are expanded as on screen.
    const std::string expected =
        "03/01/2024 08:05:00,Utility power restored\r\n"
        "03/01/2024 08:00:00,\"Load 80%, battery 50%\"\r\n"
        "03/01/2024 08:01:00,\"Name \"\"UPS 1\"\"\nline two\"\r\n"
        "03/01/2024 08:02:00,\"'=HYPERLINK(\"\"x\"\")\"\r\n"
        "03/01/2024 08:03:00,\"'-5 V, +3 V\"\r\n"
        "03/01/2024 08:04:00,Mail " + S(ids::kLogSubcommand0 + 2) + " " + S(ids::kLogResultFailed) + "\r\n"
        "not a date,'@home\r\n";
    EXPECT_EQ(LogCsv(records, kPictures), expected);
    // An empty log gives an empty text, with no header line.
    EXPECT_EQ(LogCsv({}, kPictures), "");
}

TEST_F(LogPagesTest, SavingReportsEachOutcome) {
    char folder[] = "/tmp/qv_logcsv_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    FakeLog log;
    log.batches = {{LogEntry("03/01/24 08:00:00", "a,b")}, {LogEntry("03/01/24 08:01:00", "c")}};
    PageProbe probe(log);
    std::vector<std::pair<std::string, bool>> messages;
    probe.page->showMessage = [&](const std::string& text, bool error) { messages.emplace_back(text, error); };
    std::vector<bool> results;
    auto done = [&](bool ok) { results.push_back(ok); };

    // The whole log, not only what the list loaded so far.
    probe.page->SaveTo(dir + "/events.csv", done);
    EXPECT_EQ(ReadFile(dir + "/events.csv"), "03/01/2024 08:00:00,\"a,b\"\r\n03/01/2024 08:01:00,c\r\n");
    // The folder does not exist, so opening fails: an error message, and done(false).
    probe.page->SaveTo(dir + "/missing/events.csv", done);
    // /dev/full accepts the open but fails the write; this case runs only where that device is
    // writable.
    const bool full = access("/dev/full", W_OK) == 0;
    if (full) probe.page->SaveTo("/dev/full", done);
    FakeLog empty;
    PageProbe emptyProbe(empty);
    // Shares the first probe's message hook, so every outcome lands in one vector in call order.
    emptyProbe.page->showMessage = probe.page->showMessage;
    // An empty log still saves: an empty file and the exported message.
    emptyProbe.page->SaveTo(dir + "/empty.csv", done);
    EXPECT_EQ(ReadFile(dir + "/empty.csv"), "");

    std::vector<bool> expectedResults{true, false};
    std::vector<std::pair<std::string, bool>> expectedMessages{{S(ids::kLogExported), false},
                                                               {S(ids::kLogOpenFailed), true}};
    if (full) {
        expectedResults.push_back(false);
        expectedMessages.emplace_back(S(ids::kLogWriteFailed), true);
    }
    expectedResults.push_back(true);
    expectedMessages.emplace_back(S(ids::kLogExported), false);
    EXPECT_EQ(results, expectedResults);
    EXPECT_EQ(messages, expectedMessages);
    std::remove((dir + "/events.csv").c_str());
    std::remove((dir + "/empty.csv").c_str());
    rmdir(folder);
}

TEST_F(LogPagesTest, ExportProposalPrefersTheStoredPathThenTheInstallRootsExportFolder) {
    char folder[] = "/tmp/qv_logroot_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    // A stored path is returned as it stands, ahead of every other choice.
    EXPECT_EQ(DefaultExportPath("/data/mine.csv", root, "/home/u", "events.csv"), "/data/mine.csv");
    // With no stored path, the name goes into an Export folder under the install root, which the
    // call creates.
    EXPECT_EQ(DefaultExportPath("", root, "/home/u", "battery.csv"), root + "/Export/battery.csv");
    // The Export folder the call made must go before the temporary folder can be removed.
    rmdir((root + "/Export").c_str());
    // An install root where the folder cannot be made: the home folder.
    EXPECT_EQ(DefaultExportPath("", root + "/absent", "/home/u", "events.csv"), "/home/u/events.csv");
    EXPECT_EQ(DefaultExportPath("", "", "/home/u", "events.csv"), "/home/u/events.csv");
    rmdir(folder);
}

}  // namespace
