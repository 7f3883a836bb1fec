/*
 * Finds and starts alert programs. ResolveProgram turns a command's first word into the path of an
 * executable. run then checks, in order, the shutdown gate, an empty command, the resolved path,
 * the power-command ban and whether programs may be started, and only after that calls
 * StartDetached. RunUserCommand and RunServiceProgram differ only in whether the logged-in user is
 * sought. Each refusal is logged as a warning and returns kRefused.
 */
#include "service/alerts/user_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/install_root.h"
#include "platform/shutdown_action.h"

namespace service {

namespace {

// Requires a regular file that access() finds executable, checked with the real user and group.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string UserCommandRunner::ResolveProgram(const std::string& name) const {
    if (name.empty()) {
        return std::string();
    }
    // An absolute name is used as it is and is never searched for.
    if (name[0] == '/') {
        return isExecutableFile(name) ? name : std::string();
    }
    if (name.find('/') != std::string::npos) {
        // Never a path that climbs out of the root.
        const std::string path = platform::InstallPaths(parts_.installRoot).join(name);
        return !path.empty() && isExecutableFile(path) ? path : std::string();
    }
    const std::string inBin = parts_.installRoot + "/Bin/" + name;
    if (isExecutableFile(inBin)) {
        return inBin;
    }
    const char* searchPath = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin, then /bin. A PATH that is set but empty yields one
    // empty entry and finds nothing.
    const std::string directories = searchPath != nullptr ? searchPath : "/usr/bin:/bin";
    size_t start = 0;
    // The <= keeps the entry after a trailing ':'. For example, "/usr/bin:" yields "/usr/bin" and
    // then an empty entry, which is skipped.
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string directory = directories.substr(start, end - start);
        // Only absolute entries: an empty or relative one would mean
        // whatever folder we happen to be in.
        if (!directory.empty() && directory[0] == '/' && isExecutableFile(directory + "/" + name)) {
            return directory + "/" + name;
        }
        start = end + 1;
    }
    return std::string();
}

void UserCommandRunner::logFailure(const std::string& text) const {
    if (parts_.log != nullptr) {
        parts_.log->report(platform::EventLevel::Warning, text);
    }
}

uint8_t UserCommandRunner::RunUserCommand(const std::vector<std::string>& arguments, ShutdownGate gate) const {
    return run(arguments, true, gate);
}

uint8_t UserCommandRunner::RunServiceProgram(const std::vector<std::string>& arguments, ShutdownGate gate) const {
    return run(arguments, false, gate);
}

uint8_t UserCommandRunner::run(const std::vector<std::string>& arguments, bool asLoggedInUser,
                               ShutdownGate gate) const {
    if (gate == ShutdownGate::Check && parts_.shuttingDown && parts_.shuttingDown()) {
        return kRefused;
    }
    if (arguments.empty()) {
        logFailure("Alert command not run: the command line is empty");
        return kRefused;
    }
    // Only argv[0] is replaced by the resolved path; the other arguments pass through unchanged.
    std::vector<std::string> argv = arguments;
    argv[0] = ResolveProgram(arguments[0]);
    if (argv[0].empty()) {
        logFailure("Alert command not run: program not found: " + arguments[0]);
        return kRefused;
    }
    // Only the exact value "1" turns on the ban, and the check looks at the resolved path.
    const char* forbid = std::getenv(platform::kForbidShutdownVariable);
    if (forbid != nullptr && std::string(forbid) == "1" && platform::isSystemPowerCommand(argv)) {
        logFailure("Alert command not run: " + argv[0] + " could change the machine's power state");
        return kRefused;
    }
    // This check comes after resolution, so lookup and the power check still run and log their
    // refusals.
    if (!parts_.startPrograms) {
        logFailure("Alert command not run: programs are not started here: " + argv[0]);
        return kRefused;
    }
    platform::UserAccount user;
    // The logged-in user is used only when it was asked for, the service runs with effective uid
    // 0, and LoggedInUser finds a user in the login records. Otherwise a null account is passed
    // and the program runs as the service's own user.
    const bool asUser = asLoggedInUser && ::geteuid() == 0 && platform::LoggedInUser(parts_.utmpPath, user);
    std::string error;
    if (!platform::StartDetached(argv, asUser ? &user : nullptr, &error)) {
        logFailure("Alert command not run: " + error);
        return kRefused;
    }
    return kStarted;
}

}  // namespace service
