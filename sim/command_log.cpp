/*
 * Turns each received item into one tagged text line and hands it to write. write is the one place
 * lines are kept in memory (when keepLines is set) and appended to the file; nothing reaches a
 * file until open succeeds.
 */
#include "sim/command_log.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr int64_t kLogWriteTimeoutMs = 1000;

}  // namespace

bool CommandLog::open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error != nullptr) {
            *error = path + ": " + std::strerror(errno);
        }
        return false;
    }
    // reset hands the new descriptor to fd_, replacing any opened earlier.
    fd_.reset(fd);
    return true;
}

void CommandLog::frame(const Bytes& frame, bool secret) {
    if (!secret) {
        write("RX " + hexText(frame));
        return;
    }
    // Start, length and command stay readable; the code and checksum do not.
    constexpr size_t kVisible = 3;
    // With kVisible at 3, a 6-byte secret frame logs three hex pairs followed by three **; a frame
    // of 3 bytes or fewer shows in full.
    std::string text = hexText(frame.data(), std::min(frame.size(), kVisible));
    for (size_t i = kVisible; i < frame.size(); ++i) {
        text += " **";
    }
    write("RX " + text);
}

void CommandLog::modemLine(const std::string& line) { textLine("AT", line); }

void CommandLog::textLine(const std::string& tag, const std::string& line) {
    // The line comes from the peer: keep it on one log line, printable.
    std::string text;
    for (unsigned char c : line) {
        // Backslash is escaped too, so a literal \x in the log always marks an escape: a tab logs
        // as \x09 and a backslash as \x5C.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(static_cast<char>(c));
        } else {
            const uint8_t byte = c;
            text += "\\x" + hexText(&byte, 1);
        }
    }
    write(tag + " " + text);
}

void CommandLog::noise(const uint8_t* bytes, size_t count) {
    if (count != 0) {
        write("NOISE " + hexText(bytes, count));
    }
}

void CommandLog::write(const std::string& line) {
    if (keepLines_) {
        lines_.push_back(line);
    }
    if (fd_.valid()) {
        const std::string whole = line + "\n";
        // The write's result is not checked, so a log that cannot be written does not stop the
        // device.
        platform::writeAllBounded(fd_.get(), reinterpret_cast<const uint8_t*>(whole.data()),
                                  whole.size(), kLogWriteTimeoutMs);
    }
}

}  // namespace sim
