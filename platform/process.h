#pragma once
// Starting programs with an argument vector (never through a shell), and the
// child-process handle tests use to drive simulators and the service.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

struct ProcessOptions {
    bool pipeStdin = false;    // stdinFd() writes to the child's standard input
    bool pipeStdout = false;   // readLine() reads the child's standard output
    bool stderrToStdout = false;  // with pipeStdout: its standard error joins that pipe
    std::string workingDirectory;           // empty: inherit
    std::vector<std::string> extraEnvironment;  // "NAME=value" added to ours
};

class ChildProcess {
public:
    // argv[0] is the program path (no PATH search unless it has no '/').
    // Null on failure with the reason in *error. The child gets SIGTERM when
    // the thread that started it ends (a crashing test leaves no program
    // behind): start children from a thread that outlives them.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const ProcessOptions& options = {},
                                               std::string* error = nullptr);
    // Stops the child if it still runs (terminate with a short bound).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const;
    // Our end of the child's standard input (-1 without pipeStdin or once closed).
    int stdinFd() const { return stdinFd_; }
    // One line of the child's output without its newline; false on end of
    // output or when timeoutMs (real time) passed.
    bool readLine(std::string& line, int64_t timeoutMs);
    // Writes text to the child's input; false when the pipe is closed.
    bool write(const std::string& text);
    void closeStdin();

    bool running();
    // Sends SIGTERM, waits up to timeoutMs, then SIGKILL. The child leads its
    // own process group and the whole group is signalled, so programs it
    // started do not outlive it. Returns the exit status as waitpid() gave it.
    int terminate(int64_t timeoutMs = 5000);
    // Waits up to timeoutMs for the child to end; false if it still runs.
    bool wait(int64_t timeoutMs, int* status = nullptr);

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;  // output read past the last full line
    bool reaped_ = false;
    int status_ = 0;
};

// Runs a program to its end with an argument vector; its exit status
// (waitpid form), or -1 when it could not be started or outlived timeoutMs
// (it is then killed).
int runProgram(const std::vector<std::string>& argv, int64_t timeoutMs);

// What became of a program started by launchProgram.
struct LaunchResult {
    enum Outcome { NotStarted, Started, Ended, StillRunning };
    Outcome outcome = NotStarted;
    int error = 0;       // errno when NotStarted
    int exitStatus = 0;  // waitpid form when Ended
};

// Starts a program with an argument vector; with waitMs above 0 waits for it
// that long (checking every pollMs). A program still running then is left
// running: an installer's helper may take its time.
LaunchResult launchProgram(const std::vector<std::string>& argv, int64_t waitMs, int64_t pollMs = 500);

}  // namespace platform
