#pragma once
// Starting and ending the companion programs, and switching the SNMP agent.

#include <functional>
#include <string>
#include <vector>

namespace service {

// Starts a program with an argument vector (never through a shell) and does
// not wait for it: it runs on its own, detached from the service. False when
// it could not be started.
bool RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// Ends the first running process of this user whose executable's file name
// is exactly fileName (case matters) and, when folder is given, lies in that
// folder (links resolved): another installation's program of the same name
// is left alone. True when one was found and ended.
bool KillProcessByName(const std::string& fileName, const std::string& folder = {});

// The SNMP agent's library is switched on by its name: enabled under
// agentName, disabled under agentName + ".dlx". Renames as asked (nothing when
// already so), then restarts the agent's host so that it loads or drops it.
void EnableSnmpAgent(const std::string& binFolder, bool enable,
                     const std::function<void()>& restartAgentHost);

inline constexpr const char* kSnmpAgentLibrary = "libVoltsentinelAgent.so";
inline constexpr const char* kSnmpAgentHost = "VoltsentinelAgentHost";

// Restarts the agent's host of this installation: every running
// binFolder/VoltsentinelAgentHost of this user is asked (SIGHUP) to unload
// and load the agent again. True when one was asked.
bool RestartSnmpAgentHost(const std::string& binFolder);

}  // namespace service
