/*
 * Maps a dialog or property-page template id to its help page through a linear scan of a fixed
 * table. It also builds the file address that opens that page inside the help book under the
 * install root.
 */
#include "console/dialogs/dialog_base.h"

#include <cstddef>

namespace console {

namespace {

struct HelpPage {
    unsigned id;
    const char* page;
};

// Dialog and property-page template ids and their help pages.
constexpr HelpPage kHelpPages[] = {
    {2401, "QVHelp001"},  {2403, "QVHelp001"},  {2405, "QVHelp002"},  {2800, "QVHelp003"},  {2803, "QVHelp003"},
    {2804, "QVHelp003"},  {2409, "QVHelp003c"}, {2806, "QVHelp004"},  {2407, "QVHelp004c"}, {2408, "QVHelp004c"},
    {1032, "QVHelp005"},  {2702, "QVHelp020"},  {2109, "QVHelp020a"}, {2100, "QVHelp021"},  {2106, "QVHelp021"},
    {2107, "QVHelp021"},  {2108, "QVHelp021"},  {2110, "QVHelp021g"}, {2604, "QVHelp022"},  {2607, "QVHelp022"},
    {2608, "QVHelp022"},  {2609, "QVHelp022"},  {2610, "QVHelp022"},  {2034, "QVHelp023"},  {2037, "QVHelp023"},
    {2038, "QVHelp023"},  {2043, "QVHelp023"},  {2703, "QVHelp024"},  {2532, "QVHelp030"},  {2536, "QVHelp030"},
    {2537, "QVHelp030"},  {2539, "QVHelp030"},  {2548, "QVHelp031"},  {2309, "QVHelp040"},  {2310, "QVHelp040"},
    {1033, "QVHelp050"},  {1034, "QVHelp050"},  {2203, "QVHelp051"},  {2204, "QVHelp051"},  {2205, "QVHelp051"},
    {1036, "QVHelp052"},  {1035, "QVHelp053"},  {2302, "QVHelp060"},  {2303, "QVHelp060"},  {2312, "QVHelp061"},
    {2313, "QVHelp061"},  {2301, "QVHelp062"},
};

constexpr const char* kHelpBook = "/Help/QVHelp.htm";

}  // namespace

// The first row with a matching id wins. An id with no row gives an empty string, which
// HelpPageAddress replaces with the default page.
std::string GetHelpPageName(unsigned helpId) {
    for (const HelpPage& row : kHelpPages) {
        if (row.id == helpId) return row.page;
    }
    return {};
}

std::string HelpPageAddress(unsigned helpId, const std::string& installRoot) {
    // Framework contexts carry 0x20000 plus the template id: 0x20000 + 2401 = 133473 is above the
    // threshold, so subtracting the base gives 2401 back. Ids at or below 13000 pass unchanged.
    if (helpId > kFrameworkHelpThreshold) helpId -= kFrameworkHelpBase;
    std::string page = GetHelpPageName(helpId);
    if (page.empty()) page = kDefaultHelpPage;
    return "file://" + installRoot + kHelpBook + "#" + page + ".htm";
}

}  // namespace console
