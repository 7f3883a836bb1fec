/*
 * Finds monitoring services over the bound channel. It broadcasts node-information requests and
 * collects the controllers' answers into a static list that every instance shares under
 * listMutex_; it can also add or probe a single host. Each call that touches the channel holds
 * channelMutex_, which DetachFrom holds too, so the switch to a private channel waits for any call
 * in progress. ClearControllerList empties the list and rearms the direct request that
 * ListenForControllers sends first. Each instance tracks its own polling suspension and releases
 * it on detach or destruction.
 */
#include "core/objects/find_controllers.h"

#include "platform/socket.h"

namespace core {

std::mutex QVFindControllers::listMutex_;
std::vector<NIDIGetNodeInfoType> QVFindControllers::controllerList_;

namespace {

// The direct request to the bound controller waits 1 second with a single attempt, so a silent
// controller delays the first listen only briefly.
constexpr int kFirstListenTimeoutSeconds = 1;
constexpr int kFirstListenAttempts = 1;
constexpr uint8_t kControllerNode = 1;
constexpr uint8_t kMemberNode = 2;
constexpr size_t kAddressLength = 32;

}  // namespace

QVFindControllers::QVFindControllers(SafeCommunication* channel) : QVFeatureComponent(channel) {}

QVFindControllers::~QVFindControllers() {
    // Releases a suspension this object still holds, so polling does not stay stopped after the
    // object goes.
    if (pollingHeld_ && channel() != nullptr) channel()->ResumePolling();
}

void QVFindControllers::DetachFrom(SafeCommunication* old) {
    std::lock_guard<std::mutex> hold(channelMutex_);
    // Only the channel this object is bound to is replaced; a null or different channel leaves the
    // object as it is.
    if (old == nullptr || channel() != old) return;
    if (pollingHeld_) {
        // The suspension belongs to the old channel, so it is released there before the switch.
        old->ResumePolling();
        pollingHeld_ = false;
    }
    NIDICommunication& engine = old->GetEngine();
    // The real clock: the old channel's clock may go with its owner.
    ownChannel_ = std::make_unique<SafeCommunication>(engine.GetDestAddress(), platform::realClock());
    // The new channel copies the destination, both ports, the retry count and the timeout, so
    // later requests go out as before.
    ownChannel_->GetEngine().SetPorts(engine.GetRequestPort(), engine.GetDiscoveryPort());
    ownChannel_->SetNumOfRetries(old->GetNumOfRetries());
    ownChannel_->SetTimeout(old->GetTimeout());
    setChannel(ownChannel_.get());
}

void QVFindControllers::Append(const NIDIGetNodeInfoType& entry) {
    std::lock_guard<std::mutex> lock(listMutex_);
    controllerList_.push_back(entry);
}

int QVFindControllers::SendBroadcast(const std::string& address) {
    std::lock_guard<std::mutex> hold(channelMutex_);
    NIDINodeInfo request;
    request.ConstructGetMsg();
    return requireChannel().SendBroadcast(request, UnicodeToAnsi(address));
}

int QVFindControllers::ListenForControllers(int max) {
    std::lock_guard<std::mutex> hold(channelMutex_);
    SafeCommunication& link = requireChannel();
    int count = 0;
    if (firstListenPending_) {
        NIDINodeInfo direct;
        direct.ConstructGetMsg();
        try {
            link.SendAndGetMessageTimed(direct, kFirstListenTimeoutSeconds, kFirstListenAttempts, true);
            // The direct answer is added without the kind and duplicate checks that the loop below
            // applies.
            Append(direct.GetData());
            ++count;
        } catch (const ExceptionCommunicationsError&) {
            // Only the broadcast answers then.
        }
        // Cleared even when the direct request failed, so it is tried once per construction or
        // clear.
        firstListenPending_ = false;
    }
    nodeInfo_.ConstructGetMsg();
    while (count < max && link.ListenForControllers(nodeInfo_)) {
        const NIDIGetNodeInfoType answer = nodeInfo_.GetData();
        // Answers of other kinds are skipped and do not count against max.
        if (answer.nodeKind != NIDINodeInfo::kControllerKind) continue;
        std::lock_guard<std::mutex> lock(listMutex_);
        bool listed = false;
        const std::string address = answer.address.str();
        // Duplicates are matched by address text. The check and the push happen under one lock, so
        // two listeners cannot both add the same address.
        for (const NIDIGetNodeInfoType& entry : controllerList_) listed = listed || entry.address.str() == address;
        if (listed) continue;
        controllerList_.push_back(answer);
        ++count;
    }
    return count;
}

std::string QVFindControllers::AddSpecificController(const std::string& host) {
    std::lock_guard<std::mutex> hold(channelMutex_);
    const std::string name = UnicodeToAnsi(host);
    std::string address = name;
    // A name containing a dot is used as the address unchanged; a name without one is resolved to
    // an IPv4 address.
    if (name.find('.') == std::string::npos) {
        uint32_t ip = 0;
        if (!platform::resolveIpv4(name, ip)) {
            ExceptionCommunicationsError error;
            error.SetMessage("The host name could not be resolved.");
            throw error;
        }
        // A name that resolves to 0 returns empty and sends nothing.
        if (ip == 0) return {};
        address = platform::SocketAddress{ip, 0}.ipText();
    }
    NIDINodeInfo request;
    request.ConstructGetMsg();
    requireChannel().SendAndGetMessageTo(address, request, false);
    const NIDIGetNodeInfoType answer = request.GetData();
    Append(answer);
    // The entry is appended before this check, so a member is listed as well.
    if (answer.nodeType != kControllerNode) {
        ExceptionMemberFound found;
        found.SetControllerAddress(answer.controllerAddress.str().substr(0, kAddressLength));
        throw found;
    }
    return address;
}

void QVFindControllers::ClearControllerList() {
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        controllerList_.clear();
    }
    std::lock_guard<std::mutex> hold(channelMutex_);
    // The rearm flag is listening state read under channelMutex_ in ListenForControllers, so it is
    // set under the same lock.
    firstListenPending_ = true;
}

int QVFindControllers::GetControllerCount() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return static_cast<int>(controllerList_.size());
}

bool QVFindControllers::Entry(int i, NIDIGetNodeInfoType& out) const {
    std::lock_guard<std::mutex> lock(listMutex_);
    if (i < 0 || static_cast<size_t>(i) >= controllerList_.size()) return false;
    // The entry is copied out under the lock, so the getters never keep a reference into a vector
    // another thread may grow.
    out = controllerList_[static_cast<size_t>(i)];
    return true;
}

std::string QVFindControllers::GetNodeAddress(int i) const {
    NIDIGetNodeInfoType entry;
    return Entry(i, entry) ? AnsiToUnicode(entry.address.str()) : std::string();
}

std::string QVFindControllers::GetHostName(int i) const {
    NIDIGetNodeInfoType entry;
    return Entry(i, entry) ? AnsiToUnicode(entry.hostName.str()) : std::string();
}

std::string QVFindControllers::GetVNName(int i) const {
    NIDIGetNodeInfoType entry;
    return Entry(i, entry) ? AnsiToUnicode(entry.softwareVersion.str()) : std::string();
}

std::string QVFindControllers::GetControllerAddress(int i) const {
    NIDIGetNodeInfoType entry;
    return Entry(i, entry) ? AnsiToUnicode(entry.controllerAddress.str()) : std::string();
}

uint8_t QVFindControllers::IsMember(int i) const {
    NIDIGetNodeInfoType entry;
    return Entry(i, entry) && entry.nodeType == kMemberNode ? 1 : 0;
}

int QVFindControllers::AccessCodeMatch(int i) const {
    NIDIGetNodeInfoType entry;
    return Entry(i, entry) ? entry.accessCodeAccepted : 0;
}

bool QVFindControllers::GroupControlerAlive(const std::string& address) {
    std::lock_guard<std::mutex> hold(channelMutex_);
    NIDINodeInfo request;
    request.ConstructGetMsg();
    try {
        // The address is cut to 32 characters before sending. Any communication error counts as
        // not alive; other exceptions pass on to the caller.
        requireChannel().SendAndGetMessageTo(UnicodeToAnsi(address).substr(0, kAddressLength), request, true);
        return true;
    } catch (const ExceptionCommunicationsError&) {
        return false;
    }
}

void QVFindControllers::SuspendPoll() {
    std::lock_guard<std::mutex> hold(channelMutex_);
    // A repeated suspend adds no second suspension, so a single ResumePoll balances it.
    if (pollingHeld_) return;
    requireChannel().SuspendPolling();
    pollingHeld_ = true;
}

void QVFindControllers::ResumePoll() {
    std::lock_guard<std::mutex> hold(channelMutex_);
    if (!pollingHeld_) return;
    requireChannel().ResumePolling();
    pollingHeld_ = false;
}

}  // namespace core
