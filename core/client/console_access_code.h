#pragma once
// The console's access code (the service's management password), shared by
// every engine of the process and kept scrambled. Requests that must prove
// it carry the scrambled 50 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace core {

inline constexpr size_t kAccessCodeSize = 50;
using AccessCodeBytes = std::array<uint8_t, kAccessCodeSize>;

// The 50-byte wire field of a code: at most 50 characters, zero-filled,
// scrambled over all 50 bytes. "No code" (an empty text) is 50 zero bytes,
// the form a service keeps for a code never set, so that an empty code and
// a never-set one are the same on both sides.
AccessCodeBytes AccessCodeField(std::string_view text);
// The plain 50 bytes of a field; 50 zero bytes stay zero.
AccessCodeBytes PlainAccessCode(const AccessCodeBytes& field);

class ConsoleAccessCode {
public:
    // The one code of the process; zero until a console sets it.
    static ConsoleAccessCode& Shared();

    // Replaces the code with the field of text (AccessCodeField).
    void Set(std::string_view text);
    AccessCodeBytes Scrambled() const;
    // A copy unscrambled.
    AccessCodeBytes Plain() const;

private:
    ConsoleAccessCode() = default;
    mutable std::mutex mutex_;
    AccessCodeBytes scrambled_{};
};

}  // namespace core
