/*
 * Names the shutdown steps and their store values, encodes a command as one argument per line,
 * checks and stores it, and runs it. CommandShutdownAction::run reads the step's value at each
 * call, falls back to the default command, refuses power commands while the forbid variable is
 * set, and runs the command through the runner with a timeout. installShutdownStandIn writes a
 * script and stores a command for each step that calls it, so run goes through the same path
 * without touching the machine. RecordingShutdownAction only records steps under a mutex.
 */
#include "platform/shutdown_action.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/install_root.h"
#include "platform/process.h"

namespace platform {

namespace {

// Programs that power off, reboot, suspend or end sessions on Linux.
constexpr const char* kPowerPrograms[] = {"systemctl", "shutdown", "poweroff", "halt", "reboot",
                                          "init",      "telinit",  "loginctl", "pkill", "killall"};

// Only the exact value "1" forbids; "true", "0" or an unset variable leave every command allowed.
bool shutdownForbidden() {
    const char* value = std::getenv(kForbidShutdownVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Example: "/usr/bin/systemctl" gives "systemctl"; a path ending in "/" gives an empty name, which
// matches no power program.
std::string actionBaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* shutdownStepName(ShutdownStep step) {
    switch (step) {
        case ShutdownStep::CloseApplications: return "close applications";
        case ShutdownStep::LogOff: return "log off";
        case ShutdownStep::PowerOff: return "power off";
    }
    // Reached only for a value outside the enum.
    return "";
}

const char* shutdownCommandValue(ShutdownStep step) {
    switch (step) {
        case ShutdownStep::CloseApplications: return "CloseApplicationsCommand";
        case ShutdownStep::LogOff: return "LogOffCommand";
        case ShutdownStep::PowerOff: return "PowerOffCommand";
    }
    return "";
}

std::vector<std::string> defaultShutdownCommand(ShutdownStep step) {
    if (step == ShutdownStep::PowerOff) {
        return {"systemctl", "poweroff"};
    }
    return {};
}

// Example: {"systemctl", "poweroff"} becomes "systemctl\npoweroff".
std::string encodeShutdownCommand(const std::vector<std::string>& arguments) {
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        text += (i == 0 ? "" : "\n") + arguments[i];
    }
    return text;
}

std::vector<std::string> decodeShutdownCommand(const std::string& text) {
    std::vector<std::string> arguments;
    // Empty text gives no arguments, not one empty argument, so run reports that no command is
    // configured.
    if (text.empty()) {
        return arguments;
    }
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        // Each line break starts another argument, so "a\n" decodes to {"a", ""}.
        arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return arguments;
}

bool setShutdownCommand(FileStore& store, ShutdownStep step, const std::vector<std::string>& arguments,
                        std::string* error) {
    // An empty program would be stored but treated by run as not configured.
    if (arguments.empty() || arguments[0].empty()) {
        if (error != nullptr) {
            *error = "empty command";
        }
        return false;
    }
    for (const auto& argument : arguments) {
        // A line break would change the vector on decode: {"a\nb"} would come back as {"a", "b"}.
        if (argument.find('\n') != std::string::npos || argument.find('\0') != std::string::npos) {
            if (error != nullptr) {
                *error = "an argument holds a line break or NUL";
            }
            return false;
        }
    }
    return store.setString(kShutdownKey, shutdownCommandValue(step), encodeShutdownCommand(arguments), error);
}

bool isSystemPowerCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return false;
    }
    if (arguments == defaultShutdownCommand(ShutdownStep::PowerOff)) {
        return true;
    }
    // Only argv[0] is compared, by base name: "/usr/sbin/reboot" and "reboot" match, while
    // "/bin/sh" with "reboot" as an argument does not.
    const std::string program = actionBaseName(arguments[0]);
    for (const char* name : kPowerPrograms) {
        if (program == name) {
            return true;
        }
    }
    return false;
}

bool installShutdownStandIn(const std::string& installRoot, std::string* error) {
    const InstallPaths paths(installRoot);
    const std::string script = paths.join(kStandInScript);
    // The script appends its second argument to the file named by its first, matching the command
    // built below.
    const std::string text = "#!/bin/sh\n# Stands in for a real shutdown: only notes the step.\necho \"$2\" >> \"$1\"\n";
    if (!writeFileAtomically(script, std::vector<uint8_t>(text.begin(), text.end()), 0700, error)) {
        return false;
    }
    FileStore store(paths.join(kShutdownStoreFolder));
    for (ShutdownStep step : {ShutdownStep::CloseApplications, ShutdownStep::LogOff, ShutdownStep::PowerOff}) {
        if (!setShutdownCommand(store, step, {"/bin/sh", script, paths.join(kStandInLog), shutdownStepName(step)},
                                error)) {
            return false;
        }
    }
    return true;
}

CommandShutdownAction::CommandShutdownAction(FileStore& store, EventLog& log, Runner runner)
    : store_(store), log_(log), runner_(runner ? std::move(runner) : Runner(runProgram)) {}

bool CommandShutdownAction::run(ShutdownStep step) {
    const std::string what = shutdownStepName(step);
    std::string stored;
    // A stored but empty value decodes to no arguments and is reported as unconfigured; it does
    // not fall back to the default.
    std::vector<std::string> command = store_.getString(kShutdownKey, shutdownCommandValue(step), stored)
                                           ? decodeShutdownCommand(stored)
                                           : defaultShutdownCommand(step);
    if (command.empty() || command[0].empty()) {
        log_.report(EventLevel::Information, "Local shutdown: no command configured to " + what);
        return false;
    }
    if (shutdownForbidden() && isSystemPowerCommand(command)) {
        log_.report(EventLevel::Error, "Local shutdown: refused to " + what + " with " + command[0] + " (" +
                                           kForbidShutdownVariable + "=1)");
        return false;
    }
    log_.report(EventLevel::Information, "Local shutdown: " + what + " with " + command[0]);
    const int status = runner_(command, kCommandTimeoutMs);
    // The status is read as a waitpid status: -1, death by a signal, or an exit code other than 0
    // (e.g. exit 1) all count as failure.
    const bool done = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
        log_.report(EventLevel::Error, "Local shutdown: the command to " + what + " failed");
    }
    return done;
}

bool RecordingShutdownAction::run(ShutdownStep step) {
    // The mutex lets run and calls be used from different threads; calls returns a copy taken
    // under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(step);
    return result_;
}

std::vector<ShutdownStep> RecordingShutdownAction::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

}  // namespace platform
