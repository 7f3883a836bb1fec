// STARTTLS against a real SMTP server (aiosmtpd on loopback) with
// certificates made here by the openssl program: the message and the
// password go over TLS to a server whose certificate checks out, and to no
// other server that offers STARTTLS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mail/send_mail.h"
#include "mail_test_helpers.h"
#include "platform/process.h"
#include "platform/syslog_log.h"
#include "smtp_peer_helpers.h"

namespace mail {
namespace {

using mail_test::Field;
using mail_test::Fields;
using mail_test::SmtpPeer;

constexpr char kUser[] = "ups-alerts";
constexpr char kPassword[] = "tls-only:pw";

// A self-signed certificate and its key in dir, as <stem>.crt and <stem>.key;
// empty when openssl failed.
std::string MakeCertificate(const mail_test::TempDir& dir, const std::string& stem, const std::string& names) {
    const std::string certificate = dir.file(stem + ".crt");
    const int status = platform::runProgram(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=" + stem, "-addext", "subjectAltName=" + names, "-keyout",
         dir.file(stem + ".key"), "-out", certificate},
        30000);
    return status == 0 ? certificate : std::string();
}

// Points OpenSSL's trust store at one file for the life of the object.
class TrustOnly {
public:
    explicit TrustOnly(const std::string& file) {
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    ~TrustOnly() {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
};

MailRequest Request() {
    MailRequest request;
    request.server = "127.0.0.1";
    request.user = kUser;
    request.password = kPassword;
    request.to = "ops@example.com";
    request.sender = "<ups@example.com>";
    request.subject = "UPS on battery";
    request.body = "The UPS is on battery.\n";
    request.useEsmtp = true;
    return request;
}

class StartTlsPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = MakeCertificate(dir_, "server", "IP:127.0.0.1,DNS:localhost");
        ASSERT_FALSE(server_.empty()) << "openssl could not make the server's certificate";
    }
    SmtpPeer Peer(const std::string& stem) {
        return SmtpPeer({"--user", kUser, "--password", kPassword, "--require-auth", "--tls-cert",
                         dir_.file(stem + ".crt"), "--tls-key", dir_.file(stem + ".key")});
    }

    mail_test::TempDir dir_;
    std::string server_;
    platform::MemoryEventLog log_;
};

TEST_F(StartTlsPeerTest, MessageWithAttachmentArrivesOverTlsWithAuthLogin) {
    TrustOnly trust(server_);
    SmtpPeer peer = Peer("server");
    ASSERT_NE(peer.port(), 0) << peer.failure();
    mail_test::WriteFile(dir_.file("battery.log"), "12/14/2026 on battery\n");
    const std::string attachment = dir_.file("battery.log");
    MailRequest request = Request();
    request.attachment = attachment.c_str();
    MailTransport transport;
    transport.port = peer.port();
    transport.eventLog = &log_;

    EXPECT_EQ(SendMail(request, transport), kMailSent);
    const auto lines = peer.ReadUntil({"END"});
    EXPECT_EQ(Field(lines, "AUTH"), std::string(kUser) + " " + kPassword + " accepted tls");
    EXPECT_EQ(Field(lines, "MAIL"), "ups@example.com");
    EXPECT_EQ(Fields(lines, "RCPT"), std::vector<std::string>{"ops@example.com"});
    EXPECT_EQ(Fields(lines, "PART").size(), 2u);
    EXPECT_TRUE(log_.entries().empty());
}

// A server that offers STARTTLS but cannot prove who it is gets neither the
// password nor the message, and the reason is logged without the password.
TEST_F(StartTlsPeerTest, RefusedCertificatesGetNoAuthAndNoMessage) {
    const std::string other = MakeCertificate(dir_, "other", "DNS:other.test");
    ASSERT_FALSE(other.empty());
    const struct {
        const char* name;
        const char* serverCertificate;  // what the peer presents
        std::string trusted;            // the only certificate we trust
    } cases[] = {
        {"a certificate for another name", "other", other},
        {"a certificate nobody trusts", "server", other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrustOnly trust(c.trusted);
        SmtpPeer peer = Peer(c.serverCertificate);
        ASSERT_NE(peer.port(), 0) << peer.failure();
        platform::MemoryEventLog log;
        MailTransport transport;
        transport.port = peer.port();
        transport.eventLog = &log;

        EXPECT_EQ(SendMail(Request(), transport), kMailNotSent);
        for (const auto& line : peer.ReadUntil({"AUTH", "MESSAGE"}, 1500)) {
            EXPECT_NE(line.rfind("AUTH", 0), 0u) << line;
            EXPECT_NE(line.rfind("MESSAGE", 0), 0u) << line;
        }
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_NE(entries[0].text.find("STARTTLS failed"), std::string::npos) << entries[0].text;
        EXPECT_NE(entries[0].text.find("certificate"), std::string::npos) << entries[0].text;
        EXPECT_EQ(entries[0].text.find(kPassword), std::string::npos) << entries[0].text;
    }
}

}  // namespace
}  // namespace mail
