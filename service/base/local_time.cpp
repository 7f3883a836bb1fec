/*
 * Turns seconds since 1970 into local calendar fields with the reentrant localtime_r, and formats
 * them month first for the service's lines.
 */
#include "service/base/local_time.h"

#include <cstdio>

namespace service {

bool LocalTime(int64_t time, struct tm& out) {
    const time_t t = static_cast<time_t>(time);
    return localtime_r(&t, &out) != nullptr;
}

std::string MonthFirstStamp(int64_t time) {
    struct tm local {};
    if (!LocalTime(time, local)) return std::string();
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace service
