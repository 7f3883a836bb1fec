/*
 * Describes the wire shape of each payload from id 40 to 99 as compile-time data, so encoding and
 * decoding code can work from one table per message. Most payloads pair a constexpr field plan,
 * built by makeLayout from a fixed array of field descriptors, with a plain record struct. The
 * record's layout() returns that plan, and its fields() walks the members through a
 * caller-supplied visitor in the same order. Ids with no handler get only a plan and a
 * well-formedness check, with no record to decode into. Several ids share one plan and record, and
 * some plans also give the entry shape of list messages with higher ids, so one change to a shared
 * plan moves all of them at once.
 */
#pragma once
// Payload layouts and records of message ids 40 to 99.
//
// Each layout is a plan (protocol/nidi_layout.h): every field with its payload
// offset, in wire order, and the holes. The record after a plan holds the
// values; its fields() lists the members in plan order and a static_assert
// proves it against the plan. Texts are NUL-terminated inside their arrays;
// 16- and 32-bit values are little-endian on the wire.

#include <array>
#include <cstdint>

#include "protocol/nidi_record.h"

namespace protocol {

// Id 40 (54 bytes). No handler.
namespace layouts {
// The 50-byte text fills offsets 0 to 49, so the 32-bit value starts at 50 and ends at 53, which
// matches the 54-byte total given to makeLayout.
inline constexpr NIDIField Unused40Fields[] = {
    textField("text", 0, 50),
    u32Field("value", 50),
};
inline constexpr NIDILayout Unused40 = makeLayout("Unused40", 54, Unused40Fields);
}  // namespace layouts
// A plan with no handler is still checked, so its offsets and size stay consistent even though no
// record reads it.
static_assert(NIDILayoutIsWellFormed(layouts::Unused40));

// Id 41 (50 bytes). No handler.
namespace layouts {
inline constexpr NIDIField Unused41Fields[] = {
    textField("text", 0, 50),
};
// The same 50-byte text as id 40 without the trailing value, so the total drops from 54 to 50.
inline constexpr NIDILayout Unused41 = makeLayout("Unused41", 50, Unused41Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused41));

// Ids 42, 43 (496 bytes). No handler.
namespace layouts {
// The third argument counts 16-bit values. row1 holds 8 of them, 16 bytes, so row2 starts at 16.
// Each block holds 56, 112 bytes, so the blocks start at 48, 160, 272 and 384, and the last one
// ends at byte 495, the final byte of the 496-byte payload.
inline constexpr NIDIField Unused42Fields[] = {
    u16Field("row1", 0, 8),
    u16Field("row2", 16, 8),
    u16Field("row3", 32, 8),
    u16Field("block1", 48, 56),
    u16Field("block2", 160, 56),
    u16Field("block3", 272, 56),
    u16Field("block4", 384, 56),
};
inline constexpr NIDILayout Unused42 = makeLayout("Unused42", 496, Unused42Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused42));

// Ids 45, 46 (138 bytes). One alert entry; also each entry of ids 105 and 106.
namespace layouts {
// The 131 settings bytes run from 2 to 132, leaving one byte before value1. holeAt(133) names that
// byte, so the two words after it sit at the even offsets 134 and 136 and the plan ends exactly at
// 138.
inline constexpr NIDIField AlertInfoFields[] = {
    u16Field("alertNumber", 0),
    bytesField("settings", 2, 131),
    holeAt(133),
    u16Field("value1", 134),
    u16Field("value2", 136),
};
inline constexpr NIDILayout AlertInfo = makeLayout("AlertInfo", 138, AlertInfoFields);
}  // namespace layouts
// The record has no member for the hole byte at 133; fields() lists only the four real fields, and
// the plan alone says where the gap falls.
struct NIDIAlertInfoDataType {
    uint16_t alertNumber = 0;  // request
    // The settings are raw bytes, not NIDIText, so the NUL rule that holds for texts does not
    // cover them.
    std::array<uint8_t, 131> settings{};  // the alert's text and settings bytes
    uint16_t value1 = 0;
    uint16_t value2 = 0;

    // Ties the record to its plan by returning a reference to the namespace-scope constexpr
    // object, so every user shares one plan. Because it is constexpr, it can be evaluated inside
    // the static_assert after the struct.
    static constexpr const NIDILayout& layout() { return layouts::AlertInfo; }
    // Calls io once per member, with a pointer to member, in exactly the plan's field order; Io
    // can be any callable that accepts each member-pointer type used here. Adding a wire field
    // means adding a plan entry and an io call at the same position, or the matching check after
    // the struct fails.
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAlertInfoDataType;
        io(&S::alertNumber);
        io(&S::settings);
        io(&S::value1);
        io(&S::value2);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAlertInfoDataType>());

// Ids 47, 48, 49, 50, 51, 52 (502 bytes). One command action (47-49) or e-mail action (50-52);
// also each entry of ids 107 to 110.
namespace layouts {
// Two bytes of alert number plus 500 bytes of text give the 502 total.
inline constexpr NIDIField CommandInfoFields[] = {
    u16Field("alertNumber", 0),
    textField("text", 2, 500),
};
inline constexpr NIDILayout CommandInfo = makeLayout("CommandInfo", 502, CommandInfoFields);
}  // namespace layouts
// One record serves six ids. The aliases after it are only other names for this type, so a member
// change reaches command messages, e-mail messages and the entries of ids 107 to 110 alike.
struct NIDICommandInfoDataType {
    uint16_t alertNumber = 0;
    // Being NUL-terminated inside 500 bytes, the text holds at most 499 characters.
    NIDIText<500> text{};  // command line or e-mail text

    static constexpr const NIDILayout& layout() { return layouts::CommandInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDICommandInfoDataType;
        io(&S::alertNumber);
        io(&S::text);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDICommandInfoDataType>());
using NIDITestCommandInfoDataType = NIDICommandInfoDataType;
using NIDIEmailInfoDataType = NIDICommandInfoDataType;
using NIDITestEmailInfoDataType = NIDICommandInfoDataType;

// Ids 53, 54, 55 (370 bytes). An alert entry with its custom texts: offsets 2 to 139 are the
// alert's 138-byte record as the event file holds it, 140 to 369 the bytes after it.
namespace layouts {
// The embedded 138-byte record starts at payload offset 2, so its own offsets shift by 2: its byte
// at 0 lands at 2, its words at 2 and 4 land at 4 and 6, its 129 bytes at 6 to 134 land at 8 to
// 136, and its last word at 136 lands at 138. Both holes keep the word after them on an even
// payload offset.
inline constexpr NIDIField AlertTextFields[] = {
    u16Field("alertNumber", 0),
    byteField("recordByte", 2),
    holeAt(3),
    u16Field("recordValue1", 4),
    u16Field("recordValue2", 6),
    bytesField("recordBytes", 8, 129),
    holeAt(137),
    u16Field("recordValue3", 138),
    bytesField("customTexts", 140, 230),
};
inline constexpr NIDILayout AlertText = makeLayout("AlertText", 370, AlertTextFields);
}  // namespace layouts
// The record keeps no members for the holes at offsets 3 and 137. recordValue1 follows recordByte
// directly, and recordValue3 follows recordBytes, while the plan supplies the gaps.
struct NIDIAlertTextDataType {
    uint16_t alertNumber = 0;
    uint8_t recordByte = 0;
    uint16_t recordValue1 = 0;
    uint16_t recordValue2 = 0;
    std::array<uint8_t, 129> recordBytes{};
    uint16_t recordValue3 = 0;
    // The 230 trailing bytes run from offset 140 to 369, the end of the 370-byte payload, and are
    // kept as raw bytes rather than as NUL-terminated text.
    std::array<uint8_t, 230> customTexts{};

    static constexpr const NIDILayout& layout() { return layouts::AlertText; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAlertTextDataType;
        io(&S::alertNumber);
        io(&S::recordByte);
        io(&S::recordValue1);
        io(&S::recordValue2);
        io(&S::recordBytes);
        io(&S::recordValue3);
        io(&S::customTexts);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAlertTextDataType>());

// Ids 56, 57, 58 (68 bytes). One broadcast user; also each entry of ids 111 and 112.
namespace layouts {
// Two 16-bit values, then a 64-byte name: 2 + 2 + 64 = 68, with no hole.
inline constexpr NIDIField UserInfoFields[] = {
    u16Field("userIndex", 0),
    u16Field("userSetting", 2),
    textField("userName", 4, 64),
};
inline constexpr NIDILayout UserInfo = makeLayout("UserInfo", 68, UserInfoFields);
}  // namespace layouts
// The Test alias after the struct names this same type, and the plan also shapes each entry of ids
// 111 and 112, so changing it changes those entries too.
struct NIDIUserInfoDataType {
    uint16_t userIndex = 0;
    uint16_t userSetting = 0;
    // Holds a name of at most 63 characters plus its NUL.
    NIDIText<64> userName{};

    static constexpr const NIDILayout& layout() { return layouts::UserInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIUserInfoDataType;
        io(&S::userIndex);
        io(&S::userSetting);
        io(&S::userName);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIUserInfoDataType>());
using NIDITestUserInfoDataType = NIDIUserInfoDataType;

// Id 61 (2 bytes). Number of broadcast users.
namespace layouts {
inline constexpr NIDIField AllUserSizeFields[] = {
    u16Field("userCount", 0),
};
inline constexpr NIDILayout AllUserSize = makeLayout("AllUserSize", 2, AllUserSizeFields);
}  // namespace layouts
struct NIDIAllUserSizeInfoDataType {
    uint16_t userCount = 0;

    static constexpr const NIDILayout& layout() { return layouts::AllUserSize; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAllUserSizeInfoDataType;
        io(&S::userCount);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAllUserSizeInfoDataType>());

// Id 62 (66 bytes). One broadcast user by index; also each entry of id 142.
namespace layouts {
// Same as the UserInfo plan without userSetting, so the name starts at 2 and the total is 66, not
// 68. The two plans are not interchangeable even though both carry a user index and name.
inline constexpr NIDIField AllUserInfoFields[] = {
    u16Field("userIndex", 0),
    textField("userName", 2, 64),
};
inline constexpr NIDILayout AllUserInfo = makeLayout("AllUserInfo", 66, AllUserInfoFields);
}  // namespace layouts
struct NIDIAllUserInfoDataType {
    uint16_t userIndex = 0;
    NIDIText<64> userName{};

    static constexpr const NIDILayout& layout() { return layouts::AllUserInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAllUserInfoDataType;
        io(&S::userIndex);
        io(&S::userName);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAllUserInfoDataType>());

// Id 64 (24 bytes). No handler.
namespace layouts {
// 18 data bytes, two words at 18 and 20, and two tail bytes at 22 and 23 fill the 24 bytes with no
// hole.
inline constexpr NIDIField Unused64Fields[] = {
    bytesField("data", 0, 18),
    u16Field("value1", 18),
    u16Field("value2", 20),
    bytesField("tail", 22, 2),
};
inline constexpr NIDILayout Unused64 = makeLayout("Unused64", 24, Unused64Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused64));

// Id 66 (49 bytes). The computer's name.
namespace layouts {
inline constexpr NIDIField ComputerNameFields[] = {
    textField("computerName", 0, 49),
};
inline constexpr NIDILayout ComputerName = makeLayout("ComputerName", 49, ComputerNameFields);
}  // namespace layouts
struct NIDIComputerNameDataType {
    // The 49-byte text leaves room for 48 characters and the terminating NUL. The payload size is
    // odd, and no field follows the text.
    NIDIText<49> computerName{};

    static constexpr const NIDILayout& layout() { return layouts::ComputerName; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIComputerNameDataType;
        io(&S::computerName);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIComputerNameDataType>());

// Id 67 (2 bytes). Number of alerts.
namespace layouts {
inline constexpr NIDIField NumAlertsFields[] = {
    u16Field("alertCount", 0),
};
inline constexpr NIDILayout NumAlerts = makeLayout("NumAlerts", 2, NumAlertsFields);
}  // namespace layouts
struct NIDIGetNumAlertsDataType {
    uint16_t alertCount = 0;

    static constexpr const NIDILayout& layout() { return layouts::NumAlerts; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGetNumAlertsDataType;
        io(&S::alertCount);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGetNumAlertsDataType>());

// Id 68 (257 bytes). Driver-specific block.
namespace layouts {
// Two single bytes and 255 raw bytes: 1 + 1 + 255 = 257, so the block starts at offset 2 and the
// payload size is odd.
inline constexpr NIDIField DriverDataFields[] = {
    byteField("value1", 0),
    byteField("value2", 1),
    bytesField("data", 2, 255),
};
inline constexpr NIDILayout DriverData = makeLayout("DriverData", 257, DriverDataFields);
}  // namespace layouts
struct NIDIDriverDataType {
    uint8_t value1 = 0;
    uint8_t value2 = 0;
    std::array<uint8_t, 255> data{};

    static constexpr const NIDILayout& layout() { return layouts::DriverData; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIDriverDataType;
        io(&S::value1);
        io(&S::value2);
        io(&S::data);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIDriverDataType>());

// Id 69 (192 bytes). Load segments (channels) 0 to 63; 1 = yes.
namespace layouts {
// Three parallel 64-byte arrays, one byte per channel, start at 0, 64 and 128. The same channel
// number indexes all three, so channel 5 reads payload bytes 5, 69 and 133.
inline constexpr NIDIField ChannelInfoFields[] = {
    bytesField("ChannelPresent", 0, 64),
    bytesField("Schedulable", 64, 64),
    bytesField("RestartDelayValid", 128, 64),
};
inline constexpr NIDILayout ChannelInfo = makeLayout("ChannelInfo", 192, ChannelInfoFields);
}  // namespace layouts
// The three arrays are read side by side; a channel's Schedulable and RestartDelayValid bytes sit
// at the same index as its ChannelPresent byte.
struct NIDIChannelInfoDataType {
    std::array<uint8_t, 64> ChannelPresent{};
    std::array<uint8_t, 64> Schedulable{};  // the service may switch and schedule it
    std::array<uint8_t, 64> RestartDelayValid{};  // the channel accepts a restart delay

    static constexpr const NIDILayout& layout() { return layouts::ChannelInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIChannelInfoDataType;
        io(&S::ChannelPresent);
        io(&S::Schedulable);
        io(&S::RestartDelayValid);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIChannelInfoDataType>());

// Ids 70, 71 (1 bytes). One driver byte.
namespace layouts {
inline constexpr NIDIField DriverByteFields[] = {
    byteField("value", 0),
};
inline constexpr NIDILayout DriverByte = makeLayout("DriverByte", 1, DriverByteFields);
}  // namespace layouts
struct NIDIDriverByteDataType {
    uint8_t value = 0;

    static constexpr const NIDILayout& layout() { return layouts::DriverByte; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIDriverByteDataType;
        io(&S::value);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIDriverByteDataType>());

// Ids 72, 73 (128 bytes). Minutes each channel may run on battery; 1000 = not set.
namespace layouts {
// 64 values of 2 bytes fill all 128 bytes. Entry i belongs to channel i and is stored
// little-endian, so channel 3 occupies payload bytes 6 and 7.
inline constexpr NIDIField PowerFailRuntimeFields[] = {
    u16Field("PowerFailRuntime", 0, 64),
};
inline constexpr NIDILayout PowerFailRuntime = makeLayout("PowerFailRuntime", 128, PowerFailRuntimeFields);
}  // namespace layouts
struct NIDIPowerFailRuntimeDataType {
    std::array<uint16_t, 64> PowerFailRuntime{};

    static constexpr const NIDILayout& layout() { return layouts::PowerFailRuntime; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIPowerFailRuntimeDataType;
        io(&S::PowerFailRuntime);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIPowerFailRuntimeDataType>());

// Ids 74, 75 (98 bytes). Computer assigned to a load segment.
namespace layouts {
// The two 32-byte texts take 0 to 63, then 4 socket bytes take 64 to 67, one protocol byte takes
// 68 and 27 zero bytes take 69 to 95. That puts the signed channel on the even offset 96 and makes
// the total 98.
inline constexpr NIDIField ChannelForceComputerFields[] = {
    textField("computerName", 0, 32),
    textField("computerAddress", 32, 32),
    bytesField("MemberSocket", 64, 4),
    byteField("MemberProtocolID", 68),
    bytesField("zero", 69, 27),
    s16Field("channel", 96),
};
inline constexpr NIDILayout ChannelForceComputer =
    makeLayout("ChannelForceComputer", 98, ChannelForceComputerFields);
}  // namespace layouts
struct NIDIChannelForceComputerDataType {
    // Each 32-byte text holds at most 31 characters plus its NUL, and the same limit applies to
    // computerAddress.
    NIDIText<32> computerName{};
    NIDIText<32> computerAddress{};
    std::array<uint8_t, 4> MemberSocket{};
    uint8_t MemberProtocolID = 0;
    std::array<uint8_t, 27> zero{};
    int16_t channel = 0;  // 0 = whole UPS

    static constexpr const NIDILayout& layout() { return layouts::ChannelForceComputer; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIChannelForceComputerDataType;
        io(&S::computerName);
        io(&S::computerAddress);
        io(&S::MemberSocket);
        io(&S::MemberProtocolID);
        io(&S::zero);
        io(&S::channel);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIChannelForceComputerDataType>());

// Ids 76, 77 (130 bytes). Restart delay per channel and their unit.
namespace layouts {
// 64 delays take 128 bytes, so the unit word sits at offset 128 and the total is 130.
inline constexpr NIDIField RestartDelayFields[] = {
    u16Field("RestartDelay", 0, 64),
    u16Field("increment", 128),
};
inline constexpr NIDILayout RestartDelay = makeLayout("RestartDelay", 130, RestartDelayFields);
}  // namespace layouts
struct NIDIRestartDelayDataType {
    // Entry i is the delay of channel i, read in the unit that increment carries; the array size
    // must stay 64 to match the plan.
    std::array<uint16_t, 64> RestartDelay{};
    uint16_t increment = 0;  // 1 or 60

    static constexpr const NIDILayout& layout() { return layouts::RestartDelay; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIRestartDelayDataType;
        io(&S::RestartDelay);
        io(&S::increment);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIRestartDelayDataType>());

// Ids 78, 79 (338 bytes). Weekly on/off grid of one load segment, one byte per half hour.
namespace layouts {
// The third argument gives 48 bytes per row and the fourth gives 7 rows: 2 + 7 × 48 = 338. Row d
// starts at payload offset 2 + 48 × d.
inline constexpr NIDIField WeeklyLoadScheduleFields[] = {
    u16Field("segment", 0),
    bytesField("days", 2, 48, 7),
};
inline constexpr NIDILayout WeeklyLoadSchedule =
    makeLayout("WeeklyLoadSchedule", 338, WeeklyLoadScheduleFields);
}  // namespace layouts
struct NIDIWeeklyLoadScheduleDataType {
    uint16_t segment = 0;
    // days[d][s] is half-hour slot s of row d; 48 slots cover 24 hours. Row d starts at payload
    // offset 2 + 48 × d, so days[2][10] is payload byte 2 + 96 + 10 = 108.
    std::array<std::array<uint8_t, 48>, 7> days{};  // 1 on, 0 off

    static constexpr const NIDILayout& layout() { return layouts::WeeklyLoadSchedule; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIWeeklyLoadScheduleDataType;
        io(&S::segment);
        io(&S::days);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIWeeklyLoadScheduleDataType>());

// Id 80 (4 bytes). A member's shutdown report.
namespace layouts {
inline constexpr NIDIField MemberShutdownReportFields[] = {
    u16Field("minutes", 0),
    u16Field("seconds", 2),
};
inline constexpr NIDILayout MemberShutdownReport =
    makeLayout("MemberShutdownReport", 4, MemberShutdownReportFields);
}  // namespace layouts
struct NIDIMemberShutdownReportDataType {
    uint16_t minutes = 0;  // 1000 = no shutdown pending
    uint16_t seconds = 0;

    static constexpr const NIDILayout& layout() { return layouts::MemberShutdownReport; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMemberShutdownReportDataType;
        io(&S::minutes);
        io(&S::seconds);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMemberShutdownReportDataType>());

// Id 81 (2 bytes). Minutes left for a member.
namespace layouts {
inline constexpr NIDIField MemberShutdownNoticeFields[] = {
    u16Field("minutesLeft", 0),
};
inline constexpr NIDILayout MemberShutdownNotice =
    makeLayout("MemberShutdownNotice", 2, MemberShutdownNoticeFields);
}  // namespace layouts
struct NIDIMemberShutdownNoticeDataType {
    uint16_t minutesLeft = 0;

    static constexpr const NIDILayout& layout() { return layouts::MemberShutdownNotice; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMemberShutdownNoticeDataType;
        io(&S::minutesLeft);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMemberShutdownNoticeDataType>());

// Id 82 (6 bytes). Switches a load segment.
namespace layouts {
inline constexpr NIDIField SwitchSegmentFields[] = {
    u16Field("segment", 0),
    u16Field("offDelay", 2),
    u16Field("restartDelay", 4),
};
inline constexpr NIDILayout SwitchSegment = makeLayout("SwitchSegment", 6, SwitchSegmentFields);
}  // namespace layouts
struct NIDISwitchSegmentDataType {
    uint16_t segment = 0;
    uint16_t offDelay = 0;
    uint16_t restartDelay = 0;

    static constexpr const NIDILayout& layout() { return layouts::SwitchSegment; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDISwitchSegmentDataType;
        io(&S::segment);
        io(&S::offDelay);
        io(&S::restartDelay);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDISwitchSegmentDataType>());

// Id 83 (4 bytes). Switches a load segment off after seconds.
namespace layouts {
inline constexpr NIDIField ShutdownLoadFields[] = {
    u16Field("segment", 0),
    u16Field("seconds", 2),
};
inline constexpr NIDILayout ShutdownLoad = makeLayout("ShutdownLoad", 4, ShutdownLoadFields);
}  // namespace layouts
struct NIDIShutdownLoadDataType {
    uint16_t segment = 0;
    uint16_t seconds = 0;

    static constexpr const NIDILayout& layout() { return layouts::ShutdownLoad; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIShutdownLoadDataType;
        io(&S::segment);
        io(&S::seconds);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIShutdownLoadDataType>());

// Ids 85, 86 (4 bytes). Run-time shutdown switch and minutes.
namespace layouts {
// The switch is a single byte at 0, and holeAt(1) pads so the minutes word starts at the even
// offset 2, giving the 4-byte total.
inline constexpr NIDIField BatteryTimeRemainingFields[] = {
    byteField("UsingBatteryTimeRemaining", 0),
    holeAt(1),
    u16Field("BatteryTimeRemaining", 2),
};
inline constexpr NIDILayout BatteryTimeRemaining =
    makeLayout("BatteryTimeRemaining", 4, BatteryTimeRemainingFields);
}  // namespace layouts
// The record keeps no member for the pad byte at 1; BatteryTimeRemaining follows
// UsingBatteryTimeRemaining directly, and the plan places it at 2.
struct NIDIBatteryTimeRemainingDataType {
    uint8_t UsingBatteryTimeRemaining = 0;
    uint16_t BatteryTimeRemaining = 0;

    static constexpr const NIDILayout& layout() { return layouts::BatteryTimeRemaining; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIBatteryTimeRemainingDataType;
        io(&S::UsingBatteryTimeRemaining);
        io(&S::BatteryTimeRemaining);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIBatteryTimeRemainingDataType>());

// Id 87 (2 bytes). Number of component files with a date.
namespace layouts {
inline constexpr NIDIField ComponentDatesFields[] = {
    u16Field("componentCount", 0),
};
inline constexpr NIDILayout ComponentDates = makeLayout("ComponentDates", 2, ComponentDatesFields);
}  // namespace layouts
struct NIDIComponentDatesDataType {
    uint16_t componentCount = 0;

    static constexpr const NIDILayout& layout() { return layouts::ComponentDates; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIComponentDatesDataType;
        io(&S::componentCount);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIComponentDatesDataType>());

// Id 88 (466 bytes). One component's version.
namespace layouts {
// 2 + 220 + 6 + 18 + 220 = 466, so fileName starts at 2, version at 222, fileDate at 228 and
// description at 246.
inline constexpr NIDIField ComponentVersionFields[] = {
    u16Field("componentNumber", 0),
    textField("fileName", 2, 220),
    textField("version", 222, 6),
    textField("fileDate", 228, 18),
    textField("description", 246, 220),
};
inline constexpr NIDILayout ComponentVersion = makeLayout("ComponentVersion", 466, ComponentVersionFields);
}  // namespace layouts
struct NIDIComponentVersionDataType {
    uint16_t componentNumber = 0;  // request
    NIDIText<220> fileName{};
    // The 6-byte version holds at most 5 characters and the 18-byte fileDate at most 17, each with
    // its NUL.
    NIDIText<6> version{};
    NIDIText<18> fileDate{};
    NIDIText<220> description{};

    static constexpr const NIDILayout& layout() { return layouts::ComponentVersion; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIComponentVersionDataType;
        io(&S::componentNumber);
        io(&S::fileName);
        io(&S::version);
        io(&S::fileDate);
        io(&S::description);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIComponentVersionDataType>());

// Ids 89, 90 (96 bytes). Data-log settings.
namespace layouts {
// Four 32-bit values take 16 bytes, so the 80-byte time zone text runs from 16 to 95.
inline constexpr NIDIField DumpLogCfgFields[] = {
    u32Field("intervalMinutes", 0),
    u32Field("secondSetting", 4),
    u32Field("replyConstant", 8),
    u32Field("serviceTime", 12),
    textField("timeZone", 16, 80),
};
inline constexpr NIDILayout DumpLogCfg = makeLayout("DumpLogCfg", 96, DumpLogCfgFields);
}  // namespace layouts
struct NIDIDumpLogCfgDataType {
    uint32_t intervalMinutes = 0;  // 0 = off
    uint32_t secondSetting = 0;  // at most 10000
    uint32_t replyConstant = 0;  // 109655 in the reply
    // As an unsigned 32-bit count, this holds 0 to 4294967295 seconds.
    uint32_t serviceTime = 0;  // seconds since 1970
    // The time zone holds at most 79 characters plus its NUL.
    NIDIText<80> timeZone{};

    static constexpr const NIDILayout& layout() { return layouts::DumpLogCfg; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIDumpLogCfgDataType;
        io(&S::intervalMinutes);
        io(&S::secondSetting);
        io(&S::replyConstant);
        io(&S::serviceTime);
        io(&S::timeZone);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIDumpLogCfgDataType>());

// Id 92 (488 bytes). One data-log block.
namespace layouts {
// 122 values of 4 bytes fill the 488 bytes exactly. Value i sits at offset 4 × i, so the last one,
// index 121, starts at 484.
inline constexpr NIDIField GraphicalLogRecordFields[] = {
    u32Field("values", 0, 122),
};
inline constexpr NIDILayout GraphicalLogRecord =
    makeLayout("GraphicalLogRecord", 488, GraphicalLogRecordFields);
}  // namespace layouts
struct NIDIGraphicalLogRecordDataType {
    std::array<uint32_t, 122> values{};

    static constexpr const NIDILayout& layout() { return layouts::GraphicalLogRecord; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGraphicalLogRecordDataType;
        io(&S::values);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGraphicalLogRecordDataType>());

// Entry of id 93 (12 bytes). One entry of id 93.
namespace layouts {
// A 4-byte time, then 8 raw bytes, make 12 bytes per entry with no hole.
inline constexpr NIDIField ScheduleTimeFields[] = {
    u32Field("time", 0),
    bytesField("localParts", 4, 8),
};
inline constexpr NIDILayout ScheduleTime = makeLayout("ScheduleTime", 12, ScheduleTimeFields);
}  // namespace layouts
// The entry has its own plan and fields(), and the list plan after it names that same ScheduleTime
// plan. Resizing the entry therefore changes the 480-byte total of id 93 and breaks its check
// until that size is updated.
struct NIDIScheduleTimeEntry {
    uint32_t time = 0;  // seconds since 1970, 0 = none
    std::array<uint8_t, 8> localParts{};  // the time broken into local date and time parts

    static constexpr const NIDILayout& layout() { return layouts::ScheduleTime; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIScheduleTimeEntry;
        io(&S::time);
        io(&S::localParts);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIScheduleTimeEntry>());

// Id 93 (480 bytes). 40 schedule times.
namespace layouts {
// 40 entries of 12 bytes each. Entry i starts at 12 × i, so entries[3] starts at 36 and the last,
// entries[39], starts at 468 and ends at 479.
inline constexpr NIDIField ScheduleTimesFields[] = {
    entriesField("entries", 0, ScheduleTime, 40),
};
inline constexpr NIDILayout ScheduleTimes = makeLayout("ScheduleTimes", 480, ScheduleTimesFields);
}  // namespace layouts
struct NIDIScheduleTimesDataType {
    // The array length must equal the 40 given in the plan, and fields() passes the whole array in
    // one io call rather than one call per entry.
    std::array<NIDIScheduleTimeEntry, 40> entries{};

    static constexpr const NIDILayout& layout() { return layouts::ScheduleTimes; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIScheduleTimesDataType;
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIScheduleTimesDataType>());

// Id 94 (8 bytes). Next scheduled load-segment switch.
namespace layouts {
// Two 32-bit values at 0 and 4 fill the 8 bytes, with the time first.
inline constexpr NIDIField NextLoadEventFields[] = {
    u32Field("time", 0),
    u32Field("value", 4),
};
inline constexpr NIDILayout NextLoadEvent = makeLayout("NextLoadEvent", 8, NextLoadEventFields);
}  // namespace layouts
struct NIDINextLoadEventDataType {
    uint32_t time = 0;
    uint32_t value = 0;

    static constexpr const NIDILayout& layout() { return layouts::NextLoadEvent; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDINextLoadEventDataType;
        io(&S::time);
        io(&S::value);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDINextLoadEventDataType>());

// Ids 95, 96, 97 (131 bytes). Management-console alert settings.
namespace layouts {
// A 2-byte value and a 129-byte text make 131, an odd size, and the text holds at most 128
// characters plus its NUL.
inline constexpr NIDIField ManagementAlertInfoFields[] = {
    u16Field("value", 0),
    textField("text", 2, 129),
};
inline constexpr NIDILayout ManagementAlertInfo =
    makeLayout("ManagementAlertInfo", 131, ManagementAlertInfoFields);
}  // namespace layouts
struct NIDIManagementAlertInfoDataType {
    uint16_t value = 0;
    NIDIText<129> text{};

    static constexpr const NIDILayout& layout() { return layouts::ManagementAlertInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIManagementAlertInfoDataType;
        io(&S::value);
        io(&S::text);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIManagementAlertInfoDataType>());

// Ids 98, 99 (4 bytes). Two driver values.
namespace layouts {
// Two 16-bit values at offsets 0 and 2, kept in the record as one array of 2 rather than as two
// named members.
inline constexpr NIDIField DriverWordsFields[] = {
    u16Field("values", 0, 2),
};
inline constexpr NIDILayout DriverWords = makeLayout("DriverWords", 4, DriverWordsFields);
}  // namespace layouts
struct NIDIDriverWordsDataType {
    std::array<uint16_t, 2> values{};

    static constexpr const NIDILayout& layout() { return layouts::DriverWords; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIDriverWordsDataType;
        io(&S::values);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIDriverWordsDataType>());

}  // namespace protocol
