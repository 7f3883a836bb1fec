#pragma once
// The controller discovery list, without any widget: a search broadcasts
// the node-information request, collects the answers on a 500 ms tick,
// asks again on every tick once 3 s passed without news and stops after
// the search seconds; the rows follow the fill rules (no answer from
// 127.0.0.1, no duplicate, the address filter at whole octets, members
// only once the search stopped and only when their controller answered),
// sort by name or by address as a number, and the operator's choice turns
// into an address to connect to, asking for the controller's access code
// where the console's code is not accepted.
//
// Core's calls (which may wait for an answer) go through a request runner,
// never on the window thread; time comes from an injected clock.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/dialogs/request_runner.h"
#include "platform/clock.h"

namespace core {
class QVFindControllers;
}

namespace console {

struct DiscoveredNode {
    std::string address;
    std::string hostName;
    std::string controllerAddress;  // a member's controller
    bool member = false;
    bool codeAccepted = false;  // the service took the console's code
};

// What the list asks of core's discovery. Calls may wait: they run on the
// list's request runner. AddSpecific throws core's exceptions.
class Discovery {
public:
    virtual ~Discovery();
    virtual void SendBroadcast(const std::string& address) = 0;
    virtual int Listen(int max) = 0;
    virtual void Clear() = 0;
    virtual std::vector<DiscoveredNode> Nodes() const = 0;
    virtual void SuspendPoll() = 0;
    virtual void ResumePoll() = 0;
    virtual std::string AddSpecific(const std::string& host) = 0;
    virtual bool Alive(const std::string& address) = 0;
};
// Over core's process-wide discovery component.
std::unique_ptr<Discovery> CoreDiscovery(std::shared_ptr<core::QVFindControllers> find);

enum class ListMode { Controllers = 0, ControllersAndMembers = 1, Members = 2 };

class DiscoveryList {
public:
    static constexpr int kTickMs = 500;
    static constexpr int kQuietMs = 3000;
    static constexpr int kListenMax = 100;
    static constexpr int kProgressRange = 60;
    static constexpr uint32_t kMemberIcon = 1;

    struct Row {
        std::string hostName;
        std::string address;
        size_t node = 0;  // in nodes()
        bool member = false;
        uint32_t data() const { return static_cast<uint32_t>(node & 0xFFFF) | (member ? kMemberIcon << 16 : 0); }
    };

    // The discovery is shared with the calls in flight, which may end after
    // the list.
    DiscoveryList(std::shared_ptr<Discovery> discovery, RequestRunner& calls, platform::Clock& clock);

    // Where the search broadcasts: the file's one address (with its time)
    // or this computer's broadcast addresses.
    void SetBroadcasts(std::vector<std::string> addresses) { broadcasts_ = std::move(addresses); }
    void SetFileAddress(std::optional<std::string> address, int seconds);
    void SetMode(ListMode mode) { mode_ = mode; }
    void SetAddressFilter(std::string prefix) { filter_ = std::move(prefix); }
    // An address that never needs an access code (this computer's).
    void SetLocalAddress(std::string address) { local_ = std::move(address); }
    int searchSeconds() const { return searchSeconds_; }

    // Lists what discovery holds; searches when it holds nothing.
    void Init();
    void StartSearch();
    // The view calls it every kTickMs while searching.
    void Tick();
    void StopSearch();
    // Lists again from what discovery holds, ending a search.
    void Refresh();
    bool searching() const { return searching_; }
    int progress() const { return progress_; }

    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<DiscoveredNode>& nodes() const { return nodes_; }
    // The row the operator selected (-1 none); the list moves it too.
    int selected() const { return selected_; }
    void SetSelected(int row) { selected_ = row; }
    // Header click: that column, the direction turned.
    void SortBy(int column);
    void Sort();
    int sortColumn() const { return sortColumn_; }
    bool sortFlag() const { return sortFlag_; }
    // The order of two nodes under the current sort.
    bool ComesFirst(const DiscoveredNode& a, const DiscoveredNode& b) const;

    // The address to connect to, or empty: no row (beep), a member (the
    // warning, then its controller is selected), or a cancelled code
    // prompt. askCode false never asks.
    std::string ChosenAddress(bool askCode);
    uint8_t readOnlyResult() const { return readOnly_; }
    bool SelectByAddress(const std::string& address, bool quiet = false);
    bool SelectByName(const std::string& name);
    // Selects a listed host, else asks the node itself and lists its
    // controller; done gets whether a row is selected.
    void FindAndSelect(const std::string& text, bool noQuestion, std::function<void(bool)> done);

    // The owner's parts.
    std::function<void()> rowsChanged;               // rows, selection or sort
    std::function<void(bool searching)> searchingChanged;
    std::function<void(const std::string& text, const std::string& caption)> message;
    std::function<void()> beep;
    std::function<void()> memberWarning;              // OpenMemberWarning
    std::function<bool()> confirmMember;              // OK on the member question
    // The code prompt for a node: its read-only result, none when cancelled.
    std::function<std::optional<bool>(const DiscoveredNode& node)> askAccessCode;

private:
    void Broadcast();
    void Fill();
    void AddMembers();
    bool Listed(const std::string& address) const;
    bool Shown(const std::string& address) const;
    void AfterFind(const std::string& address, std::function<void(bool)> done);

    std::shared_ptr<Discovery> discovery_;
    RequestRunner& calls_;
    platform::Clock& clock_;
    std::vector<std::string> broadcasts_;
    std::optional<std::string> fileAddress_;
    int searchSeconds_ = 30;
    ListMode mode_ = ListMode::ControllersAndMembers;
    std::string filter_;
    std::string local_;
    std::vector<std::string> asked_;  // typed addresses, listed even at 127.0.0.1
    std::vector<DiscoveredNode> nodes_;
    std::vector<Row> rows_;
    int selected_ = -1;
    bool searching_ = false;
    bool listening_ = false;
    int progress_ = 0;
    int64_t searchStart_ = 0;
    int64_t lastNews_ = 0;
    int sortColumn_ = 0;
    bool sortFlag_ = true;
    uint8_t readOnly_ = 0;
};

}  // namespace console
