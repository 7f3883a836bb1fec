#pragma once
// The crash report: when the console dies of a fault signal, a plain-text
// report (signal, fault address, registers, the frames with module and
// offset) is appended to "<program>.RPT" beside the program, and the signal
// then takes its previous course. The handler uses async-signal-safe calls
// only: the report file is opened O_APPEND|O_CREAT mode 0600 (never
// following a link), the module table is taken at install, and each frame
// is checked readable before it is followed.

#include <string>

namespace console {

class CrashReporter {
public:
    // Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
    // SIGTRAP, keeping the previous ones; the report goes beside the running
    // program.
    static void Install();
    // Takes the module table again (after libraries were loaded).
    static void RefreshModules();
    // The report's path for a program: the extension of three or more
    // characters replaced by "RPT", else ".RPT" appended, so it never names
    // the program itself.
    static std::string ReportPathFor(const std::string& programPath);
};

}  // namespace console
