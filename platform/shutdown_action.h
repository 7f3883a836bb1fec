#pragma once
// What the local shutdown asks of the operating system: closing the users'
// applications, logging them off, and the final power-off. The real form runs
// a command configured in the file-backed store (an argument vector, never a
// shell); tests and the demo configure a harmless stand-in or record the call.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_store.h"
#include "platform/syslog_log.h"

namespace platform {

enum class ShutdownStep { CloseApplications, LogOff, PowerOff };

const char* shutdownStepName(ShutdownStep step);

class ShutdownAction {
public:
    virtual ~ShutdownAction() = default;
    // True when the step was carried out.
    virtual bool run(ShutdownStep step) = 0;
};

// Where the commands are kept: the store folder under the install root, the
// key, and one value per step holding the arguments one per line.
constexpr const char* kShutdownStoreFolder = "Config/Registry";
constexpr const char* kShutdownKey = "SOFTWARE\\Tessaline\\Quorvex\\LocalShutdown";
const char* shutdownCommandValue(ShutdownStep step);

// Set to 1 in tests, CI and the demo: the real form then refuses every
// command that would power off, reboot or log out this machine.
constexpr const char* kForbidShutdownVariable = "QV_FORBID_SYSTEM_SHUTDOWN";

// The command run when none is configured: "systemctl poweroff" for the
// power-off, nothing for the other steps.
std::vector<std::string> defaultShutdownCommand(ShutdownStep step);

// Arguments one per line; an argument cannot hold a line break.
std::string encodeShutdownCommand(const std::vector<std::string>& arguments);
std::vector<std::string> decodeShutdownCommand(const std::string& text);
// False (nothing stored) for an empty command or an argument with a line
// break or a NUL.
bool setShutdownCommand(FileStore& store, ShutdownStep step, const std::vector<std::string>& arguments,
                        std::string* error = nullptr);

// True for the default power-off and for any program that changes the
// machine's power or session state (systemctl, shutdown, poweroff, ...),
// whatever folder it is named in.
bool isSystemPowerCommand(const std::vector<std::string>& arguments);

// A harmless stand-in for tests and the demo: every step runs a script under
// the install root that appends the step's name ("close applications", "log
// off", "power off") to a log file there.
constexpr const char* kStandInScript = "Bin/shutdown_stand_in.sh";
constexpr const char* kStandInLog = "Log/shutdown_action.log";
bool installShutdownStandIn(const std::string& installRoot, std::string* error = nullptr);

class CommandShutdownAction : public ShutdownAction {
public:
    // Runs a command to its end; the waitpid status, or -1.
    using Runner = std::function<int(const std::vector<std::string>& arguments, int64_t timeoutMs)>;
    static constexpr int64_t kCommandTimeoutMs = 60000;

    // The store is read at each run, so a changed setting needs no restart.
    CommandShutdownAction(FileStore& store, EventLog& log, Runner runner = nullptr);

    // False when no command is configured for the step, the guard refused
    // it, or it did not exit with 0.
    bool run(ShutdownStep step) override;

private:
    FileStore& store_;
    EventLog& log_;
    Runner runner_;
};

// Records every call and answers with a set result; for tests.
class RecordingShutdownAction : public ShutdownAction {
public:
    explicit RecordingShutdownAction(bool result = true) : result_(result) {}
    bool run(ShutdownStep step) override;
    std::vector<ShutdownStep> calls() const;

private:
    bool result_;
    mutable std::mutex mutex_;
    std::vector<ShutdownStep> calls_;
};

}  // namespace platform
