#pragma once
// The UPS-MIB objects under upsObjects (1.3.6.1.2.1.33.1): one fixed table
// that resolves GET, GET-NEXT and SET against the records the link polls.

#include <cstdint>
#include <functional>
#include <vector>

#include "snmpagent/agent_abi.h"

namespace snmpagent {

class Agent;

enum class MibAccess { ReadOnly, ReadWrite };

struct MibEntry;
using MibHandler = std::function<int(Agent&, size_t entry, QvVarBind&)>;

struct MibEntry {
    std::vector<uint32_t> suffix;            // under upsObjects
    std::function<bool(const Agent&)> served;  // none: always
    uint8_t type = QV_ASN_INTEGER;
    MibAccess access = MibAccess::ReadOnly;
    // The value of the generic get: fills the value or answers an error.
    std::function<int(Agent&, QvValue&)> value;
    MibHandler get, set, getNext;
    bool walk = true;  // a GET-NEXT walk visits it
    int next = -1;     // the entry a walk visits after this one
    std::vector<uint32_t> oid;  // upsObjects + suffix
};

class MibTable {
public:
    MibTable();
    // One binding; SNMPv1 error status.
    int Lookup(Agent& agent, QvVarBind& binding, uint8_t requestType) const;
    const std::vector<MibEntry>& entries() const { return entries_; }

    static const std::vector<uint32_t>& View();

private:
    int GetValue(Agent& agent, size_t entry, QvVarBind& binding) const;
    int GetNextValue(Agent& agent, size_t entry, QvVarBind& binding) const;
    // Runs the get of start and the entries after it in walk order.
    int WalkFrom(Agent& agent, int start, QvVarBind& binding) const;
    int AlarmGet(Agent& agent, size_t entry, QvVarBind& binding) const;
    int AlarmGetNext(Agent& agent, size_t entry, QvVarBind& binding) const;
    int AfterAlarmTable(Agent& agent, QvVarBind& binding) const;
    bool IsServed(const Agent& agent, size_t entry) const;

    std::vector<MibEntry> entries_;
    int alarmsPresent_ = -1, alarmId_ = -1, alarmDescr_ = -1, alarmTime_ = -1, testId_ = -1;
};

// OID order: the difference of the first differing sub-identifiers, else of
// the lengths (negative: a sorts first).
int64_t CompareOid(const uint32_t* a, size_t aLength, const uint32_t* b, size_t bLength);

}  // namespace snmpagent
