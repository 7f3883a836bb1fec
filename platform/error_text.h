#pragma once
// The optional error text that platform functions hand back.

#include <string>

namespace platform {

// Stores text in *error when the caller asked for one (error not null).
void setError(std::string* error, const std::string& text);
// The same with ": " and the meaning of the current errno behind what.
void setErrnoError(std::string* error, const std::string& what);

}  // namespace platform
