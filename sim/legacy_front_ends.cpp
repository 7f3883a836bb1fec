/*
 * Classifies, configures and builds the older devices. isLegacyDevice and parseLegacyProtocol sort
 * out the protocol, finishLegacyOptions checks and completes the options once all are read, and
 * makeLegacyFrontEnd builds the device from the resulting config.
 */
#include "sim/legacy_front_ends.h"

#include "sim/contact_front_end.h"
#include "sim/legacy_xcp_front_end.h"
#include "sim/upscode_front_end.h"

namespace sim {

namespace {

constexpr uint32_t kDefaultBaud = 9600;

}  // namespace

bool isLegacyDevice(SimProtocol protocol) {
    return protocol == SimProtocol::LegacyXcp || protocol == SimProtocol::UpsCode || protocol == SimProtocol::Contact;
}

std::unique_ptr<FrontEnd> makeLegacyFrontEnd(const SimulatorConfig& config, const SimContext& context) {
    switch (config.protocol) {
        case SimProtocol::UpsCode: return std::make_unique<UpsCodeFrontEnd>(context, config.model, config.legacy);
        case SimProtocol::Contact: return std::make_unique<ContactFrontEnd>(context, config.legacy.contactClass);
        // Any protocol other than UPScode II or contact closure lands here, so a non-legacy
        // protocol passed in would also get a legacy XCP device.
        default:
            return std::make_unique<LegacyXcpFrontEnd>(context, config.model, config.authCode,
                                                       config.legacy.pnpText);
    }
}

bool parseLegacyProtocol(const std::string& value, SimProtocol& protocol) {
    if (value == "legacy-xcp") {
        protocol = SimProtocol::LegacyXcp;
    } else if (value == "upscode") {
        protocol = SimProtocol::UpsCode;
    } else {
        // Contact closure has no name here, so this parser never selects it.
        return false;
    }
    return true;
}

bool finishLegacyOptions(SimOptions& options, std::string& error) {
    SimulatorConfig& sim = options.simulator;
    if (!isLegacyDevice(sim.protocol)) {
        return true;
    }
    if (sim.modem) {
        error = "--modem is for an XCP UPS";
        return false;
    }
    if (sim.protocol == SimProtocol::UpsCode) {
        // Only the untouched default of 9600 or an explicit 1200 passes. Either way the speed ends
        // up at 1200, so a configuration that kept the default still gets the only speed this UPS
        // uses.
        if (sim.baud != kDefaultBaud && sim.baud != kUpsCodeBaud) {
            error = "a UPScode II UPS speaks at 1200 baud only";
            return false;
        }
        sim.baud = kUpsCodeBaud;
    }
    // Copied for every legacy device, though makeLegacyFrontEnd passes it only to the legacy XCP
    // front end.
    sim.legacy.pnpText = options.pnpText;
    return true;
}

}  // namespace sim
