// The exported functions of Bin/libVoltsentinelAgent.so. The library holds
// one agent for as long as it is loaded.

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/install_root.h"
#include "snmpagent/agent.h"
#include "snmpagent/agent_messages.h"
#include "snmpagent/mib_table.h"

namespace {

// The single process-wide record. trapEventFd is a plain int, so SignalTrap can read it through a
// pointer that stays valid while the library is loaded.
struct LoadedAgent {
    std::unique_ptr<snmpagent::Agent> agent;
    platform::UniqueFd trapEvent;
    int trapEventFd = -1;  // what the agent signals
    uint32_t timeZeroMs = 0;
};

LoadedAgent& Loaded() {
    static LoadedAgent loaded;
    return loaded;
}

// Adds 1 to the eventfd counter, which makes it readable to the host until it reads the 8 bytes.
void SignalTrap(void* context) {
    const int fd = *static_cast<int*>(context);
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// The install root: the folder above the Bin folder that holds this library.
std::string LibraryInstallRoot() {
    Dl_info info{};
    // dladdr on one of this library's own exported functions yields the path of the library file.
    if (::dladdr(reinterpret_cast<void*>(&SnmpExtensionInit), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[4096];
    if (::realpath(info.dli_fname, resolved) == nullptr) {
        return {};
    }
    return platform::installRootOf(resolved);
}

// Truncated to 32 bits. The unsigned subtraction in SnmpExtensionTrap still gives the elapsed
// milliseconds across a wrap.
uint32_t TickMs() { return static_cast<uint32_t>(platform::realClock().nowMs()); }

}  // namespace

extern "C" {

bool SnmpExtensionInit(uint32_t timeZeroMs, uint32_t upTimeHundredths, int* trapEvent, QvOid* supportedView) {
    LoadedAgent& loaded = Loaded();
    // Set first, so every failure leaves the host -1.
    if (trapEvent != nullptr) *trapEvent = -1;
    // A second Init without Close is refused.
    if (loaded.agent) return false;  // loaded once; Close first
    loaded.trapEvent = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loaded.trapEvent.valid()) return false;
    loaded.timeZeroMs = timeZeroMs;
    if (trapEvent != nullptr) *trapEvent = loaded.trapEvent.get();
    if (supportedView != nullptr) *supportedView = snmpagent::MakeOid(snmpagent::MibTable::View());

    snmpagent::Agent::Options options;
    options.link.installRoot = LibraryInstallRoot();
    options.link.servicePort = snmpagent::AgentServicePort();
    options.link.firstLocalAddress = snmpagent::AgentFirstLocalAddress();
    platform::Clock& clock = platform::realClock();
    loaded.agent = std::make_unique<snmpagent::Agent>(clock, options);
    loaded.trapEventFd = loaded.trapEvent.get();
    loaded.agent->alarms.setOnQueued(SignalTrap, &loaded.trapEventFd);
    // Without the settings the agent stays inert: every query answers noSuchName.
    loaded.agent->Start(clock.wallSeconds() - upTimeHundredths / 100);
    return true;
}

bool SnmpExtensionQuery(uint8_t requestType, QvVarBind* bindings, uint32_t count, int32_t* errorStatus,
                        int32_t* errorIndex) {
    int32_t status = QV_SNMP_NO_ERROR, index = 0;
    LoadedAgent& loaded = Loaded();
    if (!loaded.agent) {
        status = QV_SNMP_NO_SUCH_NAME;
        // Without an agent, the first binding fails with noSuchName; an empty request reports
        // index 0.
        index = count > 0 ? 1 : 0;
    } else {
        loaded.agent->Query(requestType, bindings, count, status, index);
    }
    if (errorStatus != nullptr) *errorStatus = status;
    if (errorIndex != nullptr) *errorIndex = index;
    return true;
}

bool SnmpExtensionTrap(QvOid* enterprise, int32_t* genericTrap, int32_t* specificTrap, uint32_t* timeStamp,
                       QvVarBind* bindings, uint32_t capacity, uint32_t* count) {
    LoadedAgent& loaded = Loaded();
    snmpagent::QueuedTrap trap;
    if (!loaded.agent || !loaded.agent->TakeTrap(trap)) return false;
    if (enterprise != nullptr) *enterprise = snmpagent::MakeOid(snmpagent::kUpsTraps);
    if (genericTrap != nullptr) *genericTrap = 6;  // enterprise-specific
    if (specificTrap != nullptr) *specificTrap = trap.specific;
    // Hundredths since the host's time zero: milliseconds divided by 10.
    if (timeStamp != nullptr) *timeStamp = (TickMs() - loaded.timeZeroMs) / 10;
    // Bindings beyond capacity are dropped; count reports 0 when no buffer was given.
    const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(trap.bindings.size()));
    if (bindings != nullptr) std::copy_n(trap.bindings.begin(), n, bindings);
    if (count != nullptr) *count = bindings != nullptr ? n : 0;
    return true;
}

void SnmpExtensionClose(void) {
    LoadedAgent& loaded = Loaded();
    if (loaded.agent) loaded.agent->Stop();
    // The agent is stopped and destroyed before the eventfd it signals is closed.
    loaded.agent.reset();
    loaded.trapEvent = platform::UniqueFd();
}

}  // extern "C"
