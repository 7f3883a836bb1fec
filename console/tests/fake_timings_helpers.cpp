/*
 * An in-memory timing source for console tests that keeps two copies of the member and segment
 * lists: the edited ones the dialog reads and changes through Segment, Member and the setters, and
 * the saved ones that Begin copies back and Save overwrites. Each service-like call goes through
 * Call, which logs its name in calls and throws any failure scripted for that name once. Segment 0
 * plays Unassigned; moving members keeps each segment's numLoads and runtime mode in step. Begin
 * throws if a transaction is already open, so Save or Rollback must come between two Begins.
 */
#include "fake_timings.h"

#include <algorithm>

#include "core/client/exceptions.h"

namespace console_test {

FakeTimings::FakeTimings(std::vector<int> delays, std::vector<int> computerSegments)
    : preferences(core::QVPreferences::OpenFile(folder_.file("Preferences.txt"))) {
    for (int delay : delays) {
        core::LoadSegmentItems segment;
        segment.powerOffDelay = static_cast<uint16_t>(delay);
        segment.runTimeMode = core::RUNTIME_MODE_DELAY;
        segments.push_back(segment);
    }
    for (size_t i = 0; i < computerSegments.size(); ++i) {
        core::MemberItems member;
        member.isController = i == 0;
        member.networkName = i == 0 ? "controller" : "member" + std::to_string(i);
        member.address = "127.0.0." + std::to_string(i + 1);
        member.countdownTime = static_cast<uint16_t>(10 + i);
        member.shutdownTime = 3;
        member.loadSegment = static_cast<uint16_t>(computerSegments[i]);
        members.push_back(member);
        // A segment number past the list still makes the member, but no segment counts it.
        if (static_cast<size_t>(computerSegments[i]) < segments.size()) {
            core::LoadSegmentItems& segment = segments[static_cast<size_t>(computerSegments[i])];
            ++segment.numLoads;
            segment.runTimeMode = core::RUNTIME_MODE_LOADS;
        }
    }
    // This count includes the Unassigned entry.
    facts.segments = static_cast<int>(segments.size());
    facts.shutdownMenuCapable = true;
    // The first Begin then sees the state built here rather than empty lists.
    savedMembers = members;
    savedSegments = segments;
}

// The name is logged before the failure check, so a failing call still shows in calls. The failure
// is erased before it is rethrown, so the next call of that name succeeds.
void FakeTimings::Call(const std::string& name) {
    calls.push_back(name);
    const auto it = failures.find(name);
    if (it == failures.end()) return;
    const std::exception_ptr failure = it->second;
    failures.erase(it);
    std::rethrow_exception(failure);
}

bool FakeTimings::ScheduleHasEvents() {
    Call("ScheduleHasEvents");
    return scheduled;
}

void FakeTimings::Begin() {
    // This check runs before Call, so a refused second Begin is not logged.
    if (transactionOpen) throw core::ExceptionInvalidOperation();
    Call("Begin");
    transactionOpen = true;
    // Edits left from a rolled-back or failed session are discarded here.
    members = savedMembers;
    segments = savedSegments;
}

bool FakeTimings::LoadInverter() {
    Call("LoadInverter");
    inverterPreference = inverterOnService;
    return inverterOnService;
}

void FakeTimings::Save(bool inverterOn, bool inverterChanged) {
    // powerFail is set before the Save call, so even a scripted Save failure leaves the UPS
    // reported on battery.
    if (goesOnBattery) facts.powerFail = true;
    Call("Save");
    // If SetInverterOption fails, the service value and the saved lists stay as they were and the
    // transaction stays open.
    if (inverterChanged) {
        Call("SetInverterOption");
        inverterOnService = inverterPreference;
    }
    (void)inverterOn;
    savedMembers = members;
    savedSegments = segments;
    transactionOpen = false;
}

void FakeTimings::ResetSchedule() {
    Call("ResetSchedule");
    scheduled = false;
}

void FakeTimings::Rollback() {
    // The edited lists are not restored here; the next Begin does that.
    Call("Rollback");
    transactionOpen = false;
}

console::TimingSource::UpsFacts FakeTimings::ReadUps() {
    Call("ReadUps");
    return facts;
}

core::LoadSegmentItems* FakeTimings::Segment(int index) {
    return index >= 0 && static_cast<size_t>(index) < segments.size() ? &segments[static_cast<size_t>(index)] : nullptr;
}

core::MemberItems* FakeTimings::Member(int index) {
    return index >= 0 && static_cast<size_t>(index) < members.size() ? &members[static_cast<size_t>(index)] : nullptr;
}

// Out-of-range segments are ignored; minutes are cut to 16 bits.
void FakeTimings::SetPowerOffDelay(int minutes, int segment) {
    if (Segment(segment) != nullptr) Segment(segment)->powerOffDelay = static_cast<uint16_t>(minutes);
}

void FakeTimings::SetPowerOnDelay(int minutes, int segment) {
    if (Segment(segment) != nullptr) Segment(segment)->powerOnDelay = static_cast<uint16_t>(minutes);
}

// Example: a member alone on segment 2 moved to segment 1 leaves segment 2 with no loads in delay
// mode and adds one load to segment 1 in loads mode.
void FakeTimings::MoveItem(int target, core::MemberItems* member) {
    if (Segment(target) == nullptr || member == nullptr) return;
    core::LoadSegmentItems* from = Segment(member->loadSegment);
    if (from != nullptr && from->numLoads > 0 && --from->numLoads == 0) from->runTimeMode = core::RUNTIME_MODE_DELAY;
    member->loadSegment = static_cast<uint16_t>(target);
    ++Segment(target)->numLoads;
    Segment(target)->runTimeMode = core::RUNTIME_MODE_LOADS;
}

void FakeTimings::SetInverterOn(bool on) {
    // Turning the inverter off changes nothing; turning it on puts every member on Unassigned
    // without changing any runtime mode.
    if (!on) return;
    for (core::MemberItems& member : members) member.loadSegment = 0;
    for (core::LoadSegmentItems& segment : segments) segment.numLoads = 0;
    if (!segments.empty()) segments[0].numLoads = static_cast<uint16_t>(members.size());
}

// The delays are left as they are.
void FakeTimings::RestoreDefaults() {
    for (core::MemberItems& member : members) {
        member.countdownTime = 5;
        member.shutdownTime = 3;
    }
    SetInverterOn(true);
}

bool FakeTimings::HasMixedAssignment() const {
    const bool onUnassigned = std::any_of(members.begin(), members.end(), [](const auto& m) { return m.loadSegment == 0; });
    const bool onSegments = std::any_of(members.begin(), members.end(), [](const auto& m) { return m.loadSegment != 0; });
    // Needs a switchable segment and at least one member on Unassigned and one elsewhere; with no
    // members this is false.
    return segments.size() > 1 && onUnassigned && onSegments;
}

}  // namespace console_test
