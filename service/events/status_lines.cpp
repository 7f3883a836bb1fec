/*
 * Keeps the service's last five status lines in a ring that several threads share under one mutex.
 * add stamps each text with the local time, cuts it to fit a line, shifts the older lines down and
 * writes the new one last. It then bumps a change counter and signals a wake event, which
 * takeChanged consumes. addMessage formats numbers into a message-table text first; snapshot and
 * clear work on the same locked ring.
 */
#include "service/events/status_lines.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "service/base/local_time.h"
#include "service/base/message_table.h"

namespace service {

std::string FormatNumbers(const std::string& pattern, std::initializer_list<long long> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A lone '%' at the very end is copied as it is.
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const char conversion = pattern[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if ((conversion == 'd' || conversion == 'u' || conversion == 'i') && next != values.end()) {
            // %u prints the value as a 32-bit unsigned number, so -1 shows as 4294967295.
            out += std::to_string(conversion == 'u' ? static_cast<long long>(static_cast<uint32_t>(*next))
                                                    : *next);
            ++next;
            ++i;
        } else {
            // Only the '%' is copied here, and the next character follows on the next pass. So
            // "%s", or a "%d" after the values run out, stays unchanged.
            out += c;
        }
    }
    return out;
}

void StatusLines::add(const std::string& text, LineColour colour) {
    // Nothing in front when the local time is unknown.
    std::string line = MonthFirstStamp(clock_.wallSeconds());
    if (!line.empty()) line += ' ';
    line += text;
    if (line.size() > kLineBytes - 1) {
        // This leaves one byte of the line free; the fill below makes it the terminator.
        line.resize(kLineBytes - 1);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Index 0 holds the oldest line and is overwritten; the newest line always lands at index 4.
    for (size_t i = 0; i + 1 < kLines; ++i) {
        ring_.lines[i] = ring_.lines[i + 1];
        ring_.colours[i] = ring_.colours[i + 1];
    }
    auto& last = ring_.lines[kLines - 1];
    last.fill('\0');
    std::memcpy(last.data(), line.data(), line.size());
    ring_.colours[kLines - 1] = static_cast<uint16_t>(colour);
    // The counter is 16 bits and wraps to 0 after 65535 changes.
    ++ring_.changeCounter;
    changed_.set();
}

void StatusLines::addMessage(uint32_t messageId, std::initializer_list<long long> values, LineColour colour) {
    add(FormatNumbers(GetMessageText(messageId), values), colour);
}

StatusLines::Snapshot StatusLines::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ring_;
}

void StatusLines::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing also resets the change counter to 0 and still signals a change.
    ring_ = Snapshot{};
    changed_.set();
}

bool StatusLines::takeChanged() {
    // Several adds before one call still yield a single true.
    if (!changed_.isSet()) return false;
    changed_.reset();
    return true;
}

}  // namespace service
