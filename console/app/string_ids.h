#pragma once
// The ids of the console's strings (resources/strings.txt). A command's id
// is also the id of its menu text.

namespace console::ids {

constexpr unsigned kWarningBox = 128;       // after a failed request to the service
constexpr unsigned kFontFaceB = 152;
constexpr unsigned kFontFaceA = 153;
constexpr unsigned kFontSizeB = 154;        // points
constexpr unsigned kFontSizeA = 155;
constexpr unsigned kInfoBarLine1 = 156;     // host name, address
constexpr unsigned kInfoBarLine2 = 157;     // UPS model
constexpr unsigned kWaitCaption = 274;
constexpr unsigned kSplashTitle = 283;
constexpr unsigned kSwitchQuestion = 298;   // "$IPADDRESS" stands for the host
constexpr unsigned kAboutProduct = 489;
constexpr unsigned kAppTitle = 57344;

constexpr unsigned kMenuFile = 61100;
constexpr unsigned kMenuView = 61101;
constexpr unsigned kMenuConfigure = 61102;
constexpr unsigned kMenuShutdown = 61103;
constexpr unsigned kMenuTests = 61104;
constexpr unsigned kMenuHistory = 61105;
constexpr unsigned kMenuHelp = 61106;

constexpr unsigned kViewPowerScope = 61010;
constexpr unsigned kViewControlRoom = 61011;
constexpr unsigned kViewHistorical = 61012;
constexpr unsigned kViewEvents = 61013;
constexpr unsigned kNotConnected = 61020;
constexpr unsigned kConnecting = 61021;     // host
constexpr unsigned kConnectFailed = 61022;  // host
constexpr unsigned kReadOnly = 61023;
constexpr unsigned kAccessCodeOnCommandLine = 61024;

// Control room, power scope, topology.
constexpr unsigned kListInput = 145;
constexpr unsigned kListOutput = 146;
constexpr unsigned kListBattery = 147;
constexpr unsigned kListBypass = 148;
constexpr unsigned kListHeaderLabel = 149;
constexpr unsigned kListHeaderValue = 150;
constexpr unsigned kRowInVoltage = 160;
constexpr unsigned kRowInCurrent = 161;
constexpr unsigned kRowInFrequency = 162;
constexpr unsigned kRowInValue16 = 163;
constexpr unsigned kRowInValue21 = 164;
constexpr unsigned kRowBatteryVoltage = 165;
constexpr unsigned kRowBatteryCurrent = 166;
constexpr unsigned kRowBatteryTime = 167;
constexpr unsigned kBatteryTimeText = 168;
constexpr unsigned kRowOnBattery = 169;
constexpr unsigned kRowAlarm = 170;
constexpr unsigned kRowBatteryState = 171;
constexpr unsigned kRowReplaceDate = 172;
constexpr unsigned kRowTimeOnBattery = 173;
constexpr unsigned kRowOnBatteryCount = 174;
constexpr unsigned kRowOutVoltage = 175;
constexpr unsigned kRowOutCurrent = 176;
constexpr unsigned kRowOutFrequency = 177;
constexpr unsigned kRowOutVa = 178;
constexpr unsigned kRowOutWatts = 179;
constexpr unsigned kRowTemperature = 180;
constexpr unsigned kCelsiusText = 181;
constexpr unsigned kTimeOnBatteryText = 244;
constexpr unsigned kMsgUnsupported = 289;
constexpr unsigned kMsgNoController = 304;
constexpr unsigned kMsgUpsLost = 314;
constexpr unsigned kRowLoadPercent = 472;
constexpr unsigned kRowOnBypass = 473;
constexpr unsigned kFahrenheitText = 482;
constexpr unsigned kMsgConnected = 499;
constexpr unsigned kRowChargerState = 538;
constexpr unsigned kRowBypassVoltage = 542;
constexpr unsigned kBatteryStateText0 = 61300;
constexpr unsigned kBatteryStateText1 = 61301;
constexpr unsigned kBatteryStateText2 = 61302;
constexpr unsigned kBatteryStateText3 = 61303;
constexpr unsigned kBatteryStateText4 = 61304;
constexpr unsigned kBatteryStateText5 = 61305;
constexpr unsigned kBatteryStateText6 = 61306;
constexpr unsigned kBatteryStateText7 = 61307;
constexpr unsigned kYes = 61308;
constexpr unsigned kNo = 61309;
constexpr unsigned kMeterValue = 132;
constexpr unsigned kScopeBatteryLine1 = 133;
constexpr unsigned kScopeBatteryLine2 = 134;
constexpr unsigned kScopeBatteryTime = 135;
constexpr unsigned kScopeLoadLine1 = 136;
constexpr unsigned kScopeLoadLine2 = 137;
constexpr unsigned kScopeLoadPercent = 138;
constexpr unsigned kScopeLabelUtility = 139;
constexpr unsigned kScopeLabelLoad = 140;
constexpr unsigned kScopeLabelUps = 141;
constexpr unsigned kScopeLabelAc = 142;
constexpr unsigned kScopeLabelCharger = 143;
constexpr unsigned kScopeLabelInverter = 144;
constexpr unsigned kScopeBypass = 151;
constexpr unsigned kScopeBoost = 470;
constexpr unsigned kScopeBuck = 471;
constexpr unsigned kBalloon524 = 61320;
constexpr unsigned kBalloon530 = 61321;
constexpr unsigned kBalloon534 = 61322;
constexpr unsigned kBalloon536 = 61323;
constexpr unsigned kBalloon537 = 61324;
constexpr unsigned kBalloon539 = 61325;
constexpr unsigned kBalloon540 = 61326;
constexpr unsigned kBalloon541 = 61327;
constexpr unsigned kBalloon542 = 61328;
constexpr unsigned kBalloon543 = 61329;
constexpr unsigned kBalloon544 = 61330;
constexpr unsigned kBalloon545 = 61331;
constexpr unsigned kBalloon546 = 61332;
constexpr unsigned kBalloon547 = 61333;
constexpr unsigned kBalloon548 = 61334;
constexpr unsigned kBalloon549 = 61335;
constexpr unsigned kBalloon550 = 61336;
constexpr unsigned kBalloon551 = 61337;
constexpr unsigned kBalloon552 = 61338;
constexpr unsigned kBalloon553 = 61339;
constexpr unsigned kBalloon554 = 61340;
// The historical view and its calendar months.
constexpr unsigned kEventLogUserCleared = 198;
constexpr unsigned kHistoricalTitle = 211;  // today's date follows
constexpr unsigned kHistoricalSheetButton = 212;
constexpr unsigned kLegendTitle = 226;
constexpr unsigned kHistoricalOffline = kMsgNoController;  // the same message
// The legend rows: 222 and 213 to 221, 566 (category 3).
constexpr unsigned kLegendFirst = 213;
constexpr unsigned kLegendLast = 222;
constexpr unsigned kLegendAnomalies = 566;

}  // namespace console::ids
