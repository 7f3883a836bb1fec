/*
 * Assembles the simulated device from the shared model, fault injector, log and line state, and a
 * front end chosen from the configuration. It routes received bytes, ticks, script entries and
 * operator lines through that front end. Every entry point advances the model to the current
 * simulated time first, so countdowns are up to date before anything reads them. Script commands
 * are checked once in setScript, then run from tick through the same control path as operator
 * lines.
 */
#include "sim/simulator.h"

#include "sim/card_front_ends.h"
#include "sim/legacy_front_ends.h"
#include "sim/shut_front_end.h"
#include "sim/xcp_front_end.h"

namespace sim {

Simulator::Simulator(const SimulatorConfig& config)
    : ups_(config.ups), log_(config.keepLogLines) {
    line_.baud = config.baud;
    // Every front end is given this one context.
    const SimContext context{ups_, faults_, log_, line_};
    // The XCP front end, wrapped by the modem when one is asked for, is replaced below for any
    // protocol other than Xcp.
    frontEnd_ = std::make_unique<XcpFrontEnd>(context, config.model, config.authCode);
    if (config.modem) {
        frontEnd_ = std::make_unique<ModemFrontEnd>(context, std::move(frontEnd_), config.modemConfig);
    }
    if (config.protocol == SimProtocol::Shut) {
        frontEnd_ = std::make_unique<ShutFrontEnd>(context, config.baud, config.ups.segments);
    } else if (isLegacyDevice(config.protocol)) {
        frontEnd_ = makeLegacyFrontEnd(config, context);
    } else if (config.protocol != SimProtocol::Xcp) {
        frontEnd_ = makeMenuOrCardFrontEnd(config, context);
    }
}

bool Simulator::setScript(std::vector<ScriptEntry> entries, std::string& error) {
    // The script is stored only if every line passes; the first bad line's number is put in front
    // of the reason.
    for (const ScriptEntry& entry : entries) {
        std::optional<ControlCommand> command = parseControlCommand(entry.command, error);
        if (command) {
            error = check(*command);
        }
        if (!error.empty()) {
            error = "line " + std::to_string(entry.lineNumber) + ": " + error;
            return false;
        }
    }
    script_.set(std::move(entries));
    return true;
}

Bytes Simulator::receive(const Bytes& bytes, uint32_t lineSpeed, const SimTime& now) {
    ups_.advance(now.seconds);
    // Bytes sent at a different speed never reach the front end, so a SHUT link's idle timer keeps
    // running.
    if (lineSpeed != line_.baud) {
        // At another speed the UPS would see only framing errors.
        log_.noise(bytes.data(), bytes.size());
        return {};
    }
    Bytes reply = frontEnd_->onBytes(bytes, now);
    // The front end still processes the bytes while silent, so its state moves on; only the output
    // is thrown away.
    return line_.silent ? Bytes{} : reply;
}

Bytes Simulator::tick(const SimTime& now) {
    ups_.advance(now.seconds);
    // Due entries run through control, and their OK or ERR text is discarded.
    for (const ScriptEntry& entry : script_.takeDue(now.seconds)) {
        control(entry.command, now);
    }
    Bytes out = frontEnd_->onTick(now);
    return line_.silent ? Bytes{} : out;
}

std::string Simulator::control(const std::string& line, const SimTime& now) {
    std::string error;
    std::optional<ControlCommand> command = parseControlCommand(line, error);
    if (command) {
        error = check(*command);
    }
    if (!error.empty()) {
        return "ERR " + error;
    }
    apply(*command, now);
    return "OK";
}

std::string Simulator::check(const ControlCommand& command) const {
    // An alarm command is refused unless the front end maps its number; for the SHUT device, only
    // 165 and 149 pass.
    if (command.kind == ControlCommand::Kind::Alarm && !frontEnd_->knowsAlarm(command.value)) {
        return "alarm " + std::to_string(command.value) + " is not in this UPS's alarm map";
    }
    return {};
}

void Simulator::apply(const ControlCommand& command, const SimTime& now) {
    using Kind = ControlCommand::Kind;
    ups_.advance(now.seconds);
    switch (command.kind) {
        case Kind::Mains: ups_.setMains(command.on, now.seconds); break;
        case Kind::BatteryLow: ups_.setBatteryLow(command.on); break;
        case Kind::Alarm: ups_.setAlarm(command.value, command.on); break;
        case Kind::Silent: line_.silent = command.on; break;
        case Kind::FaultChecksum: faults_.setBadChecksum(command.value); break;
        case Kind::FaultNoAnswer: faults_.setNoAnswer(command.value); break;
        case Kind::FaultGarbage: faults_.setGarbage(command.value); break;
        case Kind::Busy: faults_.setBusy(command.value); break;
        case Kind::Refuse: faults_.refuse(static_cast<uint8_t>(command.value)); break;
        case Kind::Adjust: faults_.adjust(static_cast<uint8_t>(command.value)); break;
        case Kind::Quit: quit_ = true; break;
    }
}

}  // namespace sim
