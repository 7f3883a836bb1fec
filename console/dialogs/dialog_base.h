#pragma once
// What the console's dialogs and sheets share: the help page of a dialog or
// property page, and the address that opens it in the help folder.

#include <string>

namespace console {

// Help ids above this are the framework's help contexts: 0x20000 plus a
// template id.
constexpr unsigned kFrameworkHelpBase = 0x20000;
constexpr unsigned kFrameworkHelpThreshold = 13000;
constexpr const char* kDefaultHelpPage = "QVHelp000";

// The page of a dialog or property-page template id; empty when none.
std::string GetHelpPageName(unsigned helpId);

// The address of a help id's page: the help book in the install root's Help
// folder, at the page's fragment (an id without a page opens QVHelp000).
std::string HelpPageAddress(unsigned helpId, const std::string& installRoot);

}  // namespace console
