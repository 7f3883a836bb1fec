/*
 * Turns the upssim command line into SimOptions. Each option is accepted either as "--name=value"
 * or as "--name value", and its value is checked against a fixed range or text rule. Options that
 * are not handled here go to parseCardOption. After all arguments are read, the card, legacy and
 * SHUT finishing checks reject combinations that do not fit, in that order.
 */
#include "sim/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "sim/card_options.h"
#include "sim/legacy_front_ends.h"
#include "sim/shut_front_end.h"

namespace sim {

namespace {

constexpr size_t kMaxModelText = 79;
constexpr size_t kMaxAuthText = 64;
constexpr size_t kMaxResultText = 64;
constexpr size_t kMaxPnpText = 256;
constexpr size_t kPowerCodeLength = 10;
constexpr long kMaxGuardMs = 60000;
constexpr double kMaxTimeScale = 100000;
// The same speeds as the SHUT negotiation table; --baud accepts only these.
const long kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool integer(const std::string& text, long low, long high, long& value) {
    // At most 9 characters, so any accepted value fits in a long. The digits-only test also
    // rejects signs and spaces that strtol would skip or accept, so "-1" and " 5" fail while "007"
    // gives 7.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && value >= low && value <= high &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool printableText(const std::string& text, size_t longest) {
    if (text.empty() || text.size() > longest) {
        return false;
    }
    for (unsigned char c : text) {
        // Only printable ASCII from space (0x20) to tilde (0x7E) is allowed.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

const char* simUsage() {
    return "usage: upssim [--protocol xcp] [--phases 1-3] [--segments 0-4] [--model TEXT]\n"
           "              [--model-code N]\n"
           "              [--baud N] [--modem] [--modem-result TEXT] [--guard-ms N]\n"
           "              [--log FILE] [--script FILE] [--auth TEXT] [--pnp TEXT]\n"
           "              [--time-scale F]\n"
           "              [--protocol xcp-udp|telnet|terminal] [--listen 127.x.y.z:PORT]\n"
           "              [--card-code TEXT] [--password TEXT] [--exit-code DIGITS]\n"
           "              [--protocol legacy-xcp|upscode] [--power-codes CYCLE,DOWN]\n"
           "              [--protocol shut] (--baud: the speed it negotiates; --segments: outlets)\n"
           "Prints \"PTY <slave path>\" (network devices: \"UDP\" or \"TCP\" and their\n"
           "address) and \"READY\", then answers each control command\n"
           "on standard input with OK or ERR <reason>.\n";
}

bool parseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& error) {
    SimulatorConfig& sim = options.simulator;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        // Only names starting with "--" are split at '='; "-h" never carries a value this way.
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        // --modem is a flag, so it takes nothing from the next argument.
        if (name == "--modem") {
            sim.modem = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // The value is the following argument, which is skipped in the loop.
            value = argv[++i];
        }
        long number = 0;
        if (name == "--protocol") {
            if (value == "shut") {
                sim.protocol = SimProtocol::Shut;
            } else if (value != "xcp" && !parseCardProtocol(value, sim.protocol) &&
                       !parseLegacyProtocol(value, sim.protocol)) {
                error = "unsupported protocol \"" + value + "\"";
                return false;
            }
        } else if (name == "--phases") {
            if (!integer(value, 1, kMaxPhases, number)) {
                error = "--phases takes 1 to 3";
                return false;
            }
            sim.ups.phases = static_cast<int>(number);
        } else if (name == "--segments") {
            if (!integer(value, 0, kMaxSegments, number)) {
                error = "--segments takes 0 to 4";
                return false;
            }
            sim.ups.segments = static_cast<int>(number);
        } else if (name == "--model") {
            if (!printableText(value, kMaxModelText)) {
                error = "--model takes 1 to 79 printable characters";
                return false;
            }
            sim.model.name = value;
        } else if (name == "--model-code") {
            if (!integer(value, 0, 65535, number)) {
                error = "--model-code takes 0 to 65535";
                return false;
            }
            sim.model.modelCode = static_cast<uint16_t>(number);
        } else if (name == "--baud") {
            bool known = false;
            for (long baud : kBauds) {
                // known becomes true only if the text parses and equals one table entry; "9600"
                // passes and "9601" fails, and number keeps the parsed value for the assignment
                // below.
                known = known || (integer(value, 1, 115200, number) && number == baud);
            }
            if (!known) {
                error = "--baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";
                return false;
            }
            sim.baud = static_cast<uint32_t>(number);
        } else if (name == "--modem-result") {
            if (!printableText(value, kMaxResultText)) {
                error = "--modem-result takes 1 to 64 printable characters";
                return false;
            }
            sim.modemConfig.dialResult = value;
        } else if (name == "--guard-ms") {
            if (!integer(value, 0, kMaxGuardMs, number)) {
                error = "--guard-ms takes 0 to 60000";
                return false;
            }
            sim.modemConfig.guardMs = number;
        } else if (name == "--log") {
            options.logPath = value;
        } else if (name == "--script") {
            options.scriptPath = value;
        } else if (name == "--auth") {
            if (!printableText(value, kMaxAuthText)) {
                error = "--auth takes 1 to 64 printable characters";
                return false;
            }
            sim.authCode = value;
        } else if (name == "--power-codes") {
            // UPScode II: "CYCLE,DOWN", each 10 capital letters.
            const size_t comma = value.find(',');
            const std::string cycle = value.substr(0, comma);
            // Without a comma, cycle is the whole value and down is empty, so the check below
            // fails. "ABCDEFGHIJ,KLMNOPQRST" passes.
            const std::string down = comma == std::string::npos ? std::string() : value.substr(comma + 1);
            const auto capitals = [](const std::string& code) {
                return code.size() == kPowerCodeLength &&
                       code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
            };
            if (!capitals(cycle) || !capitals(down)) {
                error = "--power-codes takes two codes of 10 capital letters, CYCLE,DOWN";
                return false;
            }
            sim.legacy.powerCycleCode = cycle;
            sim.legacy.powerDownCode = down;
        } else if (name == "--pnp") {
            if (!printableText(value, kMaxPnpText)) {
                error = "--pnp takes 1 to 256 printable characters";
                return false;
            }
            options.pnpText = value;
        } else if (name == "--time-scale") {
            char* end = nullptr;
            errno = 0;
            const double scale = std::strtod(value.c_str(), &end);
            // Rejects empty or trailing text, out-of-range results (errno), infinities and NaN,
            // and values at or below 0 or above 100000.
            if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(scale) ||
                scale <= 0 || scale > kMaxTimeScale) {
                error = "--time-scale takes a number above 0, at most 100000";
                return false;
            }
            options.timeScale = scale;
        } else if (parseCardOption(name, value, options, error)) {
            if (!error.empty()) {
                return false;
            }
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    // The checks run in order and stop at the first failure, leaving its reason in error.
    return finishCardOptions(options, error) && finishLegacyOptions(options, error) &&
           finishShutOptions(options.simulator, error);
}

}  // namespace sim
