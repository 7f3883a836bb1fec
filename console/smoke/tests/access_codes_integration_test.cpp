// The access-code dialogs' checks against the real service: no code gives
// read-only without a request, a wrong code is refused, the right one (all
// 50 characters of it) makes the console writable, and after a change only
// the new code passes. A service that does not answer leaves the console
// read-only with a text naming the address; so does a scripted one that
// refuses the check with any of its results.

#include <gtest/gtest.h>

#include <optional>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/access_code_rules.h"
#include "console_smoke_helpers.h"
#include "core/objects/access_codes.h"
#include "core/objects/controller.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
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

// A scripted service that answers the check with a result of its own (or
// not at all), its reply claiming the code accepted: only result 0 may make
// the console writable, whatever the reply's payload says.
TEST(AccessCodeRefusalsTest, NoAnswerOrARefusalNeverMakesTheConsoleWritable) {
    console_smoke::InstallConsoleStrings();
    struct Case {
        bool answers;
        uint8_t result;
        CodeOutcome outcome;
        unsigned text;  // 0: none shown
    };
    const Case cases[] = {
        {true, 0, CodeOutcome::Writable, 0},  // the fixture can grant it
        {false, 0, CodeOutcome::Failed, ids::kNoAnswerFrom},
        {true, 1, CodeOutcome::Failed, ids::kResultNotServed},
        {true, 3, CodeOutcome::Failed, ids::kResultRefused},
        {true, 7, CodeOutcome::Failed, ids::kResultUpsSilent},
        {true, 8, CodeOutcome::Failed, ids::kResultWrongCode},
        {true, 11, CodeOutcome::Failed, ids::kResultBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "answers " << c.answers << " result " << int(c.result));
        platform::VirtualClock clock(1700000000, 30);
        core_test::FakeNidiServer server(clock, core_test::kFakeServiceIp);
        ASSERT_TRUE(server.ok());
        server.SetResponder([&c](const core_test::ReceivedDatagram& request) -> std::vector<core_test::ScriptedReply> {
            if (!c.answers || request.id() != protocol::msg::NodeInfo) return {};
            protocol::NIDIGetNodeInfoType node;
            node.nodeType = 1;
            node.accessCodeAccepted = 1;
            return {{core_test::MakeReplyDatagram(request.id(), c.result, core_test::PayloadOf(node))}};
        });
        core::QVController light(core_test::kFakeServiceAddress, {&clock, server.port(), server.port()});
        core::QVAccessCodes* codes = light.getAccessCode();
        ASSERT_NE(codes, nullptr);
        codes->SetConsoleAccessCode("before");
        std::vector<std::string> consoleCodes;
        AccessCodeCalls calls = CoreAccessCodeCalls(codes, false, std::nullopt);
        const auto set = calls.setConsoleCode;
        calls.setConsoleCode = [&consoleCodes, set](const std::string& code) {
            consoleCodes.push_back(code);
            set(code);
        };
        RequestRunner runner;  // inline
        std::optional<std::pair<CodeOutcome, std::string>> result;
        CheckAccessCode(runner, calls, "typed", core_test::kFakeServiceAddress,
                        [&](CodeOutcome outcome, const std::string& text) { result = {outcome, text}; });
        server.Stop();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->first, c.outcome);
        const std::string shown = c.text == ids::kNoAnswerFrom
                                      ? FormatResString(ids::kNoAnswerFrom, {core_test::kFakeServiceAddress})
                                      : (c.text == 0 ? std::string() : LoadResString(c.text));
        EXPECT_EQ(result->second, shown);
        const bool writable = c.outcome == CodeOutcome::Writable;
        EXPECT_EQ(consoleCodes, writable ? std::vector<std::string>{"typed"} : std::vector<std::string>{});
        EXPECT_GE(server.ReceivedCount(), 1u) << "the check was asked";
    }
}

}  // namespace
