#pragma once
// The confirmations: what automatic detection found, line by line, before
// the communication settings change to it; and the current password asked
// again (entered masked) before it is changed.

#include <string>
#include <vector>

#include "core/client/nidi_records.h"

namespace console {

// The lines of the detected-UPS list; the maker's code only for a serial
// connection.
std::vector<std::string> DetectedUpsLines(const core::NIDIAutoDetectedUPSType& record);
// The string id naming a maker's code.
unsigned OemCodeStringId(int32_t code);

}  // namespace console
