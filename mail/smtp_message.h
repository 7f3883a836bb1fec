#pragma once
// One e-mail message (sender, recipients, subject, headers, text parts and
// attachments) and its MIME text, as sent after DATA.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/content_types.h"
#include "mail/smtp_address.h"

namespace mail {

// Encodings are the TransferEncoding values of mime_encoding.h; 0 picks one
// by content.
struct SmtpTextPart {
    std::string contentType;  // "text/plain"
    std::string charset;
    std::string contentId;    // empty: no Content-ID
    int encoding = 0;
    std::string text;
};

struct SmtpAttachmentPart {
    std::string contentType;  // empty: by the file name's extension
    std::string charset;
    std::string contentId;
    int encoding = 0;
    std::string path;
    std::string displayName;  // empty: the file name of path
    bool isInline = false;    // disposition "inline" rather than "attachment"
};

enum MultipartKind : int {
    kMultipartAuto = 0,  // mixed with attachments, else alternative
    kMultipartMixed = 1,
    kMultipartAlternative = 2,
    kMultipartRelated = 3,
};

// A message's local date and time, with the zone as a decimal +-hhmm
// (-500 is five hours west of UTC, 530 five and a half hours east).
struct MessageDate {
    int year = 1970;
    int month = 1;    // 1 to 12
    int day = 1;
    int weekday = 4;  // 0 is Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneOffset = 0;

    // The local date, time and zone of a moment (seconds since 1970, UTC).
    static MessageDate Local(int64_t unixSeconds);
};

// "Tue, 5 Mar 2024 09:07:03 +0530". A zero offset is written "-0000".
std::string FormatMessageDate(const MessageDate& date);

// The longest header line, its line end included.
constexpr size_t kMaxHeaderLine = 1023;
// Attachments are read whole into memory; larger files are left out.
constexpr size_t kMaxAttachmentBytes = 32u << 20;

class SmtpMessage {
public:
    using Header = std::pair<std::string, std::string>;

    explicit SmtpMessage(const MessageDate& date) : date(date) {}

    CSmtpAddress sender;
    std::vector<CSmtpAddress> to;
    std::vector<CSmtpAddress> cc;   // written into the To header after the To entries
    std::vector<CSmtpAddress> bcc;  // given to the server only, never written
    std::string subject;
    std::vector<SmtpTextPart> textParts;
    std::vector<SmtpAttachmentPart> attachments;
    MessageDate date;
    int multipartKind = kMultipartAuto;
    std::string messageId;  // empty: no Message-ID header
    // Where an attachment's content type is looked up by extension.
    std::string contentTypesFile = kSystemContentTypesFile;

    // Headers in order of adding; names compare exactly.
    void AddHeader(std::string name, std::string value);
    // Removes the first header of that name.
    void RemoveHeader(std::string_view name);
    const std::string* FindHeader(std::string_view name) const;
    const std::vector<Header>& Headers() const { return headers_; }

    // Replaces out with the whole message text: headers, parts and closing
    // boundary, without the final "." line. Boundaries are made from tickMs.
    // Updates the header list (Content-Type, MIME-Version, Message-ID and the
    // standard headers) and, when automatic, the multipart kind.
    void Render(std::string& out, uint32_t tickMs);

    // False when an address, name, subject, content type, charset, id or
    // attachment name holds a control character (it could start a header of
    // its own) or the subject does not fit a header line.
    bool HeaderTextIsSafe() const;

private:
    void BuildHeaders();
    void RenderTextPart(std::string& out, const SmtpTextPart& part, const std::string& boundary);
    void RenderAttachment(std::string& out, const SmtpAttachmentPart& part,
                          const std::string& boundary);

    std::vector<Header> headers_;
};

// The name an attachment is shown under: its display name, else the last
// component of its path (after the last "/" or "\"), never a folder.
std::string AttachmentName(const SmtpAttachmentPart& part);

}  // namespace mail
