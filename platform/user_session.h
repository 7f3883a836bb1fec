#pragma once
// Starting a program that outlives its starter, optionally as the user who
// is logged in on this computer: alert programs (pager, broadcast sender,
// the configured commands) run this way, and their outcome is not watched.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// An account a program can be started as.
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
    std::vector<gid_t> groups;  // supplementary groups, the primary one included
};

// The standard login record file.
const char* DefaultUtmpPath();

// A login session of the login records: the user and the terminal line
// below /dev ("pts/3", "tty1").
struct LoginSession {
    std::string user;
    std::string line;
};

// The user sessions of the login records at utmpPath, in file order (none
// when the file cannot be read).
std::vector<LoginSession> LoginSessions(const std::string& utmpPath);

// The first user with a login session in the login records at utmpPath
// whose name this system's account list knows; false when there is none.
bool LoggedInUser(const std::string& utmpPath, UserAccount& out);

// The account of a user name; false when the system does not know it.
bool AccountOf(const std::string& name, UserAccount& out);

// Starts argv (argv[0] an absolute program path) in a session of its own,
// detached from us: we never wait for it and it is not stopped when we stop.
// With runAs, the program runs with that account's ids, groups and HOME,
// USER and LOGNAME (which needs us to be root). Standard input and output
// go to /dev/null. True once the program itself is running; false, with the
// reason in *error, when it could not be started (missing, not executable,
// ids not changeable).
bool StartDetached(const std::vector<std::string>& argv, const UserAccount* runAs, std::string* error = nullptr);

}  // namespace platform
