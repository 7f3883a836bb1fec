/*
 * Tests the service's command-line parsing: single tokens through ParseOption, whole lines through
 * ParseCommandLineOptions and ParseStartParameters, plus lookups in the message table. Each table
 * case starts from default ServiceOptions. A rejected token must therefore leave pollRate at 10
 * and baudOverride at 0, which is why the invalid rows expect those values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/base/message_table.h"
#include "service/host/service_host.h"
#include "service/base/service_options.h"

namespace {

using service::ServiceOptions;

// A fixed "now" gives /NOUNAV a deadline the test can predict.
constexpr int64_t kNow = 1700000000;

TEST(CommandLineTest, OptionTable) {
    struct Case {
        const char* token;
        bool valid;
        int pollRate;
        uint16_t baud;
    };
    // 9600 + 32768 (bit 15) = 42368. 0x2580 is 9600 in hex, so /b0x2580 gives the same value. /P
    // stores the rate without bit 15.
    const Case cases[] = {
        {"/POLL=5", true, 5, 0},
        {"/poll=-3", true, -3, 0},
        {"/B9600", true, 10, 42368},  // bit 15 marks the "B" form
        {"/b0x2580", true, 10, 42368},
        {"/P2400", true, 10, 2400},
        {"/NOPOP", true, 10, 0},
        {"/nopop", true, 10, 0},
        {"NOPOP", false, 10, 0},     // no slash
        {"/NOPOPX", false, 10, 0},
        {"/POLL=", false, 10, 0},
        {"/POLL=5x", false, 10, 0},
        {"/POLL=40000", false, 10, 0},  // beyond 16 bits
        {"/B", false, 10, 0},
        {"/B40000", false, 10, 0},  // the rate has fifteen bits
        {"/PX", false, 10, 0},
        {"/T10,0,5", false, 10, 0},  // a zero
        {"/T10,20", false, 10, 0},
        {"/T10,20,5,1", false, 10, 0},
        {"/T100,300,10", false, 10, 0},  // start is one byte
        {"/X", false, 10, 0},
        {"/", false, 10, 0},
    };
    for (const auto& c : cases) {
        ServiceOptions options;
        EXPECT_EQ(service::ParseOption(c.token, options, kNow), c.valid) << c.token;
        EXPECT_EQ(options.pollRate, c.pollRate) << c.token;
        EXPECT_EQ(options.baudOverride, c.baud) << c.token;
    }
}

TEST(CommandLineTest, TimingAndGraceOptions) {
    ServiceOptions options;
    ASSERT_TRUE(service::ParseOption("/T100,20,10", options, kNow));
    EXPECT_EQ(options.timingOverride, (std::array<uint16_t, 3>{100, 20, 10}));
    ASSERT_TRUE(service::ParseOption("/NOUNAV600", options, kNow));
    // The grace lasts 600 seconds from kNow.
    EXPECT_EQ(options.unavailableGraceUntil, kNow + 600);
    EXPECT_FALSE(service::ParseOption("/NOUNAV", options, kNow));
}

TEST(CommandLineTest, CommandLineStopsAtTheFirstBadToken) {
    ServiceOptions options;
    EXPECT_TRUE(service::ParseCommandLineOptions("", options, kNow));
    EXPECT_TRUE(service::ParseCommandLineOptions(" /POLL=5  /nopop ", options, kNow));
    EXPECT_EQ(options.pollRate, 5);
    EXPECT_TRUE(options.noPopup);

    ServiceOptions partial;
    // "bogus" has no slash, so parsing stops there. /POLL=7 is already applied, but /B9600 is
    // never reached.
    EXPECT_FALSE(service::ParseCommandLineOptions("/POLL=7 bogus /B9600", partial, kNow));
    EXPECT_EQ(partial.pollRate, 7);
    EXPECT_EQ(partial.baudOverride, 0);
    // The second parameter has a zero field.
    EXPECT_FALSE(service::ParseStartParameters({"/POLL=7", "/T1,0,1"}, partial, kNow));
    EXPECT_EQ(service::JoinCommandLine({"/RUN", "/POLL=5"}), "/RUN /POLL=5");
}

TEST(CommandLineTest, MessageTexts) {
    // Text 4 is the same as text 0. Text 18 and an unknown number both give an empty string.
    EXPECT_EQ(service::GetMessageText(4), service::GetMessageText(0));
    EXPECT_EQ(service::GetMessageText(18), "");
    EXPECT_EQ(service::GetMessageText(999), "");
    EXPECT_EQ(service::GetMessageText(32), "SERVICE ERROR: %s");
    char small[8];
    // An 8-byte buffer holds 7 characters plus the terminator.
    service::GetMessageText(21, small, sizeof small);
    EXPECT_STREQ(small, "Logs cl");
    char none[1] = {'x'};
    // A size of 0 writes nothing, not even a terminator.
    service::GetMessageText(21, none, 0);
    EXPECT_EQ(none[0], 'x');
}

}  // namespace
