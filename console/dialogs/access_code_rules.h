#pragma once
// The access-code dialogs' rules, without any widget: the checks of a code
// against a controller and the change of its code, run through a request
// runner; what an entry's outcome makes of the console's read-only state;
// and the checks of a new code before it is sent.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/dialogs/request_runner.h"

namespace core {
class QVAccessCodes;
}

namespace console {

// Every code field takes the service's whole code.
constexpr int kMaxAccessCode = 50;

// What the dialogs ask of core; each may wait for an answer and throw
// core's exceptions, so they run on the runner.
struct AccessCodeCalls {
    std::function<bool(const std::string& code)> verify;
    std::function<void(const std::string& code)> setConsoleCode;
    std::function<bool(const std::string& oldCode, const std::string& newCode)> change;
};
// Over core's access codes: the check asks address (none: the bound
// controller), suspending the polling when asked.
// keepAlive holds what owns the codes while a call is out.
AccessCodeCalls CoreAccessCodeCalls(core::QVAccessCodes* codes, bool suspendPolling,
                                    std::optional<std::string> address, std::shared_ptr<void> keepAlive = nullptr);

enum class CodeOutcome {
    ReadOnly,  // no code given: nothing asked
    Writable,  // accepted and now the console's code
    Refused,   // the retry question follows
    Failed,    // no answer or a refusal of the request: the text says which
};

// Checks a code of the entry: empty gives ReadOnly at once, accepted sets it
// as the console's code. The code is wiped once handed over. No answer
// names who was asked (the address, or the controller's).
void CheckAccessCode(RequestRunner& runner, const AccessCodeCalls& calls, std::string code, const std::string& who,
                     std::function<void(CodeOutcome outcome, const std::string& failure)> done);

// The code without its trailing blanks (the current-code check).
std::string TrimTrailingBlanks(const std::string& code);
// Why a new code cannot be sent: the entries differ, or it ends in a blank
// (a code that the current-code check, which trims, could never match);
// none when it can.
std::optional<unsigned> NewCodeProblem(const std::string& code, const std::string& confirmation);

}  // namespace console
