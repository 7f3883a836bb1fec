#pragma once
// The service's command-line options: "/RUN" mode's option text and the
// service's start parameters share one syntax, "/" then a case-blind word.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace service {

struct ServiceOptions {
    // A request that needs fresh UPS data polls only when more than this many
    // seconds have passed since the last poll.
    int pollRate = 10;
    // Bits 0-14 the baud rate; bit 15 set by "B", clear for "P"; 0 = none.
    uint16_t baudOverride = 0;
    // Units in ms, start, stop; all 0 = none. Replaces the settings' polling triple.
    std::array<uint16_t, 3> timingOverride{};
    bool noPopup = false;
    // Until this time (seconds since 1970) a failed poll does not declare the
    // UPS unreachable; 0 = none.
    int64_t unavailableGraceUntil = 0;
};

constexpr uint16_t kBaudOverrideLegacyBit = 0x8000;

// The service's own key in the settings store (Config/Registry): its start
// values ("Persist", "Poll") and the codes its UPS drivers send.
inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Quorvex VN";

// One token, "/" then POLL=n, Bn, Pn, Ta,b,c, NOUNAVn or NOPOP. Numbers must
// be whole and in range; false (and options untouched) for anything else.
bool ParseOption(const std::string& token, ServiceOptions& options, int64_t nowSeconds);

// Blank-separated tokens; stops at the first invalid one. Empty text is valid.
bool ParseCommandLineOptions(const std::string& text, ServiceOptions& options, int64_t nowSeconds);

// Start parameters given to the service, one token each.
bool ParseStartParameters(const std::vector<std::string>& parameters, ServiceOptions& options,
                          int64_t nowSeconds);

}  // namespace service
