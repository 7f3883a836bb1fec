/*
 * Installs, starts, stops and inspects background services, either through systemctl and unit
 * files or by running them itself with pid files, and checks the ownership and modes of an install
 * folder. Both controls store a service as the same unit text: systemdUnitText builds it from a
 * ServiceDefinition after validating it, and parseSystemdUnit reads back just that subset.
 * SystemdServiceControl writes the unit, reloads systemd, then enables or disables it, and asks
 * systemctl for state. OwnServiceControl starts dependencies first, detaches the program with a
 * double fork, and records its pid with its kernel start time so a reused pid never reads as
 * running.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/shared_folder.h"

namespace platform {

namespace {

// Passed to runProgram by the default runner; a systemctl call still running after this is killed
// and counts as -1.
constexpr int64_t kSystemctlTimeoutMs = 90000;
// Interval at which OwnServiceControl::stop checks whether the daemon is gone.
constexpr int64_t kPollMs = 100;
// Longest dependency chain OwnServiceControl::start follows before treating the dependencies as
// circular.
constexpr int kMaxDependencyDepth = 8;
// Size limit handed to readWholeFile for unit and pid files.
constexpr size_t kMaxUnitBytes = 64 * 1024;

// Accepts 1 to 200 letters, digits and _ . @ -. With no slash or space, a name placed in unitPath
// or pidPath names a file directly in the folder and stays a single systemctl argument.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '@' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Control bytes (below 0x20, and DEL) include newline, which would end a key=value line of the
// unit and start another.
bool hasControl(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Specifiers and variables would be expanded by systemd: doubled, they stand
// for themselves.
std::string escapeSpecifiers(const std::string& text) {
    std::string out;
    for (char c : text) {
        // For example "100% sure" becomes "100%% sure"; unescapeSpecifiers reverses it.
        if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

// Wraps the argument in double quotes, puts a backslash before quotes and backslashes, and doubles
// % and $. Example: a"b%$ becomes "a\"b%%$$", which parseArguments turns back into a"b%$.
std::string quoteArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// Collapses each %% pair to one %: "50%% load" gives "50% load". A lone % is kept.
std::string unescapeSpecifiers(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

// Reads the ExecStart form quoteArgument writes: each argument in double quotes, separated by
// spaces. Inside, a backslash takes the next byte literally and %% or $$ gives one character.
// Returns false for an unquoted byte between arguments, an unclosed quote, a backslash at the very
// end, or no argument at all. out is cleared first either way.
bool parseArguments(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (text[i] != '"') return false;
        std::string argument;
        ++i;
        bool closed = false;
        while (i < text.size()) {
            const char c = text[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            // The lookahead collapses only a doubled % or $; a single one falls to the else branch
            // and is kept.
            if (c == '\\' || ((c == '%' || c == '$') && i < text.size() && text[i] == c)) {
                if (i >= text.size()) return false;
                argument += text[i++];
            } else {
                argument += c;
            }
        }
        if (!closed) return false;
        out.push_back(argument);
    }
    return !out.empty();
}

// Example: {"a", "b"} gives "a.service b.service".
std::string unitList(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ' ';
        out += name + ".service";
    }
    return out;
}

// Fails unless readWholeFile reports Ok under the kMaxUnitBytes limit; the bytes are taken as text
// unchanged.
bool readText(const std::string& path, std::string& text) {
    std::vector<uint8_t> bytes;
    if (readWholeFile(path, bytes, kMaxUnitBytes) != FileReadResult::Ok) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool writeText(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    return writeFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()), mode, error);
}

// The start time of a process in clock ticks since boot, 0 when it is gone
// or a zombie: with the pid it names one process, even after pid reuse.
uint64_t processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return 0;
    // The command name is in parentheses and may itself hold spaces or ')', so fields are split
    // only after the last ')'. For "42 (a) b) S 1 ..." the last ')' is at index 8, splitting
    // starts at "S", and the start time is the 20th word from there.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields from the state (3rd) on; the start time is the 22nd.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        // A zombie has ended but keeps its pid until reaped, so it counts as gone.
        if (index == 3 && field == "Z") return 0;
        if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// Starts argv as a daemon: in its own session, standard streams on
// /dev/null, not our child (so nothing of ours has to reap it). Its pid, or
// -1 with the reason.
pid_t startDaemon(const std::vector<std::string>& argv, const std::string& directory, std::string* error) {
    // The pipe carries up to two messages of two int32 values each. The intermediate child sends
    // (fork errno, grandchild pid); the grandchild sends (errno, -1) only when chdir or exec
    // fails. O_CLOEXEC closes the grandchild's write end on a successful exec, which lets the
    // parent's second read reach end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        setError(error, std::strerror(errno));
        return -1;
    }
    // The char* vector points into argv's strings and ends with the null pointer execv needs.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t first = ::fork();
    if (first < 0) {
        setError(error, std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (first == 0) {
        ::close(report[0]);
        // The intermediate child forks again and exits at once. The grandchild is then no child of
        // ours, and nothing here has to reap it.
        const pid_t second = ::fork();
        if (second != 0) {
            // The pid (or the fork's failure) goes back through the pipe.
            const int32_t message[2] = {second < 0 ? errno : 0, static_cast<int32_t>(second)};
            (void)!::write(report[1], message, sizeof message);
            ::_exit(0);
        }
        // Leader of its own session and process group, so that a stop
        // reaches every program it started.
        ::setsid();
        // Standard streams go to /dev/null; if it cannot be opened, the inherited ones stay.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // The signal mask survives fork and exec, so it is cleared: the daemon can then receive
        // SIGTERM even when the caller blocks it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A failed chdir skips execv, and its errno is reported the same way as an exec failure.
        if (::chdir(directory.empty() ? "/" : directory.c_str()) == 0) {
            ::execv(args[0], args.data());
        }
        // Reached only when chdir or execv failed: the errno goes to the parent, and the process
        // exits with 127.
        const int32_t message[2] = {errno, -1};
        (void)!::write(report[1], message, sizeof message);
        ::_exit(127);
    }
    ::close(report[1]);
    // Reaps the intermediate child, which exits right after writing the pid message.
    int status = 0;
    ::waitpid(first, &status, 0);
    int32_t started[2] = {0, -1};
    int32_t failed[2] = {0, 0};
    // The first read gets the intermediate child's pid message. The second blocks until the
    // grandchild has either exec'd, which gives end of file and 0 bytes, or written its failure.
    const ssize_t got = ::read(report[0], started, sizeof started);
    // A second message means the exec failed.
    const ssize_t more = ::read(report[0], failed, sizeof failed);
    ::close(report[0]);
    // No full pid message, a fork error in it, or a pid that is not positive: the daemon did not
    // start.
    if (got != sizeof started || started[0] != 0 || started[1] <= 0) {
        setError(error, got == sizeof started ? std::strerror(started[0]) : "the service did not start");
        return -1;
    }
    // A full second message means chdir or exec failed in the grandchild, which has already exited
    // with 127.
    if (more == sizeof failed) {
        setError(error, "cannot run " + argv[0] + ": " + std::strerror(failed[0]));
        return -1;
    }
    return static_cast<pid_t>(started[1]);
}

// True when path is owned by root or by our effective user and grants no group or other write; a
// symlink is judged by its final target through stat. With allowSticky, a root-owned sticky
// directory may be group- or world-writable, because there others cannot remove or rename entries
// they do not own.
bool ownedAndClosed(const std::string& path, bool allowSticky, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        setErrnoError(error, path);
        return false;
    }
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        setErrnoError(error, path);
        return false;
    }
    const uid_t us = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != us) {
        setError(error, path + " is owned by another user");
        return false;
    }
    const bool sticky = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0 && S_ISDIR(st.st_mode);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(allowSticky && sticky)) {
        setError(error, path + " is writable by others");
        return false;
    }
    return true;
}

}  // namespace

// Builds the unit text, or returns an empty string with *error set. Every check runs before any
// text is built: service and dependency names pass validName, the program and the working folder
// are absolute, and no field holds a control byte.
std::string systemdUnitText(const ServiceDefinition& d, std::string* error) {
    if (!validName(d.name)) {
        setError(error, "not a service name: " + d.name);
        return {};
    }
    if (d.argv.empty() || d.argv[0].empty() || d.argv[0][0] != '/') {
        setError(error, "the program path must be absolute");
        return {};
    }
    if (!d.workingDirectory.empty() && d.workingDirectory[0] != '/') {
        setError(error, "the working folder must be absolute");
        return {};
    }
    bool control = hasControl(d.description) || hasControl(d.workingDirectory);
    for (const auto& a : d.argv) control = control || hasControl(a);
    if (control) {
        setError(error, "a control character in the service definition");
        return {};
    }
    for (const auto& name : d.dependencies) {
        if (!validName(name)) {
            setError(error, "not a service name: " + name);
            return {};
        }
    }
    std::string exec;
    for (const auto& a : d.argv) {
        if (!exec.empty()) exec += ' ';
        exec += quoteArgument(a);
    }
    // Description and WorkingDirectory only need % doubled, while ExecStart arguments go through
    // quoteArgument. Each dependency appears in Requires, which pulls it in, and in After, which
    // orders this unit after it.
    std::string text = "[Unit]\nDescription=" + escapeSpecifiers(d.description) + "\n";
    if (!d.dependencies.empty()) {
        text += "Requires=" + unitList(d.dependencies) + "\nAfter=" + unitList(d.dependencies) + "\n";
    }
    text += "\n[Service]\nType=simple\nExecStart=" + exec + "\n";
    // An empty working folder is written as /, the same default startDaemon uses.
    text += "WorkingDirectory=" + escapeSpecifiers(d.workingDirectory.empty() ? "/" : d.workingDirectory) + "\n";
    text += "KillSignal=SIGTERM\nTimeoutStopSec=30\n";
    // The Install section appears only with autoStart; parseSystemdUnit reads autoStart back from
    // its WantedBy line.
    if (d.restartOnFailure) text += "Restart=on-failure\nRestartSec=5\n";
    if (d.autoStart) text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// Reads back the keys systemdUnitText writes, line by line as key=value. Section headers and blank
// lines have no '=' and are skipped, and unknown keys are ignored. autoStart becomes true only
// with a WantedBy line, and restartOnFailure changes only on a Restart line. out is changed only
// on success, which needs a parsable ExecStart.
bool parseSystemdUnit(const std::string& name, const std::string& text, ServiceDefinition& out) {
    ServiceDefinition d;
    d.name = name;
    d.autoStart = false;
    bool haveExec = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "Description") {
            d.description = unescapeSpecifiers(value);
        } else if (key == "ExecStart") {
            // A later ExecStart line replaces an earlier one, and a malformed one fails the whole
            // parse.
            haveExec = parseArguments(value, d.argv);
            if (!haveExec) return false;
        } else if (key == "WorkingDirectory") {
            d.workingDirectory = unescapeSpecifiers(value);
        } else if (key == "Requires") {
            std::istringstream units(value);
            std::string unit;
            while (units >> unit) {
                const std::string suffix = ".service";
                // Only units ending in .service with a non-empty name before it become
                // dependencies: "a.service" gives "a", while "a.target" is dropped.
                if (unit.size() > suffix.size() && unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    d.dependencies.push_back(unit.substr(0, unit.size() - suffix.size()));
                }
            }
        } else if (key == "WantedBy") {
            d.autoStart = true;
        } else if (key == "Restart") {
            d.restartOnFailure = value == "on-failure";
        }
    }
    if (!haveExec) return false;
    out = d;
    return true;
}

// ---- systemd ------------------------------------------------------------------

SystemdServiceControl::SystemdServiceControl(std::string unitFolder, CommandRunner runner)
    : folder_(std::move(unitFolder)), runner_(std::move(runner)) {
    // Without an injected runner, systemctl runs through runProgram. The result is its exit code,
    // or -1 when it could not start, timed out or was ended by a signal.
    if (!runner_) {
        runner_ = [](const std::vector<std::string>& argv) {
            const int status = runProgram(argv, kSystemctlTimeoutMs);
            return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
    }
}

std::string SystemdServiceControl::unitPath(const std::string& name) const {
    return folder_ + "/" + name + ".service";
}

// Prefixes "systemctl" and runs the command through runner_. Any nonzero code fails, with the full
// command line and the code in *error.
bool SystemdServiceControl::systemctl(const std::vector<std::string>& arguments, std::string* error) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int code = runner_(argv);
    if (code != 0) {
        std::string command;
        for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
        setError(error, command + " failed (" + std::to_string(code) + ")");
        return false;
    }
    return true;
}

// The file is written before daemon-reload so systemd reads the new text, and the reload comes
// before enable or disable so they act on it. disable also runs when autoStart is off, so a
// reinstall drops an earlier enable.
bool SystemdServiceControl::install(const ServiceDefinition& definition, std::string* error) {
    const std::string text = systemdUnitText(definition, error);
    if (text.empty() || !writeText(unitPath(definition.name), text, 0644, error)) return false;
    if (!systemctl({"daemon-reload"}, error)) return false;
    const std::string unit = definition.name + ".service";
    return definition.autoStart ? systemctl({"enable", unit}, error) : systemctl({"disable", unit}, error);
}

// A missing unit file counts as already removed. Failures of stop and disable do not end the
// removal; only the unlink and the final daemon-reload can make it fail.
bool SystemdServiceControl::remove(const std::string& name, std::string* error) {
    if (!validName(name)) {
        setError(error, "not a service name: " + name);
        return false;
    }
    struct stat st {};
    if (::stat(unitPath(name).c_str(), &st) != 0) return true;
    const std::string unit = name + ".service";
    systemctl({"stop", unit}, nullptr);
    systemctl({"disable", unit}, nullptr);
    if (::unlink(unitPath(name).c_str()) != 0 && errno != ENOENT) {
        setErrnoError(error, unitPath(name));
        return false;
    }
    return systemctl({"daemon-reload"}, error);
}

bool SystemdServiceControl::start(const std::string& name, std::string* error) {
    return validName(name) && systemctl({"start", name + ".service"}, error);
}

bool SystemdServiceControl::stop(const std::string& name, int64_t, std::string* error) {
    // systemctl waits for the stop itself, bounded by the unit's TimeoutStopSec.
    return validName(name) && systemctl({"stop", name + ".service"}, error);
}

// Running when systemctl is-active succeeds. Otherwise a unit file in our folder means Stopped;
// without one, systemctl cat decides whether systemd knows the unit at all.
ServiceState SystemdServiceControl::state(const std::string& name) {
    if (!validName(name)) return ServiceState::NotInstalled;
    const bool ours = ::access(unitPath(name).c_str(), F_OK) == 0;
    const int code = runner_({"systemctl", "is-active", "--quiet", name + ".service"});
    if (code == 0) return ServiceState::Running;
    if (ours) return ServiceState::Stopped;
    // A unit of the system's own (snmpd) is known to systemctl only.
    const int known = runner_({"systemctl", "cat", "--quiet", name + ".service"});
    return known == 0 ? ServiceState::Stopped : ServiceState::NotInstalled;
}

// Reads only the unit file in our folder, so a unit known only to systemctl gives false.
bool SystemdServiceControl::definition(const std::string& name, ServiceDefinition& out) {
    std::string text;
    return validName(name) && readText(unitPath(name), text) && parseSystemdUnit(name, text, out);
}

// ---- our own ------------------------------------------------------------------

OwnServiceControl::OwnServiceControl(std::string folder) : folder_(std::move(folder)) {}

std::string OwnServiceControl::unitPath(const std::string& name) const {
    return folder_ + "/" + name + ".service";
}

std::string OwnServiceControl::pidPath(const std::string& name) const {
    return folder_ + "/" + name + ".pid";
}

// Builds the same text with the same checks as the systemd path and stores it in our folder,
// created when missing. Nothing is started or enabled.
bool OwnServiceControl::install(const ServiceDefinition& definition, std::string* error) {
    const std::string text = systemdUnitText(definition, error);
    if (text.empty()) return false;
    std::error_code made;
    std::filesystem::create_directories(folder_, made);
    if (made) {
        setError(error, folder_ + ": " + made.message());
        return false;
    }
    return writeText(unitPath(definition.name), text, 0644, error);
}

bool OwnServiceControl::remove(const std::string& name, std::string* error) {
    if (!validName(name)) {
        setError(error, "not a service name: " + name);
        return false;
    }
    // The daemon is stopped, with a 30 s bound, before its unit file is removed.
    if (state(name) == ServiceState::NotInstalled) return true;
    if (!stop(name, 30000, error)) return false;
    if (::unlink(unitPath(name).c_str()) != 0 && errno != ENOENT) {
        setErrnoError(error, unitPath(name));
        return false;
    }
    return true;
}

// The pid file holds "pid starttime". The pid comes back only while that process exists with the
// same start time. A missing or malformed file, an ended or zombie process, or a reused pid all
// give 0. Example: "4321 987654" while /proc/4321 shows start time 987700 gives 0.
pid_t OwnServiceControl::runningPid(const std::string& name) {
    std::string text;
    if (!validName(name) || !readText(pidPath(name), text)) return 0;
    std::istringstream in(text);
    long pid = 0;
    unsigned long long started = 0;
    if (!(in >> pid >> started) || pid <= 0) return 0;
    const uint64_t now = processStartTime(static_cast<pid_t>(pid));
    return now != 0 && now == started ? static_cast<pid_t>(pid) : 0;
}

ServiceState OwnServiceControl::state(const std::string& name) {
    if (!validName(name) || ::access(unitPath(name).c_str(), F_OK) != 0) return ServiceState::NotInstalled;
    return runningPid(name) != 0 ? ServiceState::Running : ServiceState::Stopped;
}

bool OwnServiceControl::definition(const std::string& name, ServiceDefinition& out) {
    std::string text;
    return validName(name) && readText(unitPath(name), text) && parseSystemdUnit(name, text, out);
}

bool OwnServiceControl::start(const std::string& name, std::string* error) { return start(name, 0, error); }

// Dependencies start first, with depth counting the chain, and a service whose dependency fails is
// not started. A running service returns true before the depth check, so a shared dependency is
// fine. A cycle such as a, b, a never finds one running and fails once depth exceeds
// kMaxDependencyDepth.
bool OwnServiceControl::start(const std::string& name, int depth, std::string* error) {
    ServiceDefinition d;
    if (!definition(name, d)) {
        setError(error, "no service " + name);
        return false;
    }
    if (runningPid(name) != 0) return true;
    if (depth > kMaxDependencyDepth) {
        setError(error, "the services depend on each other in a circle");
        return false;
    }
    for (const auto& needed : d.dependencies) {
        if (!start(needed, depth + 1, error)) return false;
    }
    const pid_t pid = startDaemon(d.argv, d.workingDirectory, error);
    if (pid <= 0) return false;
    // Pairs the pid with its start time for runningPid. If the daemon has already ended, the start
    // time is 0 and runningPid reports it stopped.
    const std::string record = std::to_string(pid) + " " + std::to_string(processStartTime(pid)) + "\n";
    // Without a record the daemon cannot be found again, so its process group gets SIGTERM; -pid
    // reaches it because startDaemon made it a group leader.
    if (!writeText(pidPath(name), record, 0644, error)) {
        ::kill(-pid, SIGTERM);
        return false;
    }
    return true;
}

bool OwnServiceControl::stop(const std::string& name, int64_t timeoutMs, std::string* error) {
    const pid_t pid = runningPid(name);
    // Not running, or no valid record: any leftover pid file is removed and the stop succeeds.
    if (pid == 0) {
        ::unlink(pidPath(name).c_str());
        return true;
    }
    // The daemon leads its session's process group: programs it started go too.
    ::kill(-pid, SIGTERM);
    // Polls every kPollMs until the recorded process is gone or timeoutMs has passed. At the
    // deadline the group gets SIGKILL, *error is set, and one more interval is allowed for it to
    // end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (runningPid(name) == pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            setError(error, name + " did not stop within its time; killed");
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    ::unlink(pidPath(name).c_str());
    return runningPid(name) == 0;
}

// True only when marker exists as a real directory; lstat means a symlink at that path does not
// count.
bool systemdIsRunning(const std::string& marker) {
    struct stat st {};
    return ::lstat(marker.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses systemctl when systemdIsRunning, with its default marker, says so, and our own control
// otherwise.
std::unique_ptr<ServiceControl> machineServiceControl() {
    if (systemdIsRunning()) return std::make_unique<SystemdServiceControl>();
    return std::make_unique<OwnServiceControl>();
}

namespace {

// A path, with every link resolved, and every folder above where it really is.
bool resolvedIsTrusted(const std::string& path, std::string* error) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        setErrnoError(error, path);
        return false;
    }
    const std::string real = resolved;
    if (!ownedAndClosed(real, false, error)) return false;
    // Walks up by slashes. For "/opt/app/Bin" it checks "/opt/app" and then "/opt", stops at the
    // leading slash, and "/" is checked last. Folders may be root-owned sticky directories, but
    // the path itself may not be.
    for (size_t slash = real.rfind('/'); slash != std::string::npos && slash > 0; slash = real.rfind('/', slash - 1)) {
        if (!ownedAndClosed(real.substr(0, slash), true, error)) return false;
    }
    return ownedAndClosed("/", true, error);
}

// Matches ".so" at the end or followed by a dot: "libx.so" and "libx.so.1" match, "libx.sox" does
// not.
bool isLibraryName(const std::string& name) {
    const size_t so = name.find(".so");
    return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

// Every library in Bin (the service and the process manager load them).
bool librariesAreTrusted(const std::string& bin, std::string* error) {
    std::error_code code;
    // Lists Bin without recursion. The first library that fails the check ends the walk with that
    // library's error, and a listing failure ends it with the listing's error.
    for (std::filesystem::directory_iterator entry(bin, code), end; !code && entry != end; entry.increment(code)) {
        if (isLibraryName(entry->path().filename().string()) && !resolvedIsTrusted(entry->path().string(), error)) {
            return false;
        }
    }
    if (code) setError(error, "cannot list " + bin + ": " + code.message());
    return !code;
}

// Config and everything in it: the settings and the shutdown commands the
// service runs as root.
bool configIsTrusted(const std::string& config, std::string* error) {
    // Config itself is checked first, then every entry below it, each resolved and checked with
    // all of its parent folders.
    if (!resolvedIsTrusted(config, error)) return false;
    std::error_code code;
    std::filesystem::recursive_directory_iterator entry(config, code), end;
    for (; !code && entry != end; entry.increment(code)) {
        struct stat st {};
        const std::string path = entry->path().string();
        // The folder root shares with a group holds nothing the service
        // runs: not the service's to trust, nor refused for its mode.
        if (::lstat(path.c_str(), &st) == 0 && IsSharedFolder(st.st_mode, st.st_uid)) {
            // disable_recursion_pending keeps the iterator out of the shared folder, so nothing
            // inside it is checked either.
            entry.disable_recursion_pending();
            continue;
        }
        if (!resolvedIsTrusted(path, error)) return false;
    }
    if (code) setError(error, "cannot list " + config + ": " + code.message());
    return !code;
}

}  // namespace

// Accepts an absolute install folder when the resolved folder and its parents, Bin with each
// library in it, and the whole Config tree are owned by root or by us and not writable by others.
// Bin and Config are checked only when present. A non-empty program is checked itself, without its
// parent folders.
bool folderIsTrusted(const std::string& folder, const std::string& program, std::string* error) {
    if (folder.empty() || folder[0] != '/') {
        setError(error, "the install folder must be an absolute path");
        return false;
    }
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) {
        setErrnoError(error, folder);
        return false;
    }
    const std::string real = resolved;
    if (!resolvedIsTrusted(real, error)) return false;
    const std::string bin = real + "/Bin";
    // Bin itself must pass without the sticky exception before its libraries are checked.
    if (::access(bin.c_str(), F_OK) == 0 && (!ownedAndClosed(bin, false, error) || !librariesAreTrusted(bin, error))) {
        return false;
    }
    const std::string config = real + "/Config";
    if (::access(config.c_str(), F_OK) == 0 && !configIsTrusted(config, error)) return false;
    return program.empty() || ownedAndClosed(program, false, error);
}

}  // namespace platform
