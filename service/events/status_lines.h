#pragma once
// The last five status lines of the service (what its status display shows),
// each stamped with the local time and coloured by severity.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "service/base/stop_event.h"

namespace service {

enum class LineColour : uint16_t { Green = 0, Yellow = 1, Red = 2 };

// Fills the numeric conversions (%d, %u, %i) of one of our own texts with
// values in order and turns %% into %. Other % sequences, and conversions
// beyond the values given, stay as they are: the text is never handed to a
// printf-style formatter.
std::string FormatNumbers(const std::string& pattern, std::initializer_list<long long> values);

class StatusLines {
public:
    static constexpr size_t kLines = 5;
    static constexpr size_t kLineBytes = 76;  // 75 characters and a terminator

    struct Snapshot {
        std::array<std::array<char, kLineBytes>, kLines> lines{};
        std::array<uint16_t, kLines> colours{};
        uint16_t changeCounter = 0;
    };

    explicit StatusLines(platform::Clock& clock) : clock_(clock) {}

    // Adds "MM/DD/YYYY hh:mm:ss " and text, cut to 75 characters; the oldest
    // line drops out.
    void add(const std::string& text, LineColour colour);
    // The same with a text of the message table, its numbers filled in.
    void addMessage(uint32_t messageId, std::initializer_list<long long> values, LineColour colour);

    Snapshot snapshot() const;
    void clear();
    // Readable after a change, until takeChanged: the status loop sleeps on it.
    int changedFd() const { return changed_.fd(); }
    bool takeChanged();

private:
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    Snapshot ring_;
    WakeEvent changed_;
};

}  // namespace service
