// The simulated network card's objects as snmpd's pass_persist asks for
// them: numeric order for walks, the state a test lays over the defaults,
// and the sets it records.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_dir.h"
#include "sim/snmp_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Parses dotted OID text into arcs. A failure is a non-fatal test failure naming the text, and the
// partial result is still returned.
sim::OidArcs arcs(const std::string& text) {
    sim::OidArcs out;
    EXPECT_TRUE(sim::parseOidText(text, out)) << text;
    return out;
}

TEST(SnmpFixture, WalkFollowsNumericOrderAndStaysUnderTheRoot) {
    sim::SnmpFixture card(sim::SnmpCard::UpsMib);
    card.setRoot(arcs(".1.3.6.1.2.1.33"));
    // Replies are OID, type and value lines. Numeric order puts arc 10 after arc 9, where a text
    // sort would put 9.10 before 9.9.
    EXPECT_EQ(card.getNext(".1.3.6.1.2.1.33.1.9.9.0"), (Lines{".1.3.6.1.2.1.33.1.9.10.0", "integer", "253"}));
    // Past the last object under the root, the answer is the single line NONE.
    EXPECT_EQ(card.getNext(".1.3.6.1.2.1.33.1.9.10.0"), Lines{"NONE"}) << "the enterprise objects lie elsewhere";
    EXPECT_EQ(card.getNext(".1.3.6.1.2.1.33")[0], ".1.3.6.1.2.1.33.1.1.1.0");
    EXPECT_EQ(card.get(".1.3.6.1.4.1.534.1.12.1.0"), Lines{"NONE"});
    // An OID without its leading dot is still found, and the reply writes it with the dot.
    EXPECT_EQ(card.get("1.3.6.1.2.1.33.1.1.2.0"), (Lines{".1.3.6.1.2.1.33.1.1.2.0", "string", "SimUPS 3000"}));
}

TEST(SnmpFixture, StateLinesChangeAndRemoveObjectsOrNothing) {
    sim::SnmpFixture card(sim::SnmpCard::PowerNet);
    std::string error;
    // Comment lines are skipped and the leading dot is optional. The type none removes an object,
    // and a string value keeps its inner space but loses the trailing comment and blanks.
    ASSERT_TRUE(card.applyState("# on battery\n.1.3.6.1.4.1.318.1.1.1.4.1.1.0 integer 3\n"
                                "1.3.6.1.4.1.318.1.1.1.11.1.1.0 none\n"
                                ".1.3.6.1.4.1.318.1.1.1.1.1.2.0 string two words  # name\n",
                                error))
        << error;
    EXPECT_EQ(card.get(".1.3.6.1.4.1.318.1.1.1.4.1.1.0")[2], "3");
    EXPECT_EQ(card.get(".1.3.6.1.4.1.318.1.1.1.11.1.1.0"), Lines{"NONE"});
    EXPECT_EQ(card.get(".1.3.6.1.4.1.318.1.1.1.1.1.2.0")[2], "two words");
    for (const char* bad : {".1.3.6.1.4.1.318.1.1.1.4.1.1.0 integer 4\n1.3.x integer 1\n",
                            ".1.3.6.1.4.1.318.1.1.1.4.1.1.0 float 1.5\n"}) {
        EXPECT_FALSE(card.applyState(bad, error)) << bad;
        // The value stays 3, not 4, so a failing text applies none of its lines, not even the
        // valid ones before the error.
        EXPECT_EQ(card.get(".1.3.6.1.4.1.318.1.1.1.4.1.1.0")[2], "3") << "nothing applied";
    }
}

TEST(SnmpFixture, PassPersistConversationRecordsSets) {
    platform::TempDir dir;
    sim::SnmpFixture card(sim::SnmpCard::Enterprise2947);
    std::string error;
    ASSERT_TRUE(card.openLog(dir.file("log"), &error)) << error;
    std::istringstream in(
        "PING\n"
        "get\n.1.3.6.1.4.1.2947.1.1.3.0\n"
        "set\n.1.3.6.1.4.1.2947.1.5.3.0\ninteger 2\n\n"
        "set\n.1.3.6.1.4.1.2947.1.99.0\ninteger 1\n\n"
        "get\n.1.3.6.1.4.1.2947.1.5.3.0\n");
    std::ostringstream out;
    EXPECT_EQ(sim::runPassPersist(card, "", in, out), 0);
    // PING gets PONG, an accepted set gets DONE, and a set on an object with no entry gets
    // not-writable. The last get shows the value the set stored.
    EXPECT_EQ(out.str(),
              "PONG\n"
              ".1.3.6.1.4.1.2947.1.1.3.0\nstring\n1500\n"
              "DONE\n"
              "not-writable\n"
              ".1.3.6.1.4.1.2947.1.5.3.0\ninteger\n2\n");
    std::ifstream log(dir.file("log"));
    std::stringstream text;
    text << log.rdbuf();
    // The accepted set is logged as one SET line with its OID, type and value.
    EXPECT_NE(text.str().find("SET .1.3.6.1.4.1.2947.1.5.3.0 integer 2\n"), std::string::npos);
}

}  // namespace
