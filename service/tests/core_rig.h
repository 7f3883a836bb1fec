#pragma once
// A whole service in a temporary install root, without threads or sockets:
// the test runs the worker and the timer ticks by hand on a virtual clock,
// with a scriptable UPS driver in place of a real one.

#include <memory>
#include <string>
#include <vector>

#include "fake_ups_driver.h"
#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "service/host/service_core.h"
#include "service_test_helpers.h"

namespace service_test {

class CoreRig {
public:
    // 2023-11-14 22:13:20 UTC, a whole minute plus 20 s.
    static constexpr int64_t kStart = 1700000000;

    explicit CoreRig(const common::ServiceConfigRecord& settings = DefaultSettings(),
                     const service::ServiceOptions& options = {});
    ~CoreRig();

    // Reads the files and starts the monitor; the first request is the connect.
    bool Start();
    // The service stopped and a new one started in the same install root.
    bool Restart();
    service::ServiceCore& core() { return *core_; }
    FakeUpsDriver& driver() { return *driver_; }

    // Runs every ready request.
    void Work();
    // Half a second of the service's life: a timer tick, then two steps of
    // the worker.
    void Step();
    void RunFor(int64_t seconds);
    // Steps until done() holds, for at most seconds; false when it never did.
    template <class F>
    bool RunUntil(F done, int64_t seconds) {
        for (int64_t i = 0; i < seconds * 2; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
    }

    // What reached the event history, in order.
    std::vector<uint16_t> HistoryEvents() const;
    std::vector<uint8_t> HistoryFlags() const;
    bool Raised(uint16_t event) const;

    TempInstallRoot root;
    platform::VirtualClock clock{kStart, 20};
    platform::MemoryEventLog log;

private:
    void make();

    service::ServiceOptions options_;
    std::unique_ptr<service::ServiceCore> core_;
    FakeUpsDriver* driver_ = nullptr;
};

}  // namespace service_test
