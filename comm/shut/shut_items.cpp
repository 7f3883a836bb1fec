/*
 * Binds a SHUT UPS's item rows to the feature fields of its parsed descriptor and drives polling
 * from that binding. ShutResolveItems runs first and fills the refs. ShutAssignRoles then copies
 * them onto the device's USB HID item rows through ShutHidRoleRow, so code written against those
 * rows also serves SHUT. ShutPollPlan keeps a reference to the same refs and hands out each pass's
 * items, rotating through the slower kinds across passes.
 */
#include "comm/shut/shut_items.h"

#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_usage_paths.h"
#include "comm/shut/shut_maps.h"

namespace comm {

namespace {

// Paths match only when their depths agree and every usage pair up to that depth is equal; pairs
// past the depth are not compared.
bool samePath(const HidUsagePath& path, const HidUsagePathRow& row) {
    if (path.depth != row.depth) {
        return false;
    }
    for (uint8_t i = 0; i < row.depth; ++i) {
        if (path.pairs[i] != row.pairs[i]) {
            return false;
        }
    }
    return true;
}

// The first feature field on the path row, or -1.
int32_t fieldOnPath(const HidDevice& device, const HidUsagePathRow& row) {
    const std::vector<HidReportItem>& items = device.feature();
    for (size_t i = 0; i < items.size(); ++i) {
        if (samePath(items[i].path, row)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool isSlow(uint8_t kind) { return kind == 5 || kind == 6; }
bool isSlowest(uint8_t kind) { return kind == 7 || kind == 8; }

}  // namespace

uint32_t ShutHidRoleRow(uint16_t item) {
    // The SHUT list is the USB one less the rows it has no use for (the
    // text indices, the bad count, the time-limit fallback and the vendor
    // FF86 rows), its first items in an order of their own.
    static constexpr uint8_t kFirst[] = {0, 1, 2, 7, 3, 8, 0, 6};
    if (item == 0 || item > kShutItemRowCount) {
        return 0;
    }
    // Items 1 to 7 come from kFirst, so item 3 fills row 7 and item 6 fills none. After that, each
    // range is shifted by the rows left out, so item 20 fills row 26 and item 150 fills row 158.
    if (item < sizeof kFirst) {
        return kFirst[item];
    }
    if (item <= 12) {
        return item + 1u;
    }
    if (item <= 66) {
        return item + 6u;
    }
    if (item <= 101) {
        return item + 7u;
    }
    return item + 8u;
}

void ShutAssignRoles(HidDevice& device, const ShutItemRefs& refs) {
    // Every HID row starts at -1, so rows that no SHUT item maps to, and items without a field,
    // both read as absent.
    device.roleItems.assign(kHidItemRowCount + 1u, -1);
    device.floatItems.assign(device.feature().size(), 0);
    for (uint16_t n = 1; n <= kShutItemRowCount; ++n) {
        const uint32_t role = ShutHidRoleRow(n);
        if (role != 0 && role < device.roleItems.size()) {
            device.roleItems[role] = refs[n].feature;
        }
        const ShutItemRow* row = GetShutItemRow(n);
        // floatItems is indexed by feature field, one flag per field, and is set when the item row
        // that claimed the field is of float kind.
        if (refs[n].feature >= 0 && row->isFloat()) {
            device.floatItems[static_cast<size_t>(refs[n].feature)] = 1;
        }
    }
    device.meterRows.clear();
    for (const HidMeterMapRow& row : kShutMeterMap) {
        // The maps name SHUT item numbers and are translated to HID rows here, so a map entry for
        // item 6 lands on row 0.
        device.meterRows.push_back({row.meter, static_cast<uint16_t>(ShutHidRoleRow(row.itemRow)), row.format});
    }
    device.alarmRows.clear();
    for (const HidAlarmMapRow& row : kShutAlarmMap) {
        device.alarmRows.push_back(
            {row.alarm, static_cast<uint16_t>(ShutHidRoleRow(row.itemRow)), row.code, row.invert});
    }
}

void ShutResolveItems(const HidDevice& device, ShutItemRefs& refs) {
    refs.fill(ShutItemRef{});
    for (uint16_t n = 1; n <= kShutItemRowCount; ++n) {
        const ShutItemRow* row = GetShutItemRow(n);
        for (uint8_t a = 0; row != nullptr && a < row->pathCount; ++a) {
            const HidUsagePathRow* path = GetUsagePath(row->paths[a]);
            // An alternative whose path number has no usage-path row, or whose row is of kind 0,
            // is passed over as if the descriptor lacked it.
            if (path == nullptr || path->kind == 0) {
                continue;
            }
            const int32_t field = fieldOnPath(device, *path);
            if (field < 0) {
                continue;
            }
            if (device.feature()[static_cast<size_t>(field)].read) {
                refs[n] = {field, path->kind};
            }
            // Any alternative whose field exists reaches this break, read or not, so an unreadable
            // field ends the search for that item.
            break;
        }
    }
}

// Only the highest present item of each slow group is fixed here; refs_ is held by reference, so
// the array must outlive the plan.
ShutPollPlan::ShutPollPlan(const ShutItemRefs& refs) : refs_(refs) {
    slow_.perPass = kShutSlowPerPass;
    slowest_.perPass = kShutSlowestPerPass;
    for (uint16_t n = 1; n <= kShutItemRowCount; ++n) {
        if (refs_[n].feature < 0) {
            continue;
        }
        if (isSlow(refs_[n].kind)) {
            slow_.highest = n;
        } else if (isSlowest(refs_[n].kind)) {
            slowest_.highest = n;
        }
    }
}

bool ShutPollPlan::take(Group& group, int& taken, uint16_t item) {
    if (taken >= group.perPass || item <= group.last) {
        return false;
    }
    ++taken;
    // Worked example: slow items 10, 20, ..., 70 with five per pass. Pass 1 takes 10 to 50 and
    // leaves last at 50. Pass 2 skips up to 50 and takes 60 and 70; since 70 is the highest, last
    // resets to 0, so pass 3 starts again at 10.
    group.last = item >= group.highest ? 0 : item;
    return true;
}

std::vector<uint16_t> ShutPollPlan::nextPass() {
    std::vector<uint16_t> pass;
    int slowTaken = 0;
    int slowestTaken = 0;
    for (uint16_t n = 1; n <= kShutItemRowCount; ++n) {
        const ShutItemRef& ref = refs_[n];
        // Absent items and kinds that HidPathIsStatic accepts never enter a pass; kinds other than
        // 5 to 8 go into every pass.
        if (ref.feature < 0 || HidPathIsStatic(ref.kind)) {
            continue;
        }
        if (isSlow(ref.kind)) {
            if (take(slow_, slowTaken, n)) {
                pass.push_back(n);
            }
        } else if (isSlowest(ref.kind)) {
            if (take(slowest_, slowestTaken, n)) {
                pass.push_back(n);
            }
        } else {
            pass.push_back(n);
        }
    }
    return pass;
}

}  // namespace comm
