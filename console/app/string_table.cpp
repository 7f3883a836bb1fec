/*
 * Holds the id-to-text map, parses it from "id|text" lines and expands printf-like formats itself
 * from typed FormatArg values. Conversions and FormatText share ParseConversion, so the letters
 * Check compares against the use list are the ones FormatText later demands. The installed table
 * lives in a function-local static. Until InstallStringTable runs, Strings returns an empty table
 * and every Load throws.
 */
#include "console/app/string_table.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "console/app/gui_exception.h"

namespace console {

namespace {

// One conversion of a format: where it starts and ends, its flags, width,
// precision and letter.
struct Conversion {
    // Index just after the conversion letter; callers resume at end - 1 because their loop adds
    // one.
    size_t end = 0;  // one past the letter
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;
    char letter = 0;
};

// Reads every digit at i but stops growing value once it reaches 1000, so "123456" yields 1234 and
// i ends past all six digits. Returns false, with i and value untouched, when no digit is at i.
bool ReadNumber(std::string_view text, size_t& i, int& value) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (value < 1000) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return true;
}

// Parses the conversion whose '%' is at start; false for an unknown one.
bool ParseConversion(std::string_view text, size_t start, Conversion& out) {
    // The flags '+', ' ' and '#' are accepted and ignored. "%-08.3ld" gives leftAlign, zeroPad,
    // width 8, precision 3 and letter 'd'.
    size_t i = start + 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-') out.leftAlign = true;
        else if (c == '0') out.zeroPad = true;
        else if (c != '+' && c != ' ' && c != '#') break;
    }
    ReadNumber(text, i, out.width);
    // A '.' without digits sets precision 0.
    if (i < text.size() && text[i] == '.') {
        ++i;
        out.precision = 0;
        ReadNumber(text, i, out.precision);
    }
    while (i < text.size() && (text[i] == 'l' || text[i] == 'h')) ++i;
    if (i >= text.size()) return false;
    // 'i' becomes 'd', so a text with %i passes a use that lists "d".
    const char letter = text[i] == 'i' ? 'd' : text[i];
    if (std::string_view("sduxXc").find(letter) == std::string_view::npos) return false;
    out.letter = letter;
    out.end = i + 1;
    return true;
}

std::string Pad(std::string body, const Conversion& c) {
    // leftAlign wins over zeroPad. A zero fill goes after a leading minus, so -42 at width 6
    // becomes "-00042".
    if (static_cast<int>(body.size()) >= c.width) return body;
    const size_t fill = static_cast<size_t>(c.width) - body.size();
    if (c.leftAlign) return body + std::string(fill, ' ');
    if (c.zeroPad && c.letter != 's' && c.letter != 'c') {
        const size_t sign = !body.empty() && body[0] == '-' ? 1 : 0;
        return body.substr(0, sign) + std::string(fill, '0') + body.substr(sign);
    }
    return std::string(fill, ' ') + body;
}

std::string Expand(const Conversion& c, const FormatArg& arg) {
    char buffer[32];
    switch (c.letter) {
    case 's': {
        std::string body = arg.text;
        // Precision is applied only here, to texts: "abcdef" with %.3s gives "abc".
        if (c.precision >= 0 && body.size() > static_cast<size_t>(c.precision)) body.resize(c.precision);
        return Pad(body, c);
    }
    case 'd': std::snprintf(buffer, sizeof buffer, "%lld", arg.number); break;
    case 'u': std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(arg.number)); break;
    case 'x': std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(arg.number)); break;
    case 'X': std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(arg.number)); break;
    // 'c' emits the low byte of the number as one character.
    default: buffer[0] = static_cast<char>(arg.number); buffer[1] = '\0'; break;
    }
    return Pad(buffer, c);
}

// A backslash before n or t becomes a newline or a tab, and before any other character yields that
// character. A final lone backslash is kept.
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::unique_ptr<StringTable>& InstalledTable() {
    static std::unique_ptr<StringTable> table;
    return table;
}

}  // namespace

bool StringTable::Parse(std::string_view utf8, std::string* error) {
    // The map is cleared first, so a failed parse leaves only the lines before the bad one.
    texts_.clear();
    size_t lineNumber = 0;
    while (!utf8.empty()) {
        const size_t newline = utf8.find('\n');
        std::string_view line = utf8.substr(0, newline);
        utf8 = newline == std::string_view::npos ? std::string_view() : utf8.substr(newline + 1);
        // Comment and blank lines are counted too, so reported line numbers match the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const size_t bar = line.find('|');
        size_t i = 0;
        unsigned long value = 0;
        // Only 1 to 9 digits before the first '|' form an id, which keeps the value inside an
        // unsigned of 32 bits; any later bars belong to the text.
        bool digits = bar != std::string_view::npos && bar > 0 && bar <= 9;
        for (i = 0; digits && i < bar; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(line[i]))) digits = false;
            else value = value * 10 + static_cast<unsigned long>(line[i] - '0');
        }
        if (!digits) {
            if (error) *error = "line " + std::to_string(lineNumber) + ": expected \"id|text\"";
            return false;
        }
        const unsigned key = static_cast<unsigned>(value);
        // An empty text such as "5|" is accepted here and reported by Check instead.
        if (!texts_.emplace(key, Unescape(line.substr(bar + 1))).second) {
            if (error) *error = "line " + std::to_string(lineNumber) + ": id " + std::to_string(key) + " given twice";
            return false;
        }
    }
    return true;
}

// Goes through every use rather than stopping at the first problem.
std::vector<std::string> StringTable::Check(const StringUse* uses, size_t count) const {
    std::vector<std::string> problems;
    for (size_t i = 0; i < count; ++i) {
        const std::string* text = Find(uses[i].id);
        const std::string id = "string " + std::to_string(uses[i].id);
        if (text == nullptr || text->empty()) {
            problems.push_back(id + " is missing");
            continue;
        }
        bool ok = true;
        const std::string found = Conversions(*text, &ok);
        if (!ok) {
            problems.push_back(id + " has a conversion the console does not format");
        } else if (found != uses[i].conversions) {
            problems.push_back(id + " has the conversions \"" + found + "\" where its caller passes \"" +
                               uses[i].conversions + "\"");
        }
    }
    return problems;
}

const std::string* StringTable::Find(unsigned id) const {
    const auto it = texts_.find(id);
    return it == texts_.end() ? nullptr : &it->second;
}

std::string StringTable::Load(unsigned id) const {
    const std::string* text = Find(id);
    if (text == nullptr || text->empty()) throw ExceptionGui();
    return *text;
}

int StringTable::IntFrom(unsigned id) const {
    const std::string* text = Find(id);
    if (text == nullptr) return 0;
    size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    int value = 0;
    // "  12pt" gives 12; a text of only blanks or letters gives 0.
    return ReadNumber(*text, i, value) ? value : 0;
}

std::string StringTable::Format(unsigned id, std::initializer_list<FormatArg> args) const {
    bool ok = true;
    // Load throws first for a missing text, so a bad id never reaches FormatText.
    std::string result = FormatText(Load(id), args, &ok);
    if (!ok) throw ExceptionGui();
    return result;
}

std::string StringTable::Conversions(std::string_view format, bool* ok) {
    std::string letters;
    *ok = true;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        Conversion c;
        // Stops at the first unknown conversion and returns the letters found before it.
        if (!ParseConversion(format, i, c)) {
            *ok = false;
            return letters;
        }
        letters += c.letter;
        i = c.end - 1;
    }
    return letters;
}

std::string StringTable::FormatText(std::string_view format, std::initializer_list<FormatArg> args, bool* ok) {
    std::string out;
    auto arg = args.begin();
    *ok = true;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion c;
        // Arguments are taken in order and must match the letter's kind: 's' needs a text, and
        // every other letter needs a number, 'c' included. On a mismatch or too few arguments, out
        // holds the text up to that point.
        if (!ParseConversion(format, i, c) || arg == args.end() || arg->isText != (c.letter == 's')) {
            *ok = false;
            return out;
        }
        out += Expand(c, *arg++);
        i = c.end - 1;
    }
    // Leftover arguments also fail although out is complete: "%s" with two arguments is an error.
    if (arg != args.end()) *ok = false;
    return out;
}

// Copies the table and replaces any table installed before.
void InstallStringTable(const StringTable& table) { InstalledTable() = std::make_unique<StringTable>(table); }

const StringTable& Strings() {
    static const StringTable empty;
    const auto& table = InstalledTable();
    return table ? *table : empty;
}

std::string LoadResString(unsigned id) { return Strings().Load(id); }

int IntFromResource(unsigned id) { return Strings().IntFrom(id); }

std::string FormatResString(unsigned id, std::initializer_list<FormatArg> args) {
    return Strings().Format(id, args);
}

bool InstallStringTableFile(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error != nullptr) *error = path + " cannot be read";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    StringTable table;
    if (!table.Parse(text.str(), error)) return false;
    // Parse's own message passes through unchanged, while Check's problems are reduced to the
    // first.
    const std::vector<std::string> problems = table.Check(ConsoleStringUses(), ConsoleStringUseCount());
    if (!problems.empty()) {
        if (error != nullptr) *error = problems.front();
        return false;
    }
    InstallStringTable(table);
    return true;
}

}  // namespace console
