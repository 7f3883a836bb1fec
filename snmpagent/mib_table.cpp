/*
 * Serves the SNMP objects under a fixed view prefix by mapping each object to a value drawn from
 * the agent's UPS link records and state. The constructor builds an ordered list of entries, each
 * with an OID suffix, an optional served predicate, a value function, an ASN type and a walk flag.
 * It then derives each entry's full OID, its get/getNext/set handlers and the index of the next
 * walkable entry. Lookup answers GET and SET by exact match and GET-NEXT by scanning the sorted
 * entries. The alarm table columns get their own handlers, which turn an alarm id appended to the
 * column OID into a row.
 */
#include "snmpagent/mib_table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "snmpagent/agent.h"

namespace snmpagent {

namespace {

using Record = std::array<uint8_t, kMeterRecordSize> AgentRecords::*;
// Pointer-to-member that selects one of the three meter records of AgentRecords; Valid and Meter
// apply it to link.records().
constexpr Record kOut = &AgentRecords::output;
constexpr Record kIn = &AgentRecords::input;
constexpr Record kBat = &AgentRecords::battery;

// Used only by GET-NEXT in Lookup: a last sub-identifier above this is replaced by
// kNameCompareSubstitute before comparing.
constexpr uint32_t kNameCompareLimit = 16777215;
constexpr uint32_t kNameCompareSubstitute = 65535;

// Byte k of a record flags meter k as present when it is nonzero; k is not range-checked here.
bool Valid(const Agent& a, Record r, int k) { return (a.link.records().*r)[static_cast<size_t>(k)] != 0; }
int32_t Meter(const Agent& a, Record r, int k) {
    // Meter k is four bytes read by getU32 at offset 100 + 4k and reinterpreted as signed; for
    // example k = 6 starts at offset 124.
    return static_cast<int32_t>(common::getU32((a.link.records().*r).data() + 100 + 4 * k));
}
// Status alarm i is set when byte kStatusAlarms + i of the status record is nonzero.
bool StatusAlarm(const Agent& a, int i) { return a.link.records().status[kStatusAlarms + static_cast<size_t>(i)] != 0; }

void SetNumber(QvValue& v, int64_t n) { v.number = n; }
void SetText(QvValue& v, const std::string& text) {
    // Longer text is cut to QV_OCTETS_MAX - 1 bytes rather than rejected, and no terminator is
    // written.
    v.length = static_cast<uint32_t>(std::min<size_t>(text.size(), QV_OCTETS_MAX - 1));
    std::memcpy(v.bytes, text.data(), v.length);
}

// Value functions.
using ValueFn = std::function<int(Agent&, QvValue&)>;
// Always reports no error, so whether such an entry answers is decided only by its served
// predicate and by Readable.
ValueFn Number(std::function<int64_t(const Agent&)> f) {
    return [f](Agent& a, QvValue& v) {
        SetNumber(v, f(a));
        return QV_SNMP_NO_ERROR;
    };
}
ValueFn Text(std::function<std::string(const Agent&)> f) {
    return [f](Agent& a, QvValue& v) {
        SetText(v, f(a));
        return QV_SNMP_NO_ERROR;
    };
}
// A meter, scaled: divided by `divide` (toward zero) and multiplied by `multiply`.
ValueFn MeterValue(Record r, int k, int divide = 1, int multiply = 1) {
    // Divides before multiplying, with integer division: raw 2345 with divide 10 gives 234, and
    // raw 57 with multiply 10 gives 570.
    return Number([=](const Agent& a) { return static_cast<int64_t>(Meter(a, r, k)) / divide * multiply; });
}
// A meter in finer units than the MIB's, rounded to the nearest MIB unit.
ValueFn MeterRounded(Record r, int k, int divide) {
    return Number([=](const Agent& a) {
        const int64_t v = Meter(a, r, k);
        // Rounds half away from zero: with divide 100, raw 4550 becomes 4600 / 100 = 46, raw 4549
        // gives 45, and raw -4550 gives -46.
        return (v >= 0 ? v + divide / 2 : v - divide / 2) / divide;
    });
}
// The entry is hidden unless meter k's present flag is set.
std::function<bool(const Agent&)> MeterServed(Record r, int k) {
    return [=](const Agent& a) { return Valid(a, r, k); };
}
// The ids are copied into the closure; the entry is served when the link serves any one of them.
std::function<bool(const Agent&)> Serves(std::initializer_list<uint8_t> ids) {
    std::vector<uint8_t> list(ids);
    return [list](const Agent& a) {
        return std::any_of(list.begin(), list.end(), [&](uint8_t id) { return a.link.ServiceServes(id); });
    };
}
// An entry with this predicate is skipped by GET, SET and every GET-NEXT scan, so it only holds
// its place in the OID order.
std::function<bool(const Agent&)> Never() {
    return [](const Agent&) { return false; };
}
// Counts present flags among meters first, first + 1 and first + 2, giving 0 to 3.
int CountValid(const Agent& a, Record r, int first) {
    int n = 0;
    for (int k = first; k < first + 3; ++k) n += Valid(a, r, k) ? 1 : 0;
    return n;
}
ValueFn ConfigFrequency() {
    return [](Agent& a, QvValue& v) {
        // Both output meters 26 and 27 must be present, or the object does not exist.
        if (!Valid(a, kOut, 26) || !Valid(a, kOut, 27)) return QV_SNMP_NO_SUCH_NAME;
        // The two meters are added as unsigned 32-bit values in 64 bits so the sum cannot
        // overflow. Then it is halved and divided by ten: 500 and 502 give 1002 / 2 = 501, then
        // 50.
        const uint64_t sum = static_cast<uint64_t>(static_cast<uint32_t>(Meter(a, kOut, 26))) +
                             static_cast<uint32_t>(Meter(a, kOut, 27));
        SetNumber(v, static_cast<int64_t>(sum / 2 / 10));
        return QV_SNMP_NO_ERROR;
    };
}

}  // namespace

// Lexicographic order; only the sign matters. A prefix sorts before its extensions: {1,3} against
// {1,3,6} gives -1. The 64-bit subtraction keeps large uint32 differences from overflowing.
int64_t CompareOid(const uint32_t* a, size_t aLength, const uint32_t* b, size_t bLength) {
    const size_t n = std::min(aLength, bLength);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int64_t>(a[i]) - static_cast<int64_t>(b[i]);
    }
    return static_cast<int64_t>(aLength) - static_cast<int64_t>(bLength);
}

// Every entry's full OID is this prefix followed by its suffix; the function-local static is built
// once.
const std::vector<uint32_t>& MibTable::View() {
    static const std::vector<uint32_t> view = {1, 3, 6, 1, 2, 1, 33, 1};
    return view;
}

// Entries must be added in ascending OID order, because the next links and Lookup's GET-NEXT scan
// both take vector order as OID order.
MibTable::MibTable() {
    auto& e = entries_;
    // The returned reference is used at once to set access; any later push_back may reallocate the
    // vector and invalidate it.
    const auto add = [&](std::vector<uint32_t> suffix, std::function<bool(const Agent&)> served, ValueFn value,
                         uint8_t type = QV_ASN_INTEGER, bool walk = true) -> MibEntry& {
        MibEntry entry;
        entry.suffix = std::move(suffix);
        entry.served = std::move(served);
        entry.value = std::move(value);
        entry.type = type;
        entry.walk = walk;
        e.push_back(std::move(entry));
        return e.back();
    };
    const uint8_t S = QV_ASN_OCTET_STRING;
    // upsIdent
    add({1, 1, 0}, nullptr, Text([](const Agent& a) { return a.link.ProductName(); }), S);
    add({1, 2, 0}, nullptr, Text([](const Agent& a) { return RecordText(a.link.records().upsInfo.data() + 1, 21); }), S);
    add({1, 3, 0}, nullptr, Text([](const Agent& a) { return RecordText(a.link.records().upsInfo.data() + 67, 80); }), S);
    add({1, 4, 0}, nullptr,
        Text([](const Agent& a) { return RecordText(a.link.records().nodeInfo.data() + kNodeSoftwareVersion, 25); }), S);
    add({1, 5, 0}, nullptr, Text([](const Agent& a) { return RecordText(a.link.records().upsInfo.data() + 23, 21); }), S);
    // The setter for this object is attached later by the fixed index 5, which relies on this
    // being the sixth entry added.
    add({1, 6, 0}, nullptr, Text([](const Agent& a) { return a.attachedDevices; }), S).access = MibAccess::ReadWrite;
    // upsBattery
    add({2, 1, 0}, MeterServed(kOut, 33), Number([](const Agent& a) -> int64_t {
            // Gives 4 when status alarm 10 is set, otherwise 3 when alarm 4 is set, otherwise 2;
            // it is served only while output meter 33 is present.
            return StatusAlarm(a, 10) ? 4 : StatusAlarm(a, 4) ? 3 : 2;
        }));
    add({2, 2, 0}, nullptr, Number([](const Agent& a) -> int64_t {
            if (!a.alarms.onBattery) return 0;
            // Time since the on-battery alarm: now() minus the time stored in alarm-time slot 3.
            // It is 0 whenever alarms.onBattery is clear.
            return a.now() - common::getU32(a.link.records().status.data() + kStatusAlarmTimes + 4 * 3);
        }));
    add({2, 3, 0}, nullptr, [](Agent& a, QvValue& v) {
        if (!Valid(a, kBat, 6)) return QV_SNMP_NO_SUCH_NAME;
        // The 9999 check is made after dividing by 100, so every raw value from 999900 to 999999
        // reports 30.
        const int64_t minutes = Meter(a, kBat, 6) / 100;
        SetNumber(v, minutes == 9999 ? 30 : minutes);  // the UPS's "unknown"
        return QV_SNMP_NO_ERROR;
    });
    add({2, 4, 0}, MeterServed(kBat, 8), MeterRounded(kBat, 8, 100));  // hundredths of a percent
    add({2, 5, 0}, MeterServed(kBat, 3), MeterValue(kBat, 3, 10));
    add({2, 6, 0}, MeterServed(kBat, 7), MeterValue(kBat, 7, 10));
    // A placeholder with walk false: it keeps its OID slot but no next link ever points at it.
    add({2, 7, 0}, Never(), nullptr, QV_ASN_INTEGER, false);
    // upsInput
    add({3, 1, 0}, nullptr, Number([](const Agent& a) -> int64_t { return a.alarms.lineBads; }));
    add({3, 2, 0}, nullptr, [](Agent& a, QvValue& v) {
        // Counts input lines from meters 3 to 5 and falls back to meters 6 to 8 when none of those
        // is present.
        int n = CountValid(a, kIn, 3);
        if (n == 0) n = CountValid(a, kIn, 6);
        if (n == 0) return QV_SNMP_NO_SUCH_NAME;
        SetNumber(v, n);
        return QV_SNMP_NO_ERROR;
    });
    add({3, 3, 1, 1}, Never(), nullptr, QV_ASN_INTEGER, false);
    // Every row reports input meter 24 divided by ten; each row is served by its own meter 2 + n.
    for (uint32_t n = 1; n <= 3; ++n) add({3, 3, 1, 2, n}, MeterServed(kIn, 2 + n), MeterValue(kIn, 24, 10));
    for (uint32_t n = 1; n <= 3; ++n) {
        const int line = static_cast<int>(n);
        add({3, 3, 1, 3, n}, nullptr, [line](Agent& a, QvValue& v) {
            const int k = Valid(a, kIn, 2 + line) ? 2 + line : Valid(a, kIn, 5 + line) ? 5 + line : -1;
            if (k < 0) return QV_SNMP_NO_SUCH_NAME;
            SetNumber(v, Meter(a, kIn, k) / 100);
            return QV_SNMP_NO_ERROR;
        });
    }
    // Input currents come in hundredths of an ampere; the MIB counts tenths.
    for (uint32_t n = 1; n <= 3; ++n) add({3, 3, 1, 4, n}, MeterServed(kIn, 10 + n), MeterRounded(kIn, 10 + n, 10));
    // Reported unscaled, since divide and multiply default to 1.
    for (uint32_t n = 1; n <= 3; ++n) add({3, 3, 1, 5, n}, MeterServed(kIn, 15 + n), MeterValue(kIn, 15 + n));
    // upsOutput
    add({4, 1, 0}, nullptr, [](Agent& a, QvValue& v) {
        // Indexed by the raw value of output meter 33; a value of 1 reports 5.
        static constexpr int64_t kSource[] = {3, 5, 4, 6, 7};  // normal, battery, bypass, booster, reducer
        const int32_t source = Meter(a, kOut, 33);
        // Values outside 0 to 4 would index past kSource, so they report no such name.
        if (source < 0 || source > 4) return QV_SNMP_NO_SUCH_NAME;
        SetNumber(v, kSource[source]);
        return QV_SNMP_NO_ERROR;
    });
    add({4, 2, 0}, MeterServed(kOut, 28), MeterValue(kOut, 28, 10));
    add({4, 3, 0}, nullptr, [](Agent& a, QvValue& v) {
        // The output line count comes only from meters 3 to 5, with no fallback.
        const int n = CountValid(a, kOut, 3);
        if (n == 0) return QV_SNMP_NO_SUCH_NAME;
        SetNumber(v, n);
        return QV_SNMP_NO_ERROR;
    });
    add({4, 4, 1, 1}, Never(), nullptr, QV_ASN_INTEGER, false);
    // Hundredths are truncated toward zero, not rounded.
    for (uint32_t n = 1; n <= 3; ++n) add({4, 4, 1, 2, n}, MeterServed(kOut, 2 + n), MeterValue(kOut, 2 + n, 100));
    for (uint32_t n = 1; n <= 3; ++n) add({4, 4, 1, 3, n}, MeterServed(kOut, 10 + n), MeterValue(kOut, 10 + n, 10));
    // The three output powers share one unit, tens of watts.
    for (uint32_t n = 1; n <= 3; ++n) add({4, 4, 1, 4, n}, MeterServed(kOut, 18 + n), MeterValue(kOut, 18 + n, 1, 10));
    for (uint32_t n = 1; n <= 3; ++n) add({4, 4, 1, 5, n}, MeterServed(kOut, 35 + n), MeterValue(kOut, 35 + n));
    // upsBypass: not measured; its table columns lead on to the alarms.
    add({5, 1, 0}, Never(), nullptr, QV_ASN_INTEGER, false);
    add({5, 2, 0}, Never(), nullptr, QV_ASN_INTEGER, false);
    // These columns are served but have no value function, so no get is installed. A GET-NEXT that
    // lands on them goes on through their next links.
    for (uint32_t c = 1; c <= 4; ++c) add({5, 3, 1, c}, nullptr, nullptr, QV_ASN_INTEGER, false);
    // upsAlarm
    alarmsPresent_ = static_cast<int>(e.size());
    add({6, 1, 0}, nullptr, Number([](const Agent& a) -> int64_t { return a.alarms.present(); }));
    alarmId_ = static_cast<int>(e.size());
    // The id column has no values of its own; its getNext is later replaced so walking into it
    // starts at the first alarm row.
    add({6, 2, 1, 1}, nullptr, nullptr, QV_ASN_INTEGER, false);
    alarmDescr_ = static_cast<int>(e.size());
    // No value function, so the generic get is not installed; AlarmGet is attached later and
    // answers only a column OID with a row id appended.
    add({6, 2, 1, 2}, nullptr, nullptr, QV_ASN_OBJECT_ID);
    alarmTime_ = static_cast<int>(e.size());
    add({6, 2, 1, 3}, nullptr, nullptr, QV_ASN_TIMETICKS);
    // upsTest
    const auto tests = Serves({27, 28});
    // Lookup and the setters treat testId_ + 1 as upsTestSpinLock, so the spin-lock entry must
    // follow this one directly.
    testId_ = static_cast<int>(e.size());
    add({7, 1, 0}, tests, [](Agent& a, QvValue& v) {
        // Answers with the OID built by UpsObjects from {7, 7, testId}.
        v.oid = MakeOid(UpsObjects({7, 7, static_cast<uint32_t>(a.test.testId)}));
        return QV_SNMP_NO_ERROR;
    }, QV_ASN_OBJECT_ID).access = MibAccess::ReadWrite;
    add({7, 2, 0}, tests, Number([](const Agent& a) -> int64_t { return a.test.spinLock; })).access =
        MibAccess::ReadWrite;
    add({7, 3, 0}, tests, Number([](const Agent& a) -> int64_t { return a.test.summary; }));
    add({7, 4, 0}, tests, Text([](const Agent&) { return std::string(); }), S);
    add({7, 5, 0}, tests, Number([](const Agent& a) -> int64_t { return a.test.startTime; }));
    add({7, 6, 0}, tests, [](Agent& a, QvValue& v) {
        // Elapsed time is refreshed only while a test is in progress and otherwise keeps its last
        // value; the now() difference is multiplied by 100.
        if (a.test.summary == test_summary::InProgress) a.test.elapsed = (a.now() - a.test.startTime) * 100;
        SetNumber(v, a.test.elapsed);
        return QV_SNMP_NO_ERROR;
    });
    // upsControl
    add({8, 1, 0}, Serves({31, 29, 30}), Number([](const Agent&) -> int64_t { return 2; }));  // system
    add({8, 2, 0}, Serves({31}), Number([](const Agent& a) -> int64_t {
            // The remaining delay is delay + setTime - now(); -1 means no shutdown is pending.
            return a.shutdown.pending ? a.shutdown.delay + a.shutdown.setTime - a.now() : -1;
        })).access = MibAccess::ReadWrite;
    const auto rebootValue = Number([](const Agent& a) -> int64_t { return a.shutdown.rebootRequested ? 0 : -1; });
    // With walk false, GET-NEXT never steps onto this entry, but a direct GET still answers with
    // the shared value.
    add({8, 3, 0}, Serves({29, 30}), rebootValue, QV_ASN_INTEGER, false);
    add({8, 4, 0}, Serves({29, 30}), rebootValue).access = MibAccess::ReadWrite;
    add({8, 5, 0}, Serves({31, 29, 30}), Number([](const Agent&) -> int64_t { return 1; }));  // on
    // upsConfig
    add({9, 1, 0}, MeterServed(kIn, 0), MeterValue(kIn, 0, 100));
    // The input and output configured frequencies both report the same averaged output meters.
    add({9, 2, 0}, nullptr, ConfigFrequency());
    add({9, 3, 0}, MeterServed(kOut, 0), MeterValue(kOut, 0, 100));
    add({9, 4, 0}, nullptr, ConfigFrequency());
    add({9, 5, 0}, MeterServed(kOut, 22), MeterValue(kOut, 22, 1, 10));
    add({9, 6, 0}, MeterServed(kOut, 18), MeterValue(kOut, 18, 1, 10));
    add({9, 7, 0}, nullptr, Number([](const Agent&) -> int64_t { return 2; }));
    for (uint32_t k = 8; k <= 10; ++k) {
        // A value function is present, so get is installed, but it always fails; walk false keeps
        // walks from stopping here.
        add({9, k, 0}, nullptr, [](Agent&, QvValue&) { return QV_SNMP_NO_SUCH_NAME; }, QV_ASN_INTEGER, false);
    }

    // Handlers and the walk order.
    const auto generic = [this](Agent& a, size_t i, QvVarBind& b) { return GetValue(a, i, b); };
    const auto genericNext = [this](Agent& a, size_t i, QvVarBind& b) { return GetNextValue(a, i, b); };
    const auto alarmGet = [this](Agent& a, size_t i, QvVarBind& b) { return AlarmGet(a, i, b); };
    const auto alarmNext = [this](Agent& a, size_t i, QvVarBind& b) { return AlarmGetNext(a, i, b); };
    // For each entry this builds the full OID, installs get only when a value function exists, and
    // always installs getNext. next becomes the first later entry whose walk flag is set, or -1:
    // entry 2.6.0 skips 2.7.0 and links to 3.1.0.
    for (size_t i = 0; i < e.size(); ++i) {
        MibEntry& entry = e[i];
        entry.oid = View();
        entry.oid.insert(entry.oid.end(), entry.suffix.begin(), entry.suffix.end());
        if (entry.value) entry.get = generic;
        entry.getNext = genericNext;
        entry.next = -1;
        for (size_t j = i + 1; j < e.size(); ++j) {
            if (e[j].walk) {
                entry.next = static_cast<int>(j);
                break;
            }
        }
    }
    // GET-NEXT from alarmsPresent or the id column goes to the first alarm row; the description
    // and time columns answer rows through AlarmGet.
    e[static_cast<size_t>(alarmsPresent_)].getNext = alarmNext;
    e[static_cast<size_t>(alarmId_)].getNext = alarmNext;
    e[static_cast<size_t>(alarmDescr_)].get = alarmGet;
    e[static_cast<size_t>(alarmDescr_)].getNext = alarmNext;
    e[static_cast<size_t>(alarmTime_)].get = alarmGet;
    e[static_cast<size_t>(alarmTime_)].getNext = alarmNext;
    // Index 5 is the attached-devices object, the sixth entry added; adding an entry before it
    // would move the setter onto another object.
    e[0 + 5].set = [](Agent& a, size_t, QvVarBind& b) {
        // A value of another type reports no such name, and one longer than QV_OCTETS_MAX - 1
        // bytes reports bad value, so stored text always fits the read path.
        if (b.value.type != QV_ASN_OCTET_STRING) return QV_SNMP_NO_SUCH_NAME;
        if (b.value.length > QV_OCTETS_MAX - 1) return QV_SNMP_BAD_VALUE;  // the field holds 255 characters
        a.attachedDevices.assign(reinterpret_cast<const char*>(b.value.bytes), b.value.length);
        return QV_SNMP_NO_ERROR;
    };
    // The test id setter goes on the entry at testId_, and the spin-lock setter on the entry
    // directly after it.
    e[static_cast<size_t>(testId_)].set = [](Agent& a, size_t, QvVarBind& b) { return SetTestId(a, b); };
    e[static_cast<size_t>(testId_) + 1].set = [](Agent& a, size_t, QvVarBind& b) { return SetTestSpinLock(a, b); };
    // The control setters are matched by suffix rather than by index.
    for (MibEntry& entry : e) {
        if (entry.suffix == std::vector<uint32_t>{8, 2, 0}) {
            entry.set = [](Agent& a, size_t, QvVarBind& b) { return SetShutdownAfterDelay(a, b); };
        } else if (entry.suffix == std::vector<uint32_t>{8, 4, 0}) {
            entry.set = [](Agent& a, size_t, QvVarBind& b) { return SetRebootWithDuration(a, b); };
        }
    }
}

// A null predicate counts as served.
bool MibTable::IsServed(const Agent& agent, size_t entry) const {
    const MibEntry& e = entries_[entry];
    return !e.served || e.served(agent);
}

namespace {

// Reads answer nothing while the service is silent or has lost the UPS.
bool Readable(const Agent& a) {
    // The link must not report NoAnswer, and status alarm 0 must be clear.
    return a.link.linkStatus() != request_status::NoAnswer && !StatusAlarm(a, 0);
}

void SetName(QvVarBind& b, const std::vector<uint32_t>& oid) { b.name = MakeOid(oid); }

}  // namespace

// Precondition: the entry has a value function, since the generic get is installed only then. The
// value starts zeroed with the entry's type. The binding is written only on success, so a failed
// read leaves it untouched.
int MibTable::GetValue(Agent& agent, size_t entry, QvVarBind& binding) const {
    const MibEntry& e = entries_[entry];
    if (!Readable(agent)) return QV_SNMP_NO_SUCH_NAME;
    QvValue value{};
    value.type = e.type;
    const int status = e.value(agent, value);
    if (status != QV_SNMP_NO_ERROR) return status;
    binding.value = value;
    return QV_SNMP_NO_ERROR;
}

int MibTable::WalkFrom(Agent& agent, int start, QvVarBind& binding) const {
    // Follows the next chain from start and skips entries that are unserved or have no get. Each
    // candidate is tried on a copy named with the entry's OID, and the first success replaces the
    // binding. A start of -1 gives no such name.
    for (int i = start; i >= 0; i = entries_[static_cast<size_t>(i)].next) {
        const MibEntry& e = entries_[static_cast<size_t>(i)];
        if (!IsServed(agent, static_cast<size_t>(i)) || !e.get) continue;
        QvVarBind candidate = binding;
        SetName(candidate, e.oid);
        if (e.get(agent, static_cast<size_t>(i), candidate) == QV_SNMP_NO_ERROR) {
            binding = candidate;
            return QV_SNMP_NO_ERROR;
        }
    }
    return QV_SNMP_NO_SUCH_NAME;
}

int MibTable::GetNextValue(Agent& agent, size_t entry, QvVarBind& binding) const {
    // Continues from the entry after this one, not from the entry itself.
    return WalkFrom(agent, entries_[entry].next, binding);
}

int MibTable::AfterAlarmTable(Agent& agent, QvVarBind& binding) const {
    // Resumes after the time column, the last alarm column, which leads into the test group.
    return WalkFrom(agent, entries_[static_cast<size_t>(alarmTime_)].next, binding);
}

int MibTable::AlarmGet(Agent& agent, size_t entry, QvVarBind& binding) const {
    const std::vector<uint32_t>& column = entries_[entry].oid;
    // The name must be the column OID plus exactly one id; the id is clamped to INT32_MAX before
    // lookup.
    if (!Readable(agent) || binding.name.length != column.size() + 1) return QV_SNMP_NO_SUCH_NAME;
    const int32_t id = static_cast<int32_t>(std::min<uint32_t>(binding.name.ids[column.size()], INT32_MAX));
    const int number = agent.alarms.AlarmNumberOfId(id);
    // An alarm number of 0 means the id names no current alarm.
    if (number == 0) return QV_SNMP_NO_SUCH_NAME;
    QvValue value{};
    if (static_cast<int>(entry) == alarmDescr_) {
        value.type = QV_ASN_OBJECT_ID;
        value.oid = MakeOid(WellKnownAlarm(number));
    } else {
        value.type = QV_ASN_TIMETICKS;
        // The time is counted from agent.startTime, multiplied by 100, and clamped at 0 for alarms
        // older than the start.
        value.number = std::max<int64_t>(0, (agent.alarms.AlarmTimeOfId(id) - agent.startTime) * 100);
    }
    binding.value = value;
    return QV_SNMP_NO_ERROR;
}

int MibTable::AlarmGetNext(Agent& agent, size_t entry, QvVarBind& binding) const {
    // Builds the name column.id and tries AlarmGet on a copy; the binding is replaced only when
    // that row answers.
    const auto rowOf = [&](int column, int32_t id) {
        QvVarBind row = binding;
        std::vector<uint32_t> oid = entries_[static_cast<size_t>(column)].oid;
        oid.push_back(static_cast<uint32_t>(id));
        SetName(row, oid);
        if (AlarmGet(agent, static_cast<size_t>(column), row) != QV_SNMP_NO_ERROR) return false;
        binding = row;
        return true;
    };
    // From alarmsPresent or the id column, the walk goes to the first row of the description
    // column, because the id column holds no values. NextAlarmId returns 0 when there is no alarm.
    if (static_cast<int>(entry) == alarmsPresent_ || static_cast<int>(entry) == alarmId_) {
        const int32_t first = agent.alarms.NextAlarmId(0);
        if (first != 0 && rowOf(alarmDescr_, first)) return QV_SNMP_NO_ERROR;
        return AfterAlarmTable(agent, binding);
    }
    const size_t columnLength = entries_[entry].oid.size();
    // A name more than one id below the column gives no such name instead of moving on.
    if (binding.name.length > columnLength + 1) return QV_SNMP_NO_SUCH_NAME;
    // A bare column name starts before the first id; otherwise the walk goes past the given id.
    // For example, description column plus 5 asks NextAlarmId(5).
    const int32_t after = binding.name.length == columnLength
                              ? 0
                              : static_cast<int32_t>(std::min<uint32_t>(binding.name.ids[columnLength], INT32_MAX));
    const int32_t next = agent.alarms.NextAlarmId(after);
    if (next != 0 && rowOf(static_cast<int>(entry), next)) return QV_SNMP_NO_ERROR;
    // After the last description row the walk wraps to the first time row; after the last time row
    // it leaves the table.
    if (static_cast<int>(entry) == alarmDescr_) {
        const int32_t first = agent.alarms.NextAlarmId(0);
        if (first != 0 && rowOf(alarmTime_, first)) return QV_SNMP_NO_ERROR;
    }
    return AfterAlarmTable(agent, binding);
}

int MibTable::Lookup(Agent& agent, QvVarBind& binding, uint8_t requestType) const {
    // Nothing is answered until the link reports data ready.
    if (!agent.link.dataReady()) return QV_SNMP_NO_SUCH_NAME;
    const uint32_t* name = binding.name.ids;
    // The name length is clamped to QV_OID_MAX so the comparisons never read past the ids array.
    const size_t length = std::min<uint32_t>(binding.name.length, QV_OID_MAX);

    if (requestType == QV_PDU_GET || requestType == QV_PDU_SET) {
        int found = -1;
        // Finds the first served entry whose OID equals the name, or a description or time column
        // whose OID is followed by exactly one id. Unserved entries never match.
        for (size_t i = 0; i < entries_.size() && found < 0; ++i) {
            if (!IsServed(agent, i)) continue;
            const std::vector<uint32_t>& oid = entries_[i].oid;
            if (CompareOid(name, length, oid.data(), oid.size()) == 0) {
                found = static_cast<int>(i);
            } else if ((static_cast<int>(i) == alarmDescr_ || static_cast<int>(i) == alarmTime_) &&
                       length == oid.size() + 1 && std::equal(oid.begin(), oid.end(), name)) {
                found = static_cast<int>(i);  // a row of an alarm column
            }
        }
        if (found < 0) return QV_SNMP_NO_SUCH_NAME;
        const MibEntry& e = entries_[static_cast<size_t>(found)];
        if (requestType == QV_PDU_GET) {
            // A table column without an instance has no value of its own.
            return e.get ? e.get(agent, static_cast<size_t>(found), binding) : QV_SNMP_NO_SUCH_NAME;
        }
        // upsTestId and upsTestSpinLock are set as a pair: after one of
        // them, the next SET must be the other.
        const bool isTestId = found == testId_;
        const bool isSpinLock = found == testId_ + 1;
        // While idWaiting is set, only the spin lock may be set; while spinLockWaiting is set,
        // only the test id may be. Any other SET clears both flags and fails with bad value,
        // before the read-only check.
        if ((agent.test.idWaiting && !isSpinLock) || (agent.test.spinLockWaiting && !isTestId)) {
            agent.test.idWaiting = agent.test.spinLockWaiting = false;
            return QV_SNMP_BAD_VALUE;
        }
        // Entries without a setter report read-only even when they are served.
        if (!e.set) return QV_SNMP_READ_ONLY;
        return e.set(agent, static_cast<size_t>(found), binding);
    }

    // GET-NEXT: the first served entry at or after the name.
    std::vector<uint32_t> copy(name, name + length);
    // Only the copy used for comparing is changed; the binding's name is left as given. For
    // example, a last id of 16777216 is compared as 65535.
    if (!copy.empty() && copy.back() > kNameCompareLimit) copy.back() = kNameCompareSubstitute;
    // Holds the last served entry that sorts before the name, the only one the name can lie
    // inside.
    int previous = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!IsServed(agent, i)) continue;
        const MibEntry& e = entries_[i];
        const int64_t order = CompareOid(copy.data(), copy.size(), e.oid.data(), e.oid.size());
        if (order > 0) {
            previous = static_cast<int>(i);
            continue;
        }
        // An exact match answers with the object after it, through the entry's own getNext.
        if (order == 0) return e.getNext ? e.getNext(agent, i, binding) : QV_SNMP_NO_SUCH_NAME;
        // A name inside the previous entry (an instance of its column, or
        // below a scalar) goes on from that entry.
        if (previous >= 0) {
            const std::vector<uint32_t>& p = entries_[static_cast<size_t>(previous)].oid;
            if (copy.size() > p.size() && std::equal(p.begin(), p.end(), copy.begin())) {
                const MibEntry& before = entries_[static_cast<size_t>(previous)];
                return before.getNext ? before.getNext(agent, static_cast<size_t>(previous), binding)
                                      : QV_SNMP_NO_SUCH_NAME;
            }
        }
        // A name before the entry: the entry itself, else the ones after it.
        QvVarBind candidate = binding;
        SetName(candidate, e.oid);
        // The entry is tried under its own name. If it has no value or its read fails, the walk
        // continues through getNext, which the constructor installs on every entry.
        if (e.get && e.get(agent, i, candidate) == QV_SNMP_NO_ERROR) {
            binding = candidate;
            return QV_SNMP_NO_ERROR;
        }
        return e.getNext ? e.getNext(agent, i, binding) : QV_SNMP_NO_SUCH_NAME;
    }
    // A name inside the last entry.
    if (previous >= 0) {
        const MibEntry& before = entries_[static_cast<size_t>(previous)];
        const std::vector<uint32_t>& p = before.oid;
        if (copy.size() > p.size() && std::equal(p.begin(), p.end(), copy.begin()) && before.getNext) {
            return before.getNext(agent, static_cast<size_t>(previous), binding);
        }
    }
    // A name after the whole table, or one not inside the last served entry, gives no such name.
    return QV_SNMP_NO_SUCH_NAME;
}

}  // namespace snmpagent
