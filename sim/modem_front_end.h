#pragma once
// A Hayes modem in front of another front end. In command mode it takes
// command lines that start with "AT" and end with CR, and answers each with a
// result text framed by CR LF; a dial command answers the configured dial result
// and, on "CONNECT", hands the line to the device behind it until the escape
// "+++" (with a guard time of silence before and after) returns to command
// mode.

#include <memory>
#include <string>

#include "sim/front_end.h"

namespace sim {

struct ModemConfig {
    std::string dialResult = "CONNECT";
    // Silence needed before and after "+++"; 0 takes "+++" at once.
    int64_t guardMs = 1000;
};

class ModemFrontEnd : public FrontEnd {
public:
    ModemFrontEnd(const SimContext& context, std::unique_ptr<FrontEnd> device,
                  const ModemConfig& config);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime& now) override;
    bool knowsAlarm(unsigned number) const override { return device_->knowsAlarm(number); }

    bool online() const { return online_; }

    static constexpr size_t kMaxLine = 256;

private:
    Bytes commandByte(uint8_t byte, const SimTime& now);
    Bytes dataByte(uint8_t byte, const SimTime& now, Bytes& toDevice);
    static Bytes result(const std::string& text);

    SimContext context_;
    std::unique_ptr<FrontEnd> device_;
    ModemConfig config_;
    bool online_ = false;  // data mode: bytes go to the device
    std::string line_;
    bool lineTooLong_ = false;
    int pluses_ = 0;            // escape characters held back so far
    int64_t lastDataMs_ = 0;    // last byte received in data mode
};

}  // namespace sim
