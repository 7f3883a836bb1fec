#pragma once
// What the legacy XCP, UPScode II and contact-closure drivers read of the
// service's configuration: the settings record, the "B"/"P" baud option and
// the product/model file. The last good speed a driver finds is written
// back to the settings file at once, so that the next start tries it first.

#include <cstdint>
#include <string>

#include "comm/drivers/legacy_link.h"
#include "service/base/service_options.h"
#include "service/base/settings_store.h"

namespace service {

class LegacyDriverSettingsAdapter : public comm::LegacyDriverSettings {
public:
    LegacyDriverSettingsAdapter(SettingsStore& settings, const ServiceOptions& options)
        : settings_(settings), options_(options) {}

    uint8_t UpsClass() const override;
    uint16_t BaudOverride() const override;
    uint16_t LastGoodSpeed() const override;
    void SetLastGoodSpeed(uint16_t baud) override;
    uint8_t ContactShutdownLine() const override;
    uint8_t ContactLowBatteryLine() const override;
    std::string ProductModelName() const override;

private:
    SettingsStore& settings_;
    const ServiceOptions& options_;
};

}  // namespace service
