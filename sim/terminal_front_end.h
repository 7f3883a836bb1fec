#pragma once
// A UPS that offers a text service menu on its serial line instead of XCP.
// Typed characters are echoed; a carriage return runs the line and the
// answer follows on its own line, then the prompt "OK". Display commands
// ("d nf", "d 17", "f" for the front-panel line, ...) work at any time;
// settings and switching ("pr", "off", "sm a", "stst", "shutup", ...) need
// the service password first, and "pw" logs out. "pr 95 <code>" moves the
// line to another speed once its answer is out.

#include <string>

#include "sim/front_end.h"
#include "sim/xcp_blocks.h"

namespace sim {

class TerminalFrontEnd : public FrontEnd {
public:
    TerminalFrontEnd(const SimContext& context, const XcpModel& model, std::string password);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime& now) override;
    bool knowsAlarm(unsigned number) const override;

    // The front-panel line as "f" shows it (78 characters).
    std::string frontPanel(double now) const;
    bool loggedIn() const { return loggedIn_; }

    static constexpr size_t kMaxLine = 80;
    static constexpr size_t kFrontPanelLength = 78;

private:
    std::string run(const std::string& line, double now);
    std::string display(const std::string& item) const;
    std::string serviceCommand(const std::string& line, double now);
    std::string setParameter(const std::string& name, const std::string& value);
    std::string switchOff(const std::string& arguments, double now);

    SimContext context_;
    XcpModel model_;
    std::string password_;
    std::string line_;
    bool loggedIn_ = false;
    unsigned consoleControl_ = 15;
    unsigned baudCode_;
    unsigned restartDelay_ = 30;
    unsigned newBaud_ = 0;  // takes effect once the answer is out
};

}  // namespace sim
