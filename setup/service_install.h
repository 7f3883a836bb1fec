#pragma once
// Result codes and helpers of the service installation exports.

#include <cstdint>
#include <string>
#include <vector>

namespace setup {

// AddThisService
constexpr int32_t kDeleteFailed = 2;
constexpr int32_t kCreateFailed = 6;  // also: an install folder others can write to
constexpr int32_t kStarted = 10;
constexpr int32_t kStartFailed = 11;
constexpr int32_t kProcessManagerErrorBase = 10000;
// RunHidden
constexpr int32_t kStillActive = 259;
constexpr int64_t kWaitMs = 15500;  // 31 checks 500 ms apart
constexpr int64_t kWaitPollMs = 500;
// A program of an install folder that others can write to is not run.
constexpr int32_t kRefusedFolder = 5;
// A program of the install folder that is not there (the process manager is
// an optional outside program): nothing was run, as RunHidden says it.
constexpr int32_t kProgramMissing = 2;  // ENOENT

// Runs argv: the start error, 259 when a waited program still runs after
// 15.5 s (it is left running), its exit code (128 + signal) when it ended,
// 0 when not waited for.
int32_t RunProgramHidden(const std::vector<std::string>& argv, bool wait);
// The same for a program of the installation folder: kProgramMissing when
// it is not there, refused (5) unless the folder is trusted.
int32_t RunFromInstallFolder(const std::string& relativeProgram, const std::vector<std::string>& arguments, bool wait);
int32_t StartMonitorOnce();

}  // namespace setup
