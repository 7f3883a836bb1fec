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

class ConsoleAccessCode {
public:
    // The one code of the process; zero until a console sets it.
    static ConsoleAccessCode& Shared();

    // Clears the code, takes at most 50 characters and scrambles them.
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
