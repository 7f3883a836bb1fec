/*
 * Checks how the process manager's ini is edited. Mail-reader ("tarvel") sections are removed and
 * the remaining Process sections are renumbered, and a reader section is appended. Section and key
 * names match in any case, and comment and malformed lines survive. A damaged ProcCount is
 * bounded. ProcessManager::UpdateIni writes Bin/qeldservice.ini only on a change and keeps its
 * mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "service/alerts/process_manager.h"
#include "service_test_helpers.h"

namespace {

using service::IniDocument;

// An ini file of process sections with the given command lines.
std::string processIni(const std::vector<std::string>& commands) {
    // ProcCount equals the number of commands, and each section's Directory "/d<i>/" records its
    // original index, so moved sections can be traced later.
    std::string text = "[Settings]\nLogFile=/opt/q/Log/QeldService.log\nProcCount=" +
                       std::to_string(commands.size()) + "\n";
    for (size_t i = 0; i < commands.size(); ++i) {
        text += "[Process" + std::to_string(i) + "]\nCommandLine=" + commands[i] + "\nDirectory=/d" +
                std::to_string(i) + "/\n";
    }
    return text;
}

// The command lines of Process0 .. ProcCount-1, in number order.
std::vector<std::string> commandLines(const IniDocument& ini) {
    std::vector<std::string> lines;
    // A missing ProcCount counts as 0, and a missing CommandLine shows as "<missing>", so a gap in
    // the numbering shows up in the comparison.
    const long count = ini.GetInt("Settings", "ProcCount", 0);
    for (long i = 0; i < count; ++i) {
        lines.push_back(ini.Get("Process" + std::to_string(i), "CommandLine", "<missing>"));
    }
    return lines;
}

TEST(ProcessManagerIniTest, ReaderSectionsAreRemovedAndTheRestRenumbered) {
    // Removal takes "tarvel" and "tarvel.exe" but not "tarvel2". Because removal runs first, a
    // re-added reader goes last: {"a","tarvel","c"} becomes a, c, then Process2 = tarvel.
    struct Case {
        const char* what;
        std::vector<std::string> before;
        bool add;
        std::vector<std::string> after;
    } cases[] = {
        {"reader second of three, added again", {"a", "tarvel", "c"}, true, {"a", "c", "tarvel"}},
        {"reader second of three, removed", {"a", "tarvel", "c"}, false, {"a", "c"}},
        {"two stale reader entries", {"tarvel", "a", "tarvel.exe", "b"}, false, {"a", "b"}},
        {"only the reader", {"tarvel"}, false, {}},
        {"no reader, added", {"a", "b"}, true, {"a", "b", "tarvel"}},
        {"empty, added", {}, true, {"tarvel"}},
        {"a name that only starts like the reader stays", {"tarvel2", "tarvel"}, false, {"tarvel2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IniDocument ini = IniDocument::Parse(processIni(c.before));
        service::RemoveMailReaderSections(ini);
        if (c.add) service::AddMailReaderSection(ini, "/opt/q/Bin");
        EXPECT_EQ(commandLines(ini), c.after);
        // Moved sections keep their other keys, and nothing is left past the count.
        for (size_t i = 0; i < c.after.size(); ++i) {
            if (c.after[i] == "tarvel") continue;
            // A Directory such as "/d2/" has 4 characters, so directory[2] is the section's
            // original index; "c" moved from Process2 to Process1 still reads "/d2/".
            const std::string directory = ini.Get("Process" + std::to_string(i), "Directory");
            ASSERT_EQ(directory.size(), 4u);
            EXPECT_EQ(c.before[static_cast<size_t>(directory[2] - '0')], c.after[i]);
        }
        // The highest old section is gone, not left stale: after removing one of three, no
        // Process2 remains.
        EXPECT_FALSE(ini.HasSection("Process" + std::to_string(c.after.size())));
        EXPECT_EQ(ini.Get("Settings", "LogFile"), "/opt/q/Log/QeldService.log");
    }
}

TEST(ProcessManagerIniTest, TheReaderEntryHoldsWhatTheManagerNeeds) {
    // Process1 lies past ProcCount=1. Adding the reader there replaces its keys entirely, so "left
    // over" and Extra disappear.
    IniDocument ini = IniDocument::Parse("[Settings]\nProcCount=1\n[Process0]\nCommandLine=a\n"
                                         "[Process1]\nCommandLine=left over\nExtra=1\n");
    service::AddMailReaderSection(ini, "/opt/q/Bin");
    const auto entries = ini.Entries("Process1");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CommandLine", "tarvel"}, {"Directory", "/opt/q/Bin/"}, {"PauseStart", "1000"},
        {"PauseEnd", "1000"},      {"UserInterface", "No"}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(ini.GetInt("Settings", "ProcCount", -1), 2);
}

TEST(ProcessManagerIniTest, NamesIgnoreCaseAndOddLinesSurvive) {
    // The names are in lower case, upper case and mixed case, with spaces around "=", and all are
    // still recognized.
    const std::string text = "; written by hand\n[settings]\nproccount = 2\n[PROCESS0]\ncommandline=tarvel\n"
                             "[Process1]\nCommandLine=b\nthis line has no equals sign\n";
    IniDocument ini = IniDocument::Parse(text);
    // The return value is the number of reader sections removed, here 1.
    EXPECT_EQ(service::RemoveMailReaderSections(ini), 1);
    EXPECT_EQ(commandLines(ini), std::vector<std::string>{"b"});
    const std::string out = ini.Text();
    EXPECT_NE(out.find("; written by hand"), std::string::npos);
    EXPECT_NE(out.find("this line has no equals sign"), std::string::npos);
}

TEST(ProcessManagerIniTest, ADamagedCountIsBounded) {
    // A negative number, a non-number, an overflowing value and INT_MAX must all leave both calls
    // returning promptly, with ProcCount at least 1 afterward.
    for (const char* count : {"-5", "junk", "99999999999999999999", "2147483647"}) {
        SCOPED_TRACE(count);
        IniDocument ini = IniDocument::Parse(std::string("[Settings]\nProcCount=") + count +
                                             "\n[Process0]\nCommandLine=tarvel\n");
        service::RemoveMailReaderSections(ini);  // returns; does not walk billions of names
        service::AddMailReaderSection(ini, "/b");
        EXPECT_GE(ini.GetInt("Settings", "ProcCount", 0), 1);
    }
}

class ProcessManagerFileTest : public ::testing::Test {
protected:
    // By default the manager does not apply, and the log and the POP3 and event callbacks are left
    // null; only the ini editing is used.
    service::ProcessManager manager(std::function<bool()> applies = [] { return false; }) {
        return service::ProcessManager(
            service::ProcessManagerParts{root_.path("Bin"), clock_, nullptr, std::move(applies), nullptr, nullptr});
    }
    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_{0, 0};
};

TEST_F(ProcessManagerFileTest, UpdateIniTouchesTheFileOnlyWhenSomethingChanges) {
    auto pm = manager();
    // Nothing to remove and nothing to add: no file appears.
    ASSERT_TRUE(pm.UpdateIni(false));
    // Without an existing file, with nothing to remove and nothing to add, no file is created.
    EXPECT_FALSE(root_.exists("Bin/qeldservice.ini"));

    ASSERT_TRUE(pm.UpdateIni(true));
    const auto first = root_.readFile("Bin/qeldservice.ini");
    IniDocument ini = IniDocument::Parse(std::string(first.begin(), first.end()));
    EXPECT_EQ(commandLines(ini), std::vector<std::string>{"tarvel"});
    // The reader's Directory is the Bin path with a trailing slash.
    EXPECT_EQ(ini.Get("Process0", "Directory"), root_.path("Bin") + "/");

    // Enabled again: still one entry.
    ASSERT_TRUE(pm.UpdateIni(true));
    const auto bytes = root_.readFile("Bin/qeldservice.ini");
    ini = IniDocument::Parse(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(commandLines(ini), std::vector<std::string>{"tarvel"});

    // The file keeps the access it had.
    ASSERT_EQ(::chmod(root_.path("Bin/qeldservice.ini").c_str(), 0640), 0);
    // Removing the reader rewrites the file, and the 0640 mode set just before must survive the
    // rewrite.
    ASSERT_TRUE(pm.UpdateIni(false));
    struct stat info {};
    ASSERT_EQ(::stat(root_.path("Bin/qeldservice.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
