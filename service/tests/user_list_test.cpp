// The broadcast user list as the consoles read it (requests 61, 62, 142).

#include "service/alerts/user_list.h"

#include <gtest/gtest.h>

#include "common/little_endian.h"
#include "common/scramble.h"
#include "protocol/nidi.h"
#include "service_test_helpers.h"

namespace {

using namespace service;
namespace msg = protocol::msg;

// Writes the list file as the reader expects it: one zero-padded 64-byte record per name, each
// scrambled on its own; a 64-character name leaves no terminator in its record.
std::vector<uint8_t> ScrambledList(const std::vector<std::string>& names) {
    std::vector<uint8_t> bytes;
    for (const auto& name : names) {
        std::vector<uint8_t> record(64, 0);
        std::copy(name.begin(), name.end(), record.begin());
        common::ScrambleBytes(record.data(), record.size());
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

class UserListTest : public ::testing::Test {
protected:
    struct Reply {
        uint8_t result;
        std::vector<uint8_t> payload;
    };
    // The payload is padded to the extended size because the handler rewrites the same buffer in
    // place; the reply pairs the result code with that buffer.
    Reply request(uint8_t id, std::vector<uint8_t> payload = {}) {
        payload.resize(protocol::kNidiPayloadExtended, 0);
        const uint8_t r = list_.HandleRequest(id, payload.data(), payload.size());
        return Reply{r, payload};
    }
    static std::string nameAt(const std::vector<uint8_t>& p, size_t at) {
        return std::string(reinterpret_cast<const char*>(p.data() + at), strnlen(reinterpret_cast<const char*>(p.data() + at), 64));
    }

    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    // list_ is declared after root_ and clock_ because members are initialised in declaration
    // order and it uses both.
    UserList list_{root_.path(user_list_files::kList), clock_};
};

TEST_F(UserListTest, NamesAreCountedAndReadBackUnscrambled) {
    root_.writeFile(user_list_files::kList, ScrambledList({"alice", "bob", std::string(64, 'z')}));
    const Reply count = request(msg::AllUserSizeInfo);
    EXPECT_EQ(count.result, 0);
    EXPECT_EQ(common::getU16(count.payload.data()), 3);

    // The index is little-endian 16-bit, so {1, 0} asks for name 1, and the name comes back at
    // offset 2.
    const Reply second = request(msg::AllUserInfo, {1, 0});
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(nameAt(second.payload, 2), "bob");
    // A name that fills its record still comes back terminated.
    EXPECT_EQ(nameAt(request(msg::AllUserInfo, {2, 0}).payload, 2), std::string(63, 'z'));

    // Packed layout: the count at byte 0, then 66-byte entries from byte 2 whose first two bytes
    // are the index; the reply names sit at 4 and 4 + 66.
    std::vector<uint8_t> p(2 + 2 * 66, 0);
    p[0] = 2;
    p[2] = 1;   // entry 0 asks for name 1
    p[68] = 0;  // entry 1 asks for name 0
    const Reply both = request(msg::AllUserInfoPacked, p);
    EXPECT_EQ(both.result, 0);
    EXPECT_EQ(nameAt(both.payload, 4), "bob");
    EXPECT_EQ(nameAt(both.payload, 4 + 66), "alice");
}

TEST_F(UserListTest, MissingBrokenAndOutOfRange) {
    const Reply none = request(msg::AllUserSizeInfo);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(common::getU16(none.payload.data()), 0);

    // 100 bytes is not a whole number of 64-byte records, so the reply is result 6 with a count of
    // 0.
    root_.writeFile(user_list_files::kList, std::vector<uint8_t>(100, 1));
    const Reply broken = request(msg::AllUserSizeInfo);
    EXPECT_EQ(broken.result, 6);
    EXPECT_EQ(common::getU16(broken.payload.data()), 0);

    root_.writeFile(user_list_files::kList, ScrambledList({"alice"}));
    EXPECT_EQ(request(msg::AllUserInfo, {1, 0}).result, 6);
    // Too many entries asked for: refused; a bad index stops the list there.
    EXPECT_EQ(request(msg::AllUserInfoPacked, {121, 0}).result, 3);
    // The first entry asks for index 0 and the second for index 5, past the single name; the
    // result is 6, yet entry 0 is still filled.
    std::vector<uint8_t> p(2 + 2 * 66, 0);
    p[0] = 2;
    p[68] = 5;
    const Reply partial = request(msg::AllUserInfoPacked, p);
    EXPECT_EQ(partial.result, 6);
    EXPECT_EQ(nameAt(partial.payload, 4), "alice");
}

}  // namespace
