// A step per selected row: statuses written in list order, a step without
// an answer either ending the run or recorded on its row, and the network
// code change's accepted and refused rows.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/row_steps.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;

// The rows are deliberately out of order (2, 0, 5), so the checks confirm that each status carries
// its own row index while the steps still follow list order.
TEST(RowStepsTest, NoAnswerEndsTheRunOrIsRecordedOnItsRow) {
    RequestRunner runner;  // inline
    RowSteps steps(runner);
    const std::vector<RowTarget> targets{{2, "10.0.0.2"}, {0, "10.0.0.9"}, {5, "10.0.0.5"}};
    // The same three targets are run under both policies, and the trace labels each failure with
    // the policy in use.
    for (const RowSteps::OnNoAnswer policy : {RowSteps::OnNoAnswer::End, RowSteps::OnNoAnswer::Record}) {
        const bool ends = policy == RowSteps::OnNoAnswer::End;
        SCOPED_TRACE(ends ? "end" : "record");
        std::vector<std::string> asked;
        std::vector<std::pair<size_t, std::string>> written;
        std::optional<bool> completed;
        steps.Run(
            targets,
            [&asked](const std::string& address) {
                asked.push_back(address);
                // A communications error is what counts as no answer for a step.
                if (address == "10.0.0.9") throw core::ExceptionCommunicationsError();
                return RowStatus{"done " + address, "", 1, false};
            },
            policy, RowStatus{"no answer", "", 3, true},
            [&written](size_t row, const RowStatus& status) { written.emplace_back(row, status.text); },
            [&completed](bool ok, std::exception_ptr) { completed = ok; });
        ASSERT_TRUE(completed.has_value());
        EXPECT_EQ(*completed, !ends);
        if (ends) {
            EXPECT_EQ(asked, (std::vector<std::string>{"10.0.0.2", "10.0.0.9"}));
            EXPECT_EQ(written, (std::vector<std::pair<size_t, std::string>>{{2, "done 10.0.0.2"}}));
        } else {
            EXPECT_EQ(asked, (std::vector<std::string>{"10.0.0.2", "10.0.0.9", "10.0.0.5"}));
            EXPECT_EQ(written, (std::vector<std::pair<size_t, std::string>>{
                                   {2, "done 10.0.0.2"}, {0, "no answer"}, {5, "done 10.0.0.5"}}));
        }
    }
}

TEST(RowStepsTest, TheCodeChangeMarksEachRowAndTakesWholeCodes) {
    // The strings are installed here because this test has no fixture and compares against
    // LoadResString texts.
    console_test::InstallStrings();
    RequestRunner runner;  // inline
    RowSteps steps(runner);
    std::vector<std::string> sent;
    NetCodeCalls calls{[&sent](const std::string& oldCode, const std::string& newCode, const std::string& address) {
        sent.push_back(address + " " + std::to_string(oldCode.size()) + " " + std::to_string(newCode.size()));
        return address != "10.0.0.3";
    }};
    std::map<size_t, std::string> statuses;
    bool completed = false;
    // The old code is 60 characters, but only its first 50 are sent. The three-character new code
    // goes through whole.
    ChangeCodesOnRows(steps, calls, {{0, "10.0.0.1"}, {1, "10.0.0.3"}}, std::string(60, 'o'), "n3w",
                      [&statuses](size_t row, const RowStatus& status) { statuses[row] = status.text; },
                      [&completed](bool ok, std::exception_ptr) { completed = ok; });
    // A refused row does not end the run. It only gets kCodeRefused as its status, and the run
    // still completes with true.
    EXPECT_TRUE(completed);
    EXPECT_EQ(sent, (std::vector<std::string>{"10.0.0.1 50 3", "10.0.0.3 50 3"})) << "a code is 50 characters at most";
    EXPECT_EQ(statuses, (std::map<size_t, std::string>{{0, LoadResString(ids::kCodeAccepted)},
                                                        {1, LoadResString(ids::kCodeRefused)}}));
    // No row selected: nothing sent, done at once.
    sent.clear();
    completed = false;
    // With no rows selected, completion comes at once with true and no call is made.
    ChangeCodesOnRows(steps, calls, {}, "a", "b", [](size_t, const RowStatus&) {},
                      [&completed](bool ok, std::exception_ptr) { completed = ok; });
    EXPECT_TRUE(completed);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
