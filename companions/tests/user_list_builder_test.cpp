// The broadcast user list: what the users file asks for, which accounts
// qualify, and the file the service reads back.

#include "companions/user_list_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/scramble.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"

namespace {

using namespace companions;
using Names = std::vector<std::string>;

// An AccountSource whose answers the test sets. SystemAccounts fails when its list is empty,
// LocalAccounts fails when localWorks is false, and each call is counted. The local list's order
// and mixed case let the cases check account order and case-blind matching.
class FakeAccounts : public AccountSource {
public:
    bool SystemAccounts(Names& names) override {
        ++systemAsked;
        names = system;
        return !system.empty();
    }
    bool LocalAccounts(Names& names) override {
        ++localAsked;
        names = local;
        return localWorks;
    }
    Names system;
    Names local{"zoe", "Alice", "bob"};
    bool localWorks = true;
    int systemAsked = 0;
    int localAsked = 0;
};

// Each case parses an optional users file and checks whether a list is written and which names it
// holds. Worked case: "local_users_only\nbob\n  alice  trailing" yields names bob and alice,
// because only a line's first word counts. The local accounts zoe, Alice, bob are then kept in
// account order where they match case-blindly, giving Alice, bob. With local_users_only before
// these_users_only, the names ghost and zoe filter the local accounts down to zoe.
TEST(UserListPlanTest, TheUsersFileDecidesWhoIsListed) {
    const struct {
        const char* what;
        const char* file;  // null: no users file
        Names system;
        bool written;
        Names names;
    } cases[] = {
        {"no file: every account of the system", nullptr, {"dan", "eve"}, true, {"dan", "eve"}},
        {"no file, no directory accounts: the local ones", nullptr, {}, true, {"zoe", "Alice", "bob"}},
        {"local accounts with those names, in account order", "local_users_only\nbob\n  alice  trailing\n",
         {"dan"}, true, {"Alice", "bob"}},
        {"these names as they stand", "These_Users_Only\nghost\nzoe\n", {"dan"}, true, {"ghost", "zoe"}},
        {"disabled: no list", "disabled\nbob\n", {"dan"}, false, {}},
        {"disabled after names: no list", "bob\nDISABLED\n", {"dan"}, false, {}},
        {"only these_users_only: no list", "these_users_only\n", {"dan"}, false, {}},
        {"only local_users_only: every local account", "\n   \nlocal_users_only\n", {"dan"}, true,
         {"zoe", "Alice", "bob"}},
        {"the first mode word wins", "these_users_only\nlocal_users_only\nghost\n", {"dan"}, true, {"ghost"}},
        {"the first mode word wins, the other way", "local_users_only\nthese_users_only\nghost\nzoe\n", {"dan"},
         true, {"zoe"}},
        {"names only: accounts of the system with those names", "EVE\n", {"dan", "eve"}, true, {"eve"}},
        {"an empty file names nobody: no list", "", {"dan"}, false, {}},
    };
    for (const auto& c : cases) {
        FakeAccounts accounts;
        accounts.system = c.system;
        UsersFile users;
        // A default UsersFile is how PlanUserList sees a missing file.
        if (c.file != nullptr) users = ParseUsersFile(c.file);
        const UserListPlan plan = PlanUserList(users, accounts);
        EXPECT_EQ(plan.write, c.written) << c.what;
        EXPECT_EQ(plan.names, c.names) << c.what;
    }
}

// With no system accounts and a failing local source, the plan is still written, with no records.
// Each source is asked exactly once.
TEST(UserListPlanTest, NoAccountsAtAllGiveAnEmptyList) {
    FakeAccounts accounts;
    accounts.localWorks = false;
    const UserListPlan plan = PlanUserList(UsersFile{}, accounts);
    EXPECT_TRUE(plan.write);
    EXPECT_TRUE(plan.names.empty());
    EXPECT_EQ(accounts.systemAsked, 1);
    EXPECT_EQ(accounts.localAsked, 1);
}

// The 64-character name goes into tooLong whole, while the 63-character one is kept. A kept name
// therefore leaves at least one zero byte in its 64-byte record.
TEST(UsersFileTest, LongNamesAreLeftOutNotCutIntoOtherNames) {
    const UsersFile users = ParseUsersFile(std::string(64, 'a') + "\n" + std::string(63, 'b') + "\n");
    EXPECT_EQ(users.names, (Names{std::string(63, 'b')}));
    EXPECT_EQ(users.tooLong.size(), 1u);
}

// Parsing stops once kMaxNames names are collected, so the remaining lines are never read.
TEST(UsersFileTest, AtMostAThousandNames) {
    std::string text;
    for (int i = 0; i < 1005; ++i) text += "u" + std::to_string(i) + "\n";
    EXPECT_EQ(ParseUsersFile(text).names.size(), UsersFile::kMaxNames);
}

class BuildUserListTest : public ::testing::Test {
protected:
    // Each test gets a fresh install tree in its own temporary root. users() writes the users
    // file, and listed() reads the list back.
    BuildUserListTest() { platform::createInstallTree(root_.path()); }
    std::string path(const std::string& relative) const { return root_.path() + "/" + relative; }
    void users(const std::string& text) const { std::ofstream(path(user_list_files::kUsers)) << text; }
    bool listExists() const { return std::ifstream(path(user_list_files::kList)).good(); }
    // The list's names, unscrambled.
    Names listed() const {
        std::ifstream file(path(user_list_files::kList), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A size that is not a multiple of 64 fails the test, and the partial tail is ignored.
        EXPECT_EQ(bytes.size() % 64, 0u);
        Names names;
        for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
            common::UnscrambleBytes(bytes.data() + at, 64);
            // Takes the name up to the first zero byte of the unscrambled record, at most 64
            // bytes.
            names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), strnlen(reinterpret_cast<const char*>(bytes.data() + at), 64));
        }
        return names;
    }

    platform::TempDir root_;
    FakeAccounts accounts_;
};

TEST_F(BuildUserListTest, TheListIsScrambledRecordsOfSixtyFourBytes) {
    // With these_users_only, the names are written as given and in file order, without checking
    // accounts.
    users("these_users_only\ncarol\nalice\n");
    std::string message;
    EXPECT_EQ(BuildUserList(root_.path(), accounts_, &message), 0);
    EXPECT_EQ(listed(), (Names{"carol", "alice"}));
    // The stored form is scrambled over all 64 bytes, padding included.
    std::ifstream file(path(user_list_files::kList), std::ios::binary);
    std::string first(64, '\0');
    file.read(first.data(), 64);
    EXPECT_EQ(first.find("carol"), std::string::npos);
    // The first record must equal UserListBytes of that one name, which ties the file's layout to
    // that function.
    const auto expected = UserListBytes({"carol"});
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), expected);
}

TEST_F(BuildUserListTest, AnOldListIsReplacedAndADisabledListIsNotWritten) {
    std::ofstream(path(user_list_files::kList)) << std::string(128, 'x');
    // With no users file and no system accounts here, the local ones replace the 128-byte old
    // list.
    EXPECT_EQ(BuildUserList(root_.path(), accounts_), 0);
    EXPECT_EQ(listed(), (Names{"zoe", "Alice", "bob"}));
    users("disabled\n");
    std::string message;
    EXPECT_EQ(BuildUserList(root_.path(), accounts_, &message), 0);
    EXPECT_EQ(message, "the users file disables the list");
    // The service removes the old list before it starts the builder; a
    // disabled list is one the builder does not write.
    EXPECT_TRUE(listExists());
}

TEST_F(BuildUserListTest, AListThatCannotBeWrittenIsAFailure) {
    // A folder in the list's place can be neither removed nor replaced.
    ASSERT_EQ(::mkdir(path(user_list_files::kList).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path(std::string(user_list_files::kList) + "/inside").c_str(), 0700), 0);
    std::string message;
    // unlink fails with an error other than ENOENT, so 1 is returned before anything is written.
    EXPECT_EQ(BuildUserList(root_.path(), accounts_, &message), 1);
    EXPECT_NE(message.find("cannot remove the old"), std::string::npos) << message;
}

// local_users_only with no names and no local accounts still writes a file, but one with zero
// records.
TEST_F(BuildUserListTest, AnEmptyAccountListGivesAnEmptyFile) {
    accounts_.local.clear();
    users("local_users_only\n");
    EXPECT_EQ(BuildUserList(root_.path(), accounts_), 0);
    EXPECT_TRUE(listExists());
    EXPECT_TRUE(listed().empty());
}

}  // namespace
