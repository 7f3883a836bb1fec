#pragma once
// The real Voltsentinel program in a temporary install root, for the
// client's end-to-end tests; and the UPS simulator on a pty.

#include <memory>
#include <string>

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace core_test {

// The built program, or empty when it is not there.
std::string BuiltProgram(const std::string& name);

class RunningVoltsentinel {
public:
    // Lays out the install root with settings for a serial UPS on
    // upsDevice (empty: the default port) and starts "Voltsentinel /RUN".
    explicit RunningVoltsentinel(const std::string& upsDevice = "");
    ~RunningVoltsentinel();

    bool started() const { return process_ != nullptr; }
    // Asks for node information until the service answers (real time, bounded).
    bool WaitUntilServing(int64_t timeoutMs = 15000);
    // The service is gone at once, without its stop sequence.
    void Kill();

private:
    platform::TempDir dir_;
    std::unique_ptr<platform::ChildProcess> process_;
};

class RunningUpsSimulator {
public:
    RunningUpsSimulator();
    bool started() const { return !ptyPath_.empty(); }
    const std::string& ptyPath() const { return ptyPath_; }
    // One control command; true when the simulator said OK.
    bool Command(const std::string& command);

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::string ptyPath_;
};

}  // namespace core_test
