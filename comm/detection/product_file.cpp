/*
 * Reads one key value from the product file. ReadProductFileValueOr calls ReadProductFileValue,
 * which opens the file and hands the stream to ReadProductFileValueFrom. That function pulls lines
 * through readLine and skips comment lines. It waits for the first section header whose trimmed
 * name equals the one asked for, then scans key lines until the next header. ProductFilePath
 * builds the path only from an absolute root, and the empty result for any other root makes every
 * read return nullopt.
 */
#include "comm/detection/product_file.h"

#include <fstream>

#include "platform/install_root.h"

namespace comm {

namespace {

// Only spaces and tabs count as blanks; a carriage return does not.
constexpr const char* kBlanks = " \t";

// A blank line gives line.size(), so later checks of the form start < size see nothing there.
size_t firstNonBlank(const std::string& line) {
    const size_t at = line.find_first_not_of(kBlanks);
    return at == std::string::npos ? line.size() : at;
}

// An all-blank text gives an empty string rather than a substr from npos.
std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// One line without its end, at most kProductFileLineMax characters (the rest
// of a longer line is dropped). False at the end of the input.
bool readLine(std::istream& in, std::string& line) {
    // Cleared first, so a false return always leaves line empty.
    line.clear();
    // Once a previous get hit the end of the input, the stream is no longer good and reading
    // stops.
    if (!in.good()) {
        return false;
    }
    bool any = false;
    // Characters past the limit are still consumed up to the newline, so the next call starts on
    // the next line instead of inside the cut one.
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (line.size() < kProductFileLineMax) {
            line.push_back(static_cast<char>(c));
        }
    }
    // The newline itself is never stored, so this strips the "\r" of CRLF files. A carriage return
    // in the middle of the line stays.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    // A last line with no newline still counts. A bare "\n" returns true with an empty line.
    return any;
}

// A "#" anywhere but at the first non-blank character is ordinary text.
bool isComment(const std::string& line, size_t start) { return start < line.size() && line[start] == '#'; }

// The name of a section line ("[name]", blanks allowed), or false.
bool sectionName(const std::string& line, size_t start, std::string& name) {
    // start comes from firstNonBlank, so leading blanks before "[" are allowed.
    if (start >= line.size() || line[start] != '[') {
        return false;
    }
    // Without "]" the rest of the line is the name, so "[ 12 " gives "12". Text after "]" is
    // ignored.
    const size_t close = line.find(']', start + 1);
    name = trimmed(line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1));
    return true;
}

}  // namespace

std::string ProductFilePath(const std::string& installRoot) {
    // A relative root would depend on the working directory.
    if (installRoot.empty() || installRoot[0] != '/') {
        return {};
    }
    // The root is passed to platform::InstallPaths, and its bin() folder joined with "/" and
    // kProductFileName gives the path.
    return platform::InstallPaths(installRoot).bin() + "/" + kProductFileName;
}

std::optional<std::string> ReadProductFileValueFrom(std::istream& in, const std::string& section,
                                                    const std::string& key, size_t size) {
    // size counts a terminator slot, so a value keeps at most size - 1 characters.
    if (size == 0 || section.empty() || key.empty()) {
        return std::nullopt;
    }
    std::string line;
    std::string name;
    bool inSection = false;
    while (readLine(in, line)) {
        const size_t start = firstNonBlank(line);
        if (isComment(line, start)) {
            continue;
        }
        if (!inSection) {
            // Lines before the wanted section, key lines included, are skipped.
            inSection = sectionName(line, start, name) && name == section;
            continue;
        }
        // The next header ends the search, so a later section with the same name is never read.
        if (sectionName(line, start, name)) {
            return std::nullopt;
        }
        const size_t equals = line.find('=', start);
        // The key is the trimmed text before the first "=". For example, "  1 = X" has the key
        // "1", and a line without "=" is skipped.
        if (equals == std::string::npos || trimmed(line.substr(start, equals - start)) != key) {
            continue;
        }
        const size_t valueStart = line.find_first_not_of(kBlanks, equals + 1);
        // A value of only blanks counts as missing, and size 1 leaves room for no character at
        // all.
        if (valueStart == std::string::npos || size < 2) {
            return std::nullopt;
        }
        // Trailing blanks of the value are kept. With size 4, "ABCDEF" gives "ABC".
        return line.substr(valueStart, size - 1);
    }
    return std::nullopt;
}

std::optional<std::string> ReadProductFileValue(const std::string& path, const std::string& section,
                                                const std::string& key, size_t size) {
    if (path.empty()) {
        return std::nullopt;
    }
    // Opened in binary mode, so carriage returns reach readLine, which strips them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return ReadProductFileValueFrom(in, section, key, size);
}

std::string ReadProductFileValueOr(const std::string& path, const std::string& section, const std::string& key,
                                   const std::string& fallback, size_t size) {
    // Even the fallback is dropped when size is 0.
    if (size == 0) {
        return {};
    }
    std::optional<std::string> value = ReadProductFileValue(path, section, key, size);
    // The fallback is cut the same way as a found value.
    return value ? *value : fallback.substr(0, size - 1);
}

}  // namespace comm
