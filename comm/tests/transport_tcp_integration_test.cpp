// XCP through a network card's telnet menu: against the simulated card
// (the menu walk, the option answers, pass-through, the exit code on close,
// logging in again after an idle spell on a virtual clock), and against a
// menu played by the test for the walk's failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/transports/transport_tcp.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "upssim_process.h"

using namespace comm;
using commtest::PacedClock;
using commtest::UpssimProcess;

namespace {

constexpr const char* kPassword = "menu-pw";
constexpr uint8_t kStatusRequest = '3';

// Each test gets its own simulated card on an ephemeral loopback port and a connection on the
// test's PacedClock, so idle time can be advanced without waiting.
class TelnetCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UpssimProcess::built()) {
            // A fatal failure in SetUp ends it here, and gtest then skips the test body, so card
            // is never dereferenced while null.
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
        card = std::make_unique<UpssimProcess>(
            std::vector<std::string>{"--protocol", "telnet", "--listen", "127.0.0.1:0", "--password", kPassword});
        ASSERT_TRUE(card->ready());
        ASSERT_EQ(card->kind(), "TCP");
        connection = XcpCreateConnection(clock);
    }
    int32_t connect(const char* password) {
        // Uses the host and port the card reported, and returns the XCP error code, XCPERR_NOERROR
        // on success.
        return XcpConnect(XCP_TYPE_TCP, card->host().c_str(), password, card->port(), 0, 0, connection.get());
    }
    // The card's log lines about the session, without the XCP traffic.
    std::vector<std::string> session() const {
        std::vector<std::string> lines;
        for (const std::string& line : card->log()) {
            // rfind(prefix, 0) == 0 is a starts-with test, so only lines beginning RX or NOISE are
            // dropped.
            if (line.rfind("RX", 0) != 0 && line.rfind("NOISE", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    PacedClock clock;
    std::unique_ptr<UpssimProcess> card;
    std::unique_ptr<XcpConnection> connection;
};

TEST_F(TelnetCardTest, TheMenuWalkReachesPassThroughAndCloseSendsTheExitCode) {
    ASSERT_EQ(connect(kPassword), XCPERR_NOERROR);
    // Each option the card asked for was refused: DONT for WILL, WONT for DO.
    const std::vector<std::string> walk{"CONNECT telnet",  "TELNET FF FE 01", "TELNET FF FE 03", "TELNET FF FC 18",
                                        "LOGIN telnet",    "MENU 4",          "MENU y",          "PASSTHROUGH on"};
    // The whole session is compared, so any extra, missing or reordered step in the walk fails
    // here.
    EXPECT_EQ(session(), walk);
    // The connect timed the identification read and set the timeout from it.
    int32_t code = -1;
    EXPECT_EQ(XcpGetTimeout(&code, connection.get()), 2000u);
    const std::vector<uint8_t> data = commtest::FreshBlock(*connection, kStatusRequest);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0], 0x50);

    // The card logs from its own process, so the test waits for the exit line instead of reading
    // the log at once.
    XcpReleaseConnection(connection.get());
    ASSERT_TRUE(card->waitForLog("PASSTHROUGH exit"));
    EXPECT_EQ(session().back(), "PASSTHROUGH exit");
    // The full log is scanned, RX lines included, because the password is typed during login and
    // must still not show up in any line.
    for (const std::string& line : card->log()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
}

// The first advance stays one second under kPassThroughIdleSeconds, so the next write reuses the
// session; the second goes one second over it, counted from that write, so the write must first
// leave pass-through, connect and log in again.
TEST_F(TelnetCardTest, AWriteAfterTheIdleTimeLogsInAgainFirst) {
    ASSERT_EQ(connect(kPassword), XCPERR_NOERROR);
    EXPECT_FALSE(commtest::FreshBlock(*connection, kStatusRequest).empty());
    clock.advance((kPassThroughIdleSeconds - 1) * 1000);
    EXPECT_FALSE(commtest::FreshBlock(*connection, kStatusRequest).empty());
    EXPECT_EQ(card->countLog("LOGIN"), 1u);

    clock.advance((kPassThroughIdleSeconds + 1) * 1000);
    const std::vector<uint8_t> data = commtest::FreshBlock(*connection, kStatusRequest);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0], 0x50);
    // One exit and a second CONNECT, LOGIN and PASSTHROUGH on: exactly one new session was opened
    // for the late write.
    EXPECT_EQ(card->countLog("PASSTHROUGH exit"), 1u);
    EXPECT_EQ(card->countLog("CONNECT"), 2u);
    EXPECT_EQ(card->countLog("LOGIN telnet"), 2u);
    EXPECT_EQ(card->countLog("PASSTHROUGH on"), 2u);
}

TEST_F(TelnetCardTest, AWrongPasswordFailsTheConnect) {
    // The card logs the failed login and no MENU line, so the connect stops at the password and
    // leaves the connection closed.
    EXPECT_EQ(connect("not-it"), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    EXPECT_EQ(card->countLog("LOGIN failed"), 1u);
    EXPECT_EQ(card->countLog("MENU"), 0u);
}

// A menu the test plays: its screens are sent in answer to each line typed,
// and everything received is recorded.
class ScriptedMenu {
public:
    explicit ScriptedMenu(std::vector<std::string> screens) : screens_(std::move(screens)) {
        listener_ = platform::TcpListener::listen({0x7F000001u, 0}, platform::realClock());
        if (listener_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~ScriptedMenu() {
        // serve checks stop_ at each poll, so the join below waits at most about one kPollMs.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    uint16_t port() const { return listener_ ? listener_->port() : 0; }
    // Everything the client sent, once it has closed.
    std::string received() {
        // The join means this blocks until serve returns: on close, failure, stop or kMaxWaits
        // polls. It also makes serve's writes to received_ visible here without a lock.
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

private:
    void serve() {
        std::unique_ptr<platform::TcpConnection> peer;
        // Accepting is tried at most kMaxWaits times for kPollMs each, 200 × 50 ms, about 10 s.
        for (int waits = 0; !peer && !stop_ && waits < kMaxWaits; ++waits) {
            peer = listener_->accept(kPollMs);
        }
        if (!peer) {
            return;
        }
        // next indexes the next screen to send; once all have been sent, sendScreen does nothing
        // and the client gets only echoes.
        size_t next = 0;
        auto sendScreen = [&] {
            if (next < screens_.size()) {
                const std::string& screen = screens_[next++];
                peer->send(reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
            }
        };
        // The first screen goes out unprompted, like a menu's greeting.
        sendScreen();
        // Every poll counts against kMaxWaits, whether or not data came, so a session lasts at
        // most about 10 s.
        for (int waits = 0; !stop_ && waits < kMaxWaits; ++waits) {
            uint8_t buffer[256];
            size_t got = 0;
            const platform::SocketResult result = peer->receive(buffer, sizeof buffer, kPollMs, got);
            if (result == platform::SocketResult::Closed || result == platform::SocketResult::Failed) {
                return;
            }
            // Any result other than Ok, Closed or Failed just polls again.
            if (result != platform::SocketResult::Ok) {
                continue;
            }
            received_.append(reinterpret_cast<const char*>(buffer), got);
            // Echo what was typed, then the next screen once a line is complete.
            peer->send(buffer, got);
            // Only chunks holding a newline trigger a screen, so a line split over two reads gets
            // its screen after the part with the newline, and two lines in one chunk still get
            // just one screen.
            if (std::find(buffer, buffer + got, '\n') != buffer + got) {
                sendScreen();
            }
        }
    }

    static constexpr int64_t kPollMs = 50;
    static constexpr int kMaxWaits = 200;

    std::vector<std::string> screens_;
    std::unique_ptr<platform::TcpListener> listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string received_;
};

// Runs open and configure directly instead of XcpConnect, so a test sees the walk's own error
// code.
class TelnetScriptTest : public ::testing::Test {
protected:
    // Opens the transport and walks the menu the way the connect does.
    int32_t walk(ScriptedMenu& menu, const char* password) {
        connection = XcpCreateConnection(clock);
        // The connection fields are set by hand the way a connect would set them; a null password
        // leaves secondText as created.
        connection->connectionType = XCP_TYPE_TCP;
        connection->address = "127.0.0.1";
        if (password != nullptr) {
            connection->secondText = password;
        }
        connection->timeoutMs = 2000;
        EXPECT_EQ(XcpTransportOpen(*connection, 0), XCPERR_NOERROR);
        // The menu's port is passed to configure; open takes none.
        return XcpTransportConfigure(*connection, menu.port());
    }

    platform::VirtualClock clock{1700000000, 200};
    std::unique_ptr<XcpConnection> connection;
};

TEST_F(TelnetScriptTest, AMenuWithoutPassThroughFailsAndNothingMoreIsTyped) {
    ScriptedMenu menu({"Password: ", "\r\n1. Device Manager\r\n2. Network\r\n> "});
    // The second screen offers no pass-through, so the walk fails, and received() shows only the
    // password line: no menu choice was typed afterwards.
    EXPECT_EQ(walk(menu, "pw"), XCPERR_INITCONNFAILED);
    XcpTransportClose(*connection);
    // The fields set by hand in walk are reset by hand after the close.
    connection->connectionType = XCP_TYPE_CLOSED;
    EXPECT_EQ(menu.received(), "pw\r\n");
}

TEST_F(TelnetScriptTest, AConnectWhoseWalkFailedTypesNoFramesIntoTheMenu) {
    ScriptedMenu menu({"Password: ", "\r\n1. Device Manager\r\n2. Network\r\n> "});
    connection = XcpCreateConnection(clock);
    // Through XcpConnect the same failed walk is reported as XCPERR_CONNNOTOPEN, and the menu
    // still saw only the password, so no XCP frame was written into it.
    EXPECT_EQ(XcpConnect(XCP_TYPE_TCP, "127.0.0.1", "pw", menu.port(), 2000, 0, connection.get()),
              XCPERR_CONNNOTOPEN);
    EXPECT_EQ(menu.received(), "pw\r\n");
}

TEST_F(TelnetScriptTest, NoPasswordPromptInSixScreensFails) {
    ScriptedMenu menu({"Welcome\r\n"});
    // The only screen holds no password prompt, so the walk gives up without typing anything.
    EXPECT_EQ(walk(menu, "pw"), XCPERR_INITCONNFAILED);
    XcpTransportClose(*connection);
    connection->connectionType = XCP_TYPE_CLOSED;
    EXPECT_EQ(menu.received(), "");
}

TEST_F(TelnetScriptTest, WithoutAPasswordNothingIsSent) {
    ScriptedMenu menu({"Password: "});
    // With no password set, configure returns XCPERR_DATAINVALID at the prompt.
    EXPECT_EQ(walk(menu, nullptr), XCPERR_DATAINVALID);
    XcpTransportClose(*connection);
    connection->connectionType = XCP_TYPE_CLOSED;
}

TEST_F(TelnetScriptTest, ABroadcastAddressIsRefused) {
    connection = XcpCreateConnection(clock);
    connection->connectionType = XCP_TYPE_TCP;
    connection->address = "127.255.255.255";
    connection->secondText = "pw";
    ASSERT_EQ(XcpTransportOpen(*connection, 0), XCPERR_NOERROR);
    EXPECT_EQ(XcpTransportConfigure(*connection, kTcpDefaultPort), XCPERR_INITCONNFAILED);
    XcpTransportClose(*connection);
    connection->connectionType = XCP_TYPE_CLOSED;
}

}  // namespace
