/*
 * Implements the message queue: a post appends under the mutex and then calls the wake hook
 * outside it, and a drain takes one message at a time under the lock and runs the handler
 * unlocked, so handlers may post or remove. A draining flag refuses nested drains.
 */
#include "console/app/posted_messages.h"

#include <algorithm>

namespace console {

void PostedMessageQueue::SetWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

void PostedMessageQueue::Post(PostedMessage message) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(message));
        // Copied so the hook runs unlocked; a hook that posts or calls SetWake cannot deadlock.
        wake = wake_;
    }
    if (wake) wake();
}

void PostedMessageQueue::Post(uint32_t id, uint64_t wParam, int64_t lParam) {
    PostedMessage message;
    message.id = id;
    message.wParam = wParam;
    message.lParam = lParam;
    Post(std::move(message));
}

size_t PostedMessageQueue::Drain(const std::function<void(const PostedMessage&)>& handler) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A nested drain returns 0; the outer loop runs what is queued.
        if (draining_) return 0;
        draining_ = true;
    }
    // Clears the flag on every exit, a throwing handler included.
    struct Done {
        PostedMessageQueue* queue;
        ~Done() {
            std::lock_guard<std::mutex> lock(queue->mutex_);
            queue->draining_ = false;
        }
    } done{this};
    size_t count = 0;
    for (;;) {
        PostedMessage message;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked on each pass, so messages posted by handlers run in this same drain.
            if (queue_.empty()) break;
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        ++count;
        handler(message);
    }
    return count;
}

void PostedMessageQueue::Remove(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [id](const PostedMessage& m) { return m.id == id; }),
                 queue_.end());
}

size_t PostedMessageQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

}  // namespace console
