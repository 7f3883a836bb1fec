#include "console/dialogs/failure_text.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/client/exceptions.h"

namespace console {

namespace {

struct KnownResult {
    int result;
    unsigned text;
};
// The results a service gives to a request it refuses.
constexpr KnownResult kKnownResults[] = {
    {1, ids::kResultNotServed},   {3, ids::kResultRefused},   {6, ids::kResultNotStored},
    {7, ids::kResultUpsSilent},   {8, ids::kResultWrongCode}, {11, ids::kResultBusy},
};

}  // namespace

int FailedResult(const core::Exception& failure) {
    // A refusal is a communications error that carries the service's result;
    // any other one is a request without an answer, which has no result.
    if (const auto* refused = dynamic_cast<const core::ExceptionRefused*>(&failure)) return refused->GetResult();
    if (dynamic_cast<const core::ExceptionCommunicationsError*>(&failure) != nullptr) return 0;
    return failure.GetCode();
}

std::string FailureText(const core::Exception& failure) {
    const int result = FailedResult(failure);
    for (const KnownResult& known : kKnownResults) {
        if (known.result == result) return LoadResString(known.text);
    }
    return LoadResString(ids::kWarningBox);
}

std::string FailureText(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const core::Exception& e) {
        return FailureText(e);
    } catch (...) {
    }
    return LoadResString(ids::kWarningBox);
}

}  // namespace console
