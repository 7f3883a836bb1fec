#pragma once
// Content types of attachments by file-name extension, from the system's
// table of media types (mime.types form: a type, then its extensions).

#include <string>
#include <string_view>

namespace mail {

constexpr char kSystemContentTypesFile[] = "/etc/mime.types";

// The type listed for extension (no leading dot; letter case does not
// matter) in the text of a table, or "" when it has none. Entries whose type
// is not a plain "type/subtype" token are ignored.
std::string FindContentType(std::string_view table, std::string_view extension);

// The same from a table file; "" when the file cannot be read.
std::string LookupContentType(const std::string& tableFile, std::string_view extension);

}  // namespace mail
