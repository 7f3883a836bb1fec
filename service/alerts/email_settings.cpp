/*
 * Reads and writes the stored mail settings and answers the consoles' requests to get or set them.
 * The file starts with a 420-byte record: the POP3 part fills bytes 0 to 226 and the SMTP part
 * bytes 227 to 419. The SMTP texts go through ShiftEmailText before storing and UnshiftEmailText
 * after loading. An optional 129-byte trailer at kEmailTrailerOffset holds the return address.
 * EmailSettingsRequests serializes its requests under one mutex; each reads the file, changes it
 * and writes the whole file atomically, stopping and restarting the process manager around changes
 * while POP3 is enabled or being changed.
 */
#include "service/alerts/email_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "platform/atomic_file.h"
#include "protocol/nidi.h"
#include "service/alerts/process_manager.h"

namespace service {

namespace {

// The file's record, field by field.
struct EmailFileRecord {
    static constexpr size_t kSize = kEmailRecordSize;
    std::array<char, 128> pop3Server{};
    std::array<char, 32> pop3User{};
    std::array<char, 32> pop3Password{};
    std::array<char, 32> pop3Account{};
    uint8_t pop3Enabled = 0;
    uint8_t pop3Autostart = 0;
    uint8_t pop3Delete = 0;
    std::array<char, 128> smtpServer{};
    std::array<char, 32> smtpUser{};
    std::array<char, 32> smtpPassword{};
    uint8_t smtpFlag = 0;

    template <class Rec, class Io>
    static constexpr void fields(Rec& r, Io& io) {
        io.field(0, r.pop3Server);
        io.field(128, r.pop3User);
        io.field(160, r.pop3Password);
        io.field(192, r.pop3Account);
        io.field(224, r.pop3Enabled);
        io.field(225, r.pop3Autostart);
        io.field(226, r.pop3Delete);
        io.field(227, r.smtpServer);
        io.field(355, r.smtpUser);
        io.field(387, r.smtpPassword);
        io.field(419, r.smtpFlag);
    }
};
// Checks at compile time that the field offsets and widths tile the record exactly.
static_assert(common::layoutTilesExactly<EmailFileRecord>());
// 420 = four POP3 texts (224) + three flags + three SMTP texts (192) + one flag.
static_assert(EmailFileRecord::kSize == 420);

struct EmailTrailerRecord {
    static constexpr size_t kSize = kEmailTrailerSize;
    uint8_t useReturnAddress = 0;
    std::array<char, 128> returnAddress{};

    template <class Rec, class Io>
    static constexpr void fields(Rec& r, Io& io) {
        io.field(0, r.useReturnAddress);
        io.field(1, r.returnAddress);
    }
};
static_assert(common::layoutTilesExactly<EmailTrailerRecord>());
// 129 = one flag byte + a 128-byte address.
static_assert(EmailTrailerRecord::kSize == 129);
// The trailer ends one byte past kEmailTrailerMinFileSize, so a file longer than that value holds
// the whole trailer. ReadEmailSettings relies on this in its length test.
static_assert(kEmailTrailerOffset + kEmailTrailerSize == kEmailTrailerMinFileSize + 1);

// The largest file worth reading: the record and the trailer, with room for
// whatever a later version may append.
constexpr size_t kMaxEmailFileSize = 64 * 1024;

// Texts fill their field; a text of the field's full width has no terminator.
template <size_t N>
void putText(std::array<char, N>& field, const std::string& text) {
    common::setText(field, text, N);
}

template <size_t N>
std::string getText(const std::array<char, N>& field) {
    return std::string(common::textOf(field));
}

template <size_t N>
void shiftField(std::array<char, N>& field, bool up) {
    // The shift is given the full field width, padding included, not just the text.
    auto* bytes = reinterpret_cast<uint8_t*>(field.data());
    if (up) {
        ShiftEmailText(bytes, N);
    } else {
        UnshiftEmailText(bytes, N);
    }
}

}  // namespace

std::string EmailSettingsPath(const std::string& installRoot) {
    std::string path = installRoot;
    // A slash is added only when the root is non-empty and lacks one, so /opt/x and /opt/x/ give
    // the same path. An empty root gives a relative path.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "Config/VoltsentinelEmail.cfg";
}

std::array<uint8_t, kEmailRecordSize> PackEmailRecord(const EmailSettings& s) {
    EmailFileRecord r;
    putText(r.pop3Server, s.pop3Server);
    putText(r.pop3User, s.pop3User);
    putText(r.pop3Password, s.pop3Password);
    putText(r.pop3Account, s.pop3Account);
    r.pop3Enabled = s.pop3Enabled;
    r.pop3Autostart = s.pop3Autostart;
    r.pop3Delete = s.pop3Delete;
    putText(r.smtpServer, s.smtpServer);
    putText(r.smtpUser, s.smtpUser);
    putText(r.smtpPassword, s.smtpPassword);
    r.smtpFlag = s.smtpFlag;
    // The shift runs after the texts are placed, so the packed bytes hold the SMTP fields shifted
    // and the POP3 fields as given.
    shiftField(r.smtpServer, true);
    shiftField(r.smtpUser, true);
    shiftField(r.smtpPassword, true);
    return common::packRecord(r);
}

void UnpackEmailRecord(const uint8_t* data, size_t size, EmailSettings& out) {
    EmailFileRecord r;
    // A buffer shorter than the record is not read, and every field comes out empty or zero.
    if (size >= EmailFileRecord::kSize) {
        common::unpackRecord(data, size, r);
        shiftField(r.smtpServer, false);
        shiftField(r.smtpUser, false);
        shiftField(r.smtpPassword, false);
    }
    out.pop3Server = getText(r.pop3Server);
    out.pop3User = getText(r.pop3User);
    out.pop3Password = getText(r.pop3Password);
    out.pop3Account = getText(r.pop3Account);
    out.pop3Enabled = r.pop3Enabled;
    out.pop3Autostart = r.pop3Autostart;
    out.pop3Delete = r.pop3Delete;
    out.smtpServer = getText(r.smtpServer);
    out.smtpUser = getText(r.smtpUser);
    out.smtpPassword = getText(r.smtpPassword);
    out.smtpFlag = r.smtpFlag;
}

std::array<uint8_t, kEmailTrailerSize> PackEmailTrailer(const EmailSettings& s) {
    EmailTrailerRecord t;
    t.useReturnAddress = s.useReturnAddress;
    putText(t.returnAddress, s.returnAddress);
    return common::packRecord(t);
}

void UnpackEmailTrailer(const uint8_t* data, size_t size, EmailSettings& out) {
    EmailTrailerRecord t;
    common::unpackRecord(data, size, t);
    out.useReturnAddress = t.useReturnAddress;
    out.returnAddress = getText(t.returnAddress);
}

namespace {

// The file's bytes; false when it cannot be read.
bool readEmailFile(const std::string& installRoot, std::vector<uint8_t>& bytes) {
    // readWholeFile gets kMaxEmailFileSize as its limit, and any result other than Ok counts as
    // unreadable.
    bytes.clear();
    return platform::readWholeFile(EmailSettingsPath(installRoot), bytes, kMaxEmailFileSize) ==
           platform::FileReadResult::Ok;
}

}  // namespace

bool ReadEmailSettings(const std::string& installRoot, EmailSettings& out) {
    // The reset means a failed read leaves default settings, which read() relies on since it
    // ignores the result.
    out = EmailSettings{};
    std::vector<uint8_t> bytes;
    // A file shorter than the record counts as unreadable.
    if (!readEmailFile(installRoot, bytes) || bytes.size() < kEmailRecordSize) {
        return false;
    }
    UnpackEmailRecord(bytes.data(), kEmailRecordSize, out);
    // Example: a file exactly the record's length has no trailer, so hasTrailer stays false and
    // the return-address fields stay empty.
    if (bytes.size() > kEmailTrailerMinFileSize) {
        out.hasTrailer = true;
        UnpackEmailTrailer(bytes.data() + kEmailTrailerOffset, kEmailTrailerSize, out);
    }
    return true;
}

bool WriteEmailSettings(const std::string& installRoot, const EmailSettings& settings) {
    // What follows the record stays as it is, unless a trailer is given.
    std::vector<uint8_t> bytes;
    // A missing or unreadable file starts from no bytes, and a short one is padded with zeros to
    // the record's length.
    if (!readEmailFile(installRoot, bytes)) bytes.clear();
    if (bytes.size() < kEmailRecordSize) bytes.resize(kEmailRecordSize, 0);
    const auto record = PackEmailRecord(settings);
    std::memcpy(bytes.data(), record.data(), record.size());
    // With a trailer, the file grows if needed to end at least at the trailer's end; bytes past
    // the trailer are kept.
    if (settings.hasTrailer) {
        if (bytes.size() < kEmailTrailerOffset + kEmailTrailerSize) {
            bytes.resize(kEmailTrailerOffset + kEmailTrailerSize, 0);
        }
        const auto trailer = PackEmailTrailer(settings);
        std::memcpy(bytes.data() + kEmailTrailerOffset, trailer.data(), trailer.size());
    }
    return platform::writeFileAtomically(EmailSettingsPath(installRoot), bytes, 0600);
}

std::string DefaultSenderAddress(const std::string& productWord, const std::string& computerName) {
    return "<" + productWord + "@" + computerName + ">";
}

// ---- The consoles' requests ----

namespace {

namespace result = protocol::nidi_result;

// The POP3 request carries the record's first 227 bytes: the four POP3 texts and their three
// flags, none of which are shifted.
constexpr size_t kPop3MessageSize = 227;

// Request 139/140: the SMTP part of the file, plain.
struct SmtpMessageRecord {
    // Same order and widths as the record's SMTP part, but starting at offset 0 and holding plain
    // texts.
    static constexpr size_t kSize = 193;
    std::array<char, 128> server{};
    std::array<char, 32> user{};
    std::array<char, 32> password{};
    uint8_t flag = 0;

    template <class Rec, class Io>
    static constexpr void fields(Rec& r, Io& io) {
        io.field(0, r.server);
        io.field(128, r.user);
        io.field(160, r.password);
        io.field(192, r.flag);
    }
};
static_assert(common::layoutTilesExactly<SmtpMessageRecord>());

}  // namespace

EmailSettingsRequests::EmailSettingsRequests(EmailRequestParts parts) : parts_(std::move(parts)) {}

bool EmailSettingsRequests::Serves(uint8_t id) {
    namespace msg = protocol::msg;
    return id == msg::POP3InfoGet || id == msg::POP3InfoSet || id == msg::SMTPInfoGet || id == msg::SMTPInfoSet ||
           id == msg::ReturnEmailAddressGet || id == msg::ReturnEmailAddressSet;
}

uint8_t EmailSettingsRequests::HandleRequest(uint8_t id, uint8_t* data, size_t length) {
    namespace msg = protocol::msg;
    // One mutex covers every request and Load, so one request's read, change and write never
    // interleave with another's.
    std::lock_guard<std::mutex> lock(mutex_);
    switch (id) {
        case msg::POP3InfoGet: return getPop3(data, length);
        case msg::POP3InfoSet: return setPop3(data, length);
        case msg::SMTPInfoGet: return getSmtp(data, length);
        case msg::SMTPInfoSet: return setSmtp(data, length);
        case msg::ReturnEmailAddressGet: return getReturnAddress(data, length);
        case msg::ReturnEmailAddressSet: return setReturnAddress(data, length);
        default: return result::NotServed;
    }
}

// Reads the file only to refresh pop3Enabled_; the settings themselves are not kept.
void EmailSettingsRequests::Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    read();
}

EmailSettings EmailSettingsRequests::read() {
    EmailSettings settings;
    ReadEmailSettings(parts_.installRoot, settings);
    // The flag is true only for the value 1. It is refreshed on every read, and a failed read sets
    // it false.
    pop3Enabled_.store(settings.pop3Enabled == 1);
    return settings;
}

uint8_t EmailSettingsRequests::write(const EmailSettings& settings) {
    // On failure the flag keeps its earlier value and NotStored is returned.
    if (!WriteEmailSettings(parts_.installRoot, settings)) {
        if (parts_.log != nullptr) {
            parts_.log->report(platform::EventLevel::Error, "The e-mail settings could not be written");
        }
        return result::NotStored;
    }
    pop3Enabled_.store(settings.pop3Enabled == 1);
    return result::Success;
}

uint8_t EmailSettingsRequests::getPop3(uint8_t* data, size_t length) {
    // A missing file answers empty settings.
    const auto record = PackEmailRecord(read());
    // The file is read and the flag refreshed even when the buffer is too short and the answer is
    // Refused.
    if (length < kPop3MessageSize) return result::Refused;
    std::memcpy(data, record.data(), kPop3MessageSize);
    return result::Success;
}

uint8_t EmailSettingsRequests::setPop3(const uint8_t* data, size_t length) {
    const EmailSettings current = read();
    auto bytes = PackEmailRecord(current);
    std::memcpy(bytes.data(), data, std::min(length, kPop3MessageSize));
    // Example: a 100-byte request fills bytes 0 to 99 and zeroes 100 to 226, so POP3 fields not
    // sent are cleared. Bytes 227 onward keep the current, shifted SMTP part.
    if (length < kPop3MessageSize) std::memset(bytes.data() + length, 0, kPop3MessageSize - length);
    EmailSettings next = current;
    // Unpacking the full record undoes the shift, so next keeps the current SMTP settings
    // unchanged.
    UnpackEmailRecord(bytes.data(), bytes.size(), next);
    const auto before = PackEmailRecord(current);
    const auto after = PackEmailRecord(next);
    // Only the POP3 part is compared. When it is unchanged, nothing is written and the process
    // manager is not touched.
    if (std::equal(before.begin(), before.begin() + kPop3MessageSize, after.begin())) {
        return result::Success;
    }
    ProcessManager& manager = parts_.processManager;
    // The manager is stopped before its ini file is updated and the settings are written. It is
    // started again even when the write fails.
    manager.Stop();
    const bool enabled = next.pop3Enabled == 1;
    manager.UpdateIni(enabled);
    // A folder that cannot be made is only logged, and the settings are still written.
    if (enabled && ::mkdir(parts_.p3DataFolder.c_str(), 0700) != 0 && errno != EEXIST && parts_.log != nullptr) {
        parts_.log->report(platform::EventLevel::Error, "The mail-command folder could not be made: " + parts_.p3DataFolder);
    }
    // Stored before the manager starts the reader, which reads them.
    const uint8_t written = write(next);
    manager.Start();
    return written;
}

uint8_t EmailSettingsRequests::getSmtp(uint8_t* data, size_t length) {
    EmailSettings settings;
    // Unlike getPop3, a missing or unreadable file answers NotStored rather than empty settings.
    if (!ReadEmailSettings(parts_.installRoot, settings)) return result::NotStored;
    pop3Enabled_.store(settings.pop3Enabled == 1);
    if (length < SmtpMessageRecord::kSize) return result::Refused;
    SmtpMessageRecord message;
    common::setText(message.server, settings.smtpServer, message.server.size());
    common::setText(message.user, settings.smtpUser, message.user.size());
    common::setText(message.password, settings.smtpPassword, message.password.size());
    message.flag = settings.smtpFlag;
    // The texts go out as ReadEmailSettings returned them, with the file's shift already undone.
    const auto bytes = common::packRecord(message);
    std::memcpy(data, bytes.data(), bytes.size());
    return result::Success;
}

uint8_t EmailSettingsRequests::setSmtp(const uint8_t* data, size_t length) {
    EmailSettings next = read();
    SmtpMessageRecord message;
    common::unpackRecord(data, std::min(length, SmtpMessageRecord::kSize), message);
    next.smtpServer = std::string(common::textOf(message.server));
    next.smtpUser = std::string(common::textOf(message.user));
    next.smtpPassword = std::string(common::textOf(message.password));
    next.smtpFlag = message.flag;
    const bool pop3 = next.pop3Enabled == 1;
    // The manager is stopped around the write only when the settings being written have POP3
    // enabled.
    if (pop3) parts_.processManager.Stop();
    const uint8_t written = write(next);
    if (pop3) parts_.processManager.Start();
    return written;
}

uint8_t EmailSettingsRequests::getReturnAddress(uint8_t* data, size_t length) {
    std::string computer = parts_.computerName ? parts_.computerName() : std::string();
    // No callback, or an empty name, falls back to kUnknownComputerName.
    if (computer.empty()) computer = kUnknownComputerName;
    protocol::NIDIReturnEmailAddressDataType reply;
    reply.address.assign(DefaultSenderAddress(parts_.senderWord, computer));
    const EmailSettings settings = read();
    // The configured address replaces the default one, and the flag is copied, under the same
    // trailer-and-flag test SendEmailAlert uses to choose the sender.
    if (settings.hasTrailer && settings.useReturnAddress != 0) {
        reply.useReturnAddress = settings.useReturnAddress;
        reply.address.assign(settings.returnAddress);
    }
    // Any false from NIDIPackRecord answers Refused.
    return protocol::NIDIPackRecord(reply, data, length) ? result::Success : result::Refused;
}

uint8_t EmailSettingsRequests::setReturnAddress(const uint8_t* data, size_t length) {
    const auto message = protocol::NIDIUnpackRecord<protocol::NIDIReturnEmailAddressDataType>(data, length);
    EmailSettings next = read();
    // Forcing the trailer makes WriteEmailSettings grow a record-only file to hold it.
    next.hasTrailer = true;
    next.useReturnAddress = message.useReturnAddress;
    next.returnAddress = message.address.str();
    return write(next);
}

}  // namespace service
