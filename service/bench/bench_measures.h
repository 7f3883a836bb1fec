#pragma once
// What the benchmarks read of a running service (its /proc entries) and how
// they ask it: shared by the latency benchmark and the endurance run.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "program_test_helpers.h"

namespace bench {

// Later than this an answer counts as lost.
inline constexpr int64_t kAnswerWithinMs = 5000;
inline constexpr uint8_t kNodeInfo = 0;
inline constexpr uint8_t kStatus = 2;

// One request and its answer; false when none (of this id) came in time.
bool ask(service_test::NidiClient& client, uint8_t id, const platform::SocketAddress& to);

// CPU seconds (user and system) from a /proc stat file, and the name in it.
double statCpuSeconds(const std::string& path, std::string* name = nullptr);
// Each thread's CPU seconds by "name/tid", as the scheduler counts them in
// nanoseconds (schedstat): the tick-sampled counts of stat charge a whole
// 10 ms tick to a thread that happens to run when the tick comes.
std::map<std::string, double> threadCpuSeconds(pid_t pid);
double total(const std::map<std::string, double>& threads);

// A "Vm...:" line of the process's status in kB (VmHWM: peak, VmRSS: now);
// -1 when missing.
long statusKb(pid_t pid, const char* field);
// Open descriptors and threads of the process.
size_t openDescriptors(pid_t pid);
size_t threadCount(pid_t pid);

// The value after --name on the command line, else fallback.
double argument(int argc, char** argv, const std::string& name, double fallback);

// Asks for the UPS status until the service reports the UPS answering.
bool waitForUps(int64_t timeoutMs, const std::atomic<bool>& interrupted);

// The service in root on the simulated UPS, serving and with the UPS
// reported; null (the reason on stderr) when it did not get that far.
std::unique_ptr<service_test::RunningService> StartOnSimulator(const service_test::UpsSimulator& sim,
                                                               const service_test::TempInstallRoot& root,
                                                               common::ServiceConfigRecord settings,
                                                               const std::atomic<bool>& interrupted);

}  // namespace bench
