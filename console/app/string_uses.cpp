// Every string id the console uses, with the conversions its caller passes.
// The table is checked against this list when it loads.

#include "console/app/commands.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

namespace {

// Each conversions string must equal the letters StringTable::Conversions finds in that id's text,
// in order, or the load fails. "ss" means exactly two text conversions and no others.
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
    // Main view base, event view, dialog bases and controls.
    {ids::kLogSheetCaption, ""},
    {ids::kHistDataCaption, ""},
    {ids::kApplyingCommSettings, ""},
    {ids::kAccessCodePrompt, "ss"},
    {ids::kTestSheetCaption, ""},
    {ids::kTestNetCaption, ""},
    {ids::kControllerPrefCaption, ""},
    {ids::kSystemPrefCaption, ""},
    {ids::kSystemInfoCaption, ""},
    {ids::kEventColumnType, ""},
    {ids::kEventColumnTime, ""},
    {ids::kEventColumnText, ""},
    {ids::kEventWarning, ""},
    {ids::kEventCritical, ""},
    {ids::kEventShutdownPending, ""},
    {ids::kEventNoController, ""},
    {ids::kEventInformation, ""},
    {ids::kEventNoAlarms, ""},
    {ids::kEventControllerLost, ""},
    {ids::kDetectingAt, "s"},
    {ids::kDetectingOnPort, "s"},
    {ids::kDetectingOnUsb, ""},
    {ids::kWaitTitle, ""},
    {ids::kWaitMessage, ""},
    {ids::kDetectedTitle, ""},
    {ids::kDetectedConnection, ""},
    {ids::kDetectedProtocol, ""},
    {ids::kDetectedAddress, ""},
    {ids::kDetectedMaker, ""},
    {ids::kDetectedOemCode, ""},
    {ids::kDetectedModel, ""},
    {ids::kDetectedSerialNumber, ""},
    {ids::kDetectedUnknown, ""},
    {ids::kDetectedNetwork, ""},
    {ids::kDetectedSerial, ""},
    {ids::kDetectedXcp, ""},
    {ids::kDetectedUpsCode, ""},
    {ids::kDetectedSnmp, ""},
    {ids::kDetectedNetXcp, ""},
    {ids::kDetectedUsb, ""},
    {ids::kVerifyPasswordPrompt, ""},
    {ids::kOemCodeFirst + 0, ""},
    {ids::kOemCodeFirst + 1, ""},
    {ids::kOemCodeFirst + 2, ""},
    {ids::kOemCodeFirst + 3, ""},
    {ids::kOemCodeFirst + 4, ""},
    {ids::kOemCodeFirst + 5, ""},
    {ids::kOemCodeFirst + 6, ""},
    {ids::kOemCodeFirst + 7, ""},
    {ids::kOemCodeFirst + 8, ""},
    {ids::kOemCodeFirst + 9, ""},
    {ids::kOemCodeFirst + 10, ""},
    {ids::kOemCodeFirst + 11, ""},
};

// The element count is derived from the array, so adding an entry needs no other change here.
constexpr size_t kFixedCount = sizeof(kFixed) / sizeof(kFixed[0]);

// Joins the fixed uses and one use per entry of kCommands into one array at compile time, the
// fixed uses first.
struct AllUses {
    StringUse entries[kFixedCount + kCommandCount];
    // entries() value-initializes the array, so every member is initialized before the loops
    // assign to it.
    constexpr AllUses() : entries() {
        for (size_t i = 0; i < kFixedCount; ++i) entries[i] = kFixed[i];
        // Every command gets "" as its conversions because its id is also its menu text, so a menu
        // text with a conversion fails the load.
        for (size_t i = 0; i < kCommandCount; ++i) entries[kFixedCount + i] = {kCommands[i].id, ""};
    }
};

// As a constexpr object it is built before any code runs, so ConsoleStringUses can be called from
// other static initializers.
constexpr AllUses kAll;

}  // namespace

// The pointer stays valid for the whole program.
const StringUse* ConsoleStringUses() { return kAll.entries; }
// Matches the size of kAll.entries.
size_t ConsoleStringUseCount() { return kFixedCount + kCommandCount; }

}  // namespace console
