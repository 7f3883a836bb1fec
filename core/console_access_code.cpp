/*
 * Keeps the process's single access code only in scrambled form behind a mutex. Set builds 50
 * zeroed bytes from the text and scrambles them before storing them. Scrambled returns a locked
 * copy, and Plain unscrambles that copy, so the stored bytes never change.
 */
#include "core/console_access_code.h"

#include <algorithm>

#include "common/scramble.h"

namespace core {

ConsoleAccessCode& ConsoleAccessCode::Shared() {
    // One per process: every engine and facade sends the same code.
    static ConsoleAccessCode code;
    return code;
}

void ConsoleAccessCode::Set(std::string_view text) {
    AccessCodeBytes bytes{};
    // Text longer than 50 bytes is cut to 50. Shorter text leaves the rest zero, so three
    // characters are followed by 47 zero bytes.
    std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
    common::ScrambleBytes(bytes.data(), bytes.size());
    std::lock_guard<std::mutex> lock(mutex_);
    scrambled_ = bytes;
}

AccessCodeBytes ConsoleAccessCode::Scrambled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scrambled_;
}

AccessCodeBytes ConsoleAccessCode::Plain() const {
    AccessCodeBytes bytes = Scrambled();
    common::UnscrambleBytes(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace core
