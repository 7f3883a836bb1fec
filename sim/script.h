#pragma once
// A script of timed state changes: one "<seconds-from-start> <control
// command>" per line, "#" starts a comment. Entries run in time order (lines
// with the same time in file order).

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

struct ScriptEntry {
    double at = 0;  // simulated seconds from start
    std::string command;
    int lineNumber = 0;
};

constexpr size_t kMaxScriptBytes = 1 << 20;
constexpr double kMaxScriptSeconds = 1e9;

// The entries, or false with "line N: reason" in error. Commands are not
// checked here.
bool parseScript(const std::string& text, std::vector<ScriptEntry>& entries, std::string& error);
bool loadScriptFile(const std::string& path, std::vector<ScriptEntry>& entries, std::string& error);

class ScriptRunner {
public:
    void set(std::vector<ScriptEntry> entries);
    // The entries due at now that have not run yet, in order.
    std::vector<ScriptEntry> takeDue(double now);
    bool finished() const { return next_ >= entries_.size(); }

private:
    std::vector<ScriptEntry> entries_;
    size_t next_ = 0;
};

}  // namespace sim
