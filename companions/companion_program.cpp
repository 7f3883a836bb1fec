/*
 * Start-up helpers for the companion programs: they find the install root, report a failure on
 * standard error under the program's name, and choose the login records file.
 */
#include "companions/companion_program.h"

#include <cstdio>
#include <cstdlib>

#include "platform/install_root.h"
#include "platform/user_session.h"

namespace companions {

std::string ProgramInstallRoot(const char* program) {
    std::string error;
    const std::string root = platform::installRoot(&error);
    if (root.empty()) std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return root;
}

std::string UtmpPath() {
    const char* path = std::getenv(kUtmpVariable);
    // An unset or empty variable falls back to the platform default.
    return path != nullptr && path[0] != '\0' ? std::string(path) : std::string(platform::DefaultUtmpPath());
}

}  // namespace companions
