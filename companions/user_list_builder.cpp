/*
 * Builds the broadcast user list from the users file and the system's accounts. ParseUsersFile
 * turns the file's text into a mode, names, a disabled flag and the names that were too long.
 * PlanUserList then decides whether a list is written and which names it holds, asking an
 * AccountSource when accounts are needed. UserListBytes lays the names out as scrambled fixed-size
 * records. BuildUserList reads the file, plans, removes the old list and writes the new one
 * atomically, returning 1 only when the list cannot be removed or written.
 */
#include "companions/user_list_builder.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/scramble.h"
#include "platform/atomic_file.h"
#include "platform/install_root.h"
#include "platform/user_accounts.h"

namespace companions {

namespace {

// One record per name: at most 63 name bytes, zero padding, and the whole record scrambled.
constexpr size_t kRecordSize = 64;
// Longer lines are cut to this many bytes before their first word is taken.
constexpr size_t kMaxLineChars = 255;
constexpr size_t kMaxUsersFileBytes = 1024 * 1024;

// The comparison ignores ASCII case, so mode words and names match whatever their case.
bool sameWord(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

bool isListed(const std::vector<std::string>& names, const std::string& account) {
    for (const auto& name : names) {
        if (sameWord(name, account.c_str())) return true;
    }
    return false;
}

void setMessage(std::string* message, const std::string& text) {
    if (message != nullptr) *message = text;
}

}  // namespace

// Only the first word of a line counts, and blank lines are skipped. A disabled line stops parsing
// and disables the list, even after names. Only the first mode word sets the mode; later mode
// words are ignored. Example: "these_users_only\nlocal_users_only\nghost" gives TheseOnly with the
// single name ghost.
UsersFile ParseUsersFile(const std::string& text) {
    UsersFile users;
    users.exists = true;
    bool modeSet = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > kMaxLineChars) line.resize(kMaxLineChars);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (sameWord(word, "disabled")) {
            users.disabled = true;
            break;
        }
        if (sameWord(word, "local_users_only") || sameWord(word, "these_users_only")) {
            if (!modeSet) {
                users.mode = sameWord(word, "local_users_only") ? UsersFile::Mode::LocalOnly : UsersFile::Mode::TheseOnly;
                modeSet = true;
            }
            continue;
        }
        // A longer name could not be stored whole; cutting it would name
        // another account.
        if (word.size() > UsersFile::kMaxNameChars) {
            users.tooLong.push_back(word);
            continue;
        }
        users.names.push_back(word);
        // Parsing stops here, so a disabled line after the kMaxNames-th name is never seen.
        if (users.names.size() == UsersFile::kMaxNames) break;
    }
    return users;
}

bool SystemAccountSource::SystemAccounts(std::vector<std::string>& names) {
    return platform::ListSystemAccounts(names);
}

bool SystemAccountSource::LocalAccounts(std::vector<std::string>& names) {
    return platform::ListAccountsInFile(passwdPath_, names);
}

// The checks run in this order. A disabled file gives no list. An existing file with no names
// gives no list unless its mode is local-only. TheseOnly takes the names as written. Otherwise
// accounts are gathered and, when names are given, filtered by them case-blindly, keeping the
// accounts' order and spelling.
UserListPlan PlanUserList(const UsersFile& users, AccountSource& accounts) {
    UserListPlan plan;
    if (users.disabled) return plan;
    if (users.exists && users.names.empty() && users.mode != UsersFile::Mode::LocalOnly) return plan;
    plan.write = true;
    if (users.mode == UsersFile::Mode::TheseOnly) {
        plan.names = users.names;
        return plan;
    }
    std::vector<std::string> found;
    // System accounts are asked only in AllAccounts mode. A failed or empty answer falls back to
    // the local accounts, which are also the only source in LocalOnly mode.
    bool listed = users.mode == UsersFile::Mode::AllAccounts && accounts.SystemAccounts(found);
    if (!listed) listed = accounts.LocalAccounts(found);
    // Drops whatever a failed source left in found.
    if (!listed) found.clear();  // the list gets no records
    for (const auto& account : found) {
        if (!users.names.empty() && !isListed(users.names, account)) continue;
        // Account names too long for a record are skipped, not cut.
        if (account.size() > UsersFile::kMaxNameChars) continue;
        plan.names.push_back(account);
    }
    return plan;
}

std::vector<uint8_t> UserListBytes(const std::vector<std::string>& names) {
    // The buffer is zero-filled and the copy is capped at 63 bytes, so every record keeps at least
    // one zero before scrambling. An empty names vector gives zero bytes, which makes an empty
    // file.
    std::vector<uint8_t> bytes(names.size() * kRecordSize, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        uint8_t* record = bytes.data() + i * kRecordSize;
        std::memcpy(record, names[i].data(), std::min(names[i].size(), kRecordSize - 1));
        common::ScrambleBytes(record, kRecordSize);
    }
    return bytes;
}

int BuildUserList(const std::string& installRoot, AccountSource& accounts, std::string* message) {
    const platform::InstallPaths paths(installRoot);
    const std::string usersPath = paths.join(user_list_files::kUsers);
    const std::string listPath = paths.join(user_list_files::kList);

    UsersFile users;
    std::vector<uint8_t> text;
    // A missing file means every account is wanted. Any other read failure returns 0 without
    // touching the list.
    const platform::FileReadResult read = platform::readWholeFile(usersPath, text, kMaxUsersFileBytes);
    if (read == platform::FileReadResult::Ok) {
        users = ParseUsersFile(std::string(text.begin(), text.end()));
    } else if (read != platform::FileReadResult::Missing) {
        // Better no list than one the administrator did not ask for.
        setMessage(message, "cannot read " + usersPath);
        return 0;
    }
    const UserListPlan plan = PlanUserList(users, accounts);
    if (!plan.write) {
        setMessage(message, users.disabled ? "the users file disables the list" : "the users file names nobody");
        return 0;
    }
    // The old list must be gone before writing; ENOENT counts as success, and any other failure
    // returns 1.
    if (::unlink(listPath.c_str()) != 0 && errno != ENOENT) {
        setMessage(message, "cannot remove the old " + listPath);
        return 1;
    }
    // Written beside it and renamed: the service, waiting for the file to
    // appear, never reads half a list.
    std::string error;
    if (!platform::writeFileAtomically(listPath, UserListBytes(plan.names), 0600, &error)) {
        setMessage(message, "cannot write " + listPath + ": " + error);
        return 1;
    }
    std::string note = std::to_string(plan.names.size()) + " account(s) listed";
    // Each name left out for length is reported, cut to its first 64 characters.
    for (const auto& name : users.tooLong) note += "; name too long, left out: " + name.substr(0, 64) + "...";
    setMessage(message, note);
    return 0;
}

}  // namespace companions
