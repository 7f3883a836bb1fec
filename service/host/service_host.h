#pragma once
// The service program's spine: "/RUN" runs it in the foreground as an
// application, anything else as a daemon under the service host. Either way
// a run thread does the start-up and then waits for the end of its loop,
// while the main thread takes the stop signals (SIGTERM, SIGINT), runs the
// stop sequence and reports each step of it.

#include <string>
#include <vector>

namespace service {

// Exit codes of the program.
constexpr int kExitStopped = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

// The program's entry with its arguments (argv[1] onward).
int RunVoltsentinel(const std::vector<std::string>& arguments);

// The command line as one text: the arguments joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace service
