#pragma once
// An in-memory stand-in for the controller's timing objects: segments and
// computers the test sets, every service call logged by name, failures
// scripted per call, and what was saved kept apart from what is edited.

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/ups_configuration.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace console_test {

class FakeTimings : public console::TimingSource {
public:
    // segments: the power-off delays of Unassigned and each switchable
    // segment; computers: the controller first, on the segments given.
    FakeTimings(std::vector<int> delays, std::vector<int> computerSegments);

    bool ScheduleHasEvents() override;
    void Begin() override;
    bool LoadInverter() override;
    void Save(bool inverterOn, bool inverterChanged) override;
    void ResetSchedule() override;
    void Rollback() override;
    UpsFacts ReadUps() override;
    int SegmentCount() const override { return static_cast<int>(segments.size()); }
    core::LoadSegmentItems* Segment(int index) override;
    int MemberCount() const override { return static_cast<int>(members.size()); }
    core::MemberItems* Member(int index) override;
    void SetPowerOffDelay(int minutes, int segment) override;
    void SetPowerOnDelay(int minutes, int segment) override;
    void UpdateRuntime(int) override {}
    void MoveItem(int target, core::MemberItems* member) override;
    void SetInverterOn(bool on) override;
    void SetInverterPreference(bool on) override { inverterPreference = on; }
    void RestoreDefaults() override;
    bool HasMixedAssignment() const override;
    bool HasUnassigned() const override { return !segments.empty() && segments[0].numLoads != 0; }
    bool HasUnavailableMembers() const override { return unavailable; }
    void MakeChannelDirty() override { calls.push_back("MakeChannelDirty"); }
    core::QVPreferences& Preferences() override { return *preferences; }

    // The service calls made, in order.
    std::vector<std::string> calls;
    // A call that throws (once) instead of doing its work.
    std::map<std::string, std::exception_ptr> failures;
    std::vector<core::LoadSegmentItems> segments;
    std::vector<core::MemberItems> members;
    UpsFacts facts;
    bool scheduled = false;
    bool unavailable = false;
    bool goesOnBattery = false;  // the UPS goes on battery as Save is called
    bool inverterOnService = false;
    bool inverterPreference = false;
    // What the last good save and schedule reset left on the service.
    std::vector<core::MemberItems> savedMembers;
    std::vector<core::LoadSegmentItems> savedSegments;
    bool transactionOpen = false;

private:
    void Call(const std::string& name);
    platform::TempDir folder_;

public:
    std::unique_ptr<core::QVPreferences> preferences;
};

}  // namespace console_test
