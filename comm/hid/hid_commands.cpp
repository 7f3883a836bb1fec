/*
 * Carries out XCP control commands on a HID UPS by writing its items. HidControlCommand hands the
 * connection's last command to an Emulation, which turns each request (switch on or off, shutdown
 * with restart, outlet delays, configuration values, alerts, battery test) into a sequence of
 * writes, most of them through HidSetDelay. HidSetDelay picks the slot for a setting and output,
 * scales the value to the item's unit, writes it, and follows a restart delay with an on delay.
 * Parameters come from the connection's auxiliary buffer, which some sub-commands overwrite with
 * their answer. The result byte is shared by reference and holds the acknowledge code, and within
 * a sequence the last write to it wins.
 */
#include "comm/hid/hid_commands.h"

#include <algorithm>
#include <vector>

#include "comm/hid/hid_identify.h"
#include "comm/hid/hid_item_values.h"
#include "comm/hid/hid_items.h"

namespace comm {

namespace {

// A USB UPS of this model code takes the short sequences, without the cancel, forced reboot and
// auto restart writes.
constexpr uint16_t kCommandModelPlain = 500;
// An output byte of 255 means the whole UPS and is mapped to output 0 by outputOf.
constexpr uint8_t kAllOutputs = 255;
// A delay of -1 cancels a pending switch.
constexpr int32_t kCancel = -1;
// A restart delay the UPS has none stored for.
constexpr int32_t kDefaultRestartDelay = 20;

// Pauses the device needs between writes.
constexpr int64_t kVendorStepMs = 250;
constexpr int64_t kAfterWriteMs = 300;
// This pause comes before the on delay that follows a restart delay.
constexpr int64_t kBeforeRestartWriteMs = 500;
constexpr int64_t kBeforeSwitchMs = 100;
// This pause comes after a whole-UPS auto restart write, and between outlet restart settings on
// USB.
constexpr int64_t kBetweenOutputsMs = 1000;
// Serial (SHUT) UPSs: after reading a shutdown's parameters, and around
// configuration writes.
constexpr int64_t kSerialAfterParamsMs = 100;
constexpr int64_t kSerialConfigurationMs = 1000;
// Serial UPSs start an output this long after a shutdown with restart.
constexpr int32_t kSerialRestartAfter = 20;

// Sleeps ms milliseconds on the connection's clock.
void pause(XcpConnection& connection, int64_t ms) { XcpSleep(ms, XcpClockOf(&connection)); }

// Parameters of the request, read with bounds: a missing byte reads as 0.
class Params {
public:
    // Params keeps a reference, so the vector must outlive it, and a later resize of the vector
    // shows up in later reads.
    explicit Params(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t count() const { return bytes_.size(); }
    // has(n) means at least n bytes, so indices 0 to n - 1 exist.
    bool has(size_t n) const { return bytes_.size() >= n; }
    uint8_t u8(size_t i) const { return i < bytes_.size() ? bytes_[i] : 0; }
    // Little-endian: bytes 0x2C 0x01 give 300, and a second byte past the end reads as 0.
    int16_t s16(size_t i) const { return static_cast<int16_t>(u8(i) | (u8(i + 1) << 8)); }
    int32_t s32(size_t i) const {
        return static_cast<int32_t>(static_cast<uint32_t>(u8(i)) | static_cast<uint32_t>(u8(i + 1)) << 8 |
                                    static_cast<uint32_t>(u8(i + 2)) << 16 | static_cast<uint32_t>(u8(i + 3)) << 24);
    }

private:
    const std::vector<uint8_t>& bytes_;
};

// An output parameter: 255 is the whole UPS.
uint32_t outputOf(uint8_t value) { return value == kAllOutputs ? 0 : value; }

// The stored restart delay of an output; the whole UPS keeps its own in the
// entry numbered by the outlet count.
int32_t& storedRestart(HidDevice& device, uint32_t output) {
    // Outputs 1 to outletCount use their own entry, and the whole UPS uses entry outletCount; a
    // two-outlet UPS keeps its own delay at index 2. The index is held to at most kHidMaxOutlets.
    const uint32_t entry = output == 0 ? device.identity.outletCount : output;
    return device.identity.storedRestartDelay[std::min<uint32_t>(entry, kHidMaxOutlets)];
}

// Converts a value to the item's unit exponent. Exponent 1 divides by 10 (300 becomes 30) and
// exponent -2 multiplies by 100, with at most ten steps either way, and the result saturates to
// int32. An item without a cap gets the value unchanged.
int32_t scaleToUnit(const HidDevice& device, int32_t itemIndex, int32_t value) {
    const HidReportItem* item = device.itemAt(itemIndex);
    if (item == nullptr || item->cap == nullptr) {
        return value;
    }
    const int32_t e = HidUnitExponent(*item->cap);
    int64_t scaled = value;
    for (int32_t i = 0; i < e && i < 10; ++i) {
        scaled /= 10;
    }
    for (int32_t i = 0; i < -e && i < 10; ++i) {
        scaled *= 10;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, INT32_MIN, INT32_MAX));
}

// The slot a setter writes for an output, or null when there is none.
const HidSlot* setterSlot(const HidDevice& device, int kind, uint32_t output) {
    // For output 0 the kind indexes slots.config directly.
    if (output == 0) {
        return &device.slots.config[static_cast<size_t>(kind)];
    }
    if (output > kHidMaxOutlets) {
        return nullptr;
    }
    // An outlet has four settings. Off and restart delays both go to the outlet's shutdown delay,
    // and every other kind has no slot.
    const auto& outlet = device.slots.outlets[output - 1];
    switch (kind) {
    case HID_SET_ON_DELAY: return &outlet[HID_OUTLET_STARTUP_DELAY];
    case HID_SET_OFF_DELAY:
    case HID_SET_RESTART_DELAY: return &outlet[HID_OUTLET_SHUTDOWN_DELAY];
    case HID_SET_OUTLET_RESTART_SETTING: return &outlet[HID_OUTLET_RESTART_DELAY_SETTING];
    case HID_SET_OUTLET_OFF_SETTING: return &outlet[HID_OUTLET_OFF_DELAY_SETTING];
    default: return nullptr;
    }
}

// Writes the config slot, scaled to its unit, only when it has an item, and ignores a failed
// write. The pause follows whether or not anything was written.
void writeVendorItem(XcpConnection& connection, HidDevice& device, size_t config, int32_t value) {
    const int32_t item = device.slots.config[config].item;
    if (item >= 0) {
        HidSetItemValue(device, item, scaleToUnit(device, item, value));
    }
    pause(connection, kVendorStepMs);
}

// Writes slot := value directly; '1', '5' on failure, '6' without an item.
void writeSlot(HidDevice& device, const HidSlot& slot, int32_t value, uint8_t& result) {
    if (slot.item < 0) {
        result = CDR_PARAMINVALID;
        return;
    }
    // The value is written unscaled, unlike the writes HidSetDelay makes.
    result = HidSetItemValue(device, slot.item, value) ? CDR_ACCEPTED : CDR_PARAMOUTOFRANGE;
}

// Binds the connection, the device and the caller's result byte. Every setter goes through
// HidSetDelay, which overwrites the result on each call, so a sequence reports its last write
// unless a later check sets an error.
class Emulation {
public:
    Emulation(XcpConnection& connection, HidDevice& device, uint8_t& result)
        : c_(connection), d_(device), result_(result) {}

    void onDelay(uint32_t output, int32_t value) { set(HID_SET_ON_DELAY, value, output); }
    void offDelay(uint32_t output, int32_t value) { set(HID_SET_OFF_DELAY, value, output); }
    // Note the argument order: kind, value, then output.
    void set(int kind, int32_t value, uint32_t output) { HidSetDelay(c_, d_, kind, value, output, result_); }
    uint16_t outlets() const { return d_.identity.outletCount; }
    // The model-500 exceptions hold for USB only: a serial UPS of that model
    // takes the full sequence (an ordered off cancels the on delay).
    bool plainModel() const { return !d_.serialLink && d_.identity.modelCode == kCommandModelPlain; }
    bool serial() const { return d_.serialLink; }
    // Pauses only on a serial link.
    void serialPause(int64_t ms) {
        if (serial()) {
            pause(c_, ms);
        }
    }

    void upsOn() {
        // All but the plain model first cancel the UPS off delay and enable auto restart. The UPS
        // then goes on at delay 0 and outlet i at i + 10, so 11, 12 and so on.
        if (!plainModel()) {
            offDelay(0, kCancel);
            set(HID_SET_AUTO_RESTART, 1, 0);
        }
        onDelay(0, 0);
        for (uint32_t i = 1; i <= outlets(); ++i) {
            onDelay(i, static_cast<int32_t>(i) + 10);
        }
    }

    void upsOff() {
        // All but the plain model first cancel the on delay, force a reboot and turn auto restart
        // off. The UPS then goes off at 0 and outlet i at i + 10.
        if (!plainModel()) {
            onDelay(0, kCancel);
            set(HID_SET_FORCED_REBOOT, 1, 0);
            set(HID_SET_AUTO_RESTART, 0, 0);
        }
        offDelay(0, 0);
        for (uint32_t i = 1; i <= outlets(); ++i) {
            offDelay(i, static_cast<int32_t>(i) + 10);
        }
    }

    void offThenRestart(const Params& p) {
        if (p.count() == 0) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        // The shutdown delay h is the s16 at bytes 0..1. The output is byte 2, read only when
        // there are three bytes; with fewer the whole UPS is meant.
        const uint32_t output = p.count() >= 3 ? outputOf(p.u8(2)) : 0;
        const int32_t h = p.s16(0);
        serialPause(kSerialAfterParamsMs);
        if (plainModel()) {
            set(HID_SET_RESTART_DELAY, h, output);
            return;
        }
        if (output > kHidMaxOutlets) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        // For an outlet, the on delay is h plus its stored restart delay, or h + output + 10 when
        // the stored delay is below 1, and then the off delay is h. Example: outlet 2, h 30 and
        // nothing stored give on 42 and off 30.
        if (output != 0 && outlets() > 0) {
            const int32_t stored = storedRestart(d_, output);
            onDelay(output, h + (stored < 1 ? static_cast<int32_t>(output) + 10 : stored));
            offDelay(output, h);
            return;
        }
        set(HID_SET_AUTO_RESTART, 1, 0);
        set(HID_SET_FORCED_REBOOT, 1, 0);
        // For the whole UPS, auto restart and forced reboot come first. With outlets the UPS comes
        // on at h + 10. Without outlets it comes on at h plus its delay in entry 0, or h + 10 when
        // that is below 1.
        const int32_t upsRestart = storedRestart(d_, 0);
        const int32_t entry0 = d_.identity.storedRestartDelay[0];
        onDelay(0, outlets() > 0 ? h + 10 : h + (entry0 < 1 ? 10 : entry0));
        for (uint32_t i = 1; i <= outlets(); ++i) {
            const int32_t own = d_.identity.storedRestartDelay[i];
            // Outlet i gets i + the UPS delay + h when the UPS has one stored, else its own delay
            // + h, else i + h + 10. Example: h 60 and a UPS delay of 5 give outlet 3 an on delay
            // of 68.
            const int32_t value = upsRestart >= 1 ? static_cast<int32_t>(i) + upsRestart + h
                                  : own >= 1      ? own + h
                                                  : static_cast<int32_t>(i) + h + 10;
            onDelay(i, value);
        }
        // The off delay is written last, after every on delay is in place.
        offDelay(0, h);
    }

    void delayedSwitch(int32_t d, uint32_t output, bool on, bool pauseFirst = true) {
        if (pauseFirst) {
            pause(c_, kBeforeSwitchMs);
        }
        if (plainModel()) {
            on ? onDelay(output, d) : offDelay(output, d);
            return;
        }
        if (output > kHidMaxOutlets) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        // When switching off, and not cancelling, the pending on delay is cancelled first. For the
        // whole UPS, auto restart is also turned off and every outlet's on delay is cancelled.
        if (!on) {
            if (d != kCancel) {
                onDelay(output, kCancel);
                if (output == 0) {
                    set(HID_SET_AUTO_RESTART, 0, 0);
                    pause(c_, kBetweenOutputsMs);
                    for (uint32_t i = 1; i <= outlets(); ++i) {
                        onDelay(i, kCancel);
                    }
                }
            }
            offDelay(output, d);
            if (output == 0) {
                for (uint32_t i = 1; i <= outlets(); ++i) {
                    // Outlets follow the UPS at d + 10 + i (d 120 gives outlet 2 a delay of 132),
                    // or at d + i when d is a cancel.
                    offDelay(i, d == kCancel ? d + static_cast<int32_t>(i) : d + 10 + static_cast<int32_t>(i));
                }
            }
            return;
        }
        // Switching on a single outlet, or cancelling, is one on delay. The whole UPS enables auto
        // restart, pauses, comes on at d, and outlet i comes on at d + 10 + i.
        if (d == kCancel || output != 0) {
            onDelay(output, d);
            return;
        }
        set(HID_SET_AUTO_RESTART, 1, 0);
        pause(c_, kBetweenOutputsMs);
        onDelay(0, d);
        for (uint32_t i = 1; i <= outlets(); ++i) {
            onDelay(i, static_cast<int32_t>(i) + d + 10);
        }
    }

    void switchAfterMinutes(const Params& p, bool on) {
        // The request takes two or three bytes: minutes as an s16, then an optional output. Five
        // minutes become a delay of 300.
        if (p.count() != 2 && p.count() != 3) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        const uint32_t output = p.count() == 3 ? outputOf(p.u8(2)) : 0;
        const int32_t d = p.s16(0) * 60;
        // Switching the whole UPS off after minutes also sets the schedule item first.
        if (!on && output == 0) {
            set(HID_SET_SCHEDULE, 1, 0);
        }
        delayedSwitch(d, output, on);
    }

    void outletSettings(const Params& p) {
        // The request takes exactly four bytes: kind, output, then the s16 setting s.
        if (p.count() != 4) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        const uint8_t kind = p.u8(0);
        const uint32_t output = outputOf(p.u8(1));
        const int32_t s = p.s16(2);
        switch (kind) {
        case 3:
        // Kinds 3 and 4 switch off and on after s, where 0 means cancel, and a serial link skips
        // the pause before the switch.
        case 4: delayedSwitch(s == 0 ? kCancel : s, output, kind == 4, !serial()); return;
        case 2: restartDelaySetting(output, s); return;
        case 1:
            if (output == 0) {
                result_ = CDR_PARAMINVALID;
                return;
            }
            if (output > kHidMaxOutlets) {
                result_ = CDR_PARAMOUTOFRANGE;
                return;
            }
            // Kind 1 stores the off delay in the identity and in the connection's output table,
            // then writes it to the outlet.
            d_.identity.storedOffDelay[output] = s;
            c_.outputTable[output].offDelay = s;
            if (!serial()) {
                pause(c_, kBeforeSwitchMs);
            }
            set(HID_SET_OUTLET_OFF_SETTING, s, output);
            return;
        default: result_ = CDR_PARAMINVALID; return;
        }
    }

    void restartDelaySetting(uint32_t output, int32_t s) {
        if (output > kHidMaxOutlets) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        // Without outlets, only entry 0 and the table row are stored, and nothing is written to
        // the UPS.
        if (outlets() == 0) {
            d_.identity.storedRestartDelay[0] = s;
            c_.outputTable[output].restartDelay = s;
            return;
        }
        if (output != 0) {
            // An outlet's setting is written as output + s, so outlet 2 with s 30 is written 32.
            d_.identity.storedRestartDelay[output] = s;
            c_.outputTable[output].restartDelay = s;
            set(HID_SET_OUTLET_RESTART_SETTING, static_cast<int32_t>(output) + s, output);
            if (!serial()) {
                pause(c_, kBetweenOutputsMs);
            }
            return;
        }
        // For the whole UPS, its own entry and every outlet's entry store s, and outlet i is
        // written s + i.
        storedRestart(d_, 0) = s;
        c_.outputTable[0].restartDelay = s;
        for (uint32_t i = 1; i <= outlets(); ++i) {
            d_.identity.storedRestartDelay[i] = s;
            c_.outputTable[i].restartDelay = s;
            set(HID_SET_OUTLET_RESTART_SETTING, s + static_cast<int32_t>(i), i);
            if (!serial()) {
                pause(c_, kBetweenOutputsMs);
            }
        }
    }

    void configuration(std::vector<uint8_t>& aux) {
        const Params p(aux);
        // The sub-command is byte 0. An empty request becomes 1, which no case takes, so it is
        // answered as invalid.
        const uint8_t sub = p.count() == 0 ? 1 : p.u8(0);
        switch (sub) {
        case 5: case 8: case 15: case 16: case 17: case 60: case 61: case 65:
        case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 43: case 44: case 45:
            return mainValue(sub, p);
        case 6:
            serialPause(kSerialConfigurationMs);
            // Sub 6 writes main slot 1 with byte 1 plus one.
            return writeSlot(d_, d_.slots.main[1], p.u8(1) + 1, result_);
        case 62: case 63: case 64:
            // Subs 62 to 64 write 0 to main slots 22 to 24.
            writeSlot(d_, d_.slots.main[sub - 40], 0, result_);
            serialPause(kSerialConfigurationMs);
            return;
        case 224:
        case 225: {
            const uint8_t which = p.u8(1);
            // Subs 224 and 225 rewrite the outlet off or restart settings from the output table,
            // where a which of 0 or 255 means every outlet.
            for (uint32_t i = 1; i <= outlets(); ++i) {
                if (which == 0 || which == kAllOutputs || which == i) {
                    if (sub == 224) {
                        set(HID_SET_OUTLET_OFF_SETTING, c_.outputTable[i].offDelay, i);
                    } else {
                        set(HID_SET_OUTLET_RESTART_SETTING, c_.outputTable[i].restartDelay, i);
                    }
                }
            }
            return;
        }
        case 226:
        case 227: return capacityLimit(sub, aux);
        case 228:
        case 229: {
            const uint32_t output = outputOf(p.u8(1));
            if (output > kHidMaxOutlets) {
                result_ = CDR_PARAMOUTOFRANGE;
                return;
            }
            // Sub 228 cancels the off delay and 229 the on delay.
            sub == 228 ? offDelay(output, kCancel) : onDelay(output, kCancel);
            return;
        }
        case 230: case 233: case 234: return scheduledSwitch(sub, p);
        case 231: case 232: return timedSwitch(sub, p);
        case 235: {
            // Sub 235 returns the row24 item's value little-endian in aux bytes 2 to 5. Without
            // the item, aux stays as it is and the answer is still accepted.
            const int32_t item = d_.slots.row24.item;
            if (item >= 0) {
                const int32_t value = HidItemValue(d_, item);
                aux.resize(6);
                for (size_t i = 0; i < 4; ++i) {
                    aux[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
                }
            }
            result_ = CDR_ACCEPTED;
            return;
        }
        case 255:
            // The value sub-commands this UPS takes.
            aux = {255, 5, 6, 8, 62, 63, 64};
            result_ = CDR_ACCEPTED;
            return;
        default: result_ = CDR_PARAMINVALID; return;
        }
    }

    void mainValue(uint8_t sub, const Params& p) {
        // Byte 0 is the sub, followed by an s32 value at bytes 1 to 4.
        if (!p.has(5)) {
            result_ = CDR_PARAMINVALID;  // the value is four bytes
            return;
        }
        size_t slot = 0;
        int32_t value = p.s32(1);
        switch (sub) {
        // Sub 5 multiplies its value by 60 before writing it.
        case 5: slot = 0; value *= 60; break;
        case 8: slot = 6; break;
        case 15: slot = 7; break;
        case 16: slot = 2; break;
        case 17: slot = 3; break;
        case 60: slot = 4; break;
        case 61: slot = 5; break;
        case 65: slot = 21; break;
        // Subs 34 to 45 map onto main slots 9 to 20.
        default: slot = static_cast<size_t>(sub - 34 + 9); break;
        }
        writeSlot(d_, d_.slots.main[slot], value, result_);
    }

    void capacityLimit(uint8_t sub, std::vector<uint8_t>& aux) {
        const Params p(aux);
        const uint8_t outlet = p.u8(1);
        // The outlet number in byte 1 must be 1 to outletCount. Sub 226 reads the limit's low byte
        // into aux[2], and 227 writes the s32 at bytes 2 to 5.
        if (outlet < 1 || outlet > outlets()) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        const HidSlot& slot = d_.slots.outlets[outlet - 1][HID_OUTLET_CAPACITY_LIMIT];
        if (slot.item < 0) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        if (sub == 226) {
            aux.resize(3);
            aux[2] = static_cast<uint8_t>(HidItemValue(d_, slot.item));
            result_ = CDR_ACCEPTED;
            return;
        }
        if (!p.has(6)) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        serialPause(kSerialConfigurationMs);
        const bool written = HidSetItemValue(d_, slot.item, p.s32(2));
        serialPause(kSerialConfigurationMs);
        // A serial UPS tells a failed write from a missing item.
        result_ = written ? CDR_ACCEPTED : serial() ? CDR_PARAMOUTOFRANGE : CDR_PARAMINVALID;
    }

    void scheduledSwitch(uint8_t sub, const Params& p) {
        const uint32_t output = outputOf(p.u8(1));
        if (output > kHidMaxOutlets) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        // Sub 230 takes l at bytes 2 to 5 with m fixed at 10, and 233 and 234 also take m at bytes
        // 6 to 9.
        if (!p.has(sub == 230 ? 6 : 10)) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        int32_t l = p.s32(2);
        int32_t m = sub == 230 ? 10 : p.s32(6);
        if (sub == 233) {
            // Sub 233 turns minutes into 60ths: l 2 and m 0 give l 120 and m 10, because the
            // defaults apply unscaled.
            m = m > 0 ? m * 60 : 10;
            l = l > 0 ? l * 60 : 60;
            if (output == 0) {
                set(HID_SET_SCHEDULE, 1, 0);
            }
        }
        if (sub == 234) {
            // Sub 234 stores m as the output's restart delay and writes it to the restart setting
            // of each matching outlet.
            storedRestart(d_, output) = m;
            c_.outputTable[output].restartDelay = m;
            for (uint32_t i = 1; i <= outlets(); ++i) {
                if (output == 0 || output == i) {
                    set(HID_SET_OUTLET_RESTART_SETTING, m, i);
                }
            }
        }
        // An outlet goes off after l, and comes on after m + l except for sub 234.
        if (output != 0) {
            offDelay(output, l);
            if (sub != 234) {
                onDelay(output, m + l);
            }
            return;
        }
        // For the whole UPS, the table's restart delay is copied into the stored one, and auto
        // restart and forced reboot are set before the off and on delays.
        storedRestart(d_, 0) = c_.outputTable[0].restartDelay;
        set(HID_SET_AUTO_RESTART, 1, 0);
        set(HID_SET_FORCED_REBOOT, 1, 0);
        offDelay(0, l);
        onDelay(0, m + l);
    }

    void timedSwitch(uint8_t sub, const Params& p) {
        const uint32_t output = outputOf(p.u8(1));
        if (output > kHidMaxOutlets) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        if (!p.has(6)) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        const int32_t l = p.s32(2);
        // Sub 231 switches off after l and 232 switches on after l.
        if (sub == 231) {
            if (output != 0) {
                onDelay(output, kCancel);
                // An outlet's on delay is cancelled, and it goes off at l + 10.
                offDelay(output, l + 10);
                return;
            }
            // The whole UPS is marked in the table as not restarting, auto restart is turned off,
            // and its on delay is cancelled before it goes off at l.
            c_.outputTable[0].restartDelay = kCancel;
            set(HID_SET_AUTO_RESTART, 0, 0);
            set(HID_SET_FORCED_REBOOT, 1, 0);
            onDelay(0, kCancel);
            offDelay(0, l);
            return;
        }
        if (output != 0) {
            offDelay(output, kCancel);
            onDelay(output, l + 10);
            return;
        }
        // The whole UPS on: outlet i comes on at l + i + 10 first, then auto restart is enabled,
        // the off delay is cancelled, and the UPS comes on at l.
        for (uint32_t i = 1; i <= outlets(); ++i) {
            onDelay(i, l + static_cast<int32_t>(i) + 10);
        }
        set(HID_SET_AUTO_RESTART, 1, 0);
        offDelay(0, kCancel);
        onDelay(0, l);
    }

    void sendAlert(std::vector<uint8_t>& aux) {
        // Only the request byte is kept, and an empty aux becomes one zero byte, which is read as
        // request 0.
        aux.resize(1);
        result_ = CDR_PARAMINVALID;
        const int32_t item = d_.slots.row174.item;
        if (item < 0) {
            return;
        }
        const uint8_t request = aux[0];
        // Request 0 reads the row174 item: 0 answers 2 and 1 answers 3, while any other value
        // leaves the answer invalid.
        if (request == 0) {
            const int32_t value = HidItemValue(d_, item);
            if (value == 0 || value == 1) {
                aux = {0, static_cast<uint8_t>(value == 0 ? 2 : 3)};
                result_ = CDR_ACCEPTED;
            }
            return;
        }
        if (request >= 4) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        // Requests 1 and 2 write 0 and request 3 writes 1. The answer echoes the request followed
        // by 3 for request 3, or 2 otherwise.
        const int32_t value = request == 3 ? 1 : 0;
        if (request == 3) {
            serialPause(kSerialConfigurationMs);
        }
        if (!HidSetItemValue(d_, item, value)) {
            result_ = CDR_PARAMOUTOFRANGE;
            return;
        }
        aux = {request, static_cast<uint8_t>(request == 3 ? 3 : 2)};
        result_ = CDR_ACCEPTED;
    }

    void batteryTest(const Params& p) {
        // The test kind is byte 2, or 1 when there are fewer than three bytes. Kind 0 is accepted
        // without a write.
        const int32_t test = p.count() >= 3 ? p.u8(2) : 1;
        if (test == 0) {
            result_ = CDR_ACCEPTED;
            return;
        }
        if (test > 3) {
            result_ = CDR_PARAMINVALID;
            return;
        }
        const int32_t item = d_.slots.batteryTestResult.item;
        if (item < 0 && serial()) {
            result_ = CDR_BUSY;  // no battery test on this UPS
            return;
        }
        // The kind is written into the battery test result item, and a missing item on USB answers
        // invalid.
        result_ = item >= 0 && HidSetItemValue(d_, item, test) ? CDR_ACCEPTED : CDR_PARAMINVALID;
    }

private:
    XcpConnection& c_;
    HidDevice& d_;
    uint8_t& result_;
};

}  // namespace

void HidSetDelay(XcpConnection& connection, HidDevice& device, int kind, int32_t value, uint32_t output,
                 uint8_t& result) {
    // Every call starts as accepted, so a kind out of range returns accepted without writing.
    result = CDR_ACCEPTED;
    if (kind < 0 || kind >= static_cast<int>(kHidConfigItems)) {
        return;
    }
    const HidSlot* slot = setterSlot(device, kind, output);
    if (slot == nullptr) {
        // On a serial link, an outlet asked for a kind beyond the outlet settings answers busy,
        // and every other missing slot is accepted without a write.
        if (device.serialLink && output != 0 && kind > HID_SET_OUTLET_OFF_SETTING) {
            result = CDR_BUSY;  // outlets have no such setting
        }
        return;
    }
    // A slot without an item answers busy.
    if (slot->item < 0) {
        result = CDR_BUSY;
        return;
    }
    // Vendor kind 14 also gets the shutdown delay config item written with the same value, and for
    // a restart the on delay item as well, before the slot itself.
    const bool vendor14 = device.identity.vendorKind == HID_VENDOR_KIND_14;
    if (vendor14 && kind == HID_SET_OFF_DELAY) {
        writeVendorItem(connection, device, HID_CONFIG_SHUTDOWN_DELAY, value);
    } else if (vendor14 && kind == HID_SET_RESTART_DELAY) {
        writeVendorItem(connection, device, HID_CONFIG_SHUTDOWN_DELAY, value);
        writeVendorItem(connection, device, HID_CONFIG_ON_DELAY, value);
    }
    if (!HidSetItemValue(device, slot->item, scaleToUnit(device, slot->item, value))) {
        result = CDR_PARAMOUTOFRANGE;
    } else if (kind == HID_SET_RESTART_DELAY) {
        device.pendingRestart = true;
        if (!vendor14) {
            // A delay never stored (-1) counts as none, like 0: the output
            // must not be told to start before it has shut down.
            int32_t restart = device.serialLink ? kSerialRestartAfter : storedRestart(device, output);
            if (restart < 1) {
                restart = kDefaultRestartDelay;
            }
            pause(connection, kBeforeRestartWriteMs);
            const HidSlot* on = setterSlot(device, HID_SET_ON_DELAY, output);
            if (on != nullptr && on->item >= 0) {
                HidSetItemValue(device, on->item, scaleToUnit(device, on->item, value + restart));
            }
        }
    } else if (kind == HID_SET_OFF_DELAY) {
        // A successful off delay clears the pending restart.
        device.pendingRestart = false;
    }
    // This pause follows every write that reached the slot, failed or not.
    pause(connection, kAfterWriteMs);
}

int32_t HidControlCommand(XcpConnection& connection, HidDevice& device, uint8_t& result) {
    // The result starts as accepted, and the function always returns XCPERR_NOERROR; the outcome
    // is carried only in result.
    result = CDR_ACCEPTED;
    Emulation run(connection, device, result);
    std::vector<uint8_t>& aux = connection.auxiliary;
    const Params p(aux);
    switch (connection.lastCommand) {
    // Command 0x88 writes 1 straight into the switch-on slot.
    case 0x88: writeSlot(device, device.slots.switchOn, 1, result); break;
    case 0x89: run.upsOn(); break;
    case 0x8B: run.upsOff(); break;
    case 0x8A: run.offThenRestart(p); break;
    case 0x91: run.switchAfterMinutes(p, true); break;
    case 0x93: run.switchAfterMinutes(p, false); break;
    case 0x97: run.outletSettings(p); break;
    case 0x95: run.configuration(aux); break;
    case 0x9A: run.sendAlert(aux); break;
    case 0xB1: run.batteryTest(p); break;
    default: result = CDR_UNKNOWN; break;  // 0xCF and the rest: no acknowledge
    }
    return XCPERR_NOERROR;
}

}  // namespace comm
