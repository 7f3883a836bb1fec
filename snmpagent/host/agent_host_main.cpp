// Bin/VoltsentinelAgentHost: an AgentX subagent of the system's snmpd that
// loads Bin/libVoltsentinelAgent.so, registers the UPS-MIB subtree, answers
// GET, GET-NEXT and SET by calling the agent and forwards its traps to snmpd.
// Every net-snmp call runs on this one thread, which sleeps until there is
// something to do. SIGHUP reloads the agent
// (the service asks for that after it switched the agent on or off);
// SIGTERM and SIGINT end the host.
//
//   VoltsentinelAgentHost [--agentx SOCKET] [--library PATH]

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/install_root.h"
#include "snmpagent/agent_abi.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;

void OnStop(int) { g_stop = 1; }
void OnReload(int) { g_reload = 1; }

using InitFn = decltype(&SnmpExtensionInit);
using QueryFn = decltype(&SnmpExtensionQuery);
using TrapFn = decltype(&SnmpExtensionTrap);
using CloseFn = decltype(&SnmpExtensionClose);

// The UPS-MIB: what the host registers with the master agent.
const oid kUpsMib[] = {1, 3, 6, 1, 2, 1, 33};
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
constexpr uint32_t kTrapBindings = 16;

struct LoadedLibrary {
    void* handle = nullptr;
    QueryFn query = nullptr;
    TrapFn trap = nullptr;
    CloseFn close = nullptr;
    int trapEvent = -1;
    QvOid view{};
    netsnmp_handler_registration* registration = nullptr;
};

LoadedLibrary g_agent;
long g_startMs = 0;

long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void ToQvOid(const oid* name, size_t length, QvOid& out) {
    out.length = static_cast<uint32_t>(std::min<size_t>(length, QV_OID_MAX));
    for (uint32_t i = 0; i < out.length; ++i) out.ids[i] = static_cast<uint32_t>(name[i]);
}

std::vector<oid> FromQvOid(const QvOid& in) {
    return std::vector<oid>(in.ids, in.ids + std::min<uint32_t>(in.length, QV_OID_MAX));
}

bool InView(const QvOid& name) {
    return name.length > g_agent.view.length && std::equal(g_agent.view.ids, g_agent.view.ids + g_agent.view.length,
                                                         name.ids);
}

// A value of the agent as a net-snmp value.
void SetValue(netsnmp_variable_list* var, const QvValue& value) {
    switch (value.type) {
        case QV_ASN_OCTET_STRING:
            snmp_set_var_typed_value(var, ASN_OCTET_STR, value.bytes, std::min<uint32_t>(value.length, QV_OCTETS_MAX));
            break;
        case QV_ASN_OBJECT_ID: {
            const std::vector<oid> ids = FromQvOid(value.oid);
            snmp_set_var_typed_value(var, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid));
            break;
        }
        case QV_ASN_COUNTER:
        case QV_ASN_GAUGE:
        case QV_ASN_TIMETICKS: {
            const u_long n = static_cast<u_long>(static_cast<uint32_t>(value.number));
            snmp_set_var_typed_value(var, value.type == QV_ASN_COUNTER ? ASN_COUNTER
                                          : value.type == QV_ASN_GAUGE ? ASN_GAUGE
                                                                       : ASN_TIMETICKS,
                                     &n, sizeof n);
            break;
        }
        default: {
            const long n = static_cast<long>(value.number);
            snmp_set_var_typed_value(var, ASN_INTEGER, &n, sizeof n);
            break;
        }
    }
}

// A SET's value as the agent takes it.
void GetValue(const netsnmp_variable_list* var, QvValue& value) {
    value = QvValue{};
    switch (var->type) {
        case ASN_INTEGER:
            value.type = QV_ASN_INTEGER;
            value.number = *var->val.integer;
            break;
        case ASN_OCTET_STR:
            value.type = QV_ASN_OCTET_STRING;
            // A text longer than the agent can hold is passed on as such, so
            // that the agent refuses it.
            value.length = static_cast<uint32_t>(var->val_len);
            std::memcpy(value.bytes, var->val.string, std::min<size_t>(var->val_len, QV_OCTETS_MAX));
            break;
        case ASN_OBJECT_ID:
            value.type = QV_ASN_OBJECT_ID;
            ToQvOid(var->val.objid, var->val_len / sizeof(oid), value.oid);
            break;
        default:
            value.type = var->type;  // anything else the agent refuses
            value.number = var->val.integer != nullptr && var->val_len >= sizeof(long) ? *var->val.integer : 0;
            break;
    }
}

void SetError(netsnmp_agent_request_info* info, netsnmp_request_info* request, int32_t status) {
    switch (status) {
        case QV_SNMP_NO_ERROR: return;
        case QV_SNMP_NO_SUCH_NAME: netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE); return;
        case QV_SNMP_BAD_VALUE: netsnmp_set_request_error(info, request, SNMP_ERR_BADVALUE); return;
        case QV_SNMP_READ_ONLY: netsnmp_set_request_error(info, request, SNMP_ERR_READONLY); return;
        default: netsnmp_set_request_error(info, request, SNMP_ERR_GENERR); return;
    }
}

// A SET goes through net-snmp's phases: every binding is checked (RESERVE1)
// before any takes effect (ACTION), and taken back when a later phase fails
// (UNDO). The agent sees the request's bindings together in each phase, so
// the first failing one ends it with nothing changed.
void HandleSet(netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    uint8_t type = 0;
    switch (info->mode) {
        case MODE_SET_RESERVE1: type = QV_PDU_SET_CHECK; break;
        case MODE_SET_ACTION: type = QV_PDU_SET; break;
        case MODE_SET_UNDO: type = QV_PDU_SET_UNDO; break;
        default: return;  // RESERVE2, COMMIT, FREE: nothing left to do
    }
    std::vector<netsnmp_request_info*> order;
    std::vector<QvVarBind> bindings;
    for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        order.push_back(r);
        bindings.emplace_back();
        ToQvOid(r->requestvb->name, r->requestvb->name_length, bindings.back().name);
        GetValue(r->requestvb, bindings.back().value);
    }
    int32_t status = 0, index = 0;
    g_agent.query(type, bindings.data(), static_cast<uint32_t>(bindings.size()), &status, &index);
    if (status != QV_SNMP_NO_ERROR && type != QV_PDU_SET_UNDO) {
        const size_t at = index >= 1 && static_cast<size_t>(index) <= order.size() ? static_cast<size_t>(index) - 1 : 0;
        if (!order.empty()) SetError(info, order[at], status);
    }
}

int Handler(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
            netsnmp_request_info* requests) {
    if (g_agent.query == nullptr) return SNMP_ERR_NOERROR;
    if (info->mode != MODE_GET && info->mode != MODE_GETNEXT) {
        HandleSet(info, requests);
        return SNMP_ERR_NOERROR;
    }
    for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        QvVarBind binding{};
        ToQvOid(r->requestvb->name, r->requestvb->name_length, binding.name);
        int32_t status = 0, index = 0;
        if (info->mode == MODE_GET) {
            g_agent.query(QV_PDU_GET, &binding, 1, &status, &index);
            if (status == QV_SNMP_NO_ERROR) {
                SetValue(r->requestvb, binding.value);
            } else {
                netsnmp_set_request_error(info, r, SNMP_NOSUCHOBJECT);
            }
        } else {
            g_agent.query(QV_PDU_GETNEXT, &binding, 1, &status, &index);
            // Past the agent's objects: left unanswered, the master goes on.
            if (status == QV_SNMP_NO_ERROR && InView(binding.name)) {
                const std::vector<oid> name = FromQvOid(binding.name);
                snmp_set_var_objid(r->requestvb, name.data(), name.size());
                SetValue(r->requestvb, binding.value);
            }
        }
    }
    return SNMP_ERR_NOERROR;
}

std::string DefaultLibrary() {
    const std::string exe = platform::executablePath();
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/libVoltsentinelAgent.so";
}

void Unload() {
    if (g_agent.registration != nullptr) {
        netsnmp_unregister_handler(g_agent.registration);
    }
    if (g_agent.close != nullptr) {
        g_agent.close();  // joins the agent's thread before the code goes away
    }
    if (g_agent.handle != nullptr) {
        dlclose(g_agent.handle);
    }
    g_agent = LoadedLibrary{};
}

// Loads the agent; without the library (switched off) the host serves nothing.
void Load(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
        snmp_log(LOG_INFO, "VoltsentinelAgentHost: no agent at %s\n", path.c_str());
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        snmp_log(LOG_ERR, "VoltsentinelAgentHost: %s\n", dlerror());
        return;
    }
    auto init = reinterpret_cast<InitFn>(dlsym(handle, "SnmpExtensionInit"));
    g_agent.handle = handle;
    g_agent.query = reinterpret_cast<QueryFn>(dlsym(handle, "SnmpExtensionQuery"));
    g_agent.trap = reinterpret_cast<TrapFn>(dlsym(handle, "SnmpExtensionTrap"));
    g_agent.close = reinterpret_cast<CloseFn>(dlsym(handle, "SnmpExtensionClose"));
    if (init == nullptr || g_agent.query == nullptr || g_agent.trap == nullptr || g_agent.close == nullptr) {
        snmp_log(LOG_ERR, "VoltsentinelAgentHost: %s lacks the agent functions\n", path.c_str());
        g_agent.close = nullptr;
        Unload();
        return;
    }
    const long now = NowMs();
    if (!init(static_cast<uint32_t>(g_startMs), static_cast<uint32_t>((now - g_startMs) / 10), &g_agent.trapEvent,
              &g_agent.view)) {
        snmp_log(LOG_ERR, "VoltsentinelAgentHost: the agent did not start\n");
        Unload();
        return;
    }
    g_agent.registration = netsnmp_create_handler_registration(
        "upsMIB", Handler, kUpsMib, OID_LENGTH(kUpsMib), HANDLER_CAN_RWRITE);
    if (g_agent.registration == nullptr ||
        netsnmp_register_handler(g_agent.registration) != MIB_REGISTERED_OK) {
        snmp_log(LOG_ERR, "VoltsentinelAgentHost: the UPS-MIB could not be registered\n");
        g_agent.registration = nullptr;  // freed by the failed registration
    }
}

// Every queued trap to the master as a notification: snmpTrapOID is the
// enterprise followed by the specific number (upsTraps.n).
void ForwardTraps() {
    uint64_t count = 0;
    (void)!read(g_agent.trapEvent, &count, sizeof count);
    QvOid enterprise{};
    int32_t generic = 0, specific = 0;
    uint32_t stamp = 0, n = 0;
    std::vector<QvVarBind> bindings(kTrapBindings);
    while (g_agent.trap != nullptr &&
           g_agent.trap(&enterprise, &generic, &specific, &stamp, bindings.data(), kTrapBindings, &n)) {
        std::vector<oid> trapOid = FromQvOid(enterprise);
        trapOid.push_back(static_cast<oid>(specific));
        netsnmp_variable_list* vars = nullptr;
        snmp_varlist_add_variable(&vars, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                                  reinterpret_cast<const u_char*>(trapOid.data()), trapOid.size() * sizeof(oid));
        for (uint32_t i = 0; i < n; ++i) {
            const std::vector<oid> name = FromQvOid(bindings[i].name);
            netsnmp_variable_list* var =
                snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_NULL, nullptr, 0);
            if (var != nullptr) SetValue(var, bindings[i].value);
        }
        send_v2trap(vars);
        snmp_free_varbind(vars);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: the service may ask for a reload (SIGHUP) while the host
    // is still starting, and that must not end it.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction reload {};
    reload.sa_handler = OnReload;
    sigaction(SIGHUP, &reload, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string socketPath;
    std::string library = DefaultLibrary();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--agentx" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (a == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--agentx SOCKET] [--library PATH]\n", argv[0]);
            return 2;
        }
    }
    g_startMs = NowMs();
    snmp_enable_stderrlog();
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    if (!socketPath.empty()) {
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socketPath.c_str());
    }
    // Timers run from the loop below, not from SIGALRM.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // Keeps reconnecting while the master is away.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 2);
    init_agent("VoltsentinelAgentHost");
    init_snmp("VoltsentinelAgentHost");

    // The stop and reload signals are let in only while the host waits, so
    // that one arriving just before the wait still ends it.
    sigset_t waitSignals, blocked;
    sigemptyset(&blocked);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &waitSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&waitSignals, s);

    Load(library);
    std::fprintf(stdout, "VoltsentinelAgentHost ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        if (g_reload) {
            g_reload = 0;
            Unload();
            Load(library);
        }
        // Sleeps until a packet, net-snmp's next timer (the master's ping,
        // a retry), a queued trap or a signal: block = 1 lets net-snmp say
        // that nothing is timed at all.
        int fds = 0, block = 1;
        fd_set readers;
        FD_ZERO(&readers);
        timeval timeout{};
        snmp_select_info(&fds, &readers, &timeout, &block);
        if (g_agent.trapEvent >= 0) {
            FD_SET(g_agent.trapEvent, &readers);
            fds = std::max(fds, g_agent.trapEvent + 1);
        }
        const timespec wait{timeout.tv_sec, timeout.tv_usec * 1000};
        const int ready = pselect(fds, &readers, nullptr, nullptr, block != 0 ? nullptr : &wait, &waitSignals);
        if (ready < 0) continue;  // a signal
        if (g_agent.trapEvent >= 0 && FD_ISSET(g_agent.trapEvent, &readers)) {
            FD_CLR(g_agent.trapEvent, &readers);
            ForwardTraps();
        }
        if (ready > 0) {
            snmp_read(&readers);
        } else {
            snmp_timeout();
        }
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
    }
    Unload();
    snmp_shutdown("VoltsentinelAgentHost");
    return 0;
}
