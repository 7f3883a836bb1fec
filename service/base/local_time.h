#pragma once
// Local dates as the service writes them into its lines: month first.

#include <cstdint>
#include <ctime>
#include <string>

namespace service {

// The local time of seconds since 1970; false when it cannot be converted.
bool LocalTime(int64_t time, struct tm& out);
// "MM/DD/YYYY hh:mm:ss" of the local time; empty when it cannot be converted.
std::string MonthFirstStamp(int64_t time);

}  // namespace service
