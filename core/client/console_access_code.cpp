/*
 * Turns an access code's text into its scrambled 50-byte field and back. It keeps one process-wide
 * code behind a mutex.
 */
#include "core/client/console_access_code.h"

#include <algorithm>

#include "common/scramble.h"

namespace core {

namespace {

bool AllZero(const AccessCodeBytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

AccessCodeBytes AccessCodeField(std::string_view text) {
    AccessCodeBytes bytes{};
    // Text beyond 50 characters is cut off; shorter text leaves the remaining bytes zero.
    std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
    if (AllZero(bytes)) return bytes;
    common::ScrambleBytes(bytes.data(), bytes.size());
    return bytes;
}

AccessCodeBytes PlainAccessCode(const AccessCodeBytes& field) {
    AccessCodeBytes bytes = field;
    if (AllZero(bytes)) return bytes;
    common::UnscrambleBytes(bytes.data(), bytes.size());
    return bytes;
}

// A function-local static, built on first use.
ConsoleAccessCode& ConsoleAccessCode::Shared() {
    // One per process: every engine and facade sends the same code.
    static ConsoleAccessCode code;
    return code;
}

void ConsoleAccessCode::Set(std::string_view text) {
    // Scrambling happens before the lock, so the lock covers only the copy.
    const AccessCodeBytes bytes = AccessCodeField(text);
    std::lock_guard<std::mutex> lock(mutex_);
    scrambled_ = bytes;
}

AccessCodeBytes ConsoleAccessCode::Scrambled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scrambled_;
}

// Scrambled takes the lock; unscrambling works on the returned copy.
AccessCodeBytes ConsoleAccessCode::Plain() const { return PlainAccessCode(Scrambled()); }

}  // namespace core
