/*
 * A producer thread walks a five-position round, requests each record through the engine and
 * publishes the packed reply to the exchange, which updates the shared snapshot and queues the
 * item. The consumer thread takes queued items, compares each with the last one it saw for that
 * id, and on a change updates the client's copy and calls the callback with no lock held.
 * Suspension is a depth counter under the producer's mutex: after each poll the producer parks
 * while polling_ is false, and suspenders wait on the same condition variable for parked_. Stop
 * unwinds every level first.
 */
#include "core/client/polling_thread.h"

#include <cstring>

namespace core {

namespace msg = protocol::msg;

namespace {

// Run advances position_ by one modulo kItemCount, so the round goes output, input, battery, UPS
// status, load percent, then output again.
enum Position { kOutput = 0, kInput = 1, kBattery = 2, kUpsStatus = 3, kLoadPercent = 4 };

// A UPS status reply with result 1 still carries the status the service
// has; it counts as a good answer.
constexpr int32_t kStatusNotServed = protocol::nidi_result::NotServed;

// The record's data is packed into the item's block only on an answer, at the block size of that
// id, and the record's result code becomes the item status. On any other status the block stays as
// PollOnce zeroed it.
template <class Record>
int32_t Request(NIDICommunication& engine, Record& record, int timeoutSeconds, int attempts,
                const IdleCallback& idle, PolledItem& item) {
    record.ConstructGetMsg();
    const int32_t status = engine.SendAndGetMessage(record, timeoutSeconds, attempts, idle);
    if (status == request_status::Answered) {
        protocol::NIDIPackRecord(record.GetData(), item.block.data(), CPollingData::BlockSize(item.msgId));
        item.status = record.GetResultCode();
    }
    return status;
}

}  // namespace

// ---- PollingExchange --------------------------------------------------------

void PollingExchange::Publish(const PolledItem& item) {
    // The snapshot gets the id, status and block before the item is queued; only the first
    // BlockSize(msgId) bytes of the block are copied.
    const size_t size = CPollingData::BlockSize(item.msgId);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.SetMsgID(item.msgId);
        snapshot_.SetStatus(item.status);
        snapshot_.SetBlock(item.msgId, item.block.data(), size);
        // A consumer stuck in its callback must not make the queue grow
        // without bound; the oldest items go first.
        if (pending_.size() >= kMaxPending) pending_.pop_front();
        pending_.push_back(item);
    }
    // Notified after the lock is released, so the woken consumer can take the lock at once.
    ready_.notify_one();
}

bool PollingExchange::Take(PolledItem& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A stop wins over queued items: Take returns false and leaves them until Restart clears them.
    ready_.wait(lock, [this] { return !pending_.empty() || !clientRun_; });
    if (!clientRun_) return false;
    item = pending_.front();
    pending_.pop_front();
    return true;
}

void PollingExchange::StopConsumer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so the predicate in Take cannot miss it between its check and its
        // wait.
        clientRun_ = false;
    }
    ready_.notify_all();
}

// Drops items left from an earlier run, so a restarted consumer does not report stale changes.
void PollingExchange::Restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    clientRun_ = true;
}

// ---- PollingThread ------------------------------------------------------------

PollingThread::PollingThread(NIDICommunication& engine, PollingExchange& exchange, platform::Clock& clock)
    : engine_(engine), exchange_(exchange), clock_(clock) {}

// Stop resumes every suspension first, so Join cannot wait forever on a parked producer.
PollingThread::~PollingThread() {
    Stop();
    Join();
}

// Any position outside 0 to 3 falls to the load-percent id.
int32_t PollingThread::ItemId(int position) {
    switch (position) {
    case kOutput:
        return msg::OutputData;
    case kInput:
        return msg::InputData;
    case kBattery:
        return msg::BatteryData;
    case kUpsStatus:
        return msg::UPSStatus;
    default:
        return msg::UPSLoadPercent;
    }
}

// Refuses while the loop runs or an ended thread is not yet joined. position_ is not reset, so a
// restarted round goes on after the item polled last.
bool PollingThread::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ || thread_.joinable()) return false;
    run_ = true;
    polling_ = true;
    depth_ = 0;
    parked_ = false;
    // Set before the thread exists, so a SuspendPolling right after Start already counts and waits
    // for the first park.
    running_ = true;
    try {
        thread_ = std::thread(&PollingThread::Run, this);
    } catch (const std::system_error&) {
        // On failure the object reads as not running, and Start can be tried again.
        running_ = false;
        return false;
    }
    return true;
}

void PollingThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (depth_ > 0) ResumeLocked();
        run_ = false;
    }
    changed_.notify_all();
}

void PollingThread::Join() {
    // Joining from the producer thread itself would deadlock, so that call returns without
    // joining.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool PollingThread::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

int PollingThread::GetSuspensionDepth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return depth_;
}

bool PollingThread::IsParked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parked_;
}

void PollingThread::SuspendPolling() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing is counted when not running, so the matching ResumePolling also finds depth 0 and
    // does nothing.
    if (!running_) return;
    // Only the first level clears polling_. With depth 2, two resumes are needed before polling_
    // is true again.
    if (++depth_ == 1) polling_ = false;
    // Every level returns only once the producer is parked (or gone), so no
    // caller runs alongside a poll it asked to pause.
    changed_.wait(lock, [this] { return parked_ || !running_ || !run_; });
}

void PollingThread::ResumePolling() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An unmatched resume is ignored, and the depth never goes below 0.
        if (!running_ || depth_ == 0) return;
        ResumeLocked();
    }
    changed_.notify_all();
}

// Called with mutex_ held. If the producer was suspended at position_ 3 (UPS status), it becomes
// (3 + 4) % 5 = 2, so Run's next increment polls UPS status again. A position of -1 is left alone,
// so the round still starts at output.
void PollingThread::ResumeLocked() {
    if (depth_ == 1) {
        polling_ = true;
        // The item during which the producer was suspended comes again.
        if (position_ >= 0) position_ = (position_ + kItemCount - 1) % kItemCount;
    }
    --depth_;
}

// Returns at once unless a suspension is in force. Otherwise it announces parked_ to waiting
// suspenders and sleeps until the last resume or a stop. Checking polling_ under the mutex means a
// resume cannot slip between the check and the wait.
void PollingThread::Park() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (polling_ || !run_) return;
    parked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return polling_.load() || !run_.load(); });
    parked_ = false;
}

int32_t PollingThread::PollOnce(int position, PolledItem& item) {
    // The request gives up within one step once a suspension or a stop
    // comes (status 30).
    const IdleCallback idle = [this](int) { return polling_.load() && run_.load(); };
    // The block is zeroed first, so a failed request carries no bytes from earlier in the item.
    item.msgId = ItemId(position);
    item.block.fill(0);
    switch (position) {
    case kOutput:
        return Request(engine_, output_, 0, 0, idle, item);
    case kInput:
        return Request(engine_, input_, 0, 0, idle, item);
    case kBattery:
        return Request(engine_, battery_, 0, 0, idle, item);
    case kUpsStatus:
        // Only the UPS status request gets its own timeout and attempt count; the others pass 0
        // and take the engine's settings.
        return Request(engine_, upsStatus_, kStatusTimeoutSeconds, kStatusAttempts, idle, item);
    default:
        return Request(engine_, loadPercent_, 0, 0, idle, item);
    }
}

void PollingThread::Run() {
    while (run_) {
        int position = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Advanced under the lock because ResumeLocked and the failure branch below also
            // rewrite position_.
            position_ = (position_ + 1) % kItemCount;
            position = position_;
        }
        // The pause comes before the request; output waits 300 + 400 = 700 ms in all.
        clock_.sleepMs(kPollIntervalMs);
        if (position == kOutput) clock_.sleepMs(kOutputExtraMs);
        if (!run_) break;

        PolledItem item;
        // Cancelled publishes nothing. A suspended item is polled again after the resume through
        // ResumeLocked.
        int32_t status = request_status::Cancelled;
        // A suspension that came during the pause needs no request at all.
        if (polling_) status = PollOnce(position, item);
        if (status != request_status::Cancelled) {
            if (status == request_status::Answered) {
                if (position == kUpsStatus && item.status == kStatusNotServed) item.status = 0;
            } else {
                // Every status other than answered or cancelled is published as a timeout with a
                // zeroed block.
                item.status = request_status::TimedOut;
                item.block.fill(0);
                // Without meters the link is in doubt: the UPS status next.
                if (position == kInput || position == kOutput) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // If output fails at position 0, position_ becomes 2 and the next poll is 3,
                    // UPS status, so input and battery are skipped this round.
                    position_ = kBattery;
                }
            }
            exchange_.Publish(item);
        }
        // Parking comes after publishing, so a suspender's wait also covers the publish of the
        // item in flight.
        Park();
    }
    {
        // Cleared so a suspender still waiting wakes up, and later suspend and resume calls do
        // nothing.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        parked_ = false;
    }
    changed_.notify_all();
}

// ---- ClientThreadData ---------------------------------------------------------

ClientThreadData::~ClientThreadData() {
    Stop();
    Join();
}

// Run copies both values under this mutex, so a callback replaced during a call finishes with the
// old pair.
void ClientThreadData::SetCallback(void* userData, ClientCallback callback) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    userData_ = userData;
    callback_ = std::move(callback);
}

bool ClientThreadData::Start() {
    // After Join the thread is no longer joinable, so Start can run again.
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread(&ClientThreadData::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Wakes Take with false; items still queued are not delivered.
void ClientThreadData::Stop() { exchange_.StopConsumer(); }

void ClientThreadData::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ClientThreadData::Run() {
    // The last block seen and its status, per polled record.
    struct Seen {
        std::array<uint8_t, CPollingData::kStatusSize> block{};
        int32_t status = 0;
    };
    // Local to the run, so each start of the consumer compares against zeroed blocks and status 0.
    std::array<Seen, PollingThread::kItemCount> seen{};
    // Ids other than the four named here share the last slot with load percent.
    auto seenOf = [&seen](int32_t id) -> Seen& {
        switch (id) {
        case msg::OutputData:
            return seen[0];
        case msg::InputData:
            return seen[1];
        case msg::BatteryData:
            return seen[2];
        case msg::UPSStatus:
            return seen[3];
        default:
            return seen[4];
        }
    };

    PolledItem item;
    while (exchange_.Take(item)) {
        const size_t size = CPollingData::BlockSize(item.msgId);
        Seen& last = seenOf(item.msgId);
        // A failure always counts; so does the first good answer after one.
        const bool changed = item.status != 0 || last.status != 0 ||
                             std::memcmp(item.block.data(), last.block.data(), size) != 0;
        last.status = item.status;
        if (!changed) continue;
        // The stored block changes only on a reported change. A timeout stores zeros here, so a
        // later good answer also differs byte for byte.
        std::memcpy(last.block.data(), item.block.data(), size);
        // The client's copy is updated before the callback reads it, and the message id and status
        // name the record that changed.
        clientData_.SetBlock(item.msgId, item.block.data(), size);
        clientData_.SetMsgID(item.msgId);
        clientData_.SetStatus(item.status);

        // The pair is copied under callbackMutex_ and called with no lock held, so the callback
        // may itself call SetCallback.
        void* userData = nullptr;
        ClientCallback callback;
        {
            std::lock_guard<std::mutex> lock(callbackMutex_);
            userData = userData_;
            callback = callback_;
        }
        if (!callback) continue;
        try {
            callback(userData, &clientData_);
        } catch (...) {
            // An exception must not end the process from this thread; the
            // next change is reported as usual.
        }
    }
}

}  // namespace core
