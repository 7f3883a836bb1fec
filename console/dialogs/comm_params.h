#pragma once
// The rules of the UPS communication parameters dialog, without any widget:
// the three values as typed, their ranges and defaults, and which message
// an out-of-range entry gives.

#include <cstdint>
#include <optional>
#include <string>

#include "core/client/nidi_records.h"

namespace console {

struct CommParamRange {
    uint16_t low;
    uint16_t high;
    uint16_t byDefault;
    unsigned message;  // string id, formatted with low and high
};
// The service's data-log poll in seconds, the stored value beside it, and
// the attempts of each UPS command.
extern const CommParamRange kPollRange;
extern const CommParamRange kTimeoutRange;
extern const CommParamRange kRetriesRange;
constexpr int kCommParamChars = 3;

// A typed value as the service's 16-bit field takes it: empty reads as 0,
// a minus sign wraps.
uint16_t ReadCommParam(const std::string& text);
// Why the values cannot be stored (the last failing check's message);
// none when they can.
std::optional<std::string> CommParamsProblem(const core::NIDICommParamsDataType& values);

}  // namespace console
