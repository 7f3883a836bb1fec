// The string table: parsing, the load-time check against the code's uses,
// the formatter, and the program's own table.

#include <gtest/gtest.h>

#include "console/app/gui_exception.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console_test_helpers.h"

namespace {

using console::ExceptionGui;
using console::StringTable;
using console::StringUse;

// Parse failures are reported through EXPECT_TRUE with the parser's error text rather than
// aborting, so the table is still returned and the calling test's own checks still run.
StringTable Table(const char* text) {
    StringTable table;
    std::string error;
    EXPECT_TRUE(table.Parse(text, &error)) << error;
    return table;
}

// The helper installs the program's own table, then kInfoBarLine1 is formatted with two text
// arguments; the expected line shows the shipped text's two text conversions taking the host name
// and then the address, in that order.
TEST(StringTableTest, TheProgramsTableHasEveryIdItsCodeUsesWithFittingFormats) {
    console_test::InstallStrings();
    EXPECT_EQ(console::FormatResString(console::ids::kInfoBarLine1, {"server01", "10.0.0.5"}),
              "Controller: server01 (10.0.0.5)");
}

TEST(StringTableTest, LinesCommentsAndEscapes) {
    // One input covers a comment line, a blank line, escaped tab and newline, a CRLF ending and a
    // bar inside the text: only the first | splits id from text, the escapes become control
    // characters, and the trailing carriage return is dropped.
    const StringTable table = Table("# comment\n\n7|one\\ttwo\\nthree\r\n8|a|b\n");
    ASSERT_NE(table.Find(7), nullptr);
    EXPECT_EQ(*table.Find(7), "one\ttwo\nthree");
    EXPECT_EQ(*table.Find(8), "a|b");
    // An id the table lacks gives nullptr from Find, not an empty string.
    EXPECT_EQ(table.Find(9), nullptr);
}

TEST(StringTableTest, MalformedTablesAreRefusedWithTheLine) {
    // Each text breaks one rule: a non-numeric id, an empty id, no separator, a repeated id, and a
    // ten-digit id; each refusal must name the line it stopped on.
    for (const char* text : {"x|text\n", "|text\n", "12 text\n", "1|a\n1|b\n", "1234567890|too long an id\n"}) {
        StringTable table;
        std::string error;
        EXPECT_FALSE(table.Parse(text, &error)) << text;
        EXPECT_NE(error.find("line "), std::string::npos) << error;
    }
}

TEST(StringTableTest, TheCheckFindsMissingEmptyAndMismatchedTexts) {
    const StringTable table = Table("1|plain\n2|%s and %d\n3|\n4|100%% sure\n5|%s\n6|%q\n");
    // Each use pairs an id with the conversion letters its caller passes, in order; id 2 appears
    // twice with different letters, and 8 is the count of uses handed to Check.
    const StringUse uses[] = {{1, ""}, {2, "sd"}, {4, ""}, {2, "ss"}, {3, ""}, {9, ""}, {5, ""}, {6, "s"}};
    const std::vector<std::string> problems = table.Check(uses, 8);
    // Five problems from eight uses: 1 matches, 2 with "sd" matches, 4's %% is a literal percent
    // needing no argument; 2 with "ss" mismatches, 3 (empty text) and 9 (absent) count as missing,
    // 5's conversion has no argument, and %q is refused. Problems come out in the order of the
    // uses.
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_NE(problems[0].find("string 2 has the conversions \"sd\" where its caller passes \"ss\""),
              std::string::npos);
    EXPECT_NE(problems[1].find("string 3 is missing"), std::string::npos);
    EXPECT_NE(problems[2].find("string 9 is missing"), std::string::npos);
    EXPECT_NE(problems[3].find("string 5"), std::string::npos);
    EXPECT_NE(problems[4].find("string 6 has a conversion the console does not format"), std::string::npos);
}

TEST(StringTableTest, FormatsFillTypedArguments) {
    const struct {
        const char* format;
        std::initializer_list<console::FormatArg> args;
        const char* expected;
        bool ok;
    } cases[] = {
        {"%s (%s)", {"host", "1.2.3.4"}, "host (1.2.3.4)", true},
        {"%02d/%02d/%04d", {3, 7, 2026}, "03/07/2026", true},
        {"%5d|%-4s|", {42, "ab"}, "   42|ab  |", true},
        {"%X %x %u", {255, 255, 7u}, "FF ff 7", true},
        {"%.3s", {"abcdef"}, "abc", true},
        {"100%%", {}, "100%", true},
        {"%s", {5}, "", false},    // a number where a text is expected
        {"%d", {"x"}, "", false},  // and the reverse
        {"%s %s", {"one"}, "one ", false},
        {"%s", {"one", "two"}, "one", false},
    };
    // FormatText reports through ok whether the arguments fit the conversions in count and type;
    // the text is compared only for good cases, so a failed case's partial output (such as "one "
    // when the second argument is missing) goes unchecked.
    for (const auto& c : cases) {
        bool ok = true;
        const std::string result = StringTable::FormatText(c.format, c.args, &ok);
        EXPECT_EQ(ok, c.ok) << c.format;
        if (c.ok) {
            EXPECT_EQ(result, c.expected) << c.format;
        }
    }
}

// Load throws ExceptionGui both for an absent id and for an id whose text is empty, and Format
// throws when the arguments do not fit the text.
TEST(StringTableTest, LoadingAMissingOrEmptyStringRaisesExceptionGui) {
    const StringTable table = Table("1|text\n2|\n3|12 points\n4|  7\n5|points 12\n");
    EXPECT_EQ(table.Load(1), "text");
    EXPECT_THROW(table.Load(2), ExceptionGui);
    EXPECT_THROW(table.Load(99), ExceptionGui);
    EXPECT_THROW(table.Format(1, {"extra"}), ExceptionGui);
    // IntFrom reads a leading number, skipping leading blanks (id 4 gives 7), and yields 0 for
    // text that starts with a letter (id 5) or an absent id (99), where Load would throw.
    EXPECT_EQ(table.IntFrom(3), 12);
    EXPECT_EQ(table.IntFrom(4), 7);
    EXPECT_EQ(table.IntFrom(5), 0);
    EXPECT_EQ(table.IntFrom(99), 0);
}

TEST(StringTableTest, ExceptionGuiIsAnExceptionButNotCores) {
    // The ExceptionCore handler comes first, so an exception that also derived from it would land
    // there and fail; the one thrown must reach the core::Exception handler with code 0 and an
    // empty message.
    try {
        console::ThrowGuiOnFailure(false);
        FAIL() << "no exception";
    } catch (const core::ExceptionCore&) {
        FAIL() << "caught as a failure of core";
    } catch (const core::Exception& e) {
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_TRUE(e.GetMessage().empty());
    }
    EXPECT_NO_THROW(console::ThrowGuiOnFailure(true));
    // ThrowGuiIfMinusOne throws only on -1; 0 passes through.
    EXPECT_THROW(console::ThrowGuiIfMinusOne(-1), ExceptionGui);
    EXPECT_NO_THROW(console::ThrowGuiIfMinusOne(0));
}

}  // namespace
