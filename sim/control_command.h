#pragma once
// The operator's control commands, read from standard input or a script, one
// per line:
//   mains on|off            battery low on|off       alarm <n> on|off
//   silent on|off           fault checksum|noanswer|garbage <count>
//   busy <count>            refuse <command hex>     adjust <command hex>
//   quit

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct ControlCommand {
    enum class Kind {
        Mains,
        BatteryLow,
        Alarm,
        Silent,
        FaultChecksum,
        FaultNoAnswer,
        FaultGarbage,
        Busy,
        Refuse,
        Adjust,
        Quit,
    };
    Kind kind = Kind::Quit;
    bool on = false;      // Mains, BatteryLow, Alarm, Silent
    unsigned value = 0;   // alarm number, count, or command byte
};

// Largest count a fault or busy command takes.
constexpr unsigned kMaxControlCount = 1000000;
constexpr unsigned kMaxAlarmNumber = 0xFFFF;

// The command, or none with the reason in error.
std::optional<ControlCommand> parseControlCommand(const std::string& line, std::string& error);

}  // namespace sim
