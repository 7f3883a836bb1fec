/*
 * Sets up a whole service for tests in a temporary root. It writes a standard configuration,
 * builds a ServiceCore with its threads turned off, and installs a scriptable fake in the XCP UPS
 * driver slot. Tests then drive the core by calling its worker step and timer tick directly on the
 * virtual clock. Restart destroys the core and builds a new one on the same root, so stored files
 * carry over. The history helpers read the event log file one fixed-size record at a time.
 */
#include "core_rig.h"

#include <algorithm>

#include "service/events/event_history.h"

namespace service_test {

CoreRig::CoreRig(const common::ServiceConfigRecord& settings, const service::ServiceOptions& options)
    : options_(options) {
    root.writeStandardConfig(settings, 2);  // a transport without sockets here
    make();
}

void CoreRig::make() {
    service::ServiceCore::Setup setup;
    // With threads off, Work and Step run the worker and the timer themselves.
    setup.runThreads = false;
    setup.osName = [] { return std::string("Test OS"); };
    core_ = std::make_unique<service::ServiceCore>(platform::InstallPaths(root.root()), options_, clock, log, setup);
    // The core owns the driver. driver_ is a borrowed pointer that stays valid until the core is
    // reset.
    auto driver = std::make_unique<FakeUpsDriver>(core_->device().dataForDrivers());
    driver_ = driver.get();
    core_->device().setDriver(service::DriverKind::XcpUps, std::move(driver));
}

CoreRig::~CoreRig() { core_.reset(); }

bool CoreRig::Start() { return core_->StartMonitor(); }

bool CoreRig::Restart() {
    // The old core is gone before the new one is built on the same root.
    core_.reset();
    make();
    return Start();
}

void CoreRig::Work() {
    // The 1000-step cap stops a request that keeps re-queuing from looping forever.
    for (int i = 0; i < 1000 && core_->queue().readyCount() > 0; ++i) {
        core_->WorkerStep();
    }
}

void CoreRig::Step() {
    // As the threads pace it: one timer tick and two worker steps.
    clock.advance(500);
    core_->TimerTick();
    core_->WorkerStep();
    core_->WorkerStep();
}

void CoreRig::RunFor(int64_t seconds) {
    for (int64_t i = 0; i < seconds * 2; ++i) Step();
}

std::vector<uint16_t> CoreRig::HistoryEvents() const {
    const auto bytes = root.readFile("Log/Voltsentinel.log");
    std::vector<uint16_t> events;
    // Only whole records are read; a trailing partial record is ignored.
    for (size_t at = 0; at + service::EventHistoryRecord::kSize <= bytes.size(); at += service::EventHistoryRecord::kSize) {
        events.push_back(common::unpackRecord<service::EventHistoryRecord>(bytes.data() + at, 10).event);
    }
    return events;
}

std::vector<uint8_t> CoreRig::HistoryFlags() const {
    const auto bytes = root.readFile("Log/Voltsentinel.log");
    std::vector<uint8_t> flags;
    for (size_t at = 0; at + service::EventHistoryRecord::kSize <= bytes.size(); at += service::EventHistoryRecord::kSize) {
        flags.push_back(common::unpackRecord<service::EventHistoryRecord>(bytes.data() + at, 10).flag);
    }
    return flags;
}

bool CoreRig::Raised(uint16_t event) const {
    const auto events = HistoryEvents();
    return std::find(events.begin(), events.end(), event) != events.end();
}

}  // namespace service_test
