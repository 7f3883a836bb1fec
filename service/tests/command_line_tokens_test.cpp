// A configured command line split into its arguments, once.

#include "service/alerts/command_line_tokens.h"

#include <gtest/gtest.h>

namespace {

using service::SplitCommandLine;

TEST(CommandLineTokens, SplitsAtBlanksAndKeepsQuotedBlanks) {
    // Quotes group blanks without being kept. A backslash escapes only a quote, and other
    // backslashes stay literal. An unclosed quote runs to the end of the line.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb ", {"prog", "a", "b"}},
        {"\"/opt/my tools/alert\" \"two words\" x", {"/opt/my tools/alert", "two words", "x"}},
        {"prog \"\"", {"prog", ""}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \\\"quoted\\\"", {"prog", "\"quoted\""}},
        {"prog C:\\path\\file", {"prog", "C:\\path\\file"}},
        {"prog \"unclosed quote runs on", {"prog", "unclosed quote runs on"}},
        // Shell syntax means nothing here.
        {"prog a;b | c && $(d) `e` > f", {"prog", "a;b", "|", "c", "&&", "$(d)", "`e`", ">", "f"}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(SplitCommandLine(line), expected) << line;
    }
}

TEST(CommandLineTokens, TokenValuesStayInsideTheirArgument) {
    auto arguments = SplitCommandLine("notify \"$MINUTES min\" --at=$MINUTES $ANOMALIES");
    // The value replaces $MINUTES inside its own argument, so "999 min" stays one argument.
    // $ANOMALIES is not replaced.
    service::SubstituteValueTokenInArguments(0, 1000, arguments);
    EXPECT_EQ(arguments, (std::vector<std::string>{"notify", "999 min", "--at=999", "$ANOMALIES"}));
}

}  // namespace
