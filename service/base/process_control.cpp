/*
 * Starts companion programs detached from the service, and finds running processes by reading each
 * /proc entry's exe link, ending or signalling those of this user whose executable matches; the
 * SNMP agent is switched by renaming its library, then restarting its host.
 */
#include "service/base/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/record_file.h"

namespace service {

// argv[0] is the program path itself, then the arguments; the char pointers point into these
// strings, which stay alive through the execv below.
bool RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);

    // Two forks: the middle process ends at once, so the program belongs to
    // init and never lingers as our zombie. Only async-signal-safe calls
    // between fork and exec.
    int status_pipe[2];
    // Close-on-exec lets the grandchild report a failed exec: a successful exec closes the write
    // end without writing to it.
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return false;
    }
    if (middle == 0) {
        ::setsid();
        // The middle process, in a new session, forks the program and exits 0 when that fork
        // worked, 1 when it did not.
        const pid_t child = ::fork();
        if (child == 0) {
            // Standard input and output go to /dev/null; standard error is kept.
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, STDIN_FILENO);
                ::dup2(devnull, STDOUT_FILENO);
            }
            ::execv(pointers[0], pointers.data());
            const char failed = 1;
            (void)!::write(status_pipe[1], &failed, 1);
            ::_exit(127);
        }
        ::_exit(child < 0 ? 1 : 0);
    }
    ::close(status_pipe[1]);
    // The parent has closed its write end, so the read below sees end of file once the grandchild
    // has exec'd, or a byte if the exec failed.
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The exec closes the pipe (close-on-exec); a byte means it failed.
    char failed = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &failed, 1);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    // Success needs the middle process to exit 0 and the read to find no byte: n is 0 after a
    // clean exec, 1 after a failed one.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool KillProcessByName(const std::string& fileName, const std::string& folder) {
    std::string wantedFolder;
    if (!folder.empty()) {
        char resolved[4096];
        // Resolved once so it can be compared with the resolved exe links found in /proc.
        if (::realpath(folder.c_str(), resolved) == nullptr) {
            return false;
        }
        wantedFolder = resolved;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    const uid_t self = ::getuid();
    bool ended = false;
    while (!ended) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) {
            break;
        }
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit names are processes; the service's own pid is skipped so it never ends
        // itself.
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;  // another user's process, or a kernel thread
        }
        target[length] = '\0';
        std::string exe(target);
        std::string exeFolder;
        // Splits the link target into folder and file name; exe keeps the whole target when it has
        // no slash.
        const size_t slash = exe.rfind('/');
        if (slash != std::string::npos) {
            exeFolder = exe.substr(0, slash);
            exe = exe.substr(slash + 1);
        }
        struct stat info {};
        // The owner of the /proc entry is the process's user, compared with this process's real
        // user id.
        if (exe != fileName || (!wantedFolder.empty() && exeFolder != wantedFolder) || ::stat(base.c_str(), &info) != 0 || info.st_uid != self) {
            continue;
        }
        // The loop stops at the first process the signal reached; a failed kill moves on to the
        // next match.
        ended = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    }
    ::closedir(proc);
    return ended;
}

void EnableSnmpAgent(const std::string& binFolder, bool enable, const std::function<void()>& restartAgentHost) {
    const std::string enabled = binFolder + "/" + kSnmpAgentLibrary;
    const std::string disabled = enabled + ".dlx";
    // Each rename happens only when its source file exists, so asking for the state already in
    // place renames nothing.
    if (enable && common::FileExists(disabled)) {
        common::RenameFile(disabled, enabled);
    } else if (!enable && common::FileExists(enabled)) {
        common::RenameFile(enabled, disabled);
    }
    if (restartAgentHost) {
        restartAgentHost();
    }
}

bool RestartSnmpAgentHost(const std::string& binFolder) {
    char resolved[4096];
    if (::realpath((binFolder + "/" + kSnmpAgentHost).c_str(), resolved) == nullptr) {
        return false;
    }
    const std::string host(resolved);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool asked = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        target[length] = '\0';
        struct stat info {};
        // Only our own installation's host, running as this user.
        if (host != target || ::stat(base.c_str(), &info) != 0 || info.st_uid != ::getuid()) {
            continue;
        }
        // Every matching host is signalled; asked stays true once any SIGHUP succeeded.
        asked = ::kill(static_cast<pid_t>(pid), SIGHUP) == 0 || asked;
    }
    ::closedir(proc);
    return asked;
}

}  // namespace service
