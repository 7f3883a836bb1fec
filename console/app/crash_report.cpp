/*
 * Writes a crash report from inside a signal handler. Install resolves the report path, opens a
 * probe pipe, snapshots the loaded modules, and installs Handler on an alternate stack for the six
 * fault signals, saving each previous action in g_state. On a signal, Handler appends the signal,
 * fault address, x86-64 registers and a frame-pointer walk to the report. It formats through Line
 * into fixed buffers, then restores the previous action and lets it run. Every table the handler
 * reads is filled before it is installed, and RefreshModules rebuilds the module table.
 */
#include "console/app/crash_report.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace console {

namespace {

constexpr size_t kMaxModules = 512;
constexpr size_t kMaxPath = 260;
constexpr int kMaxFrames = 64;
// State::previous is indexed in this same order.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

struct Module {
    uintptr_t start;
    uintptr_t end;
    uintptr_t base;
    // A longer path is cut at kMaxPath - 1 characters.
    char path[kMaxPath];
};

// The reporter's state, filled at install; the handler only reads it.
struct State {
    char reportPath[4096];
    Module modules[kMaxModules];
    size_t moduleCount;
    int probe[2];  // a pipe: writing from an address tells whether it is readable
    struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])];
    bool installed;
};
State g_state;

// ---- Async-signal-safe output into a fixed buffer.
struct Line {
    char text[1024];
    // Text beyond the 1024 bytes is dropped without notice until Flush empties the buffer.
    size_t length = 0;
    void Add(const char* s) {
        while (*s != '\0' && length < sizeof text) text[length++] = *s++;
    }
    // Digits are taken from the low end, at most 16, and higher bits are dropped: Hex(0x1A, 4)
    // gives "001A".
    void Hex(uintptr_t value, int digits) {
        char buffer[17];
        for (int i = digits - 1; i >= 0; --i) {
            buffer[i] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        }
        buffer[digits] = '\0';
        Add(buffer);
    }
    void Decimal(long value) {
        char buffer[24];
        int i = 23;
        buffer[i] = '\0';
        const bool negative = value < 0;
        // Negating in unsigned arithmetic keeps the most negative long representable.
        unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            buffer[--i] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative) buffer[--i] = '-';
        Add(buffer + i);
    }
    void Flush(int fd) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd, text + done, length - done);
            // A partial write is resumed and an error gives up on the rest; the buffer is emptied
            // either way.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        length = 0;
    }
};

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGTRAP: return "SIGTRAP (breakpoint)";
    default: return "";
    }
}

// Linear scan of the snapshot; an address in no module yields nullptr, which AddLocation prints as
// "?+0".
const Module* ModuleOf(uintptr_t address) {
    for (size_t i = 0; i < g_state.moduleCount; ++i) {
        if (address >= g_state.modules[i].start && address < g_state.modules[i].end) return &g_state.modules[i];
    }
    return nullptr;
}

void AddLocation(Line& line, uintptr_t address) {
    const Module* module = ModuleOf(address);
    if (module == nullptr) {
        line.Add("?+0");
        return;
    }
    line.Add(module->path);
    line.Add("+");
    // The offset is taken from the load base, not from the start of the lowest segment.
    line.Hex(address - module->base, 8);
}

// Whether count bytes at address can be read, without touching them here.
bool Readable(uintptr_t address, size_t count) {
    if (g_state.probe[1] < 0) return false;
    // The kernel copies from the address itself; for unmapped memory the write fails with an error
    // instead of faulting, so the handler never dereferences an unreadable frame.
    const ssize_t n = ::write(g_state.probe[1], reinterpret_cast<const void*>(address), count);
    if (n <= 0) return false;
    char sink[16];
    // The pipe is non-blocking, so draining stops once it is empty, which leaves it ready for the
    // next probe.
    while (::read(g_state.probe[0], sink, sizeof sink) > 0) {
    }
    return static_cast<size_t>(n) == count;
}

void WriteReport(int fd, int signal, const siginfo_t* info, const ucontext_t* context) {
    Line line;
    for (int i = 0; i < 53; ++i) line.Add("=");
    line.Add("\nSignal: ");
    line.Decimal(signal);
    line.Add(" ");
    line.Add(SignalName(signal));
    line.Add("\nFault address: ");
    line.Hex(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr), 16);
    line.Add("\n");
    line.Flush(fd);
    // Without a context, only the header is written.
    if (context == nullptr) return;
    const greg_t* r = context->uc_mcontext.gregs;
    // The REG_* indexes into gregs follow the x86-64 layout of ucontext.
    const uintptr_t pc = static_cast<uintptr_t>(r[REG_RIP]);
    line.Add("Program counter: ");
    line.Hex(pc, 16);
    line.Add(" ");
    AddLocation(line, pc);
    line.Add("\n\nRegisters:\n");
    const struct {
        const char* name;
        int index;
    } registers[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI},
                     {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP}, {"R8", REG_R8},   {"R9", REG_R9},
                     {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14},
                     {"R15", REG_R15}, {"RIP", REG_RIP}, {"EFLAGS", REG_EFL}};
    for (const auto& reg : registers) {
        line.Add(reg.name);
        line.Add(":");
        line.Hex(static_cast<uintptr_t>(r[reg.index]), 16);
        line.Add("\n");
        line.Flush(fd);
    }
    line.Add("\nCall stack:\nAddress           Frame             Module+offset\n");
    line.Flush(fd);
    uintptr_t address = pc;
    uintptr_t frame = static_cast<uintptr_t>(r[REG_RBP]);
    for (int i = 0; i < kMaxFrames; ++i) {
        line.Hex(address, 16);
        line.Add("  ");
        line.Hex(frame, 16);
        line.Add("  ");
        AddLocation(line, address);
        line.Add("\n");
        line.Flush(fd);
        // The saved frame pointer and the return address above it.
        if (frame == 0 || frame % sizeof(uintptr_t) != 0 || !Readable(frame, 2 * sizeof(uintptr_t))) break;
        const uintptr_t next = reinterpret_cast<const uintptr_t*>(frame)[0];
        address = reinterpret_cast<const uintptr_t*>(frame)[1];
        // Callers' frames lie at higher addresses, so a link that does not rise ends the walk and
        // keeps it from looping; kMaxFrames bounds it otherwise.
        if (next <= frame) break;
        frame = next;
    }
    line.Add("\n");
    line.Flush(fd);
}

size_t IndexOf(int signal) {
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] == signal) return i;
    }
    // Handler is installed only for the signals in kSignals, so every call from it finds a match.
    return 0;
}

void Handler(int signal, siginfo_t* info, void* context) {
    // The open, write and close calls below can change errno, so it is restored for the
    // interrupted code.
    const int saved = errno;
    // When the report cannot be opened, no report is written, but the signal is still passed on.
    const int fd = ::open(g_state.reportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        WriteReport(fd, signal, info, static_cast<const ucontext_t*>(context));
        ::close(fd);
    }
    // The previous handling takes over: a fault repeats when the handler
    // returns, a sent signal is raised again.
    ::sigaction(signal, &g_state.previous[IndexOf(signal)], nullptr);
    errno = saved;
    // A si_code of zero or below marks a signal sent by a process, which would not recur on
    // return, so it is raised again, as SIGABRT always is. A fault caused by an instruction
    // repeats on return and meets the restored action.
    if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) ::raise(signal);
}

int AddModule(dl_phdr_info* info, size_t, void*) {
    // Returning 1 ends dl_iterate_phdr's walk once the table is full.
    if (g_state.moduleCount >= kMaxModules) return 1;
    Module& module = g_state.modules[g_state.moduleCount];
    uintptr_t start = UINTPTR_MAX;
    uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        // dlpi_addr is the load bias; the module's range runs from its lowest loaded segment to
        // the end of its highest.
        const uintptr_t from = info->dlpi_addr + header.p_vaddr;
        if (from < start) start = from;
        if (from + header.p_memsz > end) end = from + header.p_memsz;
    }
    // An object without a PT_LOAD segment is skipped, and its slot is left for the next one.
    if (end == 0) return 0;
    module.start = start;
    module.end = end;
    module.base = info->dlpi_addr;
    const char* name = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : nullptr;
    char self[kMaxPath] = {};
    if (name == nullptr) {
        // The main program comes with an empty name, so its path is read from /proc/self/exe; self
        // is zeroed and read one byte short, so the text stays terminated.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        name = n > 0 ? self : "?";
    }
    const size_t length = std::min(std::strlen(name), kMaxPath - 1);
    std::memcpy(module.path, name, length);
    module.path[length] = '\0';
    ++g_state.moduleCount;
    return 0;
}

}  // namespace

std::string CrashReporter::ReportPathFor(const std::string& programPath) {
    const size_t slash = programPath.rfind('/');
    const size_t dot = programPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // Example: "/opt/ups/console.bin" gives "/opt/ups/console.RPT". "/opt/ups/console" and
    // "tool.so", whose extension is shorter than three, get ".RPT" appended. A dot only in a
    // directory name is no extension.
    if (hasExtension && programPath.size() - dot - 1 >= 3) {
        const std::string replaced = programPath.substr(0, dot + 1) + "RPT";
        // A program already ending in ".RPT" would map to itself, so "prog.RPT" gets
        // "prog.RPT.RPT".
        if (replaced != programPath) return replaced;
    }
    return programPath + ".RPT";
}

void CrashReporter::RefreshModules() {
    // Rebuilt from empty, so libraries unloaded since the last snapshot disappear from it.
    g_state.moduleCount = 0;
    ::dl_iterate_phdr(&AddModule, nullptr);
}

void CrashReporter::Install() {
    // A second call does nothing, so previous keeps the actions from before the first install, not
    // this handler.
    if (g_state.installed) return;
    char program[4096] = {};
    // readlink does not terminate the text, so its length n is used instead.
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return;
    const std::string report = ReportPathFor(std::string(program, static_cast<size_t>(n)));
    // When the path does not fit the fixed buffer, no handler is installed at all.
    if (report.size() >= sizeof g_state.reportPath) return;
    std::memcpy(g_state.reportPath, report.c_str(), report.size() + 1);
    // On failure both ends are -1, Readable then always answers false, and the call stack lists
    // only the faulting frame.
    if (::pipe2(g_state.probe, O_CLOEXEC | O_NONBLOCK) != 0) g_state.probe[0] = g_state.probe[1] = -1;
    RefreshModules();
    // A stack of its own, so that a stack overflow is reported too.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &Handler;
    // SA_ONSTACK runs the handler on that stack; SA_SIGINFO passes the siginfo and context that
    // the report reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        ::sigaction(kSignals[i], &action, &g_state.previous[i]);
    }
    g_state.installed = true;
}

}  // namespace console
