#pragma once
// Registering, starting, querying and stopping the system's services: our
// layer in place of a service control manager. Two back ends:
//   - systemd, where it runs: a unit file per service in its unit folder and
//     systemctl through a command runner;
//   - our own, where systemd does not run (containers, CI): the same unit
//     text kept in a folder of ours, the service started as a daemon in its
//     own session and followed through a pid file.
// Both write one unit text (systemdUnitText) and read it back
// (parseSystemdUnit), so a definition looks the same whichever holds it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class ServiceState { NotInstalled, Stopped, Running };

struct ServiceDefinition {
    std::string name;         // unit name without ".service", e.g. "quorvex-vn"
    std::string description;  // one line
    std::vector<std::string> argv;  // argv[0] an absolute program path
    std::string workingDirectory;   // absolute; empty: "/"
    std::vector<std::string> dependencies;  // names of services started first
    bool autoStart = true;  // started with the system
    bool restartOnFailure = false;  // started again when it ends with a failure (systemd only)
};

// The unit file text of a definition; empty, with the reason in *error, for
// a definition that a unit cannot carry (a control character anywhere, a
// relative program path, a name outside [A-Za-z0-9_.@-]).
std::string systemdUnitText(const ServiceDefinition& definition, std::string* error = nullptr);
// Reads back what systemdUnitText wrote; false for anything else.
bool parseSystemdUnit(const std::string& name, const std::string& text, ServiceDefinition& out);

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // Registers the service, replacing an earlier definition of the name.
    virtual bool install(const ServiceDefinition& definition, std::string* error = nullptr) = 0;
    // Stops the service if it runs and removes its definition; true when no
    // definition is left (also when there was none).
    virtual bool remove(const std::string& name, std::string* error = nullptr) = 0;
    virtual bool start(const std::string& name, std::string* error = nullptr) = 0;
    // Asks the service to stop and waits up to timeoutMs for it to end.
    virtual bool stop(const std::string& name, int64_t timeoutMs, std::string* error = nullptr) = 0;
    virtual ServiceState state(const std::string& name) = 0;
    // The registered definition; false when there is none.
    virtual bool definition(const std::string& name, ServiceDefinition& out) = 0;
};

// Runs a program to its end with an argument vector; its exit code, or -1.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;

class SystemdServiceControl : public ServiceControl {
public:
    static constexpr const char* kSystemUnitFolder = "/etc/systemd/system";
    // runner empty: systemctl is run for real (bounded).
    explicit SystemdServiceControl(std::string unitFolder = kSystemUnitFolder, CommandRunner runner = {});

    bool install(const ServiceDefinition& definition, std::string* error) override;
    bool remove(const std::string& name, std::string* error) override;
    bool start(const std::string& name, std::string* error) override;
    bool stop(const std::string& name, int64_t timeoutMs, std::string* error) override;
    ServiceState state(const std::string& name) override;
    bool definition(const std::string& name, ServiceDefinition& out) override;

    std::string unitPath(const std::string& name) const;

private:
    bool systemctl(const std::vector<std::string>& arguments, std::string* error);
    std::string folder_;
    CommandRunner runner_;
};

class OwnServiceControl : public ServiceControl {
public:
    static constexpr const char* kDefaultFolder = "/var/lib/quorvex/services";
    explicit OwnServiceControl(std::string folder = kDefaultFolder);

    bool install(const ServiceDefinition& definition, std::string* error) override;
    bool remove(const std::string& name, std::string* error) override;
    // Starts the services it requires first; true when it runs already.
    bool start(const std::string& name, std::string* error) override;
    // SIGTERM to the service's process group; SIGKILL once timeoutMs passed
    // (true once it is gone; *error then says it was killed).
    bool stop(const std::string& name, int64_t timeoutMs, std::string* error) override;
    ServiceState state(const std::string& name) override;
    bool definition(const std::string& name, ServiceDefinition& out) override;

    // The running service's process id, 0 when it does not run.
    pid_t runningPid(const std::string& name);

private:
    bool start(const std::string& name, int depth, std::string* error);
    std::string unitPath(const std::string& name) const;
    std::string pidPath(const std::string& name) const;
    std::string folder_;
};

// True when systemd manages this machine (its runtime folder exists).
bool systemdIsRunning(const std::string& marker = "/run/systemd/system");
// The back end for this machine: systemd where it runs, else our own.
std::unique_ptr<ServiceControl> machineServiceControl();

// Before a program of an install folder is run with our rights: the folder
// (and its Bin folder, every library in Bin, the Config folder with all it
// holds, and the program, when given) must be owned by root or by us and
// writable by nobody else, and so must every folder above each of them,
// links resolved (a sticky folder owned by root, such as /tmp, passes).
// Within Config, a folder root shares with a group (IsSharedFolder, the tray
// values) is passed over: it holds nothing the service runs.
// False with the reason in *error otherwise.
bool folderIsTrusted(const std::string& folder, const std::string& program, std::string* error = nullptr);

}  // namespace platform
