#pragma once
// The UPS test pages' rules, without any widget: starting the system or the
// battery test on the connected controller and reading the last result of
// each, with the result's text, icon and date. The result table is shared
// with the network pages.

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "console/dialogs/request_runner.h"
#include "console/dialogs/row_steps.h"

namespace core {
class QVController;
class QVDiagnostics;
}

namespace console {

enum class UpsTest { System, Battery };

// The last result of a test as the service keeps it.
struct TestResult {
    long date = 0;  // seconds since 1970; 0 when the test never ran
    int code = 0;
};

// What the page asks of core; each throws core's exceptions.
struct TestCalls {
    // The diagnostics' start: started, refused (the service's result 3), or
    // failed.
    std::function<int(UpsTest test)> start;
    // The last result; none when the service delivered none.
    std::function<std::optional<TestResult>(UpsTest test)> read;
};
// Over the connected controller's diagnostics (address: none).
TestCalls CoreTestCalls(core::QVDiagnostics* diagnostics);

// The service's result code as the table knows it: 250 counts as 6, 255 as
// 7, any other code outside 0 to 7 as 0.
int TableCode(int code);
// The result's text.
unsigned TestResultText(int code);
// The icon of a result, by its id (the same on every page).
unsigned TestResultIcon(int code);
// The icons of the test lists, in the order of their index.
constexpr unsigned kTestIcons[] = {2208, 2209, 2206, 2211};
constexpr int kTestIconCount = 4;
// The index of an icon id in kTestIcons.
int TestIconIndex(unsigned iconId);
// "N/A" for a date before 1971 (a test that never ran), else the local
// date and time.
std::string TestDateText(long date);

// One local page: its one row's texts and state, its start and read.
class LocalTestPage {
public:
    LocalTestPage(RequestRunner& runner, TestCalls calls, UpsTest test);

    UpsTest test() const { return test_; }
    const std::string& dateText() const { return dateText_; }
    const std::string& resultText() const { return resultText_; }
    // The row's icon index (0 to 3), -1 before a read.
    int state() const { return state_; }

    // Shows a result already read; none shows "no result".
    void Show(const std::optional<TestResult>& result);
    void Start();
    void Read();

    std::function<void()> changed;
    std::function<void(const std::string& text, const std::string& caption)> showMessage;
    // A read that got no answer closes the sheet.
    std::function<void()> closeSheet;

private:
    RequestRunner& runner_;
    TestCalls calls_;
    UpsTest test_;
    std::string dateText_;
    std::string resultText_;
    int state_ = -1;
};

// The sheet's opening: the battery result read first, then the system's,
// each shown on its page.
void OpenTestPages(RequestRunner& runner, const TestCalls& calls, LocalTestPage& system, LocalTestPage& battery);

// The network pages: each selected controller's code checked, then its
// test started or its last result read; every failure lands on its row.
struct NetTestCalls {
    std::function<bool(const std::string& code, const std::string& address)> verify;
    std::function<int(UpsTest test, const std::string& address)> start;
    std::function<std::optional<TestResult>(UpsTest test, const std::string& address)> read;
};
// Over the connected controller's diagnostics and access codes.
NetTestCalls CoreNetTestCalls(core::QVController* controller);

// Starts the test on each row: a refused code (203), a refused start (510),
// a failed start (497) or no answer (216) is written on the row, which
// leaves the selection; a started row keeps its selection and shows
// nothing yet. The code is 50 characters at most and wiped at the end.
void StartTestsOnRows(RowSteps& steps, const NetTestCalls& calls, UpsTest test, std::vector<RowTarget> targets,
                      std::string code, std::function<void(size_t row, const RowStatus& status)> write,
                      std::function<void()> done);
// Reads the last result on each row: its date, text and icon, or "no
// result" (497) when none came.
void ReadTestsOnRows(RowSteps& steps, const NetTestCalls& calls, UpsTest test, std::vector<RowTarget> targets,
                     std::function<void(size_t row, const RowStatus& status)> write, std::function<void()> done);

}  // namespace console
