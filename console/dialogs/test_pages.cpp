/*
 * Holds the widget-free rules of the UPS test pages, on the local connection and across
 * controllers on the network. Result codes are first folded into an eight-entry table of text and
 * icon ids, and the icon id is then turned into an index in kTestIcons for the lists. A
 * LocalTestPage sends its start and read requests through a RequestRunner and reports back through
 * its changed, showMessage and closeSheet callbacks, which its owner must set. The network
 * functions check the access code and then start or read the test for each target through
 * RowSteps, writing one RowStatus per row.
 */
#include "console/dialogs/test_pages.h"

#include "console/app/date_time_text.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console/app/command_line.h"
#include "console/dialogs/access_code_rules.h"
#include "core/objects/access_codes.h"
#include "core/objects/controller.h"
#include "core/objects/diagnostics.h"

namespace console {

namespace {

struct ResultEntry {
    unsigned text;
    unsigned networkIcon;
};
// By table code 0 to 7.
constexpr ResultEntry kResults[] = {
    {ids::kTestResultNone, 2211},    {ids::kTestResultPassed, 2211},  {ids::kTestResultWarning, 2206},
    {ids::kTestResultNotStarted, 2209}, {ids::kTestResultFailed, 2208}, {ids::kTestResultRunning, 2211},
    {ids::kTestResultAborted, 2211}, {ids::kTestResultBatteryFailed, 2208},
};
constexpr int kAbortedCode = 250;
constexpr int kBatteryFailedCode = 255;
// The first date a test can carry: the year must come after 1970.
constexpr long kFirstTestDate = 365L * 24 * 3600;

}  // namespace

TestCalls CoreTestCalls(core::QVDiagnostics* diagnostics) {
    TestCalls calls;
    calls.start = [diagnostics](UpsTest test) {
        // A null address sends the request to the locally connected controller.
        return test == UpsTest::System ? diagnostics->StartSystemTest(nullptr) : diagnostics->StartBatteryTest(nullptr);
    };
    calls.read = [diagnostics](UpsTest test) -> std::optional<TestResult> {
        if (test == UpsTest::System) {
            // The result call is made first and decides whether a result exists at all; the date
            // and code are read only after it reports nonzero.
            if (diagnostics->GetSystemTestResult(nullptr) == 0) return std::nullopt;
            return TestResult{diagnostics->GetSystemTestDate(), diagnostics->GetSystemTestCode()};
        }
        if (diagnostics->GetBatteryTestResult(nullptr) == 0) return std::nullopt;
        return TestResult{diagnostics->GetBatteryTestDate(), diagnostics->GetBatteryTestCode()};
    };
    return calls;
}

int TableCode(int code) {
    if (code == kAbortedCode) return 6;
    if (code == kBatteryFailedCode) return 7;
    // The table has eight entries, so folding every other code to 0 keeps the lookup in range; for
    // example 250 gives 6, 9 gives 0 and -3 gives 0.
    return code >= 0 && code <= 7 ? code : 0;
}

unsigned TestResultText(int code) { return kResults[TableCode(code)].text; }
unsigned TestResultIcon(int code) { return kResults[TableCode(code)].networkIcon; }

int TestIconIndex(unsigned iconId) {
    for (int i = 0; i < kTestIconCount; ++i) {
        // Linear search over the four icons, for example 2206 gives 2; an id not in the list gives
        // -1.
        if (kTestIcons[i] == iconId) return i;
    }
    return -1;
}

std::string TestDateText(long date) {
    if (date < kFirstTestDate) return LoadResString(ids::kNotAvailable);
    return FormatDateTime(static_cast<std::time_t>(date), true);
}

LocalTestPage::LocalTestPage(RequestRunner& runner, TestCalls calls, UpsTest test)
    : runner_(runner), calls_(std::move(calls)), test_(test) {}

void LocalTestPage::Show(const std::optional<TestResult>& result) {
    if (result) {
        dateText_ = TestDateText(result->date);
        resultText_ = LoadResString(TestResultText(result->code));
        // Every icon id in kResults appears in kTestIcons, so a delivered result always gives a
        // state from 0 to 3; for example code 4 gives icon 2208 and state 0.
        state_ = TestIconIndex(TestResultIcon(result->code));
    } else {
        // Nothing delivered: no stale values of an earlier read.
        dateText_ = LoadResString(ids::kNotAvailable);
        resultText_ = LoadResString(ids::kNoTestResult);
        state_ = -1;
    }
    // changed is optional; without it the new texts wait until the next time the owner reads them.
    if (changed) changed();
}

void LocalTestPage::Start() {
    // While another request is still running, a start is dropped rather than queued.
    if (runner_.busy()) return;
    const auto start = calls_.start;
    const UpsTest test = test_;
    // The work lambda captures copies of the start call and the test, not this; only the result
    // and failure handlers touch the page.
    runner_.Run<int>([start, test] { return start(test); },
                     [this](int outcome) {
                         if (outcome == core::QVDiagnostics::kTestRefused) {
                             showMessage(LoadResString(ids::kTestRefusedText), LoadResString(ids::kTestRefusedCaption));
                             return;
                         }
                         if (outcome != core::QVDiagnostics::kTestStarted) {
                             // Any other result: the test did not start.
                             showMessage(LoadResString(ids::kWarningBox), std::string());
                             return;
                         }
                         // A started test is followed at once by a read, so the page shows the
                         // service's current result.
                         Read();
                     },
                     [this](std::exception_ptr failure) { showMessage(FailureText(failure), std::string()); },
                     LoadResString(ids::kStartingTest));
}

void LocalTestPage::Read() {
    const auto read = calls_.read;
    const UpsTest test = test_;
    runner_.Run<std::optional<TestResult>>([read, test] { return read(test); },
                                           [this](std::optional<TestResult> result) { Show(result); },
                                           [this](std::exception_ptr failure) {
                                               showMessage(FailureText(failure), std::string());
                                               // Unlike a failed start, a failed read also closes
                                               // the sheet when closeSheet is set.
                                               if (closeSheet) closeSheet();
                                           },
                                           LoadResString(ids::kReadingTestResult));
}

void OpenTestPages(RequestRunner& runner, const TestCalls& calls, LocalTestPage& system, LocalTestPage& battery) {
    const auto read = calls.read;
    using Both = std::pair<std::optional<TestResult>, std::optional<TestResult>>;
    // One request reads both tests. The pages are captured by reference, so both must outlive the
    // request.
    runner.Run<Both>([read] {
        // The battery result first, as the battery page opens later.
        std::optional<TestResult> batteryResult = read(UpsTest::Battery);
        return Both{read(UpsTest::System), batteryResult};
    },
                     [&system, &battery](Both results) {
                         system.Show(results.first);
                         battery.Show(results.second);
                     },
                     [&system](std::exception_ptr failure) {
                         // A failure is reported and handled only through the system page's
                         // callbacks, even when the battery read was the one that failed.
                         system.showMessage(FailureText(failure), std::string());
                         if (system.closeSheet) system.closeSheet();
                     },
                     LoadResString(ids::kReadingTestResult));
}

NetTestCalls CoreNetTestCalls(core::QVController* controller) {
    NetTestCalls calls;
    // The access-code and diagnostics objects are fetched once here; the returned calls keep these
    // pointers and use them for every row.
    core::QVAccessCodes* codes = controller->getAccessCode();
    core::QVDiagnostics* diagnostics = controller->getDiagnostics();
    calls.verify = [codes](const std::string& code, const std::string& address) {
        // The address is passed as a C string that stays valid only for the length of the call.
        return codes->VerifyAccessCode(code, false, address.c_str());
    };
    calls.start = [diagnostics](UpsTest test, const std::string& address) {
        return test == UpsTest::System ? diagnostics->StartSystemTest(address.c_str())
                                       : diagnostics->StartBatteryTest(address.c_str());
    };
    calls.read = [diagnostics](UpsTest test, const std::string& address) -> std::optional<TestResult> {
        if (test == UpsTest::System) {
            if (diagnostics->GetSystemTestResult(address.c_str()) == 0) return std::nullopt;
            return TestResult{diagnostics->GetSystemTestDate(), diagnostics->GetSystemTestCode()};
        }
        if (diagnostics->GetBatteryTestResult(address.c_str()) == 0) return std::nullopt;
        return TestResult{diagnostics->GetBatteryTestDate(), diagnostics->GetBatteryTestCode()};
    };
    return calls;
}

namespace {

// A row whose start failed: its text, the neutral icon, out of the selection.
RowStatus FailedRow(unsigned text) {
    RowStatus status;
    status.text = LoadResString(text);
    // Code 0 maps to icon 2211, which sits at index 3 of kTestIcons.
    status.icon = TestIconIndex(TestResultIcon(0));
    status.deselect = true;
    return status;
}

}  // namespace

void StartTestsOnRows(RowSteps& steps, const NetTestCalls& calls, UpsTest test, std::vector<RowTarget> targets,
                      std::string code, std::function<void(size_t row, const RowStatus& status)> write,
                      std::function<void()> done) {
    auto held = HoldCode(code);
    // The three failure statuses are built once before the run, so each row only returns a copy.
    const RowStatus refusedCode = FailedRow(ids::kCodeRefused);
    const RowStatus refusedStart = FailedRow(ids::kTestResultNotStarted);
    const RowStatus failedStart = FailedRow(ids::kNoTestResult);
    const auto verify = calls.verify;
    const auto start = calls.start;
    steps.Run(
        std::move(targets),
        [=](const std::string& address) {
            // A refused code ends the row at once and the test is never started on that
            // controller.
            if (!verify(held->text, address)) return refusedCode;
            switch (start(test, address)) {
            // An empty status is returned for a started test, so the row shows nothing and keeps
            // its selection.
            case core::QVDiagnostics::kTestStarted: return RowStatus{};
            case core::QVDiagnostics::kTestRefused: return refusedStart;
            default: return failedStart;
            }
        },
        RowSteps::OnNoAnswer::Record, FailedRow(ids::kResultNoAnswer), std::move(write),
        [done = std::move(done)](bool, std::exception_ptr) {
            if (done) done();
        });
}

void ReadTestsOnRows(RowSteps& steps, const NetTestCalls& calls, UpsTest test, std::vector<RowTarget> targets,
                     std::function<void(size_t row, const RowStatus& status)> write, std::function<void()> done) {
    const auto read = calls.read;
    RowStatus none;
    none.text = LoadResString(ids::kNoTestResult);
    none.icon = TestIconIndex(TestResultIcon(0));
    steps.Run(
        std::move(targets),
        [read, test, none](const std::string& address) {
            const std::optional<TestResult> result = read(test, address);
            // The same status covers a missing result and, through the no-answer setting below, a
            // controller that did not answer.
            if (!result) return none;
            RowStatus status;
            // Unlike TestDateText, this date is formatted directly, with the second argument
            // false.
            status.date = FormatDateTime(static_cast<std::time_t>(result->date), false);
            status.text = LoadResString(TestResultText(result->code));
            status.icon = TestIconIndex(TestResultIcon(result->code));
            return status;
        },
        // No answer counts as no result.
        RowSteps::OnNoAnswer::Record, none, std::move(write), [done = std::move(done)](bool, std::exception_ptr) {
            if (done) done();
        });
}

}  // namespace console
