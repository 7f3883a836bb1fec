// The configuration copy's rules with scripted calls: the source list's
// passes, the copy to each target in list order with its code checked, and
// the alert set's transaction closed on every path.

#include <gtest/gtest.h>

#include <map>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/copy_config.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace {

using namespace console;

// Tests how the configuration copy builds its source list and copies settings, using scripted
// calls. AddSourceRows builds the list of controllers to copy from. CopyConfig runs begin and
// load, then verify and save for each target in list order, then close to commit or roll back.
// Scripted writes every call into one log, and the tests compare that log's order. The runner
// works inline, so each call happens during Copy itself.
TEST(CopyConfigTest, TheSourceListHoldsEachControllerOnce) {
    std::vector<DiscoveredNode> nodes{
        {"10.0.1.7", "zeta", "", false, true},  {"10.0.1.8", "member", "10.0.1.7", true, true},
        {"10.0.2.3", "Alpha", "", false, true}, {"10.0.1.9", "ALPHA", "", false, true},
    };
    std::vector<SourceRow> rows;
    EXPECT_TRUE(AddSourceRows(rows, nodes, ""));
    ASSERT_EQ(rows.size(), 2u) << "no member, a host name once";
    EXPECT_EQ(rows[0].hostName, "Alpha");
    EXPECT_EQ(rows[1].hostName, "zeta");
    // node is the entry's index in nodes: zeta is nodes[0].
    EXPECT_EQ(rows[1].node, 0u);
    EXPECT_FALSE(AddSourceRows(rows, nodes, "")) << "a second pass adds nothing";
    nodes.push_back({"10.0.1.10", "beta", "", false, true});
    EXPECT_TRUE(AddSourceRows(rows, nodes, ""));
    // A later pass inserts the new name in order, placing "beta" between "Alpha" and "zeta".
    EXPECT_EQ(rows[1].hostName, "beta");

    std::vector<SourceRow> filtered;
    AddSourceRows(filtered, nodes, "10.0.1.");
    ASSERT_EQ(filtered.size(), 3u);
    EXPECT_EQ(filtered[0].address, "10.0.1.9");
}

struct Scripted {
    std::vector<std::string> log;
    bool silentTarget = false;
    CopyConfigCalls Calls() {
        CopyConfigCalls calls;
        calls.begin = [this] { log.push_back("begin"); };
        calls.load = [this](const std::string& source) { log.push_back("load " + source); };
        calls.verify = [this](const std::string& code, const std::string& address) {
            log.push_back("verify " + address);
            // The silent target throws a communications error. Any other target accepts only the
            // code "right".
            if (silentTarget && address == "10.0.0.9") throw core::ExceptionCommunicationsError();
            return code == "right";
        };
        calls.save = [this](const std::string& target) { log.push_back("save " + target); };
        calls.close = [this](bool written) { log.push_back(written ? "commit" : "rollback"); };
        return calls;
    }
};

TEST(CopyConfigTest, EachTargetWithTheCodeGetsTheSourceAndTheTransactionCloses) {
    console_test::InstallStrings();
    for (const bool anyWritten : {true, false}) {
        SCOPED_TRACE(anyWritten);
        RequestRunner runner;  // inline
        Scripted script;
        std::vector<std::string> messages;
        {
            CopyConfig copy(runner, script.Calls());
            copy.showMessage = [&messages](const std::string& text) { messages.push_back(text); };
            // On ordinary acceptance or refusal, the dialog must not end.
            copy.end = [] { ADD_FAILURE() << "ended"; };
            copy.Open();
            ASSERT_TRUE(copy.open());
            std::map<size_t, std::string> rows;
            // Rows 0 and 3 are target row numbers, not positions, and each status is reported
            // under its own row.
            copy.Copy("10.0.0.1", {{0, "10.0.0.2"}, {3, "10.0.0.3"}}, anyWritten ? "right" : "wrong",
                      [&rows](size_t row, const RowStatus& status) { rows[row] = status.text; });
            const std::string status = LoadResString(anyWritten ? ids::kConfigCopied : ids::kCodeNotAccepted);
            EXPECT_EQ(rows, (std::map<size_t, std::string>{{0, status}, {3, status}}));
            EXPECT_EQ(copy.written(), anyWritten);
        }
        std::vector<std::string> expected{"begin", "load 10.0.0.1", "verify 10.0.0.2"};
        if (anyWritten) expected.push_back("save 10.0.0.2");
        expected.push_back("verify 10.0.0.3");
        // A refused code skips save but still moves on to the next target.
        if (anyWritten) expected.push_back("save 10.0.0.3");
        expected.push_back(anyWritten ? "commit" : "rollback");
        EXPECT_EQ(script.log, expected);
        EXPECT_TRUE(messages.empty());
    }
}

TEST(CopyConfigTest, NoAnswerRollsBackOnceAndEndsTheDialog) {
    console_test::InstallStrings();
    RequestRunner runner;  // inline
    Scripted script;
    script.silentTarget = true;
    std::vector<std::string> messages;
    int ended = 0;
    {
        CopyConfig copy(runner, script.Calls());
        copy.showMessage = [&messages](const std::string& text) { messages.push_back(text); };
        copy.end = [&ended] { ++ended; };
        copy.Open();
        copy.Copy("10.0.0.1", {{0, "10.0.0.2"}, {1, "10.0.0.9"}, {2, "10.0.0.3"}}, "right",
                  [](size_t, const RowStatus&) {});
        EXPECT_FALSE(copy.open());
        // Closing after the failure must not log a second rollback.
        copy.Close();  // the dialog goes
    }
    EXPECT_EQ(script.log, (std::vector<std::string>{"begin", "load 10.0.0.1", "verify 10.0.0.2", "save 10.0.0.2",
                                                    "verify 10.0.0.9", "rollback"}));
    EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kWarningBox)});
    EXPECT_EQ(ended, 1);
}

}  // namespace
