/*
 * Keeps the UPS-MIB alarm table and builds the bindings for its traps. AlarmTable holds one row
 * per well-known alarm number from 1 to 24, and a row is present while its id is nonzero. AddRow
 * and RemoveRow keep the present count in step and may queue an alarm-added or alarm-removed trap.
 * TakeTrap then hands the queued traps out first in, first out. The helper functions turn lists of
 * ids into fixed-size OIDs and typed values for those bindings.
 */
#include "snmpagent/alarm_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace snmpagent {

// Indexed by status alarm byte; each entry lists the well-known alarm numbers that byte raises
// (byte 3 raises three), and bytes not listed raise none.
AlarmMapping::AlarmMapping() {
    wellKnown[0] = {20};       // communications lost
    wellKnown[2] = {2};        // on battery
    wellKnown[3] = {2, 22, 6};  // on battery, shutdown pending, input bad
    wellKnown[4] = {3};        // low battery
    wellKnown[5] = {9};        // on bypass
    wellKnown[9] = {17};       // fuse failure
    wellKnown[10] = {4};       // depleted battery
    wellKnown[12] = {10};      // bypass bad
    wellKnown[14] = {1};       // battery bad
    wellKnown[15] = {5};       // temperature bad
    wellKnown[25] = {8};       // output overload
    wellKnown[27] = {13};      // charger failed
}

QvOid MakeOid(const std::vector<uint32_t>& ids) {
    QvOid oid{};
    // Lists longer than QV_OID_MAX are cut to that length.
    oid.length = static_cast<uint32_t>(std::min<size_t>(ids.size(), QV_OID_MAX));
    std::copy_n(ids.begin(), oid.length, oid.ids);
    return oid;
}

std::vector<uint32_t> UpsObjects(std::initializer_list<uint32_t> suffix) {
    // For example, WellKnownAlarm(3) yields 1.3.6.1.2.1.33.1.6.3.3.
    std::vector<uint32_t> oid = {1, 3, 6, 1, 2, 1, 33, 1};
    oid.insert(oid.end(), suffix);
    return oid;
}

std::vector<uint32_t> WellKnownAlarm(int number) {
    return UpsObjects({6, 3, static_cast<uint32_t>(number)});
}

QvVarBind IntegerBinding(const std::vector<uint32_t>& name, int64_t value) {
    QvVarBind b{};
    b.name = MakeOid(name);
    b.value.type = QV_ASN_INTEGER;
    b.value.number = value;
    return b;
}

QvVarBind OidBinding(const std::vector<uint32_t>& name, const std::vector<uint32_t>& value) {
    QvVarBind b{};
    b.name = MakeOid(name);
    b.value.type = QV_ASN_OBJECT_ID;
    b.value.oid = MakeOid(value);
    return b;
}

QvVarBind TextBinding(const std::vector<uint32_t>& name, const std::string& text) {
    QvVarBind b{};
    b.name = MakeOid(name);
    b.value.type = QV_ASN_OCTET_STRING;
    // Text longer than QV_OCTETS_MAX is cut to that length.
    b.value.length = static_cast<uint32_t>(std::min<size_t>(text.size(), QV_OCTETS_MAX));
    std::memcpy(b.value.bytes, text.data(), b.value.length);
    return b;
}

namespace {

QueuedTrap AlarmTrap(int32_t specific, int32_t id, int number) {
    QueuedTrap trap;
    trap.specific = specific;
    trap.bindings.push_back(IntegerBinding(UpsObjects({6, 2, 1, 1, static_cast<uint32_t>(id)}), id));
    trap.bindings.push_back(OidBinding(UpsObjects({6, 2, 1, 2, static_cast<uint32_t>(id)}), WellKnownAlarm(number)));
    return trap;
}

}  // namespace

void AlarmTable::AddRow(int number, int64_t time, bool trap) {
    // Numbers outside 1 to 24 are ignored, and a row already present keeps its id and time without
    // a new trap.
    if (number < 1 || number > kLastWellKnown) return;
    Row& r = rows_[static_cast<size_t>(number)];
    if (r.id != 0) return;
    // Ids run from 1 to 32766 and then wrap: when lastId_ is 32766, the next id is 1.
    lastId_ = lastId_ + 1 >= kIdWrap ? 1 : lastId_ + 1;
    r.id = lastId_;
    r.time = time;
    ++present_;
    if (trap) QueueTrap(AlarmTrap(ups_trap::AlarmEntryAdded, r.id, number));
}

void AlarmTable::RemoveRow(int number, bool trap) {
    if (number < 1 || number > kLastWellKnown) return;
    Row& r = rows_[static_cast<size_t>(number)];
    if (r.id == 0) return;
    const int32_t old = r.id;
    --present_;
    r.id = 0;
    // The trap carries the old id, because the row's id has already been zeroed.
    if (trap) QueueTrap(AlarmTrap(ups_trap::AlarmEntryRemoved, old, number));
}

int32_t AlarmTable::NextAlarmId(int32_t id) const {
    int32_t best = 0;
    for (const Row& r : rows_) {
        // Only present rows below kIdWrap count, so passing 0 gives the smallest present id.
        if (r.id > id && r.id < kIdWrap && (best == 0 || r.id < best)) best = r.id;
    }
    return best;
}

int AlarmTable::AlarmNumberOfId(int32_t id) const {
    // Row 0 is never searched, and 0 means the id belongs to no present row.
    if (id <= 0) return 0;
    for (int n = 1; n <= kLastWellKnown; ++n) {
        if (rows_[static_cast<size_t>(n)].id == id) return n;
    }
    return 0;
}

int64_t AlarmTable::AlarmTimeOfId(int32_t id) const {
    const int n = AlarmNumberOfId(id);
    return n == 0 ? 0 : rows_[static_cast<size_t>(n)].time;
}

void AlarmTable::QueueTrap(QueuedTrap trap) {
    traps_.push_back(std::move(trap));
    // The signal fires after the push, so the collector it wakes finds the trap already queued.
    if (signal_ != nullptr) signal_(signalContext_);
}

bool AlarmTable::TakeTrap(QueuedTrap& trap) {
    if (traps_.empty()) return false;
    trap = std::move(traps_.front());
    traps_.pop_front();
    return true;
}

}  // namespace snmpagent
