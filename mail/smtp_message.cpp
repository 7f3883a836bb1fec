/*
 * Turns an SmtpMessage into the MIME text sent after DATA. Render first rewrites the header list
 * (Content-Type, MIME-Version, Message-ID), then BuildHeaders adds the defaults and replaces Date,
 * Subject, To and From; all headers are written out, then each text part and attachment under its
 * boundary. HeaderTextIsSafe is the separate check that every text going into a header line is
 * free of control characters. The message's header list is changed by each Render, so the same
 * message can be rendered again and always gets fresh standard headers.
 */
#include "mail/smtp_message.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mail/mail_text.h"
#include "mail/mime_encoding.h"
#include "platform/atomic_file.h"

namespace mail {

namespace {

constexpr char kMailer[] = "Event Notifier for Quorvex by Kelva (https://kelva.example/)";
constexpr char kPreamble[] = "This is a multipart message in MIME format";
constexpr char kDefaultAttachmentType[] = "application/octet-stream";
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A fixed prefix, the nesting level in three digits and the tick as eight hex digits, so the outer
// (level 0) and inner (level 1) boundaries of one render always differ: level 1 with tick 0x1A2B
// ends in "_001_00001A2B".
std::string Boundary(int level, uint32_t tickMs) {
    char text[64];
    std::snprintf(text, sizeof text, "CSmtpMsgPart123X456_%03d_%8.8X", level, tickMs);
    return text;
}

const char* MultipartName(int kind) {
    switch (kind) {
        case kMultipartAlternative: return "alternative";
        case kMultipartRelated: return "related";
        default: return "mixed";
    }
}

// A header parameter or display name as a quoted string.
std::string Quoted(std::string_view text) {
    // Backslash-escapes quotes and backslashes, so a"b becomes "a\"b" and the value cannot end the
    // quoted string early.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// ";\r\n\tcharset=..." for text types.
std::string CharsetParameter(std::string_view type, std::string_view charset) {
    // Only text/ types take a charset; for any other type nothing is appended.
    if (!StartsWithIgnoringCase(type, "text/")) {
        return {};
    }
    return ";\r\n\tcharset=" + Quoted(charset);
}

bool AddressIsSafe(const CSmtpAddress& address) {
    return !HasControlCharacter(address.name) && !HasControlCharacter(address.address);
}

bool AllAddressesSafe(const std::vector<CSmtpAddress>& list) {
    for (const auto& entry : list) {
        if (!AddressIsSafe(entry)) {
            return false;
        }
    }
    return true;
}

}  // namespace

MessageDate MessageDate::Local(int64_t unixSeconds) {
    const auto moment = static_cast<time_t>(unixSeconds);
    struct tm local {};
    localtime_r(&moment, &local);
    MessageDate date;
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.weekday = local.tm_wday;
    date.hour = local.tm_hour;
    date.minute = local.tm_min;
    date.second = local.tm_sec;
    // Minutes to add to local time to get UTC, then as a decimal +-hhmm.
    const long bias = -(local.tm_gmtoff / 60);
    // tm_gmtoff is seconds east of UTC. For UTC+5:30 it is 19800, bias is -330, bias / 60 is -5
    // and bias % 60 is -30, giving 500 + 30 = 530; for UTC-3:30 bias is 210, giving -300 - 30 =
    // -330.
    date.zoneOffset = static_cast<int>(-(bias / 60) * 100 - (bias % 60));
    return date;
}

std::string FormatMessageDate(const MessageDate& date) {
    // Out-of-range weekday or month fall back to Sunday or January so the name tables are never
    // indexed outside their bounds.
    const int weekday = date.weekday >= 0 && date.weekday < 7 ? date.weekday : 0;
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    char text[80];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%4.4d", kDayNames[weekday],
                  date.day, kMonthNames[month - 1], date.year, date.hour, date.minute,
                  date.second, date.zoneOffset > 0 ? '+' : '-', std::abs(date.zoneOffset));
    return text;
}

std::string AttachmentName(const SmtpAttachmentPart& part) {
    if (!part.displayName.empty()) {
        return part.displayName;
    }
    const size_t slash = part.path.find_last_of("/\\");
    // Splits at the last separator of either kind: "a\\b/c.txt" gives "c.txt"; a path without one
    // is used whole.
    return slash == std::string::npos ? part.path : part.path.substr(slash + 1);
}

void SmtpMessage::AddHeader(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
}

void SmtpMessage::RemoveHeader(std::string_view name) {
    // Names compare exactly and case-sensitively; only the first match is erased, so duplicates
    // added by the caller stay.
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        if (it->first == name) {
            headers_.erase(it);
            return;
        }
    }
}

const std::string* SmtpMessage::FindHeader(std::string_view name) const {
    for (const auto& header : headers_) {
        if (header.first == name) {
            return &header.second;
        }
    }
    return nullptr;
}

bool SmtpMessage::HeaderTextIsSafe() const {
    if (!AddressIsSafe(sender) || !AllAddressesSafe(to) || !AllAddressesSafe(cc) ||
        !AllAddressesSafe(bcc) || HasControlCharacter(subject) || HasControlCharacter(messageId)) {
        return false;
    }
    // "Subject: \r\n" is 11 characters, so a subject longer than 1012 characters cannot fit
    // kMaxHeaderLine.
    if (subject.size() + std::string_view("Subject: \r\n").size() > kMaxHeaderLine) {
        return false;
    }
    for (const auto& part : textParts) {
        if (HasControlCharacter(part.contentType) || HasControlCharacter(part.charset) ||
            HasControlCharacter(part.contentId)) {
            return false;
        }
    }
    for (const auto& part : attachments) {
        if (HasControlCharacter(part.contentType) || HasControlCharacter(part.charset) ||
            HasControlCharacter(part.contentId) || HasControlCharacter(AttachmentName(part))) {
            return false;
        }
    }
    return true;
}

void SmtpMessage::BuildHeaders() {
    const std::pair<const char*, const char*> defaults[] = {
        {"X-Priority", "3 (Normal)"},
        {"X-MSMail-Priority", "Normal"},
        {"X-Mailer", kMailer},
        {"Importance", "Normal"},
    };
    // Defaults are added only when missing, so a caller's own X-Priority or X-Mailer is kept.
    for (const auto& [name, value] : defaults) {
        if (FindHeader(name) == nullptr) {
            AddHeader(name, value);
        }
    }

    // Remove-then-add moves the header to the end of the list, which Render writes first.
    RemoveHeader("Date");
    AddHeader("Date", FormatMessageDate(date));
    RemoveHeader("Subject");
    AddHeader("Subject", subject);

    // Cc entries are shown with the To entries; Bcc entries nowhere.
    std::string recipients;
    auto append = [&recipients](const CSmtpAddress& entry, bool evenWhenEmpty) {
        if (!recipients.empty()) {
            recipients += ",\r\n\t";
        }
        if (!entry.name.empty()) {
            recipients += Quoted(entry.name) + " ";
        }
        // A To entry with an empty address shows only its name; a Cc entry always gets angle
        // brackets, even empty ones.
        if (evenWhenEmpty || !entry.address.empty()) {
            recipients += "<" + entry.address + ">";
        }
    };
    for (const auto& entry : to) {
        append(entry, false);
    }
    for (const auto& entry : cc) {
        append(entry, true);
    }
    RemoveHeader("To");
    AddHeader("To", recipients);

    std::string from;
    if (!sender.name.empty()) {
        from = Quoted(sender.name) + " ";
    }
    from += "<" + sender.address + ">";
    RemoveHeader("From");
    AddHeader("From", from);
}

void SmtpMessage::Render(std::string& out, uint32_t tickMs) {
    out.clear();
    RemoveHeader("Content-Type");
    // One part alone is not multipart; its own Content-Type line is then written straight after
    // the message headers and joins the header block.
    const bool multipart = attachments.size() + textParts.size() > 1;
    const std::string outer = multipart ? Boundary(0, tickMs) : std::string();
    if (multipart) {
        if (multipartKind == kMultipartAuto) {
            // The chosen kind is stored back, so later renders keep it even if parts are added.
            multipartKind = attachments.empty() ? kMultipartAlternative : kMultipartMixed;
        }
        AddHeader("Content-Type", std::string("multipart/") + MultipartName(multipartKind) +
                                      ";\r\n\tboundary=" + Quoted(outer));
    }
    RemoveHeader("MIME-Version");
    AddHeader("MIME-Version", "1.0");
    RemoveHeader("Message-ID");
    if (!messageId.empty()) {
        AddHeader("Message-ID", "<" + messageId + ">");
    }
    BuildHeaders();

    // Written in reverse order of the list, so the headers added last (From, To, Subject, Date)
    // come first.
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
        out += it->first + ": " + it->second + "\r\n";
    }
    if (multipart) {
        out += std::string("\r\n") + kPreamble + "\r\n";
    }

    // Several text parts beside attachments are alternatives of one another.
    std::string inner;
    // With two text parts and an attachment, the outer level-0 boundary splits the attachment from
    // a nested multipart/alternative whose level-1 boundary separates the text parts.
    if (!attachments.empty() && textParts.size() > 1) {
        inner = Boundary(1, tickMs);
        out += "\r\n--" + outer + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=" +
               Quoted(inner) + "\r\n";
    }
    for (const auto& part : textParts) {
        RenderTextPart(out, part, inner.empty() ? outer : inner);
    }
    if (!inner.empty()) {
        out += "\r\n--" + inner + "--\r\n";
    }
    for (const auto& part : attachments) {
        RenderAttachment(out, part, outer);
    }
    if (multipart) {
        out += "\r\n--" + outer + "--\r\n";
    }
}

void SmtpMessage::RenderTextPart(std::string& out, const SmtpTextPart& part,
                                 const std::string& boundary) {
    if (!boundary.empty()) {
        out += "\r\n--" + boundary + "\r\n";
    }
    out += "Content-Type: " + part.contentType + CharsetParameter(part.contentType, part.charset) +
           "\r\n";
    // EncodeContent returns the encoding actually used, which replaces 0 (pick by content) in the
    // written header.
    const EncodedContent content = EncodeContent(part.encoding, part.text, true);
    out += std::string("Content-Transfer-Encoding: ") + EncodingName(content.encoding);
    if (!part.contentId.empty()) {
        out += "\r\nContent-ID: <" + part.contentId + ">";
    }
    out += "\r\n\r\n" + content.text;
}

void SmtpMessage::RenderAttachment(std::string& out, const SmtpAttachmentPart& part,
                                   const std::string& boundary) {
    std::vector<uint8_t> data;
    // Files that cannot be read, or exceed kMaxAttachmentBytes, produce no part at all, not even a
    // boundary line.
    if (platform::readWholeFile(part.path, data, kMaxAttachmentBytes) !=
        platform::FileReadResult::Ok) {
        return;  // an unreadable attachment is left out
    }
    if (!boundary.empty()) {
        out += "\r\n--" + boundary + "\r\n";
    }
    const std::string name = AttachmentName(part);
    std::string type = part.contentType;
    if (type.empty()) {
        // The extension starts after the first dot, so "log.tar.gz" is looked up as "tar.gz"; a
        // name without a dot, or an unknown extension, gets application/octet-stream.
        const size_t dot = name.find('.');
        if (dot != std::string::npos) {
            type = LookupContentType(contentTypesFile, std::string_view(name).substr(dot + 1));
        }
        if (type.empty()) {
            type = kDefaultAttachmentType;
        }
    }
    out += "Content-Type: " + type + CharsetParameter(type, part.charset) + ";\r\n\tname=" +
           Quoted(name) + "\r\n";
    const EncodedContent content = EncodeContent(
        part.encoding, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
        false);
    out += std::string("Content-Transfer-Encoding: ") + EncodingName(content.encoding) + "\r\n";
    out += std::string("Content-Disposition: ") + (part.isInline ? "inline" : "attachment") +
           ";\r\n\tfilename=" + Quoted(name);
    if (!part.contentId.empty()) {
        out += "\r\nContent-ID: <" + part.contentId + ">";
    }
    out += "\r\n\r\n" + content.text;
}

}  // namespace mail
