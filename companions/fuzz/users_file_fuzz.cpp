// The users file is edited by hand and may hold anything: parsing stays in
// bounds, and every name it yields fits a list record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "companions/user_list_builder.h"

namespace {

class NoAccounts : public companions::AccountSource {
public:
    bool SystemAccounts(std::vector<std::string>& names) override {
        names = {"alice", "Bob"};
        return true;
    }
    bool LocalAccounts(std::vector<std::string>& names) override {
        names.clear();
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto users = companions::ParseUsersFile(std::string(reinterpret_cast<const char*>(data), size));
    if (users.names.size() > companions::UsersFile::kMaxNames) std::abort();
    for (const auto& name : users.names) {
        if (name.empty() || name.size() > companions::UsersFile::kMaxNameChars) std::abort();
    }
    NoAccounts accounts;
    const auto plan = companions::PlanUserList(users, accounts);
    if (companions::UserListBytes(plan.names).size() != plan.names.size() * 64) std::abort();
    return 0;
}
