/*
 * Names the numeric ids under which the string table holds the console's texts. Each name also
 * appears in string_uses.cpp with the conversions its caller passes, and the table is checked
 * against that list when it loads. Lookups go by number alone, so these values must match the ids
 * in the table file.
 */
#pragma once
// The ids of the console's strings (resources/strings.txt). A command's id
// is also the id of its menu text.

namespace console::ids {

constexpr unsigned kWarningBox = 128;       // after a failed request to the service
constexpr unsigned kFontFaceB = 152;
constexpr unsigned kFontFaceA = 153;
constexpr unsigned kFontSizeB = 154;        // points
constexpr unsigned kFontSizeA = 155;
// Its text must hold exactly two text conversions, host name then address, to pass the load check.
constexpr unsigned kInfoBarLine1 = 156;     // host name, address
constexpr unsigned kInfoBarLine2 = 157;     // UPS model
constexpr unsigned kWaitCaption = 274;
constexpr unsigned kSplashTitle = 283;
// Listed without conversions, so the $IPADDRESS marker is not something Format fills.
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
// kConnecting and kConnectFailed each take one text conversion, the host.
constexpr unsigned kConnecting = 61021;     // host
constexpr unsigned kConnectFailed = 61022;  // host
constexpr unsigned kReadOnly = 61023;
constexpr unsigned kAccessCodeOnCommandLine = 61024;

// Main view base, event view, dialog bases and controls.
constexpr unsigned kLogSheetCaption = 182;
constexpr unsigned kHistDataCaption = 225;
constexpr unsigned kApplyingCommSettings = 273;
// Takes two text conversions, as kInfoBarLine1 does.
constexpr unsigned kAccessCodePrompt = 480;    // host name, address
constexpr unsigned kTestSheetCaption = 506;
constexpr unsigned kTestNetCaption = 514;
constexpr unsigned kControllerPrefCaption = 537;
constexpr unsigned kSystemPrefCaption = 539;
constexpr unsigned kSystemInfoCaption = 540;
constexpr unsigned kEventColumnType = 129;
constexpr unsigned kEventColumnTime = 130;
constexpr unsigned kEventColumnText = 131;
constexpr unsigned kEventWarning = 268;
constexpr unsigned kEventCritical = 269;
constexpr unsigned kEventShutdownPending = 275;
constexpr unsigned kEventNoController = 304;
constexpr unsigned kEventInformation = 468;
constexpr unsigned kEventNoAlarms = 469;
constexpr unsigned kEventControllerLost = 488;
// kDetectingAt and kDetectingOnPort each take one text conversion; kDetectingOnUsb takes none.
constexpr unsigned kDetectingAt = 2090;      // address
constexpr unsigned kDetectingOnPort = 2091;  // port name
constexpr unsigned kDetectingOnUsb = 2100;
constexpr unsigned kWaitTitle = 57662;
constexpr unsigned kWaitMessage = 57663;
constexpr unsigned kDetectedTitle = 2061;
constexpr unsigned kDetectedConnection = 2062;
constexpr unsigned kDetectedProtocol = 2063;
constexpr unsigned kDetectedAddress = 2064;
constexpr unsigned kDetectedMaker = 2065;
constexpr unsigned kDetectedOemCode = 2066;
constexpr unsigned kDetectedModel = 2067;
constexpr unsigned kDetectedSerialNumber = 2069;
constexpr unsigned kDetectedUnknown = 2070;
constexpr unsigned kDetectedNetwork = 2071;
constexpr unsigned kDetectedSerial = 2072;
constexpr unsigned kDetectedXcp = 2073;
constexpr unsigned kDetectedUpsCode = 2074;
constexpr unsigned kDetectedSnmp = 2075;
constexpr unsigned kDetectedNetXcp = 2076;
constexpr unsigned kOemCodeFirst = 2077;
constexpr unsigned kDetectedUsb = 2102;
constexpr unsigned kVerifyPasswordPrompt = 2318;
constexpr unsigned kOemCodeCount = 12;     // 2077 to 2088

}  // namespace console::ids
