#pragma once
// For the fuzz targets of the drivers that frame their own protocol: a
// UPS on a fake line that answers every request with the same bytes, and
// the settings those drivers read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/legacy_link.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"

namespace fuzzsupport {

// Opens a fresh fake line whose far end answers each write with answer.
inline comm::SerialOpener AnsweringOpener(platform::Clock& clock, std::vector<uint8_t> answer) {
    return [&clock, answer](const std::string&, uint32_t baud, platform::Clock&, std::string*) {
        auto line = std::make_unique<platform::FakeSerialLine>(clock, baud);
        platform::FakeSerialLine* far = line.get();
        line->onWrite([far, answer](const std::vector<uint8_t>&) { far->queueInput(answer); });
        return std::unique_ptr<platform::SerialLine>(std::move(line));
    };
}

class Settings : public comm::LegacyDriverSettings {
public:
    explicit Settings(uint8_t upsClass, uint16_t lastGoodSpeed) : upsClass_(upsClass), speed_(lastGoodSpeed) {}
    uint8_t UpsClass() const override { return upsClass_; }
    uint16_t BaudOverride() const override { return 0; }
    uint16_t LastGoodSpeed() const override { return speed_; }
    void SetLastGoodSpeed(uint16_t baud) override { speed_ = baud; }
    uint8_t ContactShutdownLine() const override { return 0; }
    uint8_t ContactLowBatteryLine() const override { return 0; }
    std::string ProductModelName() const override { return {}; }

private:
    uint8_t upsClass_;
    uint16_t speed_;
};

}  // namespace fuzzsupport
