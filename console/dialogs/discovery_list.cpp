/*
 * Keeps the list of controllers found on the network for a chooser dialog. Discovery wraps the
 * core finder, and DiscoveryList sends every call to it through a RequestRunner and applies the
 * answers on the window side. Answers go in nodes_, shown entries go in rows_, and each row
 * indexes nodes_. A search is StartSearch followed by repeated Tick calls that listen and
 * rebroadcast until the time limit runs StopSearch, which adds members whose controller answered.
 * FindAndSelect asks the finder for a typed name or address and selects it, and ChosenAddress
 * turns the selection into the address to open, asking for an access code when needed.
 */
#include "console/dialogs/discovery_list.h"

#include <algorithm>
#include <cctype>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/network_prefixes.h"
#include "core/client/exceptions.h"
#include "core/objects/find_controllers.h"

namespace console {

namespace {

// Answers at this address come from a service that does not know its own;
// only a typed 127.0.0.1 lists it.
constexpr const char* kLoopback = "127.0.0.1";

// Uppercases ASCII byte by byte, casting through unsigned char so negative chars are valid input
// to toupper.
std::string DiscoveryUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool SameText(const std::string& a, const std::string& b) { return DiscoveryUpper(a) == DiscoveryUpper(b); }

class CoreDiscoveryImpl : public Discovery {
public:
    explicit CoreDiscoveryImpl(std::shared_ptr<core::QVFindControllers> find) : find_(std::move(find)) {}
    void SendBroadcast(const std::string& address) override { find_->SendBroadcast(address); }
    int Listen(int max) override { return find_->ListenForControllers(max); }
    void Clear() override { find_->ClearControllerList(); }
    // Copies the finder's state index by index into plain values, so the answer can be handed back
    // to the window side.
    std::vector<DiscoveredNode> Nodes() const override {
        std::vector<DiscoveredNode> nodes;
        const int count = find_->GetControllerCount();
        for (int i = 0; i < count; ++i) {
            nodes.push_back(DiscoveredNode{find_->GetNodeAddress(i), find_->GetHostName(i),
                                           find_->GetControllerAddress(i), find_->IsMember(i) != 0,
                                           find_->AccessCodeMatch(i) != 0});
        }
        return nodes;
    }
    void SuspendPoll() override { find_->SuspendPoll(); }
    void ResumePoll() override { find_->ResumePoll(); }
    std::string AddSpecific(const std::string& host) override { return find_->AddSpecificController(host); }
    bool Alive(const std::string& address) override { return find_->GroupControlerAlive(address); }

private:
    std::shared_ptr<core::QVFindControllers> find_;
};

}  // namespace

Discovery::~Discovery() = default;

std::unique_ptr<Discovery> CoreDiscovery(std::shared_ptr<core::QVFindControllers> find) {
    return std::make_unique<CoreDiscoveryImpl>(std::move(find));
}

DiscoveryList::DiscoveryList(std::shared_ptr<Discovery> discovery, RequestRunner& calls, platform::Clock& clock)
    : discovery_(std::move(discovery)), calls_(calls), clock_(clock) {}

void DiscoveryList::SetFileAddress(std::optional<std::string> address, int seconds) {
    fileAddress_ = std::move(address);
    // The seconds only count together with an address; clearing the address keeps the last limit.
    if (fileAddress_) searchSeconds_ = seconds;
}

void DiscoveryList::Init() {
    // An empty list starts a fresh search. Otherwise the nodes already known are shown, sorted by
    // name from A to Z.
    calls_.Run<std::vector<DiscoveredNode>>([d = discovery_] { return d->Nodes(); },
                                            [this](std::vector<DiscoveredNode> nodes) {
                                                nodes_ = std::move(nodes);
                                                if (nodes_.empty()) {
                                                    StartSearch();
                                                    return;
                                                }
                                                Fill();
                                                sortColumn_ = 0;
                                                sortFlag_ = true;
                                                Sort();
                                            },
                                            nullptr);
}

void DiscoveryList::Broadcast() {
    // A file address replaces the broadcast list, so a search started from a file asks only that
    // address.
    std::vector<std::string> targets = fileAddress_ ? std::vector<std::string>{*fileAddress_} : broadcasts_;
    calls_.Run([d = discovery_, targets] {
        for (const std::string& address : targets) d->SendBroadcast(address);
    }, nullptr, nullptr);
}

void DiscoveryList::StartSearch() {
    // Polling is suspended for the search and resumed by StopSearch. The finder's list is cleared
    // after the broadcast is queued, and the runner runs its calls one after another, so that
    // order holds.
    searchStart_ = lastNews_ = clock_.nowMs();
    calls_.Run([d = discovery_] { d->SuspendPoll(); }, nullptr, nullptr);
    Broadcast();
    calls_.Run([d = discovery_] { d->Clear(); }, nullptr, nullptr);
    nodes_.clear();
    rows_.clear();
    selected_ = -1;
    progress_ = 0;
    searching_ = true;
    listening_ = false;
    if (searchingChanged) searchingChanged(true);
    if (rowsChanged) rowsChanged();
}

void DiscoveryList::Tick() {
    // A tick while the last one's answers are still out does nothing.
    if (!searching_ || listening_) return;
    listening_ = true;
    // progress_ cycles from 0 to kProgressRange, then wraps back to 0.
    progress_ = (progress_ + 1) % (kProgressRange + 1);
    struct Heard {
        int added = 0;
        std::vector<DiscoveredNode> nodes;
    };
    calls_.Run<Heard>(
        [d = discovery_] {
            Heard heard;
            heard.added = d->Listen(kListenMax);
            heard.nodes = d->Nodes();
            return heard;
        },
        [this](Heard heard) {
            listening_ = false;
            // A search stopped while this listen was still out drops its answer.
            if (!searching_) return;
            nodes_ = std::move(heard.nodes);
            const int64_t now = clock_.nowMs();
            // New nodes restart the quiet clock. Failing that, passing the search limit stops the
            // search, and failing that, kQuietMs without news repeats the broadcast. With
            // searchSeconds_ 10, a tick at 10.5 s that heard nothing new stops the search.
            if (heard.added > 0) {
                Fill();
                lastNews_ = now;
                sortColumn_ = 0;
                sortFlag_ = true;
                Sort();
            } else if (now - searchStart_ > static_cast<int64_t>(searchSeconds_) * 1000) {
                StopSearch();
                Sort();
            } else if (now - lastNews_ > kQuietMs) {
                // Last news stays: from now on every tick asks again.
                Broadcast();
            }
        },
        [this](std::exception_ptr) { listening_ = false; });
}

bool DiscoveryList::Listed(const std::string& address) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) { return row.address == address; });
}

bool DiscoveryList::Shown(const std::string& address) const {
    const bool asked = std::find(asked_.begin(), asked_.end(), address) != asked_.end();
    // The loopback is hidden unless FindAndSelect asked for it. Any other address shows only if it
    // is not already listed and lies inside filter_.
    if (address == kLoopback && !asked) return false;
    return !Listed(address) && InNetwork(address, filter_);
}

void DiscoveryList::Fill() {
    // Fill appends and never clears: Shown skips addresses already listed, so repeated fills add
    // only new controllers. Members are left to AddMembers.
    if (mode_ == ListMode::Members) return;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const DiscoveredNode& node = nodes_[i];
        if (node.member || !Shown(node.address)) continue;
        rows_.push_back(Row{node.hostName, node.address, i, false});
    }
    if (rowsChanged) rowsChanged();
}

void DiscoveryList::AddMembers() {
    if (mode_ == ListMode::Controllers) return;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const DiscoveredNode& member = nodes_[i];
        if (!member.member) continue;
        // A member is listed only when its own controller answered as a non-member.
        const bool controllerAnswered = std::any_of(nodes_.begin(), nodes_.end(), [&](const DiscoveredNode& n) {
            return !n.member && n.address == member.controllerAddress;
        });
        if (controllerAnswered && Shown(member.address)) rows_.push_back(Row{member.hostName, member.address, i, true});
    }
}

void DiscoveryList::StopSearch() {
    const bool was = searching_;
    searching_ = false;
    fileAddress_.reset();
    // ResumePoll is sent only if a search was running, matching StartSearch's SuspendPoll. Members
    // are added on every call, and Shown keeps them from being listed twice.
    if (was) calls_.Run([d = discovery_] { d->ResumePoll(); }, nullptr, nullptr);
    AddMembers();
    if (searchingChanged) searchingChanged(false);
    if (rowsChanged) rowsChanged();
}

void DiscoveryList::Refresh() {
    // Rebuilds the rows from the nodes already known, without a new search.
    rows_.clear();
    selected_ = -1;
    Fill();
    StopSearch();
    Sort();
}

bool DiscoveryList::ComesFirst(const DiscoveredNode& a, const DiscoveredNode& b) const {
    if (sortColumn_ == 0) {
        const std::string x = DiscoveryUpper(a.hostName);
        const std::string y = DiscoveryUpper(b.hostName);
        // On the name column, sortFlag_ true sorts A to Z. The address column reverses it: true
        // puts the highest numeric address first, with addresses that do not parse counted as 0.
        return sortFlag_ ? x < y : y < x;
    }
    const uint32_t x = AddressValue(a.address).value_or(0);
    const uint32_t y = AddressValue(b.address).value_or(0);
    return sortFlag_ ? y < x : x < y;
}

void DiscoveryList::Sort() {
    // The selected row's address is remembered and searched for after sorting, so the selection
    // follows its row. With duplicate addresses, the last match wins.
    const std::string chosen = selected_ >= 0 && selected_ < static_cast<int>(rows_.size())
                                   ? rows_[static_cast<size_t>(selected_)].address
                                   : std::string();
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Row& a, const Row& b) { return ComesFirst(nodes_[a.node], nodes_[b.node]); });
    selected_ = -1;
    for (size_t i = 0; i < rows_.size() && !chosen.empty(); ++i) {
        if (rows_[i].address == chosen) selected_ = static_cast<int>(i);
    }
    if (rowsChanged) rowsChanged();
}

void DiscoveryList::SortBy(int column) {
    // Any column other than 1 sorts by name, and each call flips the direction even when the
    // column changes.
    sortColumn_ = column == 1 ? 1 : 0;
    sortFlag_ = !sortFlag_;
    Sort();
}

bool DiscoveryList::SelectByAddress(const std::string& address, bool quiet) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        // The match ignores case, and the first matching row is selected.
        if (SameText(rows_[i].address, address)) {
            selected_ = static_cast<int>(i);
            if (rowsChanged) rowsChanged();
            return true;
        }
    }
    // quiet suppresses the not-listed message.
    if (!quiet && message) message(FormatResString(ids::kNotListed, {address}), LoadResString(ids::kAppTitle));
    return false;
}

bool DiscoveryList::SelectByName(const std::string& name) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (SameText(rows_[i].hostName, name)) {
            selected_ = static_cast<int>(i);
            if (rowsChanged) rowsChanged();
            return true;
        }
    }
    return false;
}

std::string DiscoveryList::ChosenAddress(bool askCode) {
    // With no selection it beeps and returns empty.
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) {
        if (beep) beep();
        return {};
    }
    const Row row = rows_[static_cast<size_t>(selected_)];
    const DiscoveredNode node = nodes_[row.node];
    // Choosing a member warns, moves the selection to its controller, ends the search and returns
    // empty, so nothing is opened.
    if (node.member) {
        if (memberWarning) memberWarning();
        SelectByAddress(node.controllerAddress);
        StopSearch();
        return {};
    }
    // The local address, a node whose code was already accepted, or askCode false opens with full
    // access (readOnly_ 0).
    if (node.address == local_ || node.codeAccepted || !askCode) {
        readOnly_ = 0;
        StopSearch();
        return node.address;
    }
    // nullopt from askAccessCode, or no callback at all, opens nothing, and true means read-only.
    // The search stops either way.
    const std::optional<bool> readOnly = askAccessCode ? askAccessCode(node) : std::optional<bool>();
    StopSearch();
    if (!readOnly) return {};
    readOnly_ = *readOnly ? 1 : 0;
    return node.address;
}

void DiscoveryList::FindAndSelect(const std::string& text, bool noQuestion, std::function<void(bool)> done) {
    // A host name already listed is selected without asking the finder.
    if (SelectByName(text)) {
        done(true);
        return;
    }
    struct Found {
        std::string address;
        std::string controller;  // set when the node is a member
        std::vector<DiscoveredNode> nodes;
    };
    calls_.Run<Found>(
        [d = discovery_, text] {
            Found found;
            try {
                // AddSpecific reports a member by throwing, and its controller's address is kept
                // instead. Any other exception goes to the failure callback.
                found.address = d->AddSpecific(text);
            } catch (const core::ExceptionMemberFound& member) {
                found.controller = member.GetControllerAddress();
            }
            found.nodes = d->Nodes();
            return found;
        },
        [this, text, noQuestion, done](Found found) {
            nodes_ = std::move(found.nodes);
            if (!found.controller.empty()) {
                // If asking is allowed and the user agrees, the controller is looked up in turn
                // with noQuestion set. That lookup's result is ignored, and AfterFind then selects
                // the controller. With noQuestion set, it goes straight to the controller.
                if (!noQuestion) {
                    if (!confirmMember || !confirmMember()) {
                        done(false);
                        return;
                    }
                    const std::string controller = found.controller;
                    FindAndSelect(controller, true, [this, controller, done](bool) { AfterFind(controller, done); });
                    return;
                }
                AfterFind(found.controller, done);
                return;
            }
            // No address and no member means the text is not listed.
            if (found.address.empty()) {
                if (message) message(FormatResString(ids::kNotListed, {text}), LoadResString(ids::kAppTitle));
                done(false);
                return;
            }
            AfterFind(found.address, done);
        },
        [this, text, done](std::exception_ptr) {
            if (message) message(FormatResString(ids::kNoAnswerFrom, {text}), LoadResString(ids::kNoAnswerCaption));
            done(false);
        });
}

void DiscoveryList::AfterFind(const std::string& address, std::function<void(bool)> done) {
    // The address goes on asked_ only once, and being on it is what lets a typed loopback show.
    if (std::find(asked_.begin(), asked_.end(), address) == asked_.end()) asked_.push_back(address);
    Fill();
    sortColumn_ = 0;
    sortFlag_ = true;
    StopSearch();
    Sort();
    // done gets whether the address is now a row. It is false when Shown rejected the address, for
    // example because it lies outside filter_.
    done(SelectByAddress(address));
}

}  // namespace console
