// The unit text both service back ends keep, the systemd back end over a
// recorded systemctl, and the check of a folder before its programs run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/service_control.h"
#include "platform/shared_folder.h"
#include "platform/temp_dir.h"

namespace {

// This is the baseline definition, with an absolute program and an absolute working folder. Each
// test changes only the fields it checks, so dependencies stay empty and the flags keep their
// defaults.
platform::ServiceDefinition sample() {
    platform::ServiceDefinition d;
    d.name = "quorvex-vn";
    d.description = "Quorvex Voltsentinel";
    d.argv = {"/opt/quorvex/Bin/Voltsentinel"};
    d.workingDirectory = "/opt/quorvex";
    return d;
}

// Pins the exact text. A dependency gets both Requires= and After= with a .service suffix, and the
// program is quoted in ExecStart. Because autoStart keeps its default, the [Install] section is
// written.
TEST(ServiceUnitTextTest, SaysWhatToRunAndWhen) {
    auto d = sample();
    d.dependencies = {"snmpd"};
    EXPECT_EQ(platform::systemdUnitText(d),
              "[Unit]\nDescription=Quorvex Voltsentinel\nRequires=snmpd.service\nAfter=snmpd.service\n\n"
              "[Service]\nType=simple\nExecStart=\"/opt/quorvex/Bin/Voltsentinel\"\n"
              "WorkingDirectory=/opt/quorvex\nKillSignal=SIGTERM\nTimeoutStopSec=30\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
}

TEST(ServiceUnitTextTest, ReadsBackWhatItWrote) {
    // Quotes, backslashes, specifiers and variables stay what they are.
    auto d = sample();
    // Unit files read % as a specifier and $ as a variable, so the writer doubles them: 100%
    // becomes 100%% and $HOME becomes $$HOME. The parser undoes the doubling, and the empty last
    // argument must come back as a word of its own.
    d.description = "100% \"up\"";
    d.argv = {"/opt/my quorvex/Bin/Voltsentinel", "a\"b", "c\\d", "%h", "$HOME", ""};
    d.workingDirectory = "/opt/my quorvex %n";
    d.dependencies = {"one", "two"};
    d.autoStart = false;
    const std::string text = platform::systemdUnitText(d);
    ASSERT_FALSE(text.empty());
    // With autoStart false the whole [Install] section is left out, and the parser reads its
    // absence back as autoStart false.
    EXPECT_EQ(text.find("[Install]"), std::string::npos);
    EXPECT_NE(text.find("Description=100%% \"up\""), std::string::npos);
    EXPECT_NE(text.find("\"%%h\" \"$$HOME\""), std::string::npos);
    platform::ServiceDefinition back;
    ASSERT_TRUE(platform::parseSystemdUnit(d.name, text, back));
    EXPECT_EQ(back.description, d.description);
    EXPECT_EQ(back.argv, d.argv);
    EXPECT_EQ(back.workingDirectory, d.workingDirectory);
    EXPECT_EQ(back.dependencies, d.dependencies);
    EXPECT_FALSE(back.autoStart);
    EXPECT_FALSE(back.restartOnFailure);

    // The Restart=on-failure line is written only when restartOnFailure is set, and parsing that
    // line sets the flag again.
    d.restartOnFailure = true;
    const std::string restarting = platform::systemdUnitText(d);
    EXPECT_NE(restarting.find("\nRestart=on-failure\n"), std::string::npos);
    ASSERT_TRUE(platform::parseSystemdUnit(d.name, restarting, back));
    EXPECT_TRUE(back.restartOnFailure);
}

// Each case breaks one field of the sample. The writer must then return empty text and a non-empty
// error instead of a unit. A newline would let the rest of a value be read as another directive or
// section.
TEST(ServiceUnitTextTest, RefusesWhatAUnitCannotCarry) {
    struct Case {
        const char* name;
        void (*change)(platform::ServiceDefinition&);
    };
    const Case cases[] = {
        {"newline in an argument", [](platform::ServiceDefinition& d) { d.argv.push_back("x\nExecStartPre=/bin/sh"); }},
        {"newline in the description", [](platform::ServiceDefinition& d) { d.description = "a\n[Service]"; }},
        {"relative program", [](platform::ServiceDefinition& d) { d.argv = {"Bin/Voltsentinel"}; }},
        {"no program", [](platform::ServiceDefinition& d) { d.argv.clear(); }},
        {"name with a slash", [](platform::ServiceDefinition& d) { d.name = "../evil"; }},
        {"relative working folder", [](platform::ServiceDefinition& d) { d.workingDirectory = "opt"; }},
        {"dependency with a space", [](platform::ServiceDefinition& d) { d.dependencies = {"a b"}; }},
    };
    for (const auto& c : cases) {
        // All cases share the same expectations, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        auto d = sample();
        c.change(d);
        std::string error;
        EXPECT_EQ(platform::systemdUnitText(d, &error), "");
        EXPECT_FALSE(error.empty());
    }
    platform::ServiceDefinition out;
    // The parser requires ExecStart words in quotes, refuses a quote that is never closed, and
    // refuses text that has no ExecStart.
    EXPECT_FALSE(platform::parseSystemdUnit("x", "[Service]\nExecStart=/bin/unquoted\n", out));
    EXPECT_FALSE(platform::parseSystemdUnit("x", "[Service]\nExecStart=\"/bin/open\n", out));
    EXPECT_FALSE(platform::parseSystemdUnit("x", "[Unit]\nDescription=none\n", out));
}

// systemctl is replaced by a lambda. It records each command as one space-joined line and answers
// is-active with activeCode: 3 reads as Stopped and 0 as Running. The lambda captures this, so a
// control made by control() must not outlive the fixture.
class SystemdBackEndTest : public ::testing::Test {
protected:
    platform::SystemdServiceControl control() {
        return platform::SystemdServiceControl(units.path(), [this](const std::vector<std::string>& argv) {
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            commands.push_back(line);
            // argv[0] is "systemctl", so argv[1] is the verb. Every verb other than is-active
            // succeeds with 0.
            return argv.size() > 1 && argv[1] == "is-active" ? activeCode : 0;
        });
    }
    platform::TempDir units;
    std::vector<std::string> commands;
    int activeCode = 3;
};

// install writes <name>.service into the units folder with the generated text and mode 0644. It
// then runs daemon-reload followed by enable, and never asks is-active.
TEST_F(SystemdBackEndTest, InstallWritesTheUnitAndEnablesIt) {
    auto sd = control();
    std::string error;
    ASSERT_TRUE(sd.install(sample(), &error)) << error;
    std::ifstream in(units.path() + "/quorvex-vn.service");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, platform::systemdUnitText(sample()));
    struct stat st {};
    ASSERT_EQ(::stat((units.path() + "/quorvex-vn.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(commands, (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable quorvex-vn.service"}));

    // state maps the exit code of is-active, so changing activeCode alone flips the answer; the
    // unit file is left untouched.
    EXPECT_EQ(sd.state("quorvex-vn"), platform::ServiceState::Stopped);
    activeCode = 0;
    EXPECT_EQ(sd.state("quorvex-vn"), platform::ServiceState::Running);
    platform::ServiceDefinition back;
    // definition parses the unit file on disk, so it returns the argv that install wrote.
    ASSERT_TRUE(sd.definition("quorvex-vn", back));
    EXPECT_EQ(back.argv, sample().argv);

    commands.clear();
    EXPECT_TRUE(sd.start("quorvex-vn", nullptr));
    EXPECT_TRUE(sd.stop("quorvex-vn", 1000, nullptr));
    // remove stops the unit first, which is why stop appears twice in the log. After that it
    // disables the unit, deletes the file and reloads.
    EXPECT_TRUE(sd.remove("quorvex-vn", nullptr));
    EXPECT_EQ(commands, (std::vector<std::string>{"systemctl start quorvex-vn.service",
                                                  "systemctl stop quorvex-vn.service",
                                                  "systemctl stop quorvex-vn.service",
                                                  "systemctl disable quorvex-vn.service",
                                                  "systemctl daemon-reload"}));
    EXPECT_NE(::access((units.path() + "/quorvex-vn.service").c_str(), F_OK), 0);
    // Once the file is deleted, definition has nothing to read and fails.
    EXPECT_FALSE(sd.definition("quorvex-vn", back));
}

TEST_F(SystemdBackEndTest, AFailedSystemctlIsReported) {
    // Every systemctl call exits with 5. install stops at the first call, daemon-reload, and names
    // it in the error.
    platform::SystemdServiceControl sd(units.path(), [](const std::vector<std::string>&) { return 5; });
    std::string error;
    EXPECT_FALSE(sd.install(sample(), &error));
    EXPECT_NE(error.find("daemon-reload"), std::string::npos);
    EXPECT_FALSE(sd.start("quorvex-vn", &error));
    // A name containing a space is refused as well.
    EXPECT_FALSE(sd.start("bad name", &error));
}

// Builds a small install tree: the program, a library in Bin, a second library linked from a
// folder outside the tree, and Config with a settings store holding shutdown commands.
// folderIsTrusted must accept the tree as built and refuse it once any one piece becomes writable
// by group or others.
TEST(TrustedFolderTest, OnlyFoldersNobodyElseCanWrite) {
    platform::TempDir dir;
    const std::string root = dir.path() + "/root";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/Bin").c_str(), 0755), 0);
    const std::string program = root + "/Bin/Voltsentinel";
    std::ofstream(program) << "#!/bin/true\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    // What the service loads and reads as root: the libraries of Bin and
    // the settings and shutdown commands of Config.
    const std::string library = root + "/Bin/libSysprobe.so";
    std::ofstream(library) << "library";
    ASSERT_EQ(::chmod(library.c_str(), 0755), 0);
    const std::string libraries = dir.path() + "/libraries";
    ASSERT_EQ(::mkdir(libraries.c_str(), 0755), 0);
    std::ofstream(libraries + "/libTLSMTPMail.so.1") << "library";
    ASSERT_EQ(::symlink((libraries + "/libTLSMTPMail.so.1").c_str(), (root + "/Bin/libTLSMTPMail.so").c_str()), 0);
    const std::string config = root + "/Config";
    const std::string store = config + "/Registry";
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
    const std::string commands = store + "/shutdown.values";
    std::ofstream(commands) << "systemctl poweroff";
    ASSERT_EQ(::chmod(commands.c_str(), 0600), 0);
    // The tray group's shared folder is no part of what the service trusts.
    const std::string tray = config + "/Tray";
    ASSERT_EQ(::mkdir(tray.c_str(), 0700), 0);
    // Tray gets the shared mode and holds a file anyone may write. The baseline still passes, so
    // nothing under Tray is examined.
    ASSERT_EQ(::chmod(tray.c_str(), platform::kSharedFolderMode), 0);
    std::ofstream(tray + "/values") << "status";
    ASSERT_EQ(::chmod((tray + "/values").c_str(), 0666), 0);
    std::string error;
    EXPECT_TRUE(platform::folderIsTrusted(root, program, &error)) << error;

    struct Case {
        const char* name;
        std::string path;
        mode_t mode;
        mode_t restore;
    };
    // Each case makes one path writable, expects a refusal that mentions "writable", and then puts
    // the mode back. That way every refusal has exactly one cause. In the library case the symlink
    // is followed, so the folder holding its target is examined too.
    const Case cases[] = {
        {"world-writable root", root, 0777, 0755},
        {"group-writable Bin", root + "/Bin", 0775, 0755},
        {"world-writable program", program, 0757, 0755},
        {"world-writable folder above", dir.path(), 0777, 0700},
        {"world-writable library", library, 0666, 0755},
        {"library linked into a world-writable folder", libraries, 0777, 0755},
        {"world-writable Config", config, 0777, 0755},
        {"group-writable settings store", store, 0770, 0700},
        {"world-writable shutdown commands", commands, 0666, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        EXPECT_FALSE(platform::folderIsTrusted(root, program, &error));
        EXPECT_NE(error.find("writable"), std::string::npos) << error;
        ASSERT_EQ(::chmod(c.path.c_str(), c.restore), 0);
    }
    // Only root may give a folder to another owner, so this case runs only as root. root is handed
    // back to uid 0 afterwards so that later checks see the original owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(root.c_str(), 1234, 1234), 0);
        EXPECT_FALSE(platform::folderIsTrusted(root, program, &error));
        EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;
        ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
    }
    // A relative root and a missing root are both refused. An empty program path is accepted, with
    // only the tree checked.
    EXPECT_FALSE(platform::folderIsTrusted("relative/root", "", &error));
    EXPECT_FALSE(platform::folderIsTrusted(root + "/missing", "", &error));
    EXPECT_TRUE(platform::folderIsTrusted(root, "", &error)) << error;
}

}  // namespace
