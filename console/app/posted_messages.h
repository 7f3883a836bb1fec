#pragma once
// The console's posted messages: any thread posts, the window thread drains
// them from its main loop. core's threads never touch a window; they post
// here. Draining is not re-entered: a drain started while another runs
// (from a nested loop inside a handler) returns at once, and the messages
// wait for the outer one.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace console {

// Message ids of the main frame.
namespace msg {
constexpr uint32_t kCoreNotification = 0x8000;  // wParam: code, lParam: parameter
constexpr uint32_t kRaiseInfoBar = 0x8002;
constexpr uint32_t kRefreshInfoBar = 0x8004;
constexpr uint32_t kEnableShutdownMenu = 0x8018;  // wParam 0 or 1
constexpr uint32_t kSetAllMenus = 0x8019;
constexpr uint32_t kEnableTestMenu = 0x801A;
constexpr uint32_t kReevaluateMenus = 0x801B;
constexpr uint32_t kMenusForConnection = 0x801C;
constexpr uint32_t kEnableToolbar = 0x801D;
constexpr uint32_t kRecreateMainView = 0x801F;
constexpr uint32_t kRunTask = 0x8100;  // a closure to run on the window thread
}  // namespace msg

struct PostedMessage {
    uint32_t id = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    // Which connection a notification belongs to; older ones are dropped.
    uint64_t generation = 0;
    std::function<void()> task;
};

class PostedMessageQueue {
public:
    // Called (on the posting thread, outside the lock) after a post, so the
    // window thread's loop can be woken.
    void SetWake(std::function<void()> wake);
    void Post(PostedMessage message);
    void Post(uint32_t id, uint64_t wParam = 0, int64_t lParam = 0);
    // Runs handler for every queued message, in order, including those
    // posted meanwhile; returns how many ran, 0 when a drain already runs.
    size_t Drain(const std::function<void(const PostedMessage&)>& handler);
    // Drops the queued messages of one id.
    void Remove(uint32_t id);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<PostedMessage> queue_;
    std::function<void()> wake_;
    bool draining_ = false;
};

}  // namespace console
