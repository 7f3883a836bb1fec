/*
 * Holds the ranges of the three communication parameters, turns typed text into the 16-bit values
 * the service stores, and checks those values against their ranges.
 */
#include "console/dialogs/comm_params.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

const CommParamRange kPollRange{10, 20, 15, ids::kPollOutOfRange};
const CommParamRange kTimeoutRange{15, 35, 25, ids::kTimeoutOutOfRange};
const CommParamRange kRetriesRange{2, 5, 3, ids::kRetriesOutOfRange};

uint16_t ReadCommParam(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative || (at < text.size() && text[at] == '+')) ++at;
    uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Each digit is folded in modulo 65536, so "70000" reads as 4464. A leading minus then
        // gives 65536 minus that, so "-1" reads as 65535. Reading stops at the first non-digit, so
        // "12ab" reads as 12.
        value = (value * 10 + static_cast<uint32_t>(text[at] - '0')) & 0xFFFFu;
    }
    return static_cast<uint16_t>(negative ? 0x10000u - value : value);
}

std::optional<std::string> CommParamsProblem(const core::NIDICommParamsDataType& values) {
    std::optional<std::string> problem;
    // In this order, a later failure replacing an earlier one's message.
    const std::pair<uint16_t, const CommParamRange*> checks[] = {
        {values.PollingInterval, &kPollRange}, {values.Retries, &kRetriesRange}, {values.Timeout, &kTimeoutRange}};
    for (const auto& [value, range] : checks) {
        // Values are unsigned, so a wrapped negative entry is large and fails the high bound.
        if (value < range->low || value > range->high) {
            problem = FormatResString(range->message, {unsigned{range->low}, unsigned{range->high}});
        }
    }
    return problem;
}

}  // namespace console
