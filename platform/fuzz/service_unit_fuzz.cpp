// A service's unit file is read back from a folder: parsing must stay in
// bounds, and a definition it accepts must come back the same after being
// written again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/service_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::ServiceDefinition parsed;
    if (!platform::parseSystemdUnit("fuzz", text, parsed)) return 0;
    const std::string again = platform::systemdUnitText(parsed);
    if (again.empty()) return 0;  // e.g. a relative program: never written
    platform::ServiceDefinition back;
    if (!platform::parseSystemdUnit("fuzz", again, back) || back.argv != parsed.argv ||
        back.description != parsed.description || back.dependencies != parsed.dependencies) {
        std::abort();
    }
    return 0;
}
