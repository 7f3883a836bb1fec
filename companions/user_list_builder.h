#pragma once
// VoltsentinelBroadcastList: builds Config/Voltsentinel.lst, the accounts
// broadcast alerts can go to, from Config/VoltsentinelUsers.txt and the
// computer's accounts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace companions {

namespace user_list_files {
inline constexpr const char* kUsers = "Config/VoltsentinelUsers.txt";
inline constexpr const char* kList = "Config/Voltsentinel.lst";
}  // namespace user_list_files

// What the users file says.
struct UsersFile {
    static constexpr size_t kMaxNames = 1000;
    static constexpr size_t kMaxNameChars = 63;

    enum class Mode { AllAccounts, LocalOnly, TheseOnly };

    bool exists = false;
    bool disabled = false;
    Mode mode = Mode::AllAccounts;
    std::vector<std::string> names;  // file order
    std::vector<std::string> tooLong;  // names refused: over 63 characters
};

// Reads the text of a users file: the first word of each line counts;
// "disabled" ends the reading; the first of "local_users_only" and
// "these_users_only" sets the mode; other words are names. Keywords are
// matched without regard to letter case.
UsersFile ParseUsersFile(const std::string& text);

// Where the accounts come from.
class AccountSource {
public:
    virtual ~AccountSource() = default;
    // Every account the system's user database lists; false when it lists none.
    virtual bool SystemAccounts(std::vector<std::string>& names) = 0;
    // The accounts of this computer alone.
    virtual bool LocalAccounts(std::vector<std::string>& names) = 0;
};

// The real sources: the system's user database, and /etc/passwd.
class SystemAccountSource : public AccountSource {
public:
    explicit SystemAccountSource(std::string passwdPath = "/etc/passwd") : passwdPath_(std::move(passwdPath)) {}
    bool SystemAccounts(std::vector<std::string>& names) override;
    bool LocalAccounts(std::vector<std::string>& names) override;

private:
    std::string passwdPath_;
};

struct UserListPlan {
    bool write = false;  // false: no list is written (disabled, or nobody named)
    std::vector<std::string> names;  // the list, in account order
};

// The list a users file asks for (file absent: exists false).
UserListPlan PlanUserList(const UsersFile& users, AccountSource& accounts);

// The list file's bytes: each name NUL-padded to 64 bytes and scrambled.
std::vector<uint8_t> UserListBytes(const std::vector<std::string>& names);

// The whole program over an install root: its exit code. 0 after writing
// the list, and when there is no list to write; 1 when the old list cannot
// be removed or the new one not written.
int BuildUserList(const std::string& installRoot, AccountSource& accounts, std::string* message = nullptr);

}  // namespace companions
