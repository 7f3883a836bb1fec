#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// A program named without a '/' is looked for on our PATH, as a shell would;
// done before the fork, since the child may only make async-signal-safe calls.
bool findProgram(const std::string& name, std::string& path) {
    if (name.find('/') != std::string::npos) {
        path = name;
        return true;
    }
    const char* variable = std::getenv("PATH");
    const std::string search = variable != nullptr && *variable != '\0' ? variable : "/bin:/usr/bin";
    size_t begin = 0;
    for (;;) {
        const size_t colon = search.find(':', begin);
        const std::string folder = search.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return true;
        }
        if (colon == std::string::npos) {
            return false;
        }
        begin = colon + 1;
    }
}

// What the child needs, all made before the fork.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;  // null: inherit
    int stdinFd = -1;                        // becomes standard input when >= 0
    int stdoutFd = -1;                       // becomes standard output when >= 0
    bool stderrToStdout = false;             // standard error becomes that output too
    int reportFd = -1;                       // close-on-exec; carries the reason a start failed
    pid_t parent = -1;
};

// Why the child could not run its program: the step and its errno.
struct StartFailure {
    int32_t step = 0;
    int32_t error = 0;
};
enum StartStep : int32_t { kStepSetup = 1, kStepDirectory = 2, kStepExec = 3 };

[[noreturn]] void childFails(const ChildSetup& setup, int32_t step) {
    const StartFailure failure{step, errno};
    // A short write to a pipe of our own is all or nothing.
    [[maybe_unused]] const ssize_t written = ::write(setup.reportFd, &failure, sizeof failure);
    ::_exit(127);
}

bool moveTo(int fd, int target) {
    if (fd == target) {
        return ::fcntl(fd, F_SETFD, 0) == 0;  // keep it across the exec
    }
    return ::dup2(fd, target) == target;
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void runChild(const ChildSetup& setup) {
    // Default handlers first, then no blocked signals, whatever our thread
    // had (a blocked SIGTERM would defeat terminate()).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaultAction, nullptr);  // fails harmlessly for KILL, STOP and reserved ones
    }
    sigset_t none;
    sigemptyset(&none);
    // Its own process group, so terminate() reaches the helpers it starts too.
    if (::setpgid(0, 0) != 0 || ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
        childFails(setup, kStepSetup);
    }
    // It ends with the thread that started it, so a parent that crashes
    // leaves nothing running; if that parent is already gone, so is the child.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        childFails(setup, kStepSetup);
    }
    if (::getppid() != setup.parent) {
        ::_exit(127);
    }
    if ((setup.stdinFd >= 0 && !moveTo(setup.stdinFd, STDIN_FILENO)) ||
        (setup.stdoutFd >= 0 && !moveTo(setup.stdoutFd, STDOUT_FILENO)) ||
        (setup.stdoutFd >= 0 && setup.stderrToStdout && ::dup2(STDOUT_FILENO, STDERR_FILENO) != STDERR_FILENO)) {
        childFails(setup, kStepSetup);
    }
    if (setup.workingDirectory != nullptr && ::chdir(setup.workingDirectory) != 0) {
        childFails(setup, kStepDirectory);
    }
    // Nothing of ours but the standard descriptors reaches the program; the
    // report pipe stays open until the exec succeeds.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < (1 << 16); ++fd) {
            if (fd != setup.reportFd) {
                ::close(fd);
            }
        }
    }
    ::execve(setup.path, setup.argv, setup.envp);
    childFails(setup, kStepExec);
}

// Forks and runs the child with every signal blocked in between, so no
// handler of ours runs in the child before it resets them.
pid_t forkChild(const ChildSetup& setup) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        runChild(setup);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = forkError;
    return pid;
}

// Waits for the child's report: true once its program runs (the pipe closed
// at the exec), false with the failure when it could not.
bool childStarted(int reportFd, StartFailure& failure) {
    constexpr int64_t kStartWaitMs = 10000;
    const int64_t deadline = realClock().nowMs() + kStartWaitMs;
    uint8_t bytes[sizeof(StartFailure)];
    size_t got = 0;
    while (got < sizeof bytes) {
        const int64_t left = deadline - realClock().nowMs();
        if (left <= 0 || pollFd(reportFd, POLLIN, left) <= 0) {
            failure = StartFailure{kStepSetup, ETIMEDOUT};
            return false;
        }
        const ssize_t n = ::read(reportFd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 && got == 0) {
            return true;  // closed by the exec
        }
        if (n <= 0) {
            failure = StartFailure{kStepSetup, n < 0 ? errno : EPIPE};
            return false;
        }
        got += static_cast<size_t>(n);
    }
    std::memcpy(&failure, bytes, sizeof failure);
    return false;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options,
                                                  std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        setError(error, "no program given");
        return nullptr;
    }
    std::string program;
    if (!findProgram(argv[0], program)) {
        setError(error, "cannot start " + argv[0] + ": " + std::strerror(ENOENT));
        return nullptr;
    }
    UniqueFd stdinRead, stdinWrite, stdoutRead, stdoutWrite, reportRead, reportWrite;
    if ((options.pipeStdin && !makePipe(stdinRead, stdinWrite)) ||
        (options.pipeStdout && !makePipe(stdoutRead, stdoutWrite)) || !makePipe(reportRead, reportWrite)) {
        setErrnoError(error, "pipe");
        return nullptr;
    }

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = childEnvironment(options.extraEnvironment);
    std::vector<char*> argumentPointers = pointers(arguments);
    std::vector<char*> environmentPointers = pointers(environment);
    ChildSetup setup;
    setup.path = program.c_str();
    setup.argv = argumentPointers.data();
    setup.envp = environmentPointers.data();
    setup.workingDirectory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    setup.stdinFd = stdinRead.get();
    setup.stdoutFd = stdoutWrite.get();
    setup.stderrToStdout = options.stderrToStdout;
    setup.reportFd = reportWrite.get();
    setup.parent = ::getpid();

    const pid_t pid = forkChild(setup);
    if (pid < 0) {
        setErrnoError(error, "fork");
        return nullptr;
    }
    reportWrite.reset();
    StartFailure failure;
    if (!childStarted(reportRead.get(), failure)) {
        // It has ended or hangs before its exec: either way it is not ours to keep.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string where = failure.step == kStepDirectory ? " in " + options.workingDirectory : "";
        setError(error, "cannot start " + argv[0] + where + ": " + std::strerror(failure.error));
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

LaunchResult launchProgram(const std::vector<std::string>& argv, int64_t waitMs, int64_t pollMs) {
    LaunchResult result;
    if (argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = argv[0].find('/') == std::string::npos
                            ? ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
                            : ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (spawned != 0) {
        result.error = spawned;
        return result;
    }
    result.outcome = LaunchResult::Started;
    if (waitMs <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            result.outcome = LaunchResult::Ended;
            result.exitStatus = status;
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.outcome = LaunchResult::StillRunning;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(1, pollMs)));
    }
}

}  // namespace platform
