#pragma once
// What a dialog shows when a call into core failed. No answer (or any
// failure without a known result) gives the shared warning; a refused
// request names the service's result.

#include <exception>
#include <string>

namespace core {
class Exception;
}

namespace console {

// The service's result of a refused request, 0 when the failure carries
// none (no answer, a failure of core itself).
int FailedResult(const core::Exception& failure);
std::string FailureText(const core::Exception& failure);
// Any exception a call threw: core's as above, anything else the shared
// warning.
std::string FailureText(std::exception_ptr failure);

}  // namespace console
