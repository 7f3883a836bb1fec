#pragma once
// What the console's tests against the service share.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace core {
class QVController;
}

namespace console_smoke {

// Installs the console's string table from its source file; fails the test
// when it does not load.
void InstallConsoleStrings();

// Bin/membersim as a member computer on address, registering with the
// service; null (with the reason in error) when it is missing or did not
// say it is ready.
std::unique_ptr<platform::ChildProcess> StartMember(const std::string& address, const std::string& service,
                                                    const std::string& name, std::string& error);

// Members register on their own: reads the controller's timings until they
// list count computers (the controller among them); real time, bounded.
bool AwaitTimingComputers(core::QVController& controller, int count);

// A virtual display of its own; stopped when it goes.
class VirtualDisplay {
public:
    VirtualDisplay();
    bool ready() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::string display_;
};

// Bin/Quorvex on a virtual display, with a home of its own.
class ConsoleOnDisplay {
public:
    // Whether the program, the display server and the display are there;
    // the reason when not.
    std::string Missing() const;
    std::unique_ptr<platform::ChildProcess> Start(const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment = {});
    // Reads the console's output until a line starts with the text; the
    // lines read are added to seen.
    static bool AwaitLine(platform::ChildProcess& console, const std::string& start, int64_t timeoutMs,
                          std::string* seen = nullptr);
    // The console's single-instance socket, where a running console
    // answers on its window thread.
    std::string InstanceSocket() const;
    const VirtualDisplay& display() const { return display_; }

private:
    VirtualDisplay display_;
    platform::TempDir home_;
};

}  // namespace console_smoke
