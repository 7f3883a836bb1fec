#pragma once
// The extension-agent interface between Bin/libVoltsentinelAgent.so and the
// host that loads it (Bin/VoltsentinelAgentHost). Plain C records, so that
// the host needs nothing of the agent but this header and dlsym.
//
// The host calls every function from one thread. The agent answers with the
// SNMPv1 error statuses; the host translates them for its master agent.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ASN.1 types of values (SNMPv1 tags).
enum {
    QV_ASN_INTEGER = 0x02,
    QV_ASN_OCTET_STRING = 0x04,
    QV_ASN_NULL = 0x05,
    QV_ASN_OBJECT_ID = 0x06,
    QV_ASN_COUNTER = 0x41,
    QV_ASN_GAUGE = 0x42,
    QV_ASN_TIMETICKS = 0x43,
};

// Request types (SNMP PDU tags, and the phases of a SET).
enum {
    QV_PDU_GET = 0xA0,
    QV_PDU_GETNEXT = 0xA1,
    // Every binding is checked first; the first failing one ends the request
    // and nothing of it takes effect. Otherwise all of them take effect.
    QV_PDU_SET = 0xA3,
    // Checks a SET's bindings as QV_PDU_SET would, changing nothing.
    QV_PDU_SET_CHECK = 0xE3,
    // Takes back the last QV_PDU_SET that took effect (when a later phase of
    // the same request failed elsewhere). A command already sent to the
    // service is not called back.
    QV_PDU_SET_UNDO = 0xE4,
};

// SNMPv1 error statuses.
enum {
    QV_SNMP_NO_ERROR = 0,
    QV_SNMP_TOO_BIG = 1,
    QV_SNMP_NO_SUCH_NAME = 2,
    QV_SNMP_BAD_VALUE = 3,
    QV_SNMP_READ_ONLY = 4,
    QV_SNMP_GEN_ERR = 5,
};

#define QV_OID_MAX 128
#define QV_OCTETS_MAX 256

typedef struct {
    uint32_t length;
    uint32_t ids[QV_OID_MAX];
} QvOid;

typedef struct {
    uint8_t type;      // QV_ASN_...
    int64_t number;    // INTEGER, Counter, Gauge, TimeTicks
    uint32_t length;   // OCTET STRING bytes
    uint8_t bytes[QV_OCTETS_MAX];
    QvOid oid;         // OBJECT IDENTIFIER
} QvValue;

typedef struct {
    QvOid name;
    QvValue value;
} QvVarBind;

// Loads the agent: reads the service's settings, opens its sockets and starts
// its polling thread. timeZeroMs: the host's tick count (monotonic
// milliseconds) at its start, for trap time stamps; upTimeHundredths: how long
// the host has run. Hands out a descriptor that becomes readable when a trap
// is queued (read 8 bytes to clear it) and the subtree the agent serves.
// False when the agent cannot serve at all.
bool SnmpExtensionInit(uint32_t timeZeroMs, uint32_t upTimeHundredths, int* trapEvent, QvOid* supportedView);

// Resolves each binding in turn. A GET-NEXT past the agent's objects answers
// with the name just after the view (the host then ends its part of the walk).
// On the first failing binding: *errorStatus and its 1-based *errorIndex.
bool SnmpExtensionQuery(uint8_t requestType, QvVarBind* bindings, uint32_t count, int32_t* errorStatus,
                        int32_t* errorIndex);

// Hands out the oldest queued trap (enterprise, generic 6, specific, time
// stamp in hundredths, at most capacity bindings); false when none is queued.
bool SnmpExtensionTrap(QvOid* enterprise, int32_t* genericTrap, int32_t* specificTrap, uint32_t* timeStamp,
                       QvVarBind* bindings, uint32_t capacity, uint32_t* count);

// Stops the polling thread and waits for it, closes the sockets: the host
// calls it before it unloads the library.
void SnmpExtensionClose(void);

#ifdef __cplusplus
}
#endif
