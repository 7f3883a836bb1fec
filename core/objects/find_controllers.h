#pragma once
// Finds monitoring services for the console's connection dialogs: a
// broadcast node-information request, the answers of the services that are
// controllers collected into one process-wide list, a service added by name
// or address, and whether a given controller still answers.
//
// One current instance per process (QVController::getFindControllers),
// replaced by every new controller object; the list survives the
// replacement. The instance is shared: a dialog that holds it keeps it
// alive while a controller opened on a worker replaces it. It uses the
// channel of the controller that built it; when that controller goes, every
// instance still bound to it moves to a channel of its own (same
// destination), so none uses a destroyed one. Its calls are serialised with
// that move and the list is guarded, so any thread may use it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/objects/feature_component.h"
#include "core/client/nidi_records.h"

namespace core {

class QVFindControllers : public QVFeatureComponent {
public:
    explicit QVFindControllers(SafeCommunication* channel);
    ~QVFindControllers() override;

    // One request to address (a broadcast address or a host), on the
    // discovery port and then the request port; -1 when the channel has no
    // sockets, else 1. Does not wait.
    int SendBroadcast(const std::string& address);
    // Takes the answers that have arrived, at most max new entries; the
    // first call after construction or ClearControllerList first asks the
    // bound controller directly (1 s, one attempt, failures ignored), even
    // with a max of 0. Keeps only answers of kind 5 whose address is not
    // listed yet. Returns the number added by this call.
    int ListenForControllers(int max);
    // Asks that host (a name without '.' is looked up) and adds its answer.
    // ExceptionCommunicationsError when the name does not resolve or nothing
    // answers; ExceptionMemberFound, carrying the member's controller
    // address, when the node is not a controller (its entry is added all the
    // same). Returns the address asked; empty when the name has no address.
    std::string AddSpecificController(const std::string& host);
    void ClearControllerList();
    int GetControllerCount() const;
    // Fields of entry i; empty, false or 0 past the end.
    std::string GetNodeAddress(int i) const;
    std::string GetHostName(int i) const;
    std::string GetVNName(int i) const;
    std::string GetControllerAddress(int i) const;
    uint8_t IsMember(int i) const;
    int AccessCodeMatch(int i) const;
    // True when a node answers a node-information request at address.
    bool GroupControlerAlive(const std::string& address);
    // One suspension of polling held by this object, and its release.
    void SuspendPoll();
    void ResumePoll();

    // The controller that owned the channel is going: move to a private
    // channel to the same destination. Waits for a call in progress.
    void DetachFrom(SafeCommunication* channel);

private:
    // Each public call that touches the channel or the listening state
    // holds this, so that a move to a channel of its own never happens
    // under a request in progress.
    mutable std::mutex channelMutex_;
    // Entry i or false.
    bool Entry(int i, NIDIGetNodeInfoType& out) const;
    static void Append(const NIDIGetNodeInfoType& entry);

    bool pollingHeld_ = false;
    bool firstListenPending_ = true;
    NIDINodeInfo nodeInfo_;
    std::unique_ptr<SafeCommunication> ownChannel_;

    static std::mutex listMutex_;
    static std::vector<NIDIGetNodeInfoType> controllerList_;
};

}  // namespace core
