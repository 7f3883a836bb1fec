#include "mail/content_types.h"

#include <cstdint>
#include <vector>

#include "mail/mail_text.h"
#include "platform/atomic_file.h"

namespace mail {

namespace {

// The table is a small system file; anything larger is not one.
constexpr size_t kMaxTableBytes = 1 << 20;
// A type goes into a header line; longer ones are not real types.
constexpr size_t kMaxTypeLength = 259;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Printable, no blank, no quote or separator that would break the header.
bool IsPlainType(std::string_view type) {
    if (type.empty() || type.size() > kMaxTypeLength) {
        return false;
    }
    size_t slashes = 0;
    for (char ch : type) {
        const auto c = static_cast<uint8_t>(ch);
        if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == ';' || ch == '\\') {
            return false;
        }
        slashes += ch == '/';
    }
    return slashes == 1 && type.front() != '/' && type.back() != '/';
}

// Splits line into blank-separated words and calls visit(word) for each.
template <typename Visit>
void ForEachWord(std::string_view line, Visit visit) {
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at])) {
            ++at;
        }
        size_t end = at;
        while (end < line.size() && !IsBlank(line[end])) {
            ++end;
        }
        if (end > at) {
            visit(line.substr(at, end - at));
        }
        at = end;
    }
}

}  // namespace

std::string FindContentType(std::string_view table, std::string_view extension) {
    if (extension.empty()) {
        return {};
    }
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) {
            end = table.size();
        }
        std::string_view line = table.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        std::string_view type;
        bool found = false;
        ForEachWord(line, [&](std::string_view word) {
            if (type.empty()) {
                type = word;
            } else if (!found && EqualIgnoringCase(word, extension)) {
                found = true;
            }
        });
        if (found && IsPlainType(type)) {
            return std::string(type);
        }
    }
    return {};
}

std::string LookupContentType(const std::string& tableFile, std::string_view extension) {
    std::vector<uint8_t> bytes;
    if (platform::readWholeFile(tableFile, bytes, kMaxTableBytes) != platform::FileReadResult::Ok) {
        return {};
    }
    return FindContentType(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), extension);
}

}  // namespace mail
