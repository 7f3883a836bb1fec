#pragma once
// The settings of the two mail functions, kept in Config/VoltsentinelEmail.cfg:
// the SMTP account the e-mail alert action sends through and the POP3 account
// the mail-command reader polls. Every user reads the file again before use,
// so no copy in memory is shared across a write.
//
// File layout (420 bytes, then an optional 129-byte trailer that exists only
// once a return address was set):
//   0 POP3 server (128)   128 POP3 user (32)   160 POP3 password (32)
//   192 POP3 account (32) 224 POP3 enabled     225 POP3 autostart
//   226 POP3 delete after reading
//   227 SMTP server (128) 355 SMTP user (32)   387 SMTP password (32)
//   419 SMTP flag
//   420 use the return address (trailer)       421 return address (128)
// The three SMTP texts are stored byte-shifted (kEmailTextShift); the POP3
// texts as they are.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/email_text.h"
#include "platform/syslog_log.h"

namespace service {

struct EmailSettings {
    std::string pop3Server;    // up to 127 characters
    std::string pop3User;      // up to 31
    std::string pop3Password;  // up to 31; a secret, never logged
    std::string pop3Account;   // up to 31
    uint8_t pop3Enabled = 0;   // 1 = on
    uint8_t pop3Autostart = 0;
    uint8_t pop3Delete = 0;    // delete messages after reading
    std::string smtpServer;    // up to 127
    std::string smtpUser;      // up to 31
    std::string smtpPassword;  // up to 31; a secret, never logged
    uint8_t smtpFlag = 0;      // handed to the mail sender with each message

    // The trailer was present in the file (or is to be written).
    bool hasTrailer = false;
    uint8_t useReturnAddress = 0;  // 1 = send with returnAddress
    std::string returnAddress;     // up to 127
};

constexpr size_t kEmailRecordSize = 420;
constexpr size_t kEmailTrailerOffset = 420;
constexpr size_t kEmailTrailerSize = 129;
// A file must be longer than this to hold a usable trailer.
constexpr size_t kEmailTrailerMinFileSize = 548;

// The amount every byte of an SMTP text is raised by on disk (configure
// writes the first file with the same).
using common::kEmailTextShift;

// Config/VoltsentinelEmail.cfg under the install root.
std::string EmailSettingsPath(const std::string& installRoot);

// Byte-exact packing of the 420-byte record and of the trailer.
std::array<uint8_t, kEmailRecordSize> PackEmailRecord(const EmailSettings& settings);
// Fields from the record (empty when size is short of it); the trailer
// fields are left alone.
void UnpackEmailRecord(const uint8_t* data, size_t size, EmailSettings& out);
std::array<uint8_t, kEmailTrailerSize> PackEmailTrailer(const EmailSettings& settings);
void UnpackEmailTrailer(const uint8_t* data, size_t size, EmailSettings& out);

// The shift of one stored text: every byte before the terminator.
using common::ShiftEmailText;
using common::UnshiftEmailText;

// Reads the record (and the trailer when the file is longer than 548 bytes).
// False, with empty settings, when the file is missing or shorter than the
// record.
bool ReadEmailSettings(const std::string& installRoot, EmailSettings& out);
// Writes the 420-byte record from the start of the file, keeping a trailer
// already there; with hasTrailer set the trailer is written too. The file is
// readable by its owner only.
bool WriteEmailSettings(const std::string& installRoot, const EmailSettings& settings);

// The sender address the e-mail action uses when no return address is
// configured: "<" productWord "@" computerName ">". The caller passes
// "UNKNOWN_COMPUTER" when the computer's name cannot be had.
std::string DefaultSenderAddress(const std::string& productWord, const std::string& computerName);

// The computer name the sender address uses when the system gives none.
inline constexpr const char* kUnknownComputerName = "UNKNOWN_COMPUTER";

class ProcessManager;

struct EmailRequestParts {
    std::string installRoot;
    std::string p3DataFolder;  // where the mail-command reader works
    ProcessManager& processManager;
    // The fixed local part of the default sender address.
    std::string senderWord;
    // The computer's name; empty when it cannot be had.
    std::function<std::string()> computerName;
    platform::EventLog* log = nullptr;
};

// The consoles' requests on the mail settings: 126/127 POP3, 139/140 SMTP,
// 155/156 the return address. The file is read again for every request.
class EmailSettingsRequests {
public:
    explicit EmailSettingsRequests(EmailRequestParts parts);

    static bool Serves(uint8_t id);
    // Turns the request in data into the reply in place (length is the
    // buffer's size) and returns the result byte.
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length);

    // Start-up: reads the file so that pop3Enabled() is known.
    void Load();
    // POP3 as last read or set.
    bool pop3Enabled() const { return pop3Enabled_.load(); }

private:
    EmailSettings read();
    uint8_t getPop3(uint8_t* data, size_t length);
    uint8_t setPop3(const uint8_t* data, size_t length);
    uint8_t getSmtp(uint8_t* data, size_t length);
    uint8_t setSmtp(const uint8_t* data, size_t length);
    uint8_t getReturnAddress(uint8_t* data, size_t length);
    uint8_t setReturnAddress(const uint8_t* data, size_t length);
    uint8_t write(const EmailSettings& settings);

    EmailRequestParts parts_;
    std::mutex mutex_;  // one request on the file at a time
    std::atomic<bool> pop3Enabled_{false};
};

}  // namespace service
