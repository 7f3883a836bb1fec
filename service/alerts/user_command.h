#pragma once
// The launcher of every alert program and configured command: an argument
// vector, never a shell. When the service runs as root and a user is logged
// in, the program runs as that user (so that what it shows reaches the
// person at the computer); otherwise it runs as the service's own user.
// The started program's outcome is not watched.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/syslog_log.h"
#include "platform/user_session.h"

namespace service {

struct UserCommandParts {
    std::string installRoot;
    // True while the operating-system shutdown is in progress.
    std::function<bool()> shuttingDown;
    // The login records that tell who is logged in.
    std::string utmpPath = platform::DefaultUtmpPath();
    platform::EventLog* log = nullptr;
    // False: programs are found and logged but never started (a harness fed
    // with arbitrary requests).
    bool startPrograms = true;
};

// Whether a start checks the system's shutdown. Actions of an event raised
// before the local shutdown began (and of the event that announces it) were
// admitted at the raise and run even when they start a little later.
enum class ShutdownGate { Check, Admitted };

class UserCommandRunner {
public:
    static constexpr uint8_t kStarted = 0;
    static constexpr uint8_t kRefused = 3;

    explicit UserCommandRunner(UserCommandParts parts) : parts_(std::move(parts)) {}
    virtual ~UserCommandRunner() = default;

    // 0 once the program runs; 3 while the system shuts down (unless
    // admitted), or when the
    // program is missing or could not be started (logged). With
    // QV_FORBID_SYSTEM_SHUTDOWN=1 (tests, the demo) a program that changes
    // the machine's power or session state is refused too.
    virtual uint8_t RunUserCommand(const std::vector<std::string>& arguments,
                                   ShutdownGate gate = ShutdownGate::Check) const;

    // The same for one of the service's own companion programs, which reads
    // the service's files and therefore runs as the service's user, not as
    // the logged-in user.
    virtual uint8_t RunServiceProgram(const std::vector<std::string>& arguments,
                                      ShutdownGate gate = ShutdownGate::Check) const;

    // The program a command names: an absolute path as it is, a relative
    // path with a slash under the install root, a bare name from the
    // install root's Bin or else the search path. Empty when no executable
    // file is found.
    std::string ResolveProgram(const std::string& name) const;

private:
    uint8_t run(const std::vector<std::string>& arguments, bool asLoggedInUser, ShutdownGate gate) const;
    void logFailure(const std::string& text) const;

    UserCommandParts parts_;
};

}  // namespace service
