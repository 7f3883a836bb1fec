// Lays out the Config folder of an install root the way an installer does:
// loads the root's own Bin/libconfigure.so and calls its setters and
// ConfigureSystem for an XCP UPS on a serial port; then adds what an
// installer copies beside them (the event tables and the window rules) and a
// local shutdown that only notes its steps in Log/shutdown_action.log.
//
//   qv_setup_install --root DIR --device PATH

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/install_root.h"
#include "platform/shutdown_action.h"
#include "service/events/install_defaults.h"

namespace {

// The same model code goes to both SetProductData and SetModelName.
constexpr uint8_t kXcpModelCode = 5;
// This and the next constant are passed to SetTiming in this order.
constexpr uint16_t kCountdownMinutes = 2;
constexpr uint16_t kDownSystemSeconds = 120;

// Exit status 2 marks a bad command line; main returns 1 for failures at run time.
int usage() {
    std::fprintf(stderr, "usage: qv_setup_install --root DIR --device PATH\n");
    return 2;
}

// Looks up an exported function and casts it to F. A missing name is printed and comes back null,
// so main can test all lookups together.
template <typename F>
F symbol(void* library, const char* name) {
    void* address = ::dlsym(library, name);
    if (!address) std::fprintf(stderr, "libconfigure.so has no %s\n", name);
    return reinterpret_cast<F>(address);
}

// Writes the whole file through writeFileAtomically with mode 0640, and prints the path and the
// reason on failure.
bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!platform::writeFileAtomically(path, bytes, 0640, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string device;
    // Reads options in name/value pairs and stops when no value follows the last name.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--root") root = argv[i + 1];
        else if (option == "--device") device = argv[i + 1];
        else return usage();
    }
    // The program name plus complete pairs gives an odd argc. For example, "--root DIR --device"
    // gives argc 4, which is even, so the dangling option is rejected here.
    if (argc % 2 == 0 || root.empty() || device.empty()) return usage();
    std::string error;
    // The tree must exist before the dlopen call, because the library is loaded from the root's
    // own Bin folder.
    if (!platform::createInstallTree(root, &error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", root.c_str(), error.c_str());
        return 1;
    }
    const platform::InstallPaths paths(root);
    const std::string libraryPath = paths.bin() + "/libconfigure.so";
    // RTLD_NOW resolves all of the library's symbols at load time, so unresolved dependencies fail
    // here; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", libraryPath.c_str(), ::dlerror());
        return 1;
    }
    auto setPath = symbol<void (*)(const char*)>(library, "SetPath");
    auto setProductData = symbol<void (*)(const char*, const char*, uint8_t)>(library, "SetProductData");
    auto setModelName = symbol<void (*)(const char*, uint8_t)>(library, "SetModelName");
    auto setCommsPort = symbol<void (*)(const char*)>(library, "SetCommsPort");
    auto setTiming = symbol<void (*)(uint16_t, uint16_t)>(library, "SetTiming");
    auto setGroupDescriptor = symbol<void (*)(const char*)>(library, "SetGroupDescriptor");
    auto configureSystem = symbol<int32_t (*)()>(library, "ConfigureSystem");
    if (!setPath || !setProductData || !setModelName || !setCommsPort || !setTiming || !setGroupDescriptor ||
        !configureSystem) {
        // Each missing name has already been printed by symbol.
        return 1;
    }
    setPath(root.c_str());
    setProductData("Quorvex", "XCP UPS", kXcpModelCode);
    setModelName("XCP UPS", kXcpModelCode);
    setCommsPort(device.c_str());
    setTiming(kCountdownMinutes, kDownSystemSeconds);
    setGroupDescriptor("Demo Group");
    // The library is closed right after this call, so no function pointer from it is used
    // afterwards; a result other than 1 is treated as failure.
    const int32_t configured = configureSystem();
    ::dlclose(library);
    if (configured != 1) {
        std::fprintf(stderr, "ConfigureSystem failed (%d)\n", configured);
        return 1;
    }
    // The window rules file is plain text whose first line starts with ';'.
    const std::string rules = "; windows left open at shutdown\nT+Program Manager\n";
    const auto events = service::EventFileBytes(service::DefaultEventRecords());
    // The same event bytes go to both the .def and the .cfg file. The && chain stops at the first
    // failed write, and then the shutdown setup below is skipped too.
    const bool ok = write(paths.join("Config/Voltsentinel.ttl"), std::vector<uint8_t>(rules.begin(), rules.end())) &&
                    write(paths.join("Config/VoltsentinelEvents.def"), events) &&
                    write(paths.join("Config/VoltsentinelEvents.cfg"), events);
    // The demo never powers this machine off.
    if (ok && !platform::installShutdownStandIn(root, &error)) {
        // Failing here returns 1 even though all three files were written.
        std::fprintf(stderr, "cannot configure the shutdown stand-in: %s\n", error.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}
