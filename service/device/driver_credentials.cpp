/*
 * Loads the codes and passwords the UPS drivers send from the settings store and lays them over
 * the drivers' own defaults. Each entry of a small table pairs a value name with a check and a
 * lambda that writes the value into the local result. The loop walks that table in order. A value
 * that passes its check is applied. A value stored as text that fails, or stored as a number
 * instead of text, is reported by name and keeps its default. A value that is absent is passed
 * over silently.
 */
#include "service/device/driver_credentials.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "comm/drivers/contact_ups.h"
#include "comm/drivers/legacy_xcp.h"
#include "comm/drivers/upscode_driver.h"
#include "comm/drivers/upscode_reply.h"
#include "comm/xcp/xcp_frame.h"
#include "common/settings_records.h"
#include "service/base/service_options.h"

namespace service {

namespace {

// The longest menu texts a UPS or card takes.
constexpr size_t kMaxMenuText = 32;
// A model name as the product/model file holds it.
constexpr size_t kMaxModelText = sizeof(common::ProductModelRecord{}.modelName) - 1;

// True for text of at most `longest` characters, each in printable ASCII (space to tilde); an
// empty string passes.
bool printable(const std::string& text, size_t longest) {
    return text.size() <= longest &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

// A code is accepted only if it is non-empty and the XCP frame builder gives a non-empty
// authorization frame for its bytes, so the driver's own limits decide.
bool xcpCode(const std::string& text) {
    return !text.empty() &&
           !comm::XcpBuildAuthorizationFrame(reinterpret_cast<const uint8_t*>(text.data()), text.size()).empty();
}

// The password is typed into the menu and ended by CR: a control
// character in it would type something else.
bool menuPassword(const std::string& text) { return !text.empty() && printable(text, kMaxMenuText); }

// One to 32 ASCII digits, nothing else.
bool digits(const std::string& text) {
    return !text.empty() && text.size() <= kMaxMenuText &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The raw bytes of the text, with no terminator added.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// One row of the settings table: the value name under kServiceKey, its check, and how it is stored
// into the result.
struct Setting {
    const char* name;
    std::function<bool(const std::string&)> valid;
    std::function<void(const std::string&)> apply;
};

}  // namespace

// Each default is read from a default-constructed options struct of the matching driver.
DriverCredentials::DriverCredentials()
    : legacyXcpCode(comm::LegacyXcpOptions{}.authorizationCode),
      upsCodePowerCycleCode(comm::UpsCodeOptions{}.powerCycleCode),
      upsCodePowerDownCode(comm::UpsCodeOptions{}.powerDownCode),
      contactFixedModel(comm::ContactOptions{}.fixedModelText) {}

DriverCredentials ReadDriverCredentials(const platform::FileStore& store, platform::EventLog* log) {
    namespace name = driver_setting;
    DriverCredentials c;
    // The apply lambdas write into `c` by reference, so the table is only usable while `c` lives
    // in this call.
    const Setting settings[] = {
        {name::kXcpAuthorizationCode, xcpCode,
         [&](const std::string& v) { c.xcp.authorizationCodes.standard = bytesOf(v); }},
        {name::kXcpSpeedChangeCode, xcpCode,
         [&](const std::string& v) { c.xcp.authorizationCodes.extended = bytesOf(v); }},
        {name::kLegacyXcpCode, [](const std::string& v) { return v.size() == comm::kLegacyXcpAuthorizationCode; },
         [&](const std::string& v) { std::copy(v.begin(), v.end(), c.legacyXcpCode.begin()); }},
        {name::kUpsCodePowerCycleCode, comm::IsValidUpsCodePowerCode,
         [&](const std::string& v) { c.upsCodePowerCycleCode = v; }},
        {name::kUpsCodePowerDownCode, comm::IsValidUpsCodePowerCode,
         [&](const std::string& v) { c.upsCodePowerDownCode = v; }},
        {name::kTerminalPassword, menuPassword, [&](const std::string& v) { c.xcp.menuSettings.terminalPassword = v; }},
        {name::kPassThroughExitCode, digits, [&](const std::string& v) { c.xcp.menuSettings.passThroughExit = v; }},
        {name::kContactFixedModel, [](const std::string& v) { return printable(v, kMaxModelText); },
         [&](const std::string& v) { c.contactFixedModel = v; }},
    };
    for (const Setting& s : settings) {
        std::string value;
        uint32_t number = 0;
        // Text is tried first; the number lookup below runs only when no text value exists.
        const bool text = store.getString(kServiceKey, s.name, value);
        if (text && s.valid(value)) {
            s.apply(value);
        } else if (text || store.getUint32(kServiceKey, s.name, number)) {
            if (log != nullptr) {
                // The message names the setting but never includes its content.
                log->report(platform::EventLevel::Warning,
                            std::string("The setting ") + s.name + " is not valid; its default is used");
            }
        }
        // Clears the characters of the local copy before the next pass reuses it or it is
        // destroyed.
        std::fill(value.begin(), value.end(), '\0');
    }
    return c;
}

}  // namespace service
