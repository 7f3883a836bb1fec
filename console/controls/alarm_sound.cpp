#include "console/controls/alarm_sound.h"

#include "platform/process.h"

namespace console {

namespace {

constexpr int64_t kStopWaitMs = 1000;

}  // namespace

PlayerAlarmSound::PlayerAlarmSound(std::vector<std::string> player) : player_(std::move(player)) {}

PlayerAlarmSound::~PlayerAlarmSound() { Stop(); }

void PlayerAlarmSound::PlayLoop(const std::string& file) {
    // Each active alarm asks again: a loop of the same file runs on.
    if (looping_ && file == file_) return;
    Stop();
    if (file.empty()) return;
    file_ = file;
    looping_ = true;
    Start();
}

void PlayerAlarmSound::Stop() {
    looping_ = false;
    if (child_) child_->terminate(kStopWaitMs);
    child_.reset();
}

void PlayerAlarmSound::Tick() {
    if (!looping_ || (child_ && child_->running())) return;
    Start();
}

void PlayerAlarmSound::Start() {
    if (player_.empty()) {
        looping_ = false;
        return;
    }
    std::vector<std::string> argv = player_;
    // A file name that looks like an option stays a file name.
    argv.push_back("--");
    argv.push_back(file_);
    child_ = platform::ChildProcess::start(argv);
    if (!child_) {
        // No player here: silent, and no retry until the next alarm asks.
        looping_ = false;
        return;
    }
    ++starts_;
}

}  // namespace console
