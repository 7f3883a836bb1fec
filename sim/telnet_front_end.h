#pragma once
// A UPS network card's telnet menu: it asks the peer for telnet options,
// prompts for the password, shows its main menu and, after "4" and "y",
// passes the stream through to the UPS behind it until the peer types the
// exit code on a line of its own. Menu input is echoed (the password as
// stars). The log gets the option answers, log-ins and menu choices, never
// the password or the exit code.

#include <memory>
#include <string>

#include "sim/front_end.h"

namespace sim {

struct TelnetConfig {
    std::string password = "sim-card";
    std::string exitCode = "7081735296";
};

class TelnetFrontEnd : public FrontEnd {
public:
    TelnetFrontEnd(const SimContext& context, std::unique_ptr<FrontEnd> ups, TelnetConfig config);

    Bytes onConnect(const SimTime& now) override;
    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime& now) override;
    bool knowsAlarm(unsigned number) const override;

    enum class Stage { Idle, Negotiating, Password, Menu, Confirm, PassThrough };
    Stage stage() const { return stage_; }

    // Option requests sent on connecting; the prompt follows their answers,
    // or this long after connecting when some stay unanswered.
    static constexpr int kOptionRequests = 3;
    static constexpr int64_t kNegotiationWaitMs = 300;
    static constexpr size_t kMaxLine = 80;

private:
    Bytes menuBytes(const Bytes& received, const SimTime& now);
    // Takes a telnet command starting at received[i]; false when it is not
    // complete yet (kept for the next bytes).
    bool telnetCommand(const Bytes& received, size_t& i);
    Bytes lineEntered(const SimTime& now);
    Bytes passThrough(const Bytes& received, const SimTime& now);
    Bytes prompt();

    SimContext context_;
    std::unique_ptr<FrontEnd> ups_;
    TelnetConfig config_;
    Stage stage_ = Stage::Idle;
    int64_t connectedAtMs_ = 0;
    int optionAnswers_ = 0;
    Bytes pendingCommand_;  // an unfinished telnet command
    std::string line_;
    bool lastWasCr_ = false;
    std::string exitMatch_;  // the exit sequence's bytes matched so far
};

}  // namespace sim
