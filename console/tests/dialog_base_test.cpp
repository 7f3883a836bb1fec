// The help pages of the console's dialogs and sheets.

#include <gtest/gtest.h>

#include "console/dialogs/dialog_base.h"

namespace {

using namespace console;

// Each id's page address is built under the given install root; 0x20000 + 2038 resolves to the
// same page as 2038, while 9999 and 0 both fall back to the QVHelp000 page.
TEST(DialogBaseTest, HelpIdsOpenTheirPages) {
    struct Case {
        unsigned id;
        const char* address;
    } cases[] = {
        {2038, "file:///opt/quorvex/Help/QVHelp.htm#QVHelp023.htm"},
        {0x20000 + 2038, "file:///opt/quorvex/Help/QVHelp.htm#QVHelp023.htm"},
        {9999, "file:///opt/quorvex/Help/QVHelp.htm#QVHelp000.htm"},
        {0, "file:///opt/quorvex/Help/QVHelp.htm#QVHelp000.htm"},
        {2109, "file:///opt/quorvex/Help/QVHelp.htm#QVHelp020a.htm"},
        {2301, "file:///opt/quorvex/Help/QVHelp.htm#QVHelp062.htm"},
    };
    for (const Case& c : cases) EXPECT_EQ(HelpPageAddress(c.id, "/opt/quorvex"), c.address) << c.id;
    EXPECT_EQ(GetHelpPageName(2407), "QVHelp004c");
    // An id with no page of its own gives an empty name rather than the fallback page.
    EXPECT_EQ(GetHelpPageName(2402), "");
}

}  // namespace
