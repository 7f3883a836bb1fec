// A program that installs the console's crash reporter and then faults as
// its argument says ("segv" or "abort"), for the crash report's test.

#include <cstdlib>
#include <cstring>

#include "console/app/crash_report.h"

namespace {

// Not inlined, so the report has frames of this program to show.
__attribute__((noinline)) void Fault(volatile int* where) { *where = 1; }
__attribute__((noinline)) void Outer(const char* how) {
    if (std::strcmp(how, "abort") == 0) std::abort();
    Fault(reinterpret_cast<volatile int*>(std::strtoul("16", nullptr, 10)));
}

}  // namespace

int main(int argc, char** argv) {
    console::CrashReporter::Install();
    Outer(argc > 1 ? argv[1] : "segv");
    return 0;
}
