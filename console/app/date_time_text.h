#pragma once
// The console's date and time texts.

#include <ctime>
#include <string>

namespace console {

// Display text of a local date, and of its time after a blank when withTime,
// from the console's stored date and time pictures (locale default when unset).
std::string FormatDateTime(std::time_t when, bool withTime);

}  // namespace console
