// Every string id the console uses, with the conversions its caller passes.
// The table is checked against this list when it loads.

#include "console/app/commands.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

namespace {

constexpr StringUse kFixed[] = {
    {ids::kWarningBox, ""},
    {ids::kFontFaceB, ""},
    {ids::kFontFaceA, ""},
    {ids::kFontSizeB, ""},
    {ids::kFontSizeA, ""},
    {ids::kInfoBarLine1, "ss"},
    {ids::kInfoBarLine2, "s"},
    {ids::kWaitCaption, ""},
    {ids::kSplashTitle, ""},
    {ids::kSwitchQuestion, ""},
    {ids::kAboutProduct, ""},
    {ids::kAppTitle, ""},
    {ids::kMenuFile, ""},
    {ids::kMenuView, ""},
    {ids::kMenuConfigure, ""},
    {ids::kMenuShutdown, ""},
    {ids::kMenuTests, ""},
    {ids::kMenuHistory, ""},
    {ids::kMenuHelp, ""},
    {ids::kViewPowerScope, ""},
    {ids::kViewControlRoom, ""},
    {ids::kViewHistorical, ""},
    {ids::kViewEvents, ""},
    {ids::kNotConnected, ""},
    {ids::kConnecting, "s"},
    {ids::kConnectFailed, "s"},
    {ids::kReadOnly, ""},
    {ids::kAccessCodeOnCommandLine, ""},
    // Control room, power scope, topology.
    {ids::kListInput, ""},
    {ids::kListOutput, ""},
    {ids::kListBattery, ""},
    {ids::kListBypass, ""},
    {ids::kListHeaderLabel, ""},
    {ids::kListHeaderValue, ""},
    {ids::kRowInVoltage, ""},
    {ids::kRowInCurrent, ""},
    {ids::kRowInFrequency, ""},
    {ids::kRowInValue16, ""},
    {ids::kRowInValue21, ""},
    {ids::kRowBatteryVoltage, ""},
    {ids::kRowBatteryCurrent, ""},
    {ids::kRowBatteryTime, ""},
    {ids::kBatteryTimeText, "dd"},
    {ids::kRowOnBattery, ""},
    {ids::kRowAlarm, ""},
    {ids::kRowBatteryState, ""},
    {ids::kRowReplaceDate, ""},
    {ids::kRowTimeOnBattery, ""},
    {ids::kRowOnBatteryCount, ""},
    {ids::kRowOutVoltage, ""},
    {ids::kRowOutCurrent, ""},
    {ids::kRowOutFrequency, ""},
    {ids::kRowOutVa, ""},
    {ids::kRowOutWatts, ""},
    {ids::kRowTemperature, ""},
    {ids::kCelsiusText, "d"},
    {ids::kTimeOnBatteryText, "dd"},
    {ids::kMsgUnsupported, ""},
    {ids::kMsgNoController, ""},
    {ids::kMsgUpsLost, ""},
    {ids::kRowLoadPercent, ""},
    {ids::kRowOnBypass, ""},
    {ids::kFahrenheitText, "d"},
    {ids::kMsgConnected, ""},
    {ids::kRowChargerState, ""},
    {ids::kRowBypassVoltage, ""},
    {ids::kBatteryStateText0, ""},
    {ids::kBatteryStateText1, ""},
    {ids::kBatteryStateText2, ""},
    {ids::kBatteryStateText3, ""},
    {ids::kBatteryStateText4, ""},
    {ids::kBatteryStateText5, ""},
    {ids::kBatteryStateText6, ""},
    {ids::kBatteryStateText7, ""},
    {ids::kYes, ""},
    {ids::kNo, ""},
};

constexpr size_t kFixedCount = sizeof(kFixed) / sizeof(kFixed[0]);

struct AllUses {
    StringUse entries[kFixedCount + kCommandCount];
    constexpr AllUses() : entries() {
        for (size_t i = 0; i < kFixedCount; ++i) entries[i] = kFixed[i];
        for (size_t i = 0; i < kCommandCount; ++i) entries[kFixedCount + i] = {kCommands[i].id, ""};
    }
};

constexpr AllUses kAll;

}  // namespace

const StringUse* ConsoleStringUses() { return kAll.entries; }
size_t ConsoleStringUseCount() { return kFixedCount + kCommandCount; }

}  // namespace console
