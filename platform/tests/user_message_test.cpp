// Messages to users' terminals: who gets them, and what a terminal is
// allowed to receive.

#include "platform/user_message.h"

#include <gtest/gtest.h>
#include <utmpx.h>

#include <cstring>
#include <fstream>

#include "platform/pty.h"
#include "platform/temp_dir.h"

namespace {

using namespace platform;

// '$' is accepted only as the last character ("host$" passes, "a$b" fails), and a leading '-' is
// refused. The length bound is inclusive: 32 characters pass and 33 fail.
TEST(MessageRecipientTest, UserNamesAndEveryoneOnly) {
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"alice", true},          {"*", true},         {"svc.backup-2", true}, {"host$", true},
        {"", false},              {"-n", false},        {"a b", false},         {"a;reboot", false},
        {"../tty1", false},       {"$(id)", false},     {"a$b", false},         {std::string(33, 'u'), false},
        {std::string(32, 'u'), true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsMessageRecipient(c.name), c.accepted) << c.name;
}

TEST(TerminalTextTest, ControlsAndEscapesAreRemovedLinesEndInCrLf) {
    // ESC, BEL and DEL are dropped one byte at a time, so the printable rest of an escape ("[2J")
    // survives as plain text. The lone '\r' is dropped and '\n' becomes "\r\n", so an input CR LF
    // comes out as one CR LF, not CR CR LF.
    EXPECT_EQ(TerminalText("Mains \x1b[2Jfailed\a\x7f\r\nnow\ttab"), "Mains [2Jfailed\r\nnow\ttab");
    EXPECT_EQ(TerminalText("Netzausfall – jetzt"), "Netzausfall – jetzt");
}

// Traced through TerminalText, "a\xe2\x82" keeps 0xE2 because its three-byte sequence runs past
// the end and a byte of 0xA0 or more passes raw. The trailing 0x82 starts no sequence, is below
// 0xA0 and is dropped.
TEST(TerminalTextTest, C1ControlsGoRawOrEncodedAndCharactersStayWhole) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"raw and encoded CSI", "E\x9b" "F\xc2\x9b" "2J", "EF2J"},
        {"every raw C1 byte", std::string("a\x80\x85\x8d\x9f") + "b", "ab"},
        {"encoded C1 edges", "a\xc2\x80\xc2\x9f" "b", "ab"},
        {"no-break space is text", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"continuation bytes in 0x80-0x9F stay", "\xe2\x82\xac 5 \xf0\x9f\x94\x8b", "\xe2\x82\xac 5 \xf0\x9f\x94\x8b"},
        {"a cut character loses its C1 tail", "a\xe2\x82", "a\xe2"},
        {"Latin-1 letters pass", "caf\xe9", "caf\xe9"},
    };
    for (const auto& c : cases) {
        // Labels each case so a failure names the row it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText(c.text), c.shown);
    }
}

// Each test gets a fresh folder holding the utmp file the messenger reads, plus two
// pseudo-terminals. dir_ is declared before messenger_, so it already exists when messenger_ is
// built from dir_.file("utmp").
class TerminalMessengerTest : public ::testing::Test {
protected:
    // A login record for user on the pty's slave.
    void login(const std::string& user, const std::string& line) {
        // The record is zeroed, so fields not set here are zero. Each call appends one binary
        // record, building the utmp file one login at a time.
        utmpx record {};
        record.ut_type = USER_PROCESS;
        std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
        std::strncpy(record.ut_line, line.c_str(), sizeof record.ut_line);
        std::ofstream out(dir_.file("utmp"), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
    // A slave path such as "/dev/pts/4" becomes "pts/4", the form of ut_line that the messenger
    // joins to its device folder.
    static std::string lineOf(const PtyPair& pty) { return pty.slavePath().substr(std::strlen("/dev/")); }
    static std::string received(PtyPair& pty) {
        // An empty result means nothing arrived on that terminal within the wait.
        const auto bytes = pty.readMaster(4096, 500);
        return std::string(bytes.begin(), bytes.end());
    }

    TempDir dir_;
    std::unique_ptr<PtyPair> alice_ = PtyPair::open();
    std::unique_ptr<PtyPair> bob_ = PtyPair::open();
    TerminalMessenger messenger_{"Quorvex", dir_.file("utmp")};
};

TEST_F(TerminalMessengerTest, AUserGetsTheMessageOnHerTerminalsOnly) {
    ASSERT_TRUE(alice_ && bob_);
    login("alice", lineOf(*alice_));
    login("bob", lineOf(*bob_));
    std::string error;
    // The text carries an OSC sequence (ESC ] 0;x BEL). After filtering, only "]0;x" remains as
    // text, and no ESC reaches the terminal.
    ASSERT_TRUE(messenger_.Deliver("alice", "Mains failed\x1b]0;x\a", &error)) << error;
    const std::string text = received(*alice_);
    EXPECT_NE(text.find("Broadcast message from Quorvex@"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\nMains failed]0;x\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // bob is logged in but not addressed, so his terminal must get nothing.
    EXPECT_EQ(received(*bob_), "");
}

TEST_F(TerminalMessengerTest, EveryoneGetsABroadcastToAll) {
    ASSERT_TRUE(alice_ && bob_);
    login("alice", lineOf(*alice_));
    login("bob", lineOf(*bob_));
    ASSERT_TRUE(messenger_.Deliver("*", "UPS on battery"));
    EXPECT_NE(received(*alice_).find("UPS on battery"), std::string::npos);
    EXPECT_NE(received(*bob_).find("UPS on battery"), std::string::npos);
}

TEST_F(TerminalMessengerTest, NoTerminalOrAForbiddenPlaceIsAFailure) {
    ASSERT_TRUE(alice_);
    // Records that would lead out of the device folder, or to a file that is
    // not a terminal, are never written to.
    std::ofstream(dir_.file("victim")) << "kept";
    // The first line climbs out of the device folder to the victim file and is refused for its
    // ".." part. The second line is a valid name but not a usable terminal. Neither counts as a
    // delivery, so carol's message fails and the error names her.
    login("carol", "../" + dir_.path().substr(1) + "/victim");
    login("carol", "null");
    std::string error;
    EXPECT_FALSE(messenger_.Deliver("carol", "x", &error));
    EXPECT_NE(error.find("carol"), std::string::npos);
    // A user with no login record fails because nothing was delivered.
    EXPECT_FALSE(messenger_.Deliver("nobody-here", "x"));
    EXPECT_FALSE(messenger_.Deliver("a;reboot", "x", &error));
    EXPECT_NE(error.find("not a user name"), std::string::npos);
    // The unchanged content proves that no write reached the file outside the device folder.
    std::ifstream victim(dir_.file("victim"));
    std::string kept;
    victim >> kept;
    EXPECT_EQ(kept, "kept");
}

}  // namespace
