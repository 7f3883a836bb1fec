/*
 * Lists the names of accounts whose uid lies in the person range, either from the system user
 * database through setpwent and getpwent, or from one passwd-format file through fgetpwent_r. Both
 * share isPerson as the filter and keep their source's order.
 */
#include "platform/user_accounts.h"

#include <pwd.h>

#include <cstdio>

namespace platform {

namespace {

// The bounds are inclusive: uids 1000 and 60000 pass, and 65534 does not. Entries with an empty
// name are skipped.
bool isPerson(const passwd& entry) {
    return entry.pw_uid >= kFirstPersonUid && entry.pw_uid <= kLastPersonUid && entry.pw_name != nullptr &&
           entry.pw_name[0] != '\0';
}

}  // namespace

bool ListSystemAccounts(std::vector<std::string>& names) {
    names.clear();
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (isPerson(*entry)) names.emplace_back(entry->pw_name);
    }
    ::endpwent();
    return !names.empty();
}

bool ListAccountsInFile(const std::string& passwdPath, std::vector<std::string>& names) {
    names.clear();
    std::FILE* file = std::fopen(passwdPath.c_str(), "re");
    if (file == nullptr) return false;
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Reading stops at the first entry that fgetpwent_r cannot return, such as one larger than the
    // 16384-byte buffer, and the names found so far are still reported as success.
    while (::fgetpwent_r(file, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        if (isPerson(entry)) names.emplace_back(entry.pw_name);
    }
    std::fclose(file);
    return true;
}

}  // namespace platform
