// The console's command line: hosts, switches and the access code, which is
// never taken from the command line itself.

#include "console/app/command_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using console::CommandLine;
using console::ParseCommandLine;

TEST(CommandLineTest, ParametersAreJudgedInOrder) {
    using Code = CommandLine::AccessCode;
    const struct {
        std::vector<std::string> args;
        const char* host;
        bool quiet;
        bool virtualScreen;
        bool noLogo;
        Code code;
    } cases[] = {
        {{}, "", false, false, false, Code::None},
        {{"10.0.0.5"}, "10.0.0.5", false, false, false, Code::None},
        {{"first", "second"}, "second", false, false, false, Code::None},
        // A plain word beginning with q is the quiet flag, not a host.
        {{"qserver"}, "", false, false, false, Code::None},
        {{"/Q", "server01"}, "server01", true, false, false, Code::None},
        {{"-q", "server01"}, "server01", true, false, false, Code::None},
        {{"server01", "q"}, "server01", true, false, false, Code::None},
        // Quiet counts only with a host.
        {{"/Q"}, "", false, false, false, Code::None},
        {{"/VS"}, "", false, true, false, Code::None},
        {{"vs", "h"}, "h", false, true, false, Code::None},
        {{"/Vs", "h"}, "h", false, false, false, Code::None},
        {{"/nologo", "h"}, "h", false, false, true, Code::None},
        {{"/NOLOGO", "h"}, "h", false, false, false, Code::None},
        {{"/A=-", "h"}, "h", false, false, false, Code::FromStdin},
        // Without a host the code switch is ignored, ...
        {{"/A=-"}, "", false, false, false, Code::None},
        // ... but a code written on the command line is always reported.
        {{"/A=secret"}, "", false, false, false, Code::OnCommandLine},
        {{"-A=secret", "h"}, "h", false, false, false, Code::OnCommandLine},
        {{"/other", "h"}, "h", false, false, false, Code::None},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.host, c.host) << joined;
        EXPECT_EQ(line.quiet, c.quiet) << joined;
        EXPECT_EQ(line.virtualScreen, c.virtualScreen) << joined;
        EXPECT_EQ(line.noLogo, c.noLogo) << joined;
        EXPECT_EQ(line.accessCode, c.code) << joined;
    }
}

TEST(CommandLineTest, AddressesAndEmptyHostsStayAsGiven) {
    for (const char* host : {"", "127.0.0.1", "10.1.2.3"}) {
        std::string text = host;
        std::string error;
        EXPECT_TRUE(console::ResolveHost(text, &error)) << host;
        EXPECT_EQ(text, host);
    }
}

TEST(CommandLineTest, SecretsAreOverwritten) {
    char argument[] = "/A=secret";
    console::WipeArgument(argument);
    EXPECT_STREQ(argument, "/A=******");
    std::string code = "secret";
    console::WipeText(code);
    EXPECT_TRUE(code.empty());
}

}  // namespace
