/*
 * Answers the legacy XCP, UPScode II and contact-closure drivers' settings questions from the
 * service's settings record, its product/model record and the baud option. SetLastGoodSpeed writes
 * through UpdateServiceConfig, so LastGoodSpeed then returns the stored speed.
 */
#include "service/device/legacy_driver_settings.h"

#include "common/little_endian.h"

namespace service {

uint8_t LegacyDriverSettingsAdapter::UpsClass() const { return settings_.config().upsClass; }

uint16_t LegacyDriverSettingsAdapter::BaudOverride() const { return options_.baudOverride; }

// The same field that SetLastGoodSpeed updates.
uint16_t LegacyDriverSettingsAdapter::LastGoodSpeed() const { return settings_.config().baudRate; }

void LegacyDriverSettingsAdapter::SetLastGoodSpeed(uint16_t baud) {
    // A failed write keeps the speed in memory; the next change tries again.
    settings_.UpdateServiceConfig([baud](common::ServiceConfigRecord& r) { r.baudRate = baud; });
}

uint8_t LegacyDriverSettingsAdapter::ContactShutdownLine() const { return settings_.config().contactShutdownLine; }

uint8_t LegacyDriverSettingsAdapter::ContactLowBatteryLine() const {
    return settings_.config().contactLowBatteryLine;
}

std::string LegacyDriverSettingsAdapter::ProductModelName() const {
    return std::string(common::textOf(settings_.productModel().modelName));
}

}  // namespace service
