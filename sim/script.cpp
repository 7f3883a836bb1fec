/*
 * Parses a timed script of lines holding seconds and a command, and releases the entries as
 * simulated time passes. parseScript strips comments and blank lines, checks the time, and keeps
 * the rest of the line as the command with its source line number. It then sorts by time, and the
 * stable sort keeps file order among equal times. ScriptRunner hands out the entries in that order
 * from a cursor that set resets.
 */
#include "sim/script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

bool parseScript(const std::string& text, std::vector<ScriptEntry>& entries, std::string& error) {
    std::vector<ScriptEntry> parsed;
    std::istringstream stream(text);
    std::string line;
    int number = 0;
    while (std::getline(stream, line)) {
        ++number;
        // '#' starts a comment anywhere on a line, so a command cannot contain '#'.
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        const size_t timeEnd = line.find_first_of(" \t", first);
        const std::string timeText = line.substr(first, timeEnd - first);
        char* end = nullptr;
        errno = 0;
        // strtod must use the whole field: "1.5" passes, while "1.5s", "-1", "nan", "inf" and
        // values above kMaxScriptSeconds fail.
        const double at = std::strtod(timeText.c_str(), &end);
        if (timeText.empty() || *end != '\0' || errno != 0 || !std::isfinite(at) || at < 0 ||
            at > kMaxScriptSeconds) {
            error = "line " + std::to_string(number) + ": bad time \"" + timeText + "\"";
            return false;
        }
        // A time with nothing after it, or only blanks, is an error rather than an empty command.
        const size_t commandStart =
            timeEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", timeEnd);
        if (commandStart == std::string::npos) {
            error = "line " + std::to_string(number) + ": no command";
            return false;
        }
        std::string command = line.substr(commandStart);
        command.erase(command.find_last_not_of(" \t\r") + 1);
        parsed.push_back(ScriptEntry{at, command, number});
    }
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const ScriptEntry& a, const ScriptEntry& b) { return a.at < b.at; });
    // The caller's entries are replaced only on success; any error leaves them as they were.
    entries = std::move(parsed);
    return true;
}

bool loadScriptFile(const std::string& path, std::vector<ScriptEntry>& entries, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // Reading one byte past the limit lets a file of exactly kMaxScriptBytes pass, while a longer
    // file is detected without being read in full.
    std::string text(kMaxScriptBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxScriptBytes) {
        error = "longer than " + std::to_string(kMaxScriptBytes) + " bytes";
        return false;
    }
    return parseScript(text, entries, error);
}

void ScriptRunner::set(std::vector<ScriptEntry> entries) {
    entries_ = std::move(entries);
    next_ = 0;
}

std::vector<ScriptEntry> ScriptRunner::takeDue(double now) {
    std::vector<ScriptEntry> due;
    // Takes every entry with at ≤ now in order: with times 0, 2, 2 and 5 and now 2, three entries
    // come back and the cursor stops at the 5. A smaller now later returns nothing until set.
    while (next_ < entries_.size() && entries_[next_].at <= now) {
        due.push_back(entries_[next_++]);
    }
    return due;
}

}  // namespace sim
