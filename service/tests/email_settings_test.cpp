/*
 * Tests the email settings file against a layout built byte by byte here: fixed-width fields, SMTP
 * texts shifted on disk, an optional trailer that holds the return address, and 0600 permissions
 * on write. The file size decides how much is read. A write that has no trailer in hand keeps the
 * trailer already on disk. A second fixture drives the get and set requests through
 * EmailSettingsRequests, with a process manager that starts no program and a computer name the
 * test can change between requests.
 */
#include "service/alerts/email_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/nidi.h"
#include "service/alerts/process_manager.h"
#include "service_test_helpers.h"

namespace {

using service::EmailSettings;
using service_test::TempInstallRoot;
namespace msg = protocol::msg;

constexpr const char* kEmailFile = "Config/VoltsentinelEmail.cfg";

// Writes the text with no terminator and adds the shift to each byte, wrapping modulo 256. The
// caller must leave room, and bytes after the text stay zero.
void putText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text, uint8_t shift = 0) {
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[offset + i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + shift);
    }
}

// A file image built byte by byte from the layout, independent of the code
// under test.
std::vector<uint8_t> fileImage(bool trailer) {
    // 420 bytes of record: POP3 server (128), user, password and account (32 each), three flag
    // bytes at 224–226, SMTP server (128) at 227, SMTP user and password (32 each) at 355 and 387,
    // and the SMTP flag at 419. The trailer adds a flag at 420 and a 128-byte address at 421, for
    // 549 in all.
    std::vector<uint8_t> bytes(trailer ? 549 : 420, 0);
    putText(bytes, 0, "pop.example.test");
    putText(bytes, 128, "popuser");
    putText(bytes, 160, "pop-secret");
    putText(bytes, 192, "account7");
    bytes[224] = 1;
    bytes[225] = 1;
    bytes[226] = 0;
    // Only the three SMTP texts are stored shifted; the POP3 texts and the trailer address are
    // stored as they are.
    putText(bytes, 227, "smtp.example.test", service::kEmailTextShift);
    putText(bytes, 355, "mailer", service::kEmailTextShift);
    putText(bytes, 387, "smtp-secret", service::kEmailTextShift);
    bytes[419] = 2;
    if (trailer) {
        bytes[420] = 1;
        putText(bytes, 421, "ups-room@example.test");
    }
    return bytes;
}

TEST(EmailSettingsFileTest, ReadsTheLayoutAndWritesItBackByteForByte) {
    for (const bool trailer : {false, true}) {
        SCOPED_TRACE(trailer ? "with trailer" : "without trailer");
        TempInstallRoot from;
        TempInstallRoot to;
        from.writeFile(kEmailFile, fileImage(trailer));
        EmailSettings s;
        ASSERT_TRUE(service::ReadEmailSettings(from.root(), s));
        EXPECT_EQ(s.pop3Server, "pop.example.test");
        EXPECT_EQ(s.pop3User, "popuser");
        EXPECT_EQ(s.pop3Password, "pop-secret");
        EXPECT_EQ(s.pop3Account, "account7");
        EXPECT_EQ(s.pop3Enabled, 1);
        EXPECT_EQ(s.pop3Autostart, 1);
        EXPECT_EQ(s.smtpServer, "smtp.example.test");
        EXPECT_EQ(s.smtpUser, "mailer");
        EXPECT_EQ(s.smtpPassword, "smtp-secret");
        EXPECT_EQ(s.smtpFlag, 2);
        EXPECT_EQ(s.hasTrailer, trailer);
        EXPECT_EQ(s.useReturnAddress, trailer ? 1 : 0);
        EXPECT_EQ(s.returnAddress, trailer ? "ups-room@example.test" : "");

        ASSERT_TRUE(service::WriteEmailSettings(to.root(), s));
        // The written file must match the hand-built image exactly, for both sizes.
        EXPECT_EQ(to.readFile(kEmailFile), fileImage(trailer));
        struct stat info {};
        ASSERT_EQ(::stat(to.path(kEmailFile).c_str(), &info), 0);
        // Only the owner may read or write the file, since it holds passwords.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(EmailSettingsFileTest, TextsFillingTheirWholeFieldSurvive) {
    TempInstallRoot root;
    EmailSettings s;
    // Each text fills its field with no terminator left, so the reader must stop at the field's
    // end.
    s.pop3Server = std::string(128, 'p');
    s.smtpServer = std::string(128, 's');
    // 32 bytes reach offset 418, right before the SMTP flag at 419.
    s.smtpPassword = std::string(32, 'x');
    s.hasTrailer = true;
    s.returnAddress = std::string(128, 'r');
    ASSERT_TRUE(service::WriteEmailSettings(root.root(), s));
    EmailSettings back;
    ASSERT_TRUE(service::ReadEmailSettings(root.root(), back));
    EXPECT_EQ(back.pop3Server, s.pop3Server);
    EXPECT_EQ(back.smtpServer, s.smtpServer);
    // The neighbouring field is not read into the password.
    EXPECT_EQ(back.smtpPassword, s.smtpPassword);
    EXPECT_EQ(back.returnAddress, s.returnAddress);
}

TEST(EmailSettingsFileTest, FileSizeDecidesWhatIsRead) {
    struct Case {
        size_t size;
        bool readable;
        bool trailer;
    } cases[] = {{0, false, false}, {419, false, false}, {420, true, false}, {548, true, false}, {549, true, true},
                 {600, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempInstallRoot root;
        auto bytes = fileImage(true);
        bytes.resize(c.size, 0);
        root.writeFile(kEmailFile, bytes);
        EmailSettings s;
        // A value set in advance shows that a failed read clears the settings instead of keeping
        // stale data.
        s.pop3Server = "stale";
        EXPECT_EQ(service::ReadEmailSettings(root.root(), s), c.readable);
        EXPECT_EQ(s.pop3Server, c.readable ? "pop.example.test" : "");
        EXPECT_EQ(s.hasTrailer, c.trailer);
    }
    TempInstallRoot none;
    EmailSettings s;
    EXPECT_FALSE(service::ReadEmailSettings(none.root(), s));
    EXPECT_TRUE(s.smtpServer.empty());
}

TEST(EmailSettingsFileTest, WritingTheRecordKeepsATrailerAlreadyThere) {
    TempInstallRoot root;
    root.writeFile(kEmailFile, fileImage(true));
    EmailSettings s;
    // hasTrailer is left false, so the write must take the trailer from the existing file.
    s.smtpServer = "other.example.test";  // no trailer in hand
    ASSERT_TRUE(service::WriteEmailSettings(root.root(), s));
    const auto bytes = root.readFile(kEmailFile);
    ASSERT_EQ(bytes.size(), 549u);
    const auto image = fileImage(true);
    // Bytes 420 to 548, the trailer, are unchanged.
    EXPECT_TRUE(std::equal(bytes.begin() + 420, bytes.end(), image.begin() + 420));
}

TEST(EmailSettingsFileTest, DefaultSenderAddress) {
    EXPECT_EQ(service::DefaultSenderAddress("Quorvex", "HOST1"), "<Quorvex@HOST1>");
}

// The requests, with the process manager switched off (it is not used for
// this connection), so that no program runs.
class EmailRequestsTest : public ::testing::Test {
protected:
    EmailRequestsTest()
        : manager_(service::ProcessManagerParts{root_.path("Bin"), clock_, nullptr, [] { return false; }, nullptr,
                                                nullptr}),
          requests_(service::EmailRequestParts{root_.root(), root_.path("P3Data"), manager_, "Quorvex",
                                               [this] { return computer_; }, nullptr}) {}

    uint8_t request(uint8_t id, std::vector<uint8_t>& payload) {
        // Pads or cuts every payload to the normal payload size, so a test can pass a short or
        // empty vector.
        payload.resize(protocol::kNidiPayloadNormal, 0);
        return requests_.HandleRequest(id, payload.data(), payload.size());
    }

    TempInstallRoot root_;
    platform::VirtualClock clock_{0, 0};
    std::string computer_ = "HOST1";
    service::ProcessManager manager_;
    service::EmailSettingsRequests requests_;
};

TEST_F(EmailRequestsTest, MissingFileAnswersAsThePartSays) {
    std::vector<uint8_t> pop3(227, 0xEE);
    // With no file, the POP3 get still answers 0 and overwrites the first 227 bytes with zeros.
    EXPECT_EQ(request(msg::POP3InfoGet, pop3), 0);
    EXPECT_TRUE(std::all_of(pop3.begin(), pop3.begin() + 227, [](uint8_t b) { return b == 0; }));
    std::vector<uint8_t> smtp;
    // The SMTP get answers 6 when there is no file.
    EXPECT_EQ(request(msg::SMTPInfoGet, smtp), 6);
}

TEST_F(EmailRequestsTest, SmtpSettingsTravelPlainAndAreStoredShifted) {
    // The SMTP request layout: server (128) at 0, user and password (32 each) at 128 and 160, flag
    // at 192.
    std::vector<uint8_t> set(193, 0);
    putText(set, 0, "smtp.example.test");
    putText(set, 128, "mailer");
    putText(set, 160, "smtp-secret");
    set[192] = 1;
    std::vector<uint8_t> sent = set;
    ASSERT_EQ(request(msg::SMTPInfoSet, set), 0);

    const auto file = root_.readFile(kEmailFile);
    // A set on a missing file writes the 420-byte record with no trailer.
    ASSERT_EQ(file.size(), 420u);
    const auto image = fileImage(false);
    // Shifted on disk, exactly as the layout says; the password is not there in the clear.
    EXPECT_TRUE(std::equal(file.begin() + 387, file.begin() + 419, image.begin() + 387));
    // The 11 plain password bytes appear nowhere in the file.
    EXPECT_EQ(std::search(file.begin(), file.end(), sent.begin() + 160, sent.begin() + 171), file.end());

    std::vector<uint8_t> got;
    ASSERT_EQ(request(msg::SMTPInfoGet, got), 0);
    // The get undoes the shift, so the client sees exactly what it sent.
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
}

TEST_F(EmailRequestsTest, Pop3SettingsRoundTripAndLeaveSmtpAlone) {
    root_.writeFile(kEmailFile, fileImage(true));
    std::vector<uint8_t> set(227, 0);
    putText(set, 0, "new-pop.example.test");
    putText(set, 160, "new-secret");
    // Byte 224 is the enabled flag, and clearing it turns pop3Enabled off.
    set[224] = 0;
    const std::vector<uint8_t> sent = set;
    ASSERT_EQ(request(msg::POP3InfoSet, set), 0);
    EXPECT_FALSE(requests_.pop3Enabled());

    std::vector<uint8_t> got;
    ASSERT_EQ(request(msg::POP3InfoGet, got), 0);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    const auto file = root_.readFile(kEmailFile);
    const auto image = fileImage(true);
    ASSERT_EQ(file.size(), image.size());
    // Everything from byte 227 on, the SMTP part and the trailer, stays as it was before.
    EXPECT_TRUE(std::equal(file.begin() + 227, file.end(), image.begin() + 227));
}

TEST_F(EmailRequestsTest, ReturnAddressDefaultsToTheSenderAndCanBeSet) {
    struct Case {
        std::string computer;
        std::string expected;
    } cases[] = {{"HOST1", "<Quorvex@HOST1>"}, {"", "<Quorvex@UNKNOWN_COMPUTER>"}};
    for (const auto& c : cases) {
        computer_ = c.computer;
        std::vector<uint8_t> got;
        ASSERT_EQ(request(msg::ReturnEmailAddressGet, got), 0);
        const auto reply = protocol::NIDIUnpackRecord<protocol::NIDIReturnEmailAddressDataType>(got.data(), got.size());
        EXPECT_EQ(reply.useReturnAddress, 0);
        EXPECT_EQ(reply.address.str(), c.expected);
    }

    // Set on a missing file: the record ahead of the trailer is made empty,
    // the trailer lands at its place.
    protocol::NIDIReturnEmailAddressDataType set;
    set.useReturnAddress = 1;
    set.address.assign("ups-room@example.test");
    std::vector<uint8_t> payload(protocol::kNidiPayloadNormal, 0);
    ASSERT_TRUE(protocol::NIDIPackRecord(set, payload.data(), payload.size()));
    ASSERT_EQ(request(msg::ReturnEmailAddressSet, payload), 0);
    const auto file = root_.readFile(kEmailFile);
    // The file grows to the full 549 bytes, with the use flag at offset 420.
    ASSERT_EQ(file.size(), 549u);
    EXPECT_EQ(file[420], 1);
    EmailSettings s;
    ASSERT_TRUE(service::ReadEmailSettings(root_.root(), s));
    EXPECT_EQ(s.returnAddress, "ups-room@example.test");

    std::vector<uint8_t> got;
    ASSERT_EQ(request(msg::ReturnEmailAddressGet, got), 0);
    const auto reply = protocol::NIDIUnpackRecord<protocol::NIDIReturnEmailAddressDataType>(got.data(), got.size());
    EXPECT_EQ(reply.useReturnAddress, 1);
    EXPECT_EQ(reply.address.str(), "ups-room@example.test");

    // Switched off again: the default comes back.
    computer_ = "HOST1";
    set.useReturnAddress = 0;
    ASSERT_TRUE(protocol::NIDIPackRecord(set, payload.data(), payload.size()));
    ASSERT_EQ(request(msg::ReturnEmailAddressSet, payload), 0);
    ASSERT_EQ(request(msg::ReturnEmailAddressGet, got), 0);
    // With the flag cleared, the reply goes back to the default sender and not the stored address.
    EXPECT_EQ(protocol::NIDIUnpackRecord<protocol::NIDIReturnEmailAddressDataType>(got.data(), got.size()).address.str(),
              "<Quorvex@HOST1>");
}

TEST_F(EmailRequestsTest, UnwritableFileIsReportedNotStored) {
    // A folder where the file should be: nothing can be written there.
    ASSERT_EQ(::mkdir(root_.path(kEmailFile).c_str(), 0700), 0);
    std::vector<uint8_t> smtp(193, 0);
    putText(smtp, 0, "smtp.example.test");
    // Each set request answers 6 when the file cannot be written.
    EXPECT_EQ(request(msg::SMTPInfoSet, smtp), 6);
    std::vector<uint8_t> pop3(227, 0);
    pop3[224] = 1;
    EXPECT_EQ(request(msg::POP3InfoSet, pop3), 6);
    std::vector<uint8_t> address(129, 0);
    address[0] = 1;
    EXPECT_EQ(request(msg::ReturnEmailAddressSet, address), 6);
}

}  // namespace
