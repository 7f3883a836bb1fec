/*
 * Reads the account database and the login records, and starts programs detached from the service.
 * AccountOf fills a UserAccount from the password entry and its group list; LoginSessions reads
 * utmpx records, and LoggedInUser joins the two by taking the first session whose user has an
 * account. StartDetached builds its argument and environment arrays before forking, forks a middle
 * process that starts a new session and forks again, then reaps the middle at once. A
 * close-on-exec pipe carries back an errno when setting ids, changing directory or exec fails on
 * the program's side; end of file on it means exec succeeded.
 */
#include "platform/user_session.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/file_descriptor.h"

extern char** environ;

namespace platform {

namespace {

// getgrouplist writes at most this many ids; for an account in more groups it returns -1 and only
// the primary group is kept.
constexpr int kMaxGroups = 256;
// How long StartDetached waits, in milliseconds, for the report pipe to show either end of file or
// an error number.
constexpr int kStartReportMs = 5000;
// Descriptors above this are not ours to worry about in a service.
constexpr int kDescriptorScanLimit = 65536;

bool accountFrom(const passwd& entry, UserAccount& out) {
    out.uid = entry.pw_uid;
    out.gid = entry.pw_gid;
    out.name = entry.pw_name != nullptr ? entry.pw_name : "";
    out.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    out.shell = entry.pw_shell != nullptr ? entry.pw_shell : "";
    gid_t groups[kMaxGroups];
    int count = kMaxGroups;
    // count enters as the array's capacity and comes back as the number of groups found, primary
    // included, for example 3 for a user in two extra groups.
    if (::getgrouplist(out.name.c_str(), out.gid, groups, &count) < 0) {
        // More groups than we take: the primary one is enough to run alerts.
        out.groups.assign(1, out.gid);
        return true;
    }
    out.groups.assign(groups, groups + count);
    return true;
}

// Our environment with the account's names and home replacing ours.
std::vector<std::string> environmentFor(const UserAccount* runAs) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // rfind at position 0 is a prefix test, so "HOMEDIR=x" is kept while "HOME=x" is replaced
        // by the account's value.
        if (runAs != nullptr && (text.rfind("HOME=", 0) == 0 || text.rfind("USER=", 0) == 0 ||
                                 text.rfind("LOGNAME=", 0) == 0)) {
            continue;
        }
        result.push_back(text);
    }
    if (runAs != nullptr) {
        result.push_back("HOME=" + runAs->home);
        result.push_back("USER=" + runAs->name);
        result.push_back("LOGNAME=" + runAs->name);
    }
    return result;
}

// The pointers point into texts, so texts must stay alive and unresized until execve; the trailing
// null ends the array as execve requires.
std::vector<char*> pointersOf(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the started program's process, before exec: only async-signal-safe calls.
[[noreturn]] void reportAndExit(int reportFd, int error) {
    const ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void execInChild(const char* path, char* const* argv, char* const* envp, const UserAccount* runAs,
                              const gid_t* groups, size_t groupCount, const char* home, int reportFd) {
    // A forked process inherits our signal mask and ignored signals, and both would survive exec;
    // they are reset so the program starts with defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaultAction, nullptr);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        // When open returned 0, 1 or 2, the descriptor already is a standard one and must stay
        // open.
        if (devNull > STDERR_FILENO) {
            ::close(devNull);
        }
    }
    // Nothing of ours but standard error reaches the program (the report
    // pipe is close-on-exec already).
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // When close_range is refused, each descriptor up to kDescriptorScanLimit is marked
        // close-on-exec one at a time.
        for (int fd = STDERR_FILENO + 1; fd < kDescriptorScanLimit; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if (runAs != nullptr) {
        // Groups and gid are changed before uid, because once the uid is a non-root account the
        // other two can no longer be changed.
        if (::setgroups(groupCount, groups) != 0 || ::setgid(runAs->gid) != 0 || ::setuid(runAs->uid) != 0) {
            reportAndExit(reportFd, errno);
        }
        // A missing or unreadable home falls back to the root directory; only a failure of both is
        // reported.
        if (::chdir(home) != 0 && ::chdir("/") != 0) {
            reportAndExit(reportFd, errno);
        }
    }
    ::execve(path, argv, envp);
    reportAndExit(reportFd, errno);
}

}  // namespace

const char* DefaultUtmpPath() {
    return _PATH_UTMPX;
}

bool AccountOf(const std::string& name, UserAccount& out) {
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An entry larger than the 16384-byte buffer makes getpwnam_r fail, and the name then counts
    // as unknown.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    return accountFrom(entry, out);
}

std::vector<LoginSession> LoginSessions(const std::string& utmpPath) {
    std::vector<LoginSession> sessions;
    UniqueFd file(::open(utmpPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return sessions;
    }
    // The records are this system's own fixed-size layout; a short tail is
    // ignored.
    utmpx record {};
    while (::read(file.get(), &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        if (record.ut_type != USER_PROCESS) {
            continue;
        }
        LoginSession session;
        // strnlen bounds the copy because a name that fills its field has no terminating null.
        session.user.assign(record.ut_user, ::strnlen(record.ut_user, sizeof record.ut_user));
        session.line.assign(record.ut_line, ::strnlen(record.ut_line, sizeof record.ut_line));
        if (!session.user.empty()) {
            sessions.push_back(std::move(session));
        }
    }
    return sessions;
}

bool LoggedInUser(const std::string& utmpPath, UserAccount& out) {
    for (const LoginSession& session : LoginSessions(utmpPath)) {
        // Sessions whose names the account list does not know are skipped; the first known one
        // wins.
        if (AccountOf(session.user, out)) {
            return true;
        }
    }
    return false;
}

bool StartDetached(const std::vector<std::string>& argv, const UserAccount* runAs, std::string* error) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        setError(error, "no absolute program path given");
        return false;
    }
    // Copies and pointer arrays are prepared before fork, so nothing needs allocating in the
    // forked processes.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentFor(runAs);
    std::vector<char*> argumentPointers = pointersOf(arguments);
    std::vector<char*> environmentPointers = pointersOf(environment);
    std::vector<gid_t> groups = runAs != nullptr ? runAs->groups : std::vector<gid_t>{};
    const std::string home = runAs != nullptr && !runAs->home.empty() ? runAs->home : std::string("/");

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        setErrnoError(error, "pipe");
        return false;
    }
    UniqueFd reportRead(fds[0]);
    UniqueFd reportWrite(fds[1]);

    const pid_t middle = ::fork();
    if (middle < 0) {
        setErrnoError(error, "fork");
        return false;
    }
    if (middle == 0) {
        // A session of its own, and a parent that is gone at once: the
        // program belongs to init, never becomes our zombie, and does not
        // get our terminal's signals.
        ::setsid();
        const pid_t program = ::fork();
        // The middle exits 126 when the second fork failed and 0 otherwise; the status check after
        // waitpid reads this as the fork outcome.
        if (program != 0) {
            ::_exit(program < 0 ? 126 : 0);
        }
        execInChild(argumentPointers[0], argumentPointers.data(), environmentPointers.data(), runAs, groups.data(),
                    groups.size(), home.c_str(), reportWrite.get());
    }
    // Our write end is closed so that, once the middle has exited and exec has closed the
    // program's copy, the read sees end of file.
    reportWrite.reset();
    int status = 0;
    // Retried on signal interruption; the middle exits right after its fork, so this wait is
    // short.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        setError(error, "cannot start " + argv[0] + ": fork failed");
        return false;
    }
    // The pipe closes at exec; an error number arrives when exec failed.
    int childError = 0;
    if (pollFd(reportRead.get(), POLLIN, kStartReportMs) <= 0) {
        setError(error, "cannot start " + argv[0] + ": no report from the starting program");
        return false;
    }
    ssize_t n;
    do {
        n = ::read(reportRead.get(), &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    // Zero bytes means end of file, so exec succeeded; a full int is an errno sent from the
    // program's side, and a partial read is reported as an unknown error.
    if (n == 0) {
        return true;
    }
    setError(error, "cannot start " + argv[0] + ": " +
                        (n == static_cast<ssize_t>(sizeof childError) ? std::strerror(childError) : "unknown error"));
    return false;
}

}  // namespace platform
