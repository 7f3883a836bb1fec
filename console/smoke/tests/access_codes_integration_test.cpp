// The access-code dialogs' checks against the real service: no code gives
// read-only without a request, a wrong code is refused, the right one (all
// 50 characters of it) makes the console writable, and after a change only
// the new code passes. A service that does not answer leaves the console
// read-only with a text naming the address.

#include <gtest/gtest.h>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/access_code_rules.h"
#include "console_smoke_helpers.h"
#include "core/objects/access_codes.h"
#include "core/objects/controller.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";

class AccessCodesTest : public core_test::ServiceWithUpsTest {
protected:
    static void SetUpTestSuite() { console_smoke::InstallConsoleStrings(); }

    // The outcome of the entry's check of code.
    std::pair<CodeOutcome, std::string> Check(const AccessCodeCalls& calls, const std::string& code,
                                              const std::string& who = kService) {
        std::pair<CodeOutcome, std::string> result{CodeOutcome::Failed, "no answer"};
        CheckAccessCode(runner_, calls, code, who, [&](CodeOutcome outcome, const std::string& text) {
            result = {outcome, text};
        });
        return result;
    }
    RequestRunner runner_;  // inline
};

TEST_F(AccessCodesTest, TheEntryAndTheChangeAgainstTheService) {
    ASSERT_TRUE(service_->WaitUntilServing());
    core::QVController light(kService);
    core::QVAccessCodes* codes = light.getAccessCode();
    ASSERT_NE(codes, nullptr);
    const std::string longest = "c0de" + std::string(kMaxAccessCode - 4, 'z');
    ASSERT_TRUE(codes->SetNewAccessCode("", longest, true));

    std::vector<std::string> verified;
    AccessCodeCalls calls = CoreAccessCodeCalls(codes, false, std::string(kService));
    auto verify = calls.verify;
    calls.verify = [&verified, verify](const std::string& code) {
        verified.push_back(code);
        return verify(code);
    };
    EXPECT_EQ(Check(calls, "").first, CodeOutcome::ReadOnly);
    EXPECT_TRUE(verified.empty()) << "no code asks nothing";
    EXPECT_EQ(Check(calls, "wrong").first, CodeOutcome::Refused);
    EXPECT_EQ(Check(calls, longest.substr(0, kMaxAccessCode - 1)).first, CodeOutcome::Refused);
    EXPECT_EQ(Check(calls, longest).first, CodeOutcome::Writable);
    ASSERT_EQ(verified.size(), 3u);
    EXPECT_EQ(verified.back().size(), static_cast<size_t>(kMaxAccessCode));

    // The change: the old code checked, the new one stored; only it passes.
    ASSERT_TRUE(calls.change(longest, "n3w"));
    EXPECT_EQ(Check(calls, longest).first, CodeOutcome::Refused);
    EXPECT_EQ(Check(calls, "n3w").first, CodeOutcome::Writable);
    ASSERT_TRUE(calls.change("n3w", ""));
}

TEST_F(AccessCodesTest, NoAnswerLeavesTheConsoleReadOnly) {
    ASSERT_TRUE(service_->WaitUntilServing());
    core::QVController light(kService);
    light.SetTimeout(1);
    light.SetNumOfRetries(1);
    // Nothing serves there.
    const AccessCodeCalls calls = CoreAccessCodeCalls(light.getAccessCode(), false, std::string("127.0.0.9"));
    const auto [outcome, text] = Check(calls, "any", "127.0.0.9");
    EXPECT_EQ(outcome, CodeOutcome::Failed);
    EXPECT_EQ(text, FormatResString(ids::kNoAnswerFrom, {"127.0.0.9"}));
}

}  // namespace
