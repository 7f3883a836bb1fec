#pragma once
// Holds the polling producer for as long as it lives: building it suspends
// polling by one level (and returns once the producer has parked),
// destroying it resumes by one level.

namespace core {

class PollingThread;
class SafeCommunication;

class PollingSuspender {
public:
    explicit PollingSuspender(SafeCommunication* channel);
    explicit PollingSuspender(PollingThread& producer);
    ~PollingSuspender();
    PollingSuspender(const PollingSuspender&) = delete;
    PollingSuspender& operator=(const PollingSuspender&) = delete;

private:
    PollingThread* producer_;
};

}  // namespace core
