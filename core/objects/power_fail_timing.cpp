/*
 * Reads, edits and writes the power-fail timing of a controller and its member computers:
 * per-segment run times and restart delays, and each computer's load segment, countdown and
 * shutdown time. refresh pulls all of these over the channel, with the controller at index 0 of
 * members_ and members reached by address, and then updateCore pushes them into the UPS's segment
 * objects and attaches the computers as loads. Edits change members_ and loadSegments_ only in
 * memory. saveData compares members_ with the savedValues_ that beginTransaction captured, sets
 * changeFlags_, writes only the flagged computer values and then both segment tables. members_,
 * changeFlags_, savedValues_ and computerEntries_ are kept per computer and share their indexes.
 */
#include "core/objects/power_fail_timing.h"

#include <algorithm>

#include "core/objects/controller.h"

namespace core {

namespace {

// Texts from the service are cut to 32 characters by Bounded and in the assignment requests.
constexpr size_t kTextLength = 32;
constexpr uint8_t kInUse = 1;
constexpr uint8_t kAccepted = protocol::nidi_result::Success;
constexpr uint8_t kNotServed = protocol::nidi_result::NotServed;
constexpr uint8_t kRefused = protocol::nidi_result::Refused;
constexpr uint8_t kUpsNoAnswer = protocol::nidi_result::UpsNoAnswer;
constexpr int32_t kNoAnswerStatus = 12;
constexpr uint16_t kSecondsPerMinute = 60;
// What a member's timing write carries before its countdown.
constexpr uint16_t kMemberTimingMark = 66;

// Converts first and then cuts, so the 32-character limit applies to the converted text.
std::string Bounded(const std::string& text) { return AnsiToUnicode(text).substr(0, kTextLength); }

// The socket is four raw bytes that end at the first NUL; with no NUL, find gives npos and all
// four bytes are kept.
std::string SocketText(const std::array<uint8_t, 4>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}

// Other results (a member's "not served") leave the write as done.
void ThrowIfWriteRefused(const NIDIBase& record, bool alsoUpsNoAnswer = false) {
    const int32_t result = record.GetResultCode();
    // Only setRestartDelay passes alsoUpsNoAnswer as true.
    if (result == kRefused || (alsoUpsNoAnswer && result == kUpsNoAnswer)) {
        ThrowRefused(record);
    }
}

}  // namespace

QVMember::~QVMember() = default;

QVPowerFailTiming::QVPowerFailTiming(SafeCommunication* channel, QVController* controller)
    : QVFeatureComponent(channel), controller_(controller) {}

// ReleaseLoads has to run before the lists go, so the UPS segments no longer hold pointers to
// memberLoads_ or the controller.
QVPowerFailTiming::~QVPowerFailTiming() {
    ReleaseLoads();
    clear();
}

void QVPowerFailTiming::ReleaseLoads() {
    // The UPS's segments point at our member loads and at the controller:
    // take them out before the loads go, and before a read adds them again.
    for (const std::weak_ptr<QVLoadSegment>& held : loadedSegments_) {
        // A segment the UPS has already destroyed fails to lock and is skipped.
        const std::shared_ptr<QVLoadSegment> segment = held.lock();
        if (!segment) continue;
        while (segment->getNumLoads() > 0) segment->removeLoad(segment->getNumLoads() - 1);
    }
    // A segment appears once per load attached to it, so a later entry for the same segment finds
    // it already empty.
    loadedSegments_.clear();
    memberLoads_.clear();
}

// Only the in-memory lists are emptied; memberLoads_, the UPS segments, computerEntries_,
// memberTable_ and unavailableMembers_ stay as they are.
void QVPowerFailTiming::clear() {
    loadSegments_.clear();
    changeFlags_.clear();
    members_.clear();
    savedValues_.clear();
}

// ---- Transactions -------------------------------------------------------------

void QVPowerFailTiming::beginTransaction() {
    // The lambda runs as the transaction starts: a full reread and then the snapshot, so that
    // isDirty later compares edits against exactly what was just read.
    beginTransactionWith([this] {
        clear();
        refresh();
        copyMemberList();
    });
}

void QVPowerFailTiming::commit() { QVFeatureComponent::commit(); }

void QVPowerFailTiming::rollback() {
    // Only the in-memory lists are dropped; the UPS segment objects keep what updateCore last gave
    // them.
    QVFeatureComponent::rollback();
    clear();
}

void QVPowerFailTiming::refreshMemberList() {
    // Reads only the computers, not their timings, and commits at once. clear also empties
    // savedValues_, so a saveData after this writes no computer values.
    PollingSuspender hold(&requireChannel());
    beginTransactionWith([this] {
        clear();
        getMemberList();
    });
    QVFeatureComponent::commit();
}

void QVPowerFailTiming::refreshLoadSegmentList() {
    // Reads segments and assignments but not countdown or shutdown times, and does not call
    // updateCore, so the UPS segments keep their loads.
    PollingSuspender hold(&requireChannel());
    beginTransactionWith([this] {
        clear();
        unavailableMembers_ = false;
        getMemberList();
        getPFRT();
        getRestartDelay();
        getLoadSegmentAssignments();
    });
    QVFeatureComponent::commit();
}

// savedValues_ is built parallel to members_, holding only the three values that isDirty compares.
void QVPowerFailTiming::copyMemberList() {
    for (const auto& member : members_) {
        MemberItems saved;
        saved.countdownTime = member->countdownTime;
        saved.shutdownTime = member->shutdownTime;
        saved.loadSegment = member->loadSegment;
        savedValues_.push_back(saved);
    }
}

// ---- Reading ---------------------------------------------------------------------

void QVPowerFailTiming::refresh() {
    // refresh appends to members_ and loadSegments_, so the lists must be empty first, as
    // beginTransaction makes them. The order matters: getPFRT creates the segments that
    // getRestartDelay fills, each later read indexes members_, askEveryComputer may remove silent
    // members, and updateCore needs everything read.
    PollingSuspender hold(&requireChannel());
    unavailableMembers_ = false;
    getMemberList();
    getPFRT();
    getRestartDelay();
    getLoadSegmentAssignments();
    getCountdownTimes();
    getShutdownTimes();
    updateCore();
}

// Index 0 is the controller and is asked directly; any other index is routed to that member's
// address.
void QVPowerFailTiming::Ask(size_t index, NIDIBase& record) {
    SafeCommunication& channel = requireChannel();
    if (index == 0) {
        channel.SendAndGetMessage(record, false);
    } else {
        channel.SendAndGetMessageTo(members_[index]->address, record, false);
    }
}

void QVPowerFailTiming::getMemberList() {
    SafeCommunication& channel = requireChannel();
    NIDINodeInfo node;
    node.ConstructGetMsg();
    channel.SendAndGetMessage(node, false);
    // The controller entry is always pushed first, so index 0 in every per-computer list means the
    // controller.
    controllerNode_ = node.GetData();

    auto controller = std::make_unique<MemberItems>();
    controller->networkName = Bounded(controllerNode_.hostName.str());
    controller->address = Bounded(controllerNode_.address.str());
    controller->socket = Bounded(controllerNode_.port.str());
    controller->isController = true;
    members_.push_back(std::move(controller));
    changeFlags_.push_back({});

    NIDIGetMemberList list;
    list.ConstructGetMsg();
    channel.SendAndGetMessage(list, false);
    memberTable_ = list.GetData();
    for (const auto& entry : memberTable_.entries) {
        // Only entries flagged in use become members; an unused entry that still has an address
        // only marks members as unavailable.
        if (entry.ActiveFlag == kInUse) {
            auto member = std::make_unique<MemberItems>();
            member->networkName = Bounded(entry.MemberNet.str());
            member->address = Bounded(entry.MemberAddress.str());
            member->socket = SocketText(entry.MemberSocket);
            members_.push_back(std::move(member));
            changeFlags_.push_back({});
        } else if (!entry.MemberAddress.str().empty()) {
            unavailableMembers_ = true;
        }
    }
}

void QVPowerFailTiming::getPFRT() {
    NIDIPowerFailRuntime record;
    record.ConstructGetMsg();
    try {
        // A failed read empties the segment list before the error goes on, so no stale segments
        // remain.
        requireChannel().SendAndGetMessage(record, false);
    } catch (const ExceptionCommunicationsError&) {
        loadSegments_.clear();
        throw;
    }
    runTimes_ = record.GetData();
    QVUPS* ups = controller_ != nullptr ? controller_->getUps() : nullptr;
    // The segment count is the smaller of the UPS's count and kSegmentValues; with no controller
    // or UPS it is zero. runTimes_ keeps the whole table, so setPFRT writes the unused entries
    // back unchanged.
    const int count = std::min<int>(ups != nullptr ? ups->getNumLoadSegments() : 0, kSegmentValues);
    for (int i = 0; i < count; ++i) {
        auto segment = std::make_unique<LoadSegmentItems>();
        segment->powerOffDelay = runTimes_.PowerFailRuntime[static_cast<size_t>(i)];
        loadSegments_.push_back(std::move(segment));
    }
}

void QVPowerFailTiming::getRestartDelay() {
    NIDIRestartDelay record;
    record.ConstructGetMsg();
    requireChannel().SendAndGetMessage(record, false);
    restartDelays_ = record.GetData();
    // Only existing segments take a delay; the rest of restartDelays_ is kept to be written back
    // as read.
    for (size_t i = 0; i < loadSegments_.size() && i < restartDelays_.RestartDelay.size(); ++i) {
        loadSegments_[i]->powerOnDelay = restartDelays_.RestartDelay[i];
    }
}

void QVPowerFailTiming::getLoadSegmentAssignments() {
    computerEntries_.clear();
    SafeCommunication& channel = requireChannel();
    size_t tableAt = 0;
    // i moves on only after a computer's entry is stored, so a removed member leaves i on the next
    // computer. tableAt pairs the i-th member with the i-th in-use table entry, the same order
    // getMemberList used, and it has already moved past a removed member's entry, which keeps the
    // pairing.
    for (size_t i = 0; i < members_.size();) {
        NIDIChannelForceComputer record;
        if (i == 0) {
            record.SetComputerEntry(controllerNode_);
            int failures = 0;
            for (;;) {
                record.ConstructGetMsg();
                channel.SendAndGetMessage(record, false);
                // The controller is asked again until it answers Success or NotServed, waiting
                // kSegmentReadPauseMs between tries. After kSegmentReadAttempts other answers the
                // read fails, and a Pause that returns false ends it as cancelled.
                if (record.GetResultCode() == kAccepted || record.GetResultCode() == kNotServed) break;
                if (++failures >= kSegmentReadAttempts) {
                    ExceptionCommunicationsError failure(kNoAnswerStatus, protocol::msg::ChannelForceComputerGet);
                    failure.SetMessage("Comm err getting seg info");
                    throw failure;
                }
                if (!channel.Pause(kSegmentReadPauseMs)) {
                    throw ExceptionCommunicationsError(request_status::Cancelled,
                                                       protocol::msg::ChannelForceComputerGet);
                }
            }
            NIDIChannelForceComputerDataType entry = record.GetData();
            // The answer is given the controller's own name, address and socket, so the entry
            // later sent back by setLoadSegmentAssignments names the controller. The socket text
            // fills up to four bytes and the rest stay zero.
            entry.computerName.assign(controllerNode_.hostName.str());
            entry.computerAddress.assign(members_[0]->address);
            std::array<uint8_t, 4> socket{};
            std::copy_n(members_[0]->socket.begin(), std::min<size_t>(socket.size(), members_[0]->socket.size()),
                        socket.begin());
            entry.MemberSocket = socket;
            computerEntries_.push_back(entry);
        } else {
            while (tableAt < memberTable_.entries.size() && memberTable_.entries[tableAt].ActiveFlag != kInUse) {
                ++tableAt;
            }
            NIDIChannelForceComputerDataType request{};
            // When the table has run out, the request goes out with an empty entry.
            if (tableAt < memberTable_.entries.size()) {
                const auto& entry = memberTable_.entries[tableAt++];
                request.computerName.assign(entry.MemberNet.str().substr(0, kTextLength));
                request.computerAddress.assign(entry.MemberAddress.str().substr(0, kTextLength));
                request.MemberSocket = entry.MemberSocket;
            }
            record.SetData(request);
            record.ConstructGetMsg();
            try {
                channel.SendAndGetMessage(record, false);
            } catch (const ExceptionCommunicationsError&) {
                removeMember(static_cast<int>(i));
                continue;
            }
            computerEntries_.push_back(record.GetData());
        }
        // A computer takes the reported channel only when its answer is Success. NotServed or any
        // other result puts it on segment 0, the main output.
        members_[i]->loadSegment =
            record.GetResultCode() == kAccepted ? static_cast<uint16_t>(record.GetData().channel) : 0;
        ++i;
    }
}

void QVPowerFailTiming::askEveryComputer(NIDIBase& record, const std::function<void(size_t)>& take) {
    for (size_t i = 0; i < members_.size();) {
        // One record is reused for every computer, so it is rebuilt before each ask and take reads
        // the answer before the next ask overwrites it.
        record.ConstructGetMsg();
        try {
            Ask(i, record);
        } catch (const ExceptionCommunicationsError&) {
            // The controller must answer; a member that does not is dropped.
            if (i == 0) throw;
            removeMember(static_cast<int>(i));
            // removeMember shifts the next computer into index i, so i is not advanced.
            continue;
        }
        take(i);
        ++i;
    }
}

void QVPowerFailTiming::getCountdownTimes() {
    NIDIShutdownTiming record;
    askEveryComputer(record, [&](size_t i) {
        // The controller's whole word is kept so that setCountdownTimes can write back its low 16
        // bits unchanged.
        if (i == 0) controllerTiming_ = record.GetData();
        // The countdown is the high 16 bits: a word of 0x0005ABCD gives 5.
        members_[i]->countdownTime = static_cast<uint16_t>(record.GetData() >> 16);
    });
}

void QVPowerFailTiming::getShutdownTimes() {
    NIDIShutdownDelay record;
    askEveryComputer(record, [&](size_t i) {
        // The delay arrives in seconds and is kept in whole minutes, truncated: 150 s gives 2.
        members_[i]->shutdownTime = static_cast<uint16_t>(record.GetData() / kSecondsPerMinute);
    });
}

void QVPowerFailTiming::updateCore() {
    // Loads from a previous pass are detached first, so a second call does not attach each
    // computer twice.
    ReleaseLoads();
    QVUPS* ups = controller_ != nullptr ? controller_->getUps() : nullptr;
    // count is zero without a UPS, and that keeps ups from being dereferenced in the loop.
    const int count = std::min<int>(ups != nullptr ? ups->getNumLoadSegments() : 0, getNumLoadSegments());
    int32_t running = 0;
    bool onMainOutput = false;
    for (int i = 0; i < count; ++i) {
        const std::shared_ptr<QVLoadSegment> upsSegment = ups->shareLoadSegment(static_cast<uint16_t>(i)).lock();
        LoadSegmentItems& segment = *loadSegments_[static_cast<size_t>(i)];
        if (upsSegment != nullptr) {
            upsSegment->setRestartDelay(segment.powerOnDelay);
            upsSegment->setRunTime(segment.powerOffDelay);
        }
        // The segment's own run time is saved before the code below may overwrite powerOffDelay.
        const uint16_t ownRunTime = segment.powerOffDelay;
        for (const auto& computer : members_) {
            if (computer->loadSegment != i) continue;
            if (i == 0) onMainOutput = true;
            QVUPSLoad* load = nullptr;
            // The controller is attached as itself. Each member gets a new QVMember owned by
            // memberLoads_, which the UPS segment holds by raw pointer until ReleaseLoads.
            if (computer->isController) {
                controller_->setCountdownTime(computer->countdownTime);
                controller_->setTimeNeededToShutdown(computer->shutdownTime);
                load = controller_;
            } else {
                memberLoads_.push_back(std::make_unique<QVMember>(computer->networkName, computer->address,
                                                                  computer->socket, computer->loadSegment));
                memberLoads_.back()->setCountdownTime(computer->countdownTime);
                load = memberLoads_.back().get();
            }
            if (upsSegment != nullptr) {
                upsSegment->addLoad(load);
                loadedSegments_.push_back(upsSegment);
            }
            ++segment.numLoads;
            // running is never reset between segments, so each segment gets the largest countdown
            // plus shutdown seen so far. For example, the controller on 0 with 2+3 and a member on
            // 1 with 4+4 give segment 0 a run time of 5 and segment 1 a run time of 8.
            running = std::max<int32_t>(running, computer->countdownTime + computer->shutdownTime);
        }
        // Once any computer is on segment 0, onMainOutput stays set, so every later segment takes
        // LOADS mode too. Otherwise a segment with a stored PFRT_SETVAL stays on with PFRT_MAX,
        // and any other segment keeps its own delay.
        if (onMainOutput || i == 0 || segment.numLoads > 0) {
            segment.runTimeMode = RUNTIME_MODE_LOADS;
            segment.powerOffDelay = static_cast<uint16_t>(running);
        } else if (ownRunTime == PFRT_SETVAL) {
            segment.runTimeMode = RUNTIME_MODE_STAY_ON;
            segment.powerOffDelay = static_cast<uint16_t>(PFRT_MAX);
        } else {
            segment.runTimeMode = RUNTIME_MODE_DELAY;
        }
        if (upsSegment != nullptr) {
            upsSegment->setRunTime(segment.powerOffDelay);
            upsSegment->setrunTimeMode(segment.runTimeMode);
        }
    }
    longestRuntime_ = running;
}

// ---- Saving ----------------------------------------------------------------------

void QVPowerFailTiming::isDirty() {
    // Flags are only ever set here, never cleared, and only over the shortest of the three lists;
    // with savedValues_ empty, nothing is flagged.
    for (size_t i = 0; i < members_.size() && i < savedValues_.size() && i < changeFlags_.size(); ++i) {
        const MemberItems& now = *members_[i];
        const MemberItems& saved = savedValues_[i];
        if (now.loadSegment != saved.loadSegment) changeFlags_[i].segment = true;
        if (now.countdownTime != saved.countdownTime) changeFlags_[i].countdown = true;
        if (now.shutdownTime != saved.shutdownTime) changeFlags_[i].shutdownTime = true;
    }
}

void QVPowerFailTiming::MakeChannelDirty() {
    // Forces the controller's segment assignment to be written on the next save even when it did
    // not change.
    if (!changeFlags_.empty()) changeFlags_[0].segment = true;
}

void QVPowerFailTiming::saveData(bool tolerateRefusal) {
    // Flags first, then the flagged computer values, then both segment tables, which are written
    // on every save.
    isDirty();
    saveMemberInfo();
    saveLSInfo(tolerateRefusal);
}

void QVPowerFailTiming::saveMemberInfo() {
    for (size_t i = 0; i < members_.size() && i < changeFlags_.size(); ++i) {
        if (changeFlags_[i].segment) setLoadSegmentAssignments(i);
        if (changeFlags_[i].countdown) setCountdownTimes(i);
        if (changeFlags_[i].shutdownTime) setShutdownTimes(i);
    }
}

void QVPowerFailTiming::setLoadSegmentAssignments(size_t index) {
    // The entry read by getLoadSegmentAssignments is needed, because the write sends that whole
    // entry back with only the channel changed.
    if (index >= computerEntries_.size()) throw ExceptionInvalidOperation();
    NIDIChannelForceComputer record;
    NIDIChannelForceComputerDataType entry = computerEntries_[index];
    entry.channel = static_cast<int16_t>(members_[index]->loadSegment);
    record.SetData(entry);
    record.ConstructSetMsg();
    requireChannel().SendAndGetMessage(record, true);
    ThrowIfWriteRefused(record);
}

void QVPowerFailTiming::setCountdownTimes(size_t index) {
    NIDIShutdownTiming record;
    const uint32_t countdown = static_cast<uint32_t>(members_[index]->countdownTime) << 16;
    // The controller keeps the low 16 bits it read, while members get kMemberTimingMark there; a
    // countdown of 3 becomes 0x00030000 in the high half.
    record.SetData(index == 0 ? (controllerTiming_ & 0xFFFFu) | countdown : kMemberTimingMark | countdown);
    record.ConstructSetMsg();
    if (index == 0) {
        requireChannel().SendAndGetMessage(record, true);
    } else {
        requireChannel().SendAndGetMessageTo(members_[index]->address, record, true);
    }
    ThrowIfWriteRefused(record);
}

void QVPowerFailTiming::setShutdownTimes(size_t index) {
    NIDIShutdownDelay record;
    // Minutes become seconds in 16 bits: 5 gives 300, and anything above 1092 minutes wraps
    // around.
    record.SetData(static_cast<uint16_t>(members_[index]->shutdownTime * kSecondsPerMinute));
    record.ConstructSetMsg();
    if (index == 0) {
        requireChannel().SendAndGetMessage(record, true);
    } else {
        requireChannel().SendAndGetMessageTo(members_[index]->address, record, true);
    }
    ThrowIfWriteRefused(record);
}

void QVPowerFailTiming::saveLSInfo(bool tolerateRefusal) {
    setPFRT(tolerateRefusal);
    setRestartDelay();
}

void QVPowerFailTiming::setPFRT(bool tolerateRefusal) {
    // Starts at 1, so segment 0's run time goes back as read. A segment in DELAY mode sends its
    // own delay, and any other mode sends PFRT_SETVAL.
    for (size_t i = 1; i < loadSegments_.size() && i < runTimes_.PowerFailRuntime.size(); ++i) {
        const LoadSegmentItems& segment = *loadSegments_[i];
        runTimes_.PowerFailRuntime[i] = segment.runTimeMode == RUNTIME_MODE_DELAY
                                            ? segment.powerOffDelay
                                            : static_cast<uint16_t>(PFRT_SETVAL);
    }
    NIDIPowerFailRuntime record;
    record.SetData(runTimes_);
    record.ConstructSetMsg();
    requireChannel().SendAndGetMessage(record, true);
    // With tolerateRefusal set, the result code is not checked at all.
    if (!tolerateRefusal) ThrowIfWriteRefused(record);
}

void QVPowerFailTiming::setRestartDelay() {
    for (size_t i = 0; i < loadSegments_.size() && i < restartDelays_.RestartDelay.size(); ++i) {
        restartDelays_.RestartDelay[i] = loadSegments_[i]->powerOnDelay;
    }
    NIDIRestartDelay record;
    record.SetData(restartDelays_);
    record.ConstructSetMsg();
    requireChannel().SendAndGetMessage(record, true);
    ThrowIfWriteRefused(record, true);
}

// ---- Editing and queries -------------------------------------------------------------

MemberItems* QVPowerFailTiming::getMember(int index) const {
    if (index < 0 || index >= getNumMembers()) throw ExceptionInvalidArgument();
    return members_[static_cast<size_t>(index)].get();
}

LoadSegmentItems* QVPowerFailTiming::getLoadSegment(int segment) const {
    if (segment < 0 || segment >= getNumLoadSegments()) throw ExceptionInvalidArgument();
    return loadSegments_[static_cast<size_t>(segment)].get();
}

int QVPowerFailTiming::getNumLoads(int segment) const { return getLoadSegment(segment)->numLoads; }

void QVPowerFailTiming::SetPowerOnDelay(int delay, int segment) {
    getLoadSegment(segment)->powerOnDelay = static_cast<uint16_t>(delay);
}

void QVPowerFailTiming::SetPowerOffDelay(int delay, int segment) {
    getLoadSegment(segment)->powerOffDelay = static_cast<uint16_t>(delay);
}

void QVPowerFailTiming::updateRuntimeMode(bool all) {
    // With all set, every segment gets LOADS; otherwise only empty segments from 1 up drop to
    // DELAY, and segment 0 and occupied segments are left as they are.
    for (size_t i = 0; i < loadSegments_.size(); ++i) {
        LoadSegmentItems& segment = *loadSegments_[i];
        if (all) {
            segment.runTimeMode = RUNTIME_MODE_LOADS;
        } else if (i >= 1 && segment.numLoads == 0) {
            segment.runTimeMode = RUNTIME_MODE_DELAY;
        }
    }
}

int QVPowerFailTiming::moveItem(int target, MemberItems* computer) {
    if (computer == nullptr) throw ExceptionInvalidArgument();
    LoadSegmentItems* to = getLoadSegment(target);
    const int old = computer->loadSegment;
    LoadSegmentItems* from = getLoadSegment(old);
    // The source count does not drop below zero.
    if (from->numLoads > 0) --from->numLoads;
    computer->loadSegment = static_cast<uint16_t>(target);
    ++to->numLoads;
    // Between switched segments the modes are set locally: the target, which now holds at least
    // this load, gets LOADS, and an emptied source gets DELAY. Leaving segment 0 resets every
    // segment: all LOADS while segment 0 still has loads, otherwise empty switched segments become
    // DELAY.
    if (old != 0) {
        to->runTimeMode = to->numLoads == 0 ? RUNTIME_MODE_DELAY : RUNTIME_MODE_LOADS;
        if (from->numLoads == 0) from->runTimeMode = RUNTIME_MODE_DELAY;
    } else {
        updateRuntimeMode(from->numLoads != 0);
    }
    // Any computer on segment 0 puts every segment in LOADS mode, as updateCore does.
    if (target == 0) updateRuntimeMode(true);
    return target;
}

void QVPowerFailTiming::setInverterOn(bool on) {
    // Both ways the switched segments are emptied. Turning the inverter off leaves each computer's
    // loadSegment unchanged and gives those segments LOADS; turning it on moves every computer to
    // segment 0 and leaves the empty switched segments in DELAY.
    for (size_t i = 1; i < loadSegments_.size(); ++i) {
        loadSegments_[i]->numLoads = 0;
        loadSegments_[i]->runTimeMode = on ? RUNTIME_MODE_DELAY : RUNTIME_MODE_LOADS;
    }
    if (!on) return;
    for (const auto& computer : members_) computer->loadSegment = 0;
    if (!loadSegments_.empty()) {
        loadSegments_[0]->numLoads = static_cast<uint16_t>(members_.size());
        loadSegments_[0]->runTimeMode = RUNTIME_MODE_LOADS;
    }
}

void QVPowerFailTiming::restoreDefaults() {
    // powerOffDelay is not reset. Every count is zeroed, and segment 0 is then credited with every
    // computer.
    for (const auto& segment : loadSegments_) {
        segment->powerOnDelay = 0;
        segment->runTimeMode = RUNTIME_MODE_LOADS;
        segment->numLoads = 0;
    }
    for (const auto& computer : members_) {
        computer->countdownTime = DEFAULT_COUNTDOWNTIME;
        computer->shutdownTime = DEFAULT_SHUTDOWNTIME;
        computer->loadSegment = DEFAULT_CHANNEL;
    }
    if (!loadSegments_.empty()) loadSegments_[0]->numLoads = static_cast<uint16_t>(members_.size());
}

// The value only grows here; only updateCore lowers it.
void QVPowerFailTiming::updateRuntime(int minutes) { longestRuntime_ = std::max(longestRuntime_, minutes); }

// Uses the load count kept for segment 0, while hasUnassignedByMember scans the assignments
// themselves.
bool QVPowerFailTiming::hasUnassigned() const { return !loadSegments_.empty() && loadSegments_[0]->numLoads != 0; }

bool QVPowerFailTiming::hasUnassignedByMember() const {
    return std::any_of(members_.begin(), members_.end(), [](const auto& m) { return m->loadSegment == 0; });
}

bool QVPowerFailTiming::hasMixedAssignment() const {
    // With at most one segment there is nothing to mix, so the result is false.
    if (loadSegments_.size() <= 1) return false;
    const bool onMain = hasUnassignedByMember();
    const bool onSwitched =
        std::any_of(members_.begin(), members_.end(), [](const auto& m) { return m->loadSegment != 0; });
    return onMain && onSwitched;
}

bool QVPowerFailTiming::segmentHasController(int segment) const {
    return !members_.empty() && members_[0]->loadSegment == segment;
}

bool QVPowerFailTiming::segmentHasMember(int segment) const {
    // Skips index 0, so the controller is never counted as a member.
    return std::any_of(members_.begin() + (members_.empty() ? 0 : 1), members_.end(),
                       [segment](const auto& m) { return m->loadSegment == segment; });
}

int QVPowerFailTiming::getControllerLoadSegmentNumber() const {
    return members_.empty() ? 0 : members_[0]->loadSegment;
}

void QVPowerFailTiming::GetMemberData() {
    NIDINodeInfo record;
    // Unlike askEveryComputer, a computer that does not answer is kept in the list.
    for (size_t i = 0; i < members_.size(); ++i) {
        record.ConstructGetMsg();
        try {
            if (i == 0) {
                requireChannel().SendAndGetMessage(record, true);
            } else {
                requireChannel().SendAndGetMessageTo(members_[i]->address, record, true);
            }
        } catch (const ExceptionCommunicationsError&) {
            continue;  // a silent computer keeps empty texts
        }
        members_[i]->operatingSystem = AnsiToUnicode(record.GetData().osName.str());
        members_[i]->softwareVersion = AnsiToUnicode(record.GetData().softwareVersion.str());
    }
}

void QVPowerFailTiming::removeMember(int index) {
    if (index < 0 || index >= getNumMembers()) throw ExceptionInvalidArgument();
    // Every list kept per computer loses the same index, so that the others
    // stay aligned with their computers.
    const auto at = static_cast<size_t>(index);
    members_.erase(members_.begin() + index);
    if (at < changeFlags_.size()) changeFlags_.erase(changeFlags_.begin() + index);
    if (at < savedValues_.size()) savedValues_.erase(savedValues_.begin() + index);
    if (at < computerEntries_.size()) computerEntries_.erase(computerEntries_.begin() + index);
    // Any removal marks members as unavailable. The load counts in loadSegments_ are not adjusted
    // here.
    unavailableMembers_ = true;
}

}  // namespace core
