#pragma once
// The user accounts of this computer, for the broadcast user list: the
// people's accounts (regular user ids), not the system's own.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The range of user ids given to people (Debian's UID_MIN and UID_MAX).
inline constexpr uid_t kFirstPersonUid = 1000;
inline constexpr uid_t kLastPersonUid = 60000;

// The accounts of the system's user database (NSS: the local files and any
// directory service configured), in the order it lists them; false when it
// lists none.
bool ListSystemAccounts(std::vector<std::string>& names);
// The accounts of a file in passwd format (the local ones: /etc/passwd), in
// file order; false when it cannot be read.
bool ListAccountsInFile(const std::string& passwdPath, std::vector<std::string>& names);

}  // namespace platform
