#pragma once
// The alarm sound: a player program started with an argument vector (the
// sound file last, never through a shell), started again each time it ends
// while the loop runs. A player that cannot start, or a missing file, stays
// silent: the alarm rows still show.

#include <memory>
#include <string>
#include <vector>

#include "console/views/event_view_presenter.h"

namespace platform {
class ChildProcess;
}

namespace console {

class PlayerAlarmSound : public AlarmSound {
public:
    // The player and its options; the file is added as the last argument.
    explicit PlayerAlarmSound(std::vector<std::string> player = {"aplay", "-q"});
    ~PlayerAlarmSound() override;

    void PlayLoop(const std::string& file) override;
    void Stop() override;
    // Starts the player again when it ended; the view calls this on a timer.
    void Tick();

    bool looping() const { return looping_; }
    int starts() const { return starts_; }

private:
    void Start();

    std::vector<std::string> player_;
    std::unique_ptr<platform::ChildProcess> child_;
    std::string file_;
    bool looping_ = false;
    int starts_ = 0;
};

}  // namespace console
