#include "console/app/date_time_text.h"

namespace console {

std::string FormatDateTime(std::time_t when, bool withTime) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return {};
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), withTime ? "%m/%d/%Y %H:%M:%S" : "%m/%d/%Y", &local);
    return std::string(text, length);
}

}  // namespace console
