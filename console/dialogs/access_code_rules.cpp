/*
 * Builds the access-code calls over core's access codes and checks an entry's code on a request
 * runner, turning the answer or the failure into a CodeOutcome. It also holds the plain checks of
 * a new code. CheckAccessCode moves the code into one shared string, which is wiped on both the
 * answer path and the failure path.
 */
#include "console/dialogs/access_code_rules.h"

#include <memory>

#include "console/app/command_line.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/client/exceptions.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/access_codes.h"

namespace console {

// Each call captures keepAlive, so what it holds lives as long as the calls are kept. The address
// is copied into each lambda, so its c_str stays valid while the call runs.
AccessCodeCalls CoreAccessCodeCalls(core::QVAccessCodes* codes, bool suspendPolling,
                                    std::optional<std::string> address, std::shared_ptr<void> keepAlive) {
    AccessCodeCalls calls;
    calls.verify = [codes, suspendPolling, address, keepAlive](const std::string& code) {
        return codes->VerifyAccessCode(code, suspendPolling, address ? address->c_str() : nullptr);
    };
    calls.setConsoleCode = [codes, keepAlive](const std::string& code) { codes->SetConsoleAccessCode(code); };
    calls.change = [codes, suspendPolling, address, keepAlive](const std::string& oldCode, const std::string& newCode) {
        return codes->SetNewAccessCode(oldCode, newCode, suspendPolling, address ? address->c_str() : nullptr);
    };
    return calls;
}

void CheckAccessCode(RequestRunner& runner, const AccessCodeCalls& calls, std::string code, const std::string& who,
                     std::function<void(CodeOutcome, const std::string&)> done) {
    // An empty code asks nothing: done runs at once, before the runner is used, and the console
    // stays read-only.
    if (code.empty()) {
        done(CodeOutcome::ReadOnly, {});
        return;
    }
    // The worker and the failure handler share this string. The moved-from parameter is wiped too,
    // to clear whatever the move left behind.
    auto held = std::make_shared<std::string>(std::move(code));
    WipeText(code);
    runner.Run<bool>(
        [calls, held] {
            const bool accepted = calls.verify(*held);
            // The console takes the code only after the controller accepts it; a refused code
            // leaves the console's code as it was.
            if (accepted) calls.setConsoleCode(*held);
            WipeText(*held);
            return accepted;
        },
        [done](bool accepted) { done(accepted ? CodeOutcome::Writable : CodeOutcome::Refused, {}); },
        [done, held, who](std::exception_ptr failure) {
            WipeText(*held);
            std::string text = FailureText(failure);
            // Rethrowing sorts the failure by type. A communications error swaps FailureText's
            // text for the no-answer text naming who; a refusal and anything else keep
            // FailureText's text.
            try {
                std::rethrow_exception(failure);
            } catch (const core::ExceptionRefused&) {
            } catch (const core::ExceptionCommunicationsError&) {
                text = FormatResString(ids::kNoAnswerFrom, {who});
            } catch (...) {
            }
            done(CodeOutcome::Failed, text);
        });
}

// Only spaces and tabs count as blanks. For example, "ab \t" gives "ab", and "  " or "" gives "".
std::string TrimTrailingBlanks(const std::string& code) {
    const size_t end = code.find_last_not_of(" \t");
    return end == std::string::npos ? std::string() : code.substr(0, end + 1);
}

std::optional<unsigned> NewCodeProblem(const std::string& code, const std::string& confirmation) {
    // The mismatch is checked first, so a pair that differs and also ends in a blank reports
    // kCodesDiffer.
    if (code != confirmation) return ids::kCodesDiffer;
    if (TrimTrailingBlanks(code) != code) return ids::kCodeTrailingBlank;
    return std::nullopt;
}

}  // namespace console
