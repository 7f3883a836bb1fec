#pragma once
// The console's commands: menu and toolbar entries by id, and which top-level
// menu each belongs to. Commands whose dialogs are not built yet are listed
// too, so that the menus are complete; they stay disabled.

#include <cstddef>

namespace console {

namespace cmd {
constexpr unsigned kShowPowerScope = 32771;
constexpr unsigned kShowControlRoom = 32772;
constexpr unsigned kShowHistorical = 32773;
constexpr unsigned kScheduledShutdown = 32774;
constexpr unsigned kUpsConfiguration = 32775;
constexpr unsigned kSystemPreferences = 32778;
constexpr unsigned kExportData = 32780;
constexpr unsigned kCustomizedAlerts = 32781;
constexpr unsigned kSystemInformation = 32782;
constexpr unsigned kCommunicationSettings = 32783;
constexpr unsigned kImmediateShutdown = 32784;
constexpr unsigned kUpsTests = 32785;
constexpr unsigned kLogs = 32786;
constexpr unsigned kHistoricalData = 32787;
constexpr unsigned kSavingsCalculator = 32800;
constexpr unsigned kPowerGraph = 32788;
constexpr unsigned kChangeAccessCode = 32789;
constexpr unsigned kNetworkTests = 32790;
constexpr unsigned kCopyConfiguration = 32791;
constexpr unsigned kSelectController = 32793;
constexpr unsigned kEnterAccessCode = 32795;
constexpr unsigned kDataCollection = 32798;
constexpr unsigned kControllerPreferences = 32805;
constexpr unsigned kVerifyAccessCode = 32806;
constexpr unsigned kSilenceAlarm = 32812;
constexpr unsigned kAppAbout = 57664;
constexpr unsigned kAppExit = 57665;
}  // namespace cmd

// Top-level menus, by position (the shutdown menu is the one at 3).
enum class Menu { File = 0, View = 1, Configure = 2, Shutdown = 3, Tests = 4, History = 5, Help = 6 };
constexpr int kMenuCount = 7;

struct CommandEntry {
    unsigned id;
    Menu menu;
    bool built;  // false: its dialog comes later, the entry stays disabled
};

inline constexpr CommandEntry kCommands[] = {
    {cmd::kSelectController, Menu::File, true},
    {cmd::kEnterAccessCode, Menu::File, true},
    {cmd::kChangeAccessCode, Menu::File, true},
    {cmd::kVerifyAccessCode, Menu::File, true},
    {cmd::kCopyConfiguration, Menu::File, true},
    {cmd::kExportData, Menu::File, true},
    {cmd::kAppExit, Menu::File, true},
    {cmd::kShowPowerScope, Menu::View, true},
    {cmd::kShowControlRoom, Menu::View, true},
    {cmd::kShowHistorical, Menu::View, true},
    {cmd::kCommunicationSettings, Menu::Configure, true},
    {cmd::kUpsConfiguration, Menu::Configure, true},
    {cmd::kCustomizedAlerts, Menu::Configure, true},
    {cmd::kControllerPreferences, Menu::Configure, true},
    {cmd::kSystemPreferences, Menu::Configure, true},
    {cmd::kDataCollection, Menu::Configure, true},
    {cmd::kScheduledShutdown, Menu::Shutdown, true},
    {cmd::kImmediateShutdown, Menu::Shutdown, true},
    {cmd::kUpsTests, Menu::Tests, true},
    {cmd::kNetworkTests, Menu::Tests, true},
    {cmd::kSilenceAlarm, Menu::Tests, true},
    {cmd::kLogs, Menu::History, true},
    {cmd::kHistoricalData, Menu::History, true},
    {cmd::kSavingsCalculator, Menu::History, true},
    {cmd::kPowerGraph, Menu::History, true},
    {cmd::kSystemInformation, Menu::History, true},
    {cmd::kAppAbout, Menu::Help, true},
};
constexpr size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// Whether a command opens a dialog of its own (not a main view, the exit
// or the about box).
constexpr bool OpensDialog(const CommandEntry& entry) {
    return entry.menu != Menu::View && entry.id != cmd::kAppExit && entry.id != cmd::kAppAbout;
}

}  // namespace console
