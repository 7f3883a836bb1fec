/*
 * Builds the front end for the configured protocol. Xcp-udp and telnet each wrap a new XcpFrontEnd
 * made with the model and authorization code. The terminal protocol gets a menu front end, and any
 * other protocol gets a bare XcpFrontEnd.
 */
#include "sim/card_front_ends.h"

#include "sim/telnet_front_end.h"
#include "sim/terminal_front_end.h"
#include "sim/udp_card_front_end.h"
#include "sim/xcp_front_end.h"

namespace sim {

std::unique_ptr<FrontEnd> makeMenuOrCardFrontEnd(const SimulatorConfig& config, const SimContext& context) {
    switch (config.protocol) {
        case SimProtocol::XcpUdp:
            return std::make_unique<UdpCardFrontEnd>(
                context, std::make_unique<XcpFrontEnd>(context, config.model, config.authCode));
        case SimProtocol::Telnet: {
            TelnetConfig telnet;
            // Empty settings leave TelnetConfig's own defaults for the password and exit code in
            // place.
            if (!config.menuPassword.empty()) {
                telnet.password = config.menuPassword;
            }
            if (!config.exitCode.empty()) {
                telnet.exitCode = config.exitCode;
            }
            return std::make_unique<TelnetFrontEnd>(
                context, std::make_unique<XcpFrontEnd>(context, config.model, config.authCode), telnet);
        }
        case SimProtocol::Terminal:
            return std::make_unique<TerminalFrontEnd>(
                context, config.model,
                config.menuPassword.empty() ? std::string(kTerminalDefaultPassword) : config.menuPassword);
        default: return std::make_unique<XcpFrontEnd>(context, config.model, config.authCode);
    }
}

}  // namespace sim
