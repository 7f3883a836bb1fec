#include "setup/sysprobe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/os_name.h"

namespace {

constexpr size_t kResultSize = 512;

// One result buffer per calling thread, so that concurrent callers never see
// each other's text being rewritten.
char* resultBuffer() {
    thread_local std::array<char, kResultSize> buffer{};
    return buffer.data();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* GetOSName() {
    const std::string name = platform::CurrentOsName();
    char* buffer = resultBuffer();
    const size_t length = std::min(name.size(), kResultSize - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return buffer;
}

__attribute__((visibility("default"))) const char* GetOSName_Old() {
    return "";
}

__attribute__((visibility("default"))) const char* GetOSNameOriganal() {
    return nullptr;
}
}
