/*
 * Reads the window-rules file line by line into rules, keeping only lines whose first character is
 * C, c, T or t and second is + or -. It fails the whole read, leaving the caller's rules
 * untouched, on too many rules or too much text.
 */
#include "service/shutdown/window_rules.h"

#include <fstream>
#include <limits>

namespace service {

namespace {

constexpr size_t kMaxLineChars = 79;

}  // namespace

bool ReadWindowRules(const std::string& path, std::vector<WindowRule>& rules) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<WindowRule> found;
    size_t poolUsed = 0;
    char buffer[kMaxLineChars + 1];
    // The gcount test keeps a line that filled the buffer, since getline then sets failbit but has
    // still stored its first 79 characters.
    while (in.getline(buffer, sizeof buffer) || in.gcount() > 0) {
        // Lines are at most 79 characters; the rest of a longer line is dropped.
        if (in.fail() && !in.eof()) {
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        std::string line(buffer);
        // A CRLF line keeps its '\r' after getline, so the rule text would end in it.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.size() < 2) {
            continue;
        }
        const char kind = line[0];
        const char sign = line[1];
        if ((kind != 'C' && kind != 'c' && kind != 'T' && kind != 't') || (sign != '+' && sign != '-')) {
            continue;
        }
        WindowRule rule{kind, sign, line.substr(2)};
        poolUsed += rule.text.size() + 1;
        // The check precedes the push: a 50th rule, or text taking the pool past 1024, fails the
        // read.
        if (found.size() == kMaxWindowRules || poolUsed > kWindowRuleTextPool) {
            return false;
        }
        found.push_back(std::move(rule));
    }
    rules = std::move(found);
    return true;
}

}  // namespace service
