#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/file_descriptor.h"

extern char** environ;

namespace platform {

namespace {

constexpr int64_t kKillWaitMs = 5000;
constexpr int64_t kDestructorTermMs = 1000;
constexpr int64_t kStdinWriteTimeoutMs = 5000;
// A child that prints without newlines cannot grow our buffer without end.
constexpr size_t kMaxLineBytes = 1 << 20;

// Our environment with the extra "NAME=value" entries replacing equal names.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end us:
// the signal is blocked for this thread and a pending one is taken back.
long writeWithoutSigpipe(int fd, const std::string& text) {
    sigset_t pipeSet;
    sigset_t previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    const long written = writeAllBounded(fd, reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size(), kStdinWriteTimeoutMs);
    const int writeError = errno;
    timespec noWait{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &noWait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeError;
    return written;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options,
                                                  std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        setError(error, "no program given");
        return nullptr;
    }
    UniqueFd stdinRead, stdinWrite, stdoutRead, stdoutWrite;
    if ((options.pipeStdin && !makePipe(stdinRead, stdinWrite)) ||
        (options.pipeStdout && !makePipe(stdoutRead, stdoutWrite))) {
        setErrnoError(error, "pipe");
        return nullptr;
    }

    SpawnSetup setup;
    if (options.pipeStdin) {
        posix_spawn_file_actions_adddup2(&setup.actions, stdinRead.get(), STDIN_FILENO);
    }
    if (options.pipeStdout) {
        posix_spawn_file_actions_adddup2(&setup.actions, stdoutWrite.get(), STDOUT_FILENO);
    }
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
    }
    // Nothing of ours but the standard descriptors reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // The child starts with no blocked signals and default handlers, whatever
    // this thread had (a blocked SIGTERM would defeat terminate()).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // Its own process group, so terminate() reaches the helpers it starts too.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = childEnvironment(options.extraEnvironment);
    std::vector<char*> argumentPointers = pointers(arguments);
    std::vector<char*> environmentPointers = pointers(environment);
    pid_t pid = -1;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    const int rc = searchPath
                       ? ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                                        argumentPointers.data(), environmentPointers.data())
                       : ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                                       argumentPointers.data(), environmentPointers.data());
    if (rc != 0) {
        setError(error, "cannot start " + argv[0] + ": " + std::strerror(rc));
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    if (options.pipeStdin) {
        child->stdinFd_ = stdinWrite.release();
        setNonBlocking(child->stdinFd_);
    }
    if (options.pipeStdout) {
        child->stdoutFd_ = stdoutRead.release();
        setNonBlocking(child->stdoutFd_);
    }
    return child;
}

ChildProcess::~ChildProcess() {
    closeStdin();
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    if (!reaped_) {
        terminate(kDestructorTermMs);
    }
}

pid_t ChildProcess::pid() const {
    return pid_;
}

bool ChildProcess::readLine(std::string& line, int64_t timeoutMs) {
    const int64_t deadline = realClock().nowMs() + timeoutMs;
    char chunk[4096];
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        // At the end of output, or past the bound, the rest counts as a line.
        if ((stdoutFd_ < 0 && !pending_.empty()) || pending_.size() >= kMaxLineBytes) {
            line.swap(pending_);
            pending_.clear();
            return true;
        }
        if (stdoutFd_ < 0) {
            return false;
        }
        const ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
        if (n > 0) {
            pending_.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            const int64_t left = deadline - realClock().nowMs();
            if (left <= 0) {
                return false;
            }
            pollFd(stdoutFd_, POLLIN, left);
            continue;
        }
        // End of output or a broken pipe.
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

bool ChildProcess::write(const std::string& text) {
    if (stdinFd_ < 0) {
        return false;
    }
    return writeWithoutSigpipe(stdinFd_, text) == static_cast<long>(text.size());
}

void ChildProcess::closeStdin() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

bool ChildProcess::running() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == 0) {
        return true;
    }
    // rc -1 (ECHILD): someone else reaped it and its status is unknown, which
    // must not read as a clean exit. Either way its pid is never signalled again.
    status_ = rc == pid_ ? status : -1;
    reaped_ = true;
    return false;
}

bool ChildProcess::wait(int64_t timeoutMs, int* status) {
    const int64_t deadline = realClock().nowMs() + timeoutMs;
    int64_t stepMs = 1;
    while (running()) {
        const int64_t left = deadline - realClock().nowMs();
        if (left <= 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(stepMs, left)));
        stepMs = std::min<int64_t>(stepMs * 2, 20);
    }
    if (status != nullptr) {
        *status = status_;
    }
    return true;
}

int ChildProcess::terminate(int64_t timeoutMs) {
    // The group is signalled only while its leader is unreaped, so its id
    // cannot yet belong to anyone else.
    if (running()) {
        ::kill(-pid_, SIGTERM);
        if (!wait(timeoutMs)) {
            ::kill(-pid_, SIGKILL);
            if (!wait(kKillWaitMs)) {
                return -1;
            }
        }
    }
    return status_;
}

int runProgram(const std::vector<std::string>& argv, int64_t timeoutMs) {
    std::unique_ptr<ChildProcess> child = ChildProcess::start(argv);
    if (!child) {
        return -1;
    }
    int status = 0;
    if (child->wait(timeoutMs, &status)) {
        return status;
    }
    child->terminate(0);
    return -1;
}

}  // namespace platform
