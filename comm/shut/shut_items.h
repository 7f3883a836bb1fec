#pragma once
// The SHUT items of one UPS: each row of the SHUT item table tied to the
// report field of its first alternative path that the descriptor holds, with
// that path's kind, and the order in which the polling thread reads them.

#include <array>
#include <cstdint>
#include <vector>

#include "comm/hid/hid_device_state.h"
#include "comm/shut/shut_item_table.h"

namespace comm {

struct ShutItemRef {
    int32_t feature = -1;  // index into the device's feature items; -1: absent
    uint8_t kind = 0;      // of the path that matched
};

// Indexed by item number; item 0 is never filled.
using ShutItemRefs = std::array<ShutItemRef, kShutItemRowCount + 1>;

// Ties every item row to the feature field of its first alternative path the
// descriptor holds. An item whose field exists but whose report could not be
// read at set-up stays absent (its other alternatives are not tried).
void ShutResolveItems(const HidDevice& device, ShutItemRefs& refs);

// The USB HID item row whose role a SHUT item fills (the blocks, slots and
// commands are written against those rows); 0 for none.
uint32_t ShutHidRoleRow(uint16_t item);

// Gives the device's item rows the SHUT items that fill their roles, and
// the SHUT meter and alarm maps.
void ShutAssignRoles(HidDevice& device, const ShutItemRefs& refs);

// Path kinds as the polling thread treats them.
constexpr uint8_t kShutKindEveryPass = 4;
constexpr int kShutSlowPerPass = 5;     // kinds 5 and 6
constexpr int kShutSlowestPerPass = 1;  // kinds 7 and 8

// Which items each polling pass reads: every kind-4 item (and any kind but
// 1 and 2, read once at set-up), and in turn at most five of kinds 5 and 6
// and one of kinds 7 and 8.
class ShutPollPlan {
public:
    explicit ShutPollPlan(const ShutItemRefs& refs);

    // The item numbers of the next pass, in item order.
    std::vector<uint16_t> nextPass();

private:
    struct Group {
        uint16_t highest = 0;
        uint16_t last = 0;
        int perPass = 0;
    };
    // Whether the item is taken in this pass (and moves its group on).
    static bool take(Group& group, int& taken, uint16_t item);

    const ShutItemRefs& refs_;
    Group slow_;
    Group slowest_;
};

}  // namespace comm
