// A dialog's calls into core: one at a time, results and exceptions back as
// posted tasks, nothing for a dialog that went; and the text a failure
// shows, by the service's result.

#include <gtest/gtest.h>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/request_runner.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;

// The strings are installed once for the whole suite because FailureText's expected texts come
// from LoadResString. Both executors hold their work until RunAll, so each test steps the worker
// and window threads by hand and can check the state in between.
class RequestRunnerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { console_test::InstallStrings(); }
    // Jobs wait for the worker, posted tasks for the window thread.
    console_test::HeldExecutor worker;
    console_test::HeldExecutor window;
};

TEST_F(RequestRunnerTest, CallsRunOneAtATimeAndAnswerOnTheWindowThread) {
    RequestRunner runner(worker.executor(), window.executor());
    std::vector<std::string> log;
    // Records every busy change. The first call's text "reading" shows up as "busy reading", and
    // the second call has no text, so it logs "busy " with an empty tail.
    runner.busyChanged = [&](bool busy, const std::string& text) { log.push_back(busy ? "busy " + text : "idle"); };
    runner.Run<int>([&] { log.push_back("call 1"); return 7; }, [&](int v) { log.push_back("done " + std::to_string(v)); },
                    nullptr, "reading");
    runner.Run([&] { log.push_back("call 2"); }, [&] { log.push_back("done 2"); }, nullptr);
    EXPECT_TRUE(runner.busy());
    ASSERT_EQ(worker.jobs.size(), 1u);  // the second waits for the first's answer
    worker.RunAll();
    EXPECT_EQ(log.back(), "call 1");
    EXPECT_TRUE(worker.jobs.empty());
    // Delivering the first answer on the window thread runs "done 7" and only then hands the
    // waiting second call to the worker.
    window.RunAll();
    ASSERT_EQ(worker.jobs.size(), 1u);
    worker.RunAll();
    window.RunAll();
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(log, (std::vector<std::string>{"busy reading", "call 1", "done 7", "busy ", "call 2", "done 2", "idle"}));
}

// Result 8 on an invalid-argument exception goes to the failure handler, never to the success
// handler. The second Run is queued behind it, so two rounds of worker and window runs are needed
// to see it complete.
TEST_F(RequestRunnerTest, AnExceptionComesBackAndTheNextCallStillRuns) {
    RequestRunner runner(worker.executor(), window.executor());
    std::string text;
    bool second = false;
    runner.Run(
        [] {
            core::ExceptionInvalidArgument refused;
            refused.SetCode(8);
            throw refused;
        },
        [] { FAIL() << "a refused call is no success"; }, [&](std::exception_ptr e) { text = FailureText(e); });
    runner.Run([] {}, [&] { second = true; }, nullptr);
    worker.RunAll();
    window.RunAll();
    worker.RunAll();
    window.RunAll();
    EXPECT_EQ(text, LoadResString(ids::kResultWrongCode));
    EXPECT_TRUE(second);
}

// The runner is destroyed after its job ran but before the window thread delivered the answer. The
// posted task must then call neither handler.
TEST_F(RequestRunnerTest, TheAnswerForAClosedDialogIsDropped) {
    bool answered = false;
    {
        RequestRunner runner(worker.executor(), window.executor());
        runner.Run([] {}, [&] { answered = true; }, [&](std::exception_ptr) { answered = true; });
        worker.RunAll();
    }
    window.RunAll();
    EXPECT_FALSE(answered);
}

// A default-constructed runner does its call and answer at once, with no executor to run. That is
// why the checks straight after Run already see the effects.
TEST_F(RequestRunnerTest, AHandlerMayCloseItsDialog) {
    auto runner = std::make_unique<RequestRunner>();
    bool later = false;
    // The success handler destroys the very runner that is calling it, so Run must not touch the
    // runner after the handler returns.
    runner->Run([] {}, [&] { runner.reset(); }, nullptr);
    EXPECT_FALSE(runner);
    auto again = std::make_unique<RequestRunner>();
    // A Run started from inside a handler also completes before the outer Run returns.
    again->Run([] {}, [&] { again->Run([] {}, [&] { later = true; }, nullptr); }, nullptr);
    EXPECT_TRUE(later);
}

TEST_F(RequestRunnerTest, EachFailureShowsItsText) {
    struct Case {
        std::function<void()> raise;
        unsigned text;
    };
    // The exception is captured by copy, and the lambda is mutable so SetCode can set the result
    // on that copy before it is thrown.
    auto refused = [](auto exception, int result) {
        return [exception, result]() mutable {
            exception.SetCode(result);
            throw exception;
        };
    };
    // The shown text follows the result code, not the exception class. Result 8 gives the
    // wrong-code text from both invalid-operation and refused exceptions. Exceptions with no
    // result, or with an unlisted result such as 5, fall back to kWarningBox.
    const Case cases[] = {
        {[] { throw core::ExceptionCommunicationsError(12, 3); }, ids::kWarningBox},
        {[] { throw core::ExceptionControllerMissing(); }, ids::kWarningBox},
        {[] { throw std::runtime_error("other"); }, ids::kWarningBox},
        {refused(core::ExceptionInvalidArgument(), 1), ids::kResultNotServed},
        {refused(core::ExceptionInvalidArgument(), 3), ids::kResultRefused},
        {refused(core::ExceptionInvalidArgument(), 6), ids::kResultNotStored},
        {refused(core::ExceptionInvalidOperation(), 7), ids::kResultUpsSilent},
        {refused(core::ExceptionInvalidOperation(), 8), ids::kResultWrongCode},
        {refused(core::ExceptionCore(), 11), ids::kResultBusy},
        {refused(core::ExceptionInvalidArgument(), 5), ids::kWarningBox},
        // What core throws for every refused request: a communications
        // error with the service's result, not a missing answer.
        {[] { throw core::ExceptionRefused(1, 12); }, ids::kResultNotServed},
        {[] { throw core::ExceptionRefused(8, 0); }, ids::kResultWrongCode},
        {[] { throw core::ExceptionRefused(11, 84); }, ids::kResultBusy},
    };
    for (const Case& c : cases) {
        std::string text;
        // A fresh inline runner for each case means the failure text is already set when the check
        // runs.
        RequestRunner runner;
        runner.Run(c.raise, [] {}, [&](std::exception_ptr e) { text = FailureText(e); });
        EXPECT_EQ(text, LoadResString(c.text)) << c.text;
    }
}

}  // namespace
