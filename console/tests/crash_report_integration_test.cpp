// The crash report: a program that faults appends a report beside itself,
// a second crash appends another, the file is the owner's only, and the
// report never names the program itself.

#include "console/app/crash_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/temp_dir.h"

namespace {

using console::CrashReporter;

// Runs the program with one argument; its exit status (or signal).
int RunChild(const std::string& program, const char* how) {
    // The child sends standard error to /dev/null so its crash output stays out of the test log,
    // then replaces itself with the program. Exit code 127 marks an exec that failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), how, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The raw wait status is returned; callers decode it with WIFEXITED, WEXITSTATUS or the signal
    // macros.
    int status = 0;
    // The child ends by its fault; nothing keeps it alive.
    ::waitpid(pid, &status, 0);
    return status;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Overlapping matches are counted too, since each search resumes one character after the last
    // match.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(CrashReportTest, ACrashingProgramWritesAReportBesideItselfAndASecondAppends) {
    platform::TempDir dir;
    // The child is copied under the name Quorvex so the report is expected as Quorvex.RPT in the
    // same directory; chmod makes the copy executable.
    const std::string program = dir.file("Quorvex");
    std::filesystem::copy_file(std::string(QV_BUILD_DIR) + "/tests/console_crash_child", program);
    ::chmod(program.c_str(), 0755);
    const std::string report = dir.file("Quorvex.RPT");

    const int first = RunChild(program, "segv");
    EXPECT_FALSE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
    std::ifstream in(report);
    ASSERT_TRUE(in) << "no report";
    std::stringstream text;
    text << in.rdbuf();
    const std::string one = text.str();
    // The report must start with a line of 53 '=' signs; rfind at position 0 tests for a prefix.
    EXPECT_EQ(one.rfind(std::string(53, '=') + "\n", 0), 0u) << one;
    EXPECT_NE(one.find("Signal: 11 SIGSEGV"), std::string::npos) << one;
    EXPECT_NE(one.find("Fault address: 0000000000000010"), std::string::npos) << one;
    EXPECT_NE(one.find("\nRegisters:\nRAX:"), std::string::npos) << one;
    EXPECT_NE(one.find("\nCall stack:\n"), std::string::npos) << one;
    // The frames name the program's own file with an offset.
    EXPECT_GE(Count(one, program + "+"), 2u) << one;
    // The report ends with a blank line, so an appended report starts on a fresh line.
    EXPECT_EQ(one.substr(one.size() - 2), "\n\n");
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    // Only the owner may read and write the report.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second crash, this time an abort, must append: the first report stays a prefix and the
    // separator appears twice.
    RunChild(program, "abort");
    std::ifstream again(report);
    std::stringstream both;
    both << again.rdbuf();
    EXPECT_EQ(both.str().rfind(one, 0), 0u) << "the first report was not kept";
    EXPECT_EQ(Count(both.str(), std::string(53, '=')), 2u);
    EXPECT_NE(both.str().find("Signal: 6 SIGABRT"), std::string::npos);
    // The program is untouched.
    EXPECT_TRUE(std::filesystem::exists(program));
    EXPECT_EQ(std::filesystem::file_size(program),
              std::filesystem::file_size(std::string(QV_BUILD_DIR) + "/tests/console_crash_child"));
}

TEST(CrashReportTest, AReportLinkIsNotFollowed) {
    platform::TempDir dir;
    const std::string program = dir.file("Quorvex");
    std::filesystem::copy_file(std::string(QV_BUILD_DIR) + "/tests/console_crash_child", program);
    ::chmod(program.c_str(), 0755);
    const std::string target = dir.file("elsewhere");
    std::ofstream(target) << "kept\n";
    // The report path is a symbolic link to another file. After the crash that file must still
    // hold only its line.
    std::filesystem::create_symlink(target, dir.file("Quorvex.RPT"));
    RunChild(program, "segv");
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "kept\n");
}

TEST(CrashReportTest, TheReportPathNeverNamesTheProgram) {
    // A missing extension or .exe yields the name plus .RPT. Any other extension, .RPT included,
    // is kept and .RPT is appended. A dot in a directory name is not taken for an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/q/Bin/Quorvex", "/opt/q/Bin/Quorvex.RPT"},
        {"/opt/q/Bin/Quorvex.exe", "/opt/q/Bin/Quorvex.RPT"},
        {"/opt/q/Bin/Quorvex.ab", "/opt/q/Bin/Quorvex.ab.RPT"},
        {"/opt/q.d/Bin/Quorvex", "/opt/q.d/Bin/Quorvex.RPT"},
        {"/opt/q/Bin/a.RPT", "/opt/q/Bin/a.RPT.RPT"},
    };
    for (const auto& [program, report] : cases) {
        EXPECT_EQ(CrashReporter::ReportPathFor(program), report) << program;
    }
}

}  // namespace
