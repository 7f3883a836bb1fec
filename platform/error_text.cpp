/*
 * Fills the optional error strings of platform functions; when the pointer is null, nothing is
 * written and errno is only read.
 */
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform {

void setError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

void setErrnoError(std::string* error, const std::string& what) {
    const int number = errno;  // before anything below can change it
    if (error != nullptr) {
        *error = what + ": " + std::strerror(number);
    }
}

}  // namespace platform
