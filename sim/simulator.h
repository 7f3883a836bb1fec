#pragma once
// The simulated device without its I/O: the shared UPS model, faults, the
// command log, the line settings, the protocol front end (with a modem in
// front when asked), the script, and the operator's control commands. The
// program's pty loop feeds it bytes, line speed and time; tests do the same
// in-process.

#include <memory>
#include <string>
#include <vector>

#include "sim/control_command.h"
#include "sim/front_end.h"
#include "sim/legacy_devices.h"
#include "sim/modem_front_end.h"
#include "sim/script.h"
#include "sim/xcp_blocks.h"

namespace sim {

// Which device speaks for the UPS: XCP on the line, a network card (XCP in
// UDP datagrams, or its telnet menu), or a terminal menu on the line; or one
// of the older devices: legacy XCP, UPScode II, contact closure; or a HID
// power device on the serial line (SHUT).
enum class SimProtocol { Xcp, XcpUdp, Telnet, Terminal, LegacyXcp, UpsCode, Contact, Shut };

struct SimulatorConfig {
    UpsConfig ups;
    XcpModel model;
    std::string authCode;  // empty: any authorization
    uint32_t baud = 9600;
    bool modem = false;
    ModemConfig modemConfig;
    bool keepLogLines = false;  // tests read the log from memory
    SimProtocol protocol = SimProtocol::Xcp;
    std::string menuPassword;  // telnet and terminal menus; empty: the menu's own
    std::string exitCode;      // telnet pass-through; empty: the card's own
    LegacyDeviceConfig legacy;  // the older devices
};

class Simulator {
public:
    explicit Simulator(const SimulatorConfig& config);

    bool openLog(const std::string& path, std::string* error) { return log_.open(path, error); }
    // Checks every command; false with "line N: reason".
    bool setScript(std::vector<ScriptEntry> entries, std::string& error);

    // Bytes received while the line ran at lineSpeed; returns what to send.
    Bytes receive(const Bytes& bytes, uint32_t lineSpeed, const SimTime& now);
    // Runs countdowns and the script; returns what the device sends by itself.
    Bytes tick(const SimTime& now);
    // One control line: "OK" or "ERR <reason>".
    std::string control(const std::string& line, const SimTime& now);
    bool quitRequested() const { return quit_; }

    UpsState& ups() { return ups_; }
    FaultInjector& faults() { return faults_; }
    CommandLog& log() { return log_; }
    LineState& line() { return line_; }
    FrontEnd& frontEnd() { return *frontEnd_; }

private:
    void apply(const ControlCommand& command, const SimTime& now);
    // Empty when the command suits this device, else the reason it does not.
    std::string check(const ControlCommand& command) const;

    UpsState ups_;
    FaultInjector faults_;
    CommandLog log_;
    LineState line_;
    std::unique_ptr<FrontEnd> frontEnd_;
    ScriptRunner script_;
    bool quit_ = false;
};

}  // namespace sim
