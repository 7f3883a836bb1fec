#pragma once
// What the companion programs share at start: their install root, and the
// login records the service's environment may name (a test's own).

#include <string>

namespace companions {

// The variable that names other login records than the system's; the
// service's environment passes it on to the programs it starts.
inline constexpr const char* kUtmpVariable = "QV_UTMP_PATH";

// The install root of the running program; empty, with a message on
// standard error, when the program does not run from a Bin folder.
std::string ProgramInstallRoot(const char* program);
// The login records to deliver by.
std::string UtmpPath();

}  // namespace companions
