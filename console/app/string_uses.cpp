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
    {ids::kMeterValue, "d"},
    {ids::kScopeBatteryLine1, ""},
    {ids::kScopeBatteryLine2, ""},
    {ids::kScopeBatteryTime, "dd"},
    {ids::kScopeLoadLine1, ""},
    {ids::kScopeLoadLine2, ""},
    {ids::kScopeLoadPercent, "d"},
    {ids::kScopeLabelUtility, ""},
    {ids::kScopeLabelLoad, ""},
    {ids::kScopeLabelUps, ""},
    {ids::kScopeLabelAc, ""},
    {ids::kScopeLabelCharger, ""},
    {ids::kScopeLabelInverter, ""},
    {ids::kScopeBypass, ""},
    {ids::kScopeBoost, ""},
    {ids::kScopeBuck, ""},
    {ids::kBalloon524, ""},
    {ids::kBalloon530, ""},
    {ids::kBalloon534, ""},
    {ids::kBalloon536, ""},
    {ids::kBalloon537, ""},
    {ids::kBalloon539, ""},
    {ids::kBalloon540, ""},
    {ids::kBalloon541, ""},
    {ids::kBalloon542, ""},
    {ids::kBalloon543, ""},
    {ids::kBalloon544, ""},
    {ids::kBalloon545, ""},
    {ids::kBalloon546, ""},
    {ids::kBalloon547, ""},
    {ids::kBalloon548, ""},
    {ids::kBalloon549, ""},
    {ids::kBalloon550, ""},
    {ids::kBalloon551, ""},
    {ids::kBalloon552, ""},
    {ids::kBalloon553, ""},
    {ids::kBalloon554, ""},
    // The historical view.
    {ids::kEventLogUserCleared, ""},
    {ids::kHistoricalTitle, ""},
    {ids::kHistoricalSheetButton, ""},
    {ids::kLegendTitle, ""},
    {ids::kLegendFirst, ""},
    {ids::kLegendFirst + 1, ""},
    {ids::kLegendFirst + 2, ""},
    {ids::kLegendFirst + 3, ""},
    {ids::kLegendFirst + 4, ""},
    {ids::kLegendFirst + 5, ""},
    {ids::kLegendFirst + 6, ""},
    {ids::kLegendFirst + 7, ""},
    {ids::kLegendFirst + 8, ""},
    {ids::kLegendLast, ""},
    {ids::kLegendAnomalies, ""},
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
