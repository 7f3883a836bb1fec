// The discovery list on a virtual clock over a scripted discovery: the
// search's ticks and re-broadcasts, the fill and skip rules, the sort, the
// choice with its code prompt; the network prefixes and filters; and the
// broadcast-search file.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/broadcast_preference.h"
#include "console/dialogs/discovery_list.h"
#include "console/dialogs/network_prefixes.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;

// Answers arrive when the test says; every call is logged.
class ScriptedDiscovery : public Discovery {
public:
    // SendBroadcast only logs the destination, so tests count broadcasts by exact log entry.
    void SendBroadcast(const std::string& address) override { log.push_back("broadcast " + address); }
    // The timeout argument is ignored; whatever is queued in arriving moves into held, and the
    // count moved is returned.
    int Listen(int) override {
        const int added = static_cast<int>(arriving.size());
        for (auto& node : arriving) held.push_back(node);
        arriving.clear();
        return added;
    }
    void Clear() override { held.clear(); }
    std::vector<DiscoveredNode> Nodes() const override { return held; }
    void SuspendPoll() override { log.push_back("suspend"); }
    void ResumePoll() override { log.push_back("resume"); }
    // A host matches a known node by name or by address; the match is appended to held, a member
    // throws ExceptionMemberFound carrying its controller's address, "silent" throws a
    // communications error, and an unknown host gives an empty string.
    std::string AddSpecific(const std::string& host) override {
        log.push_back("ask " + host);
        if (host == "silent") throw core::ExceptionCommunicationsError(12, 0);
        for (const auto& node : known) {
            if (node.hostName != host && node.address != host) continue;
            held.push_back(node);
            if (node.member) {
                core::ExceptionMemberFound member;
                member.SetControllerAddress(node.controllerAddress);
                throw member;
            }
            return node.address;
        }
        return {};
    }
    bool Alive(const std::string&) override { return true; }
    size_t Count(const std::string& entry) const { return static_cast<size_t>(std::count(log.begin(), log.end(), entry)); }

    std::vector<DiscoveredNode> arriving;
    std::vector<DiscoveredNode> held;
    std::vector<DiscoveredNode> known;  // what AddSpecific finds
    std::vector<std::string> log;
};

// Fields are address, name, controller address, member flag and whether the service took the
// console's code.
DiscoveredNode Controller(const std::string& name, const std::string& address, bool codeAccepted = false) {
    return DiscoveredNode{address, name, "", false, codeAccepted};
}
DiscoveredNode Member(const std::string& name, const std::string& address, const std::string& controller) {
    return DiscoveredNode{address, name, controller, true, false};
}

class DiscoveryListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { console_test::InstallStrings(); }
    // Every test starts with the loopback broadcast and records each searching change and each
    // message text.
    DiscoveryListTest() {
        list.SetBroadcasts({"127.255.255.255"});
        list.searchingChanged = [this](bool on) { searching.push_back(on); };
        list.message = [this](const std::string& text, const std::string&) { messages.push_back(text); };
    }
    // Ticks for the given milliseconds of virtual time.
    void Run(int64_t ms) {
        // Time advances in whole kTickMs steps before each Tick, so a length that is not a
        // multiple of kTickMs runs one extra tick.
        for (int64_t t = 0; t < ms; t += DiscoveryList::kTickMs) {
            clock.advance(DiscoveryList::kTickMs);
            list.Tick();
        }
    }
    std::vector<std::string> Addresses() const {
        std::vector<std::string> out;
        for (const auto& row : list.rows()) out.push_back(row.address);
        return out;
    }

    // script, discovery, calls and clock are declared before list, so they are built first and
    // list can take them in its initializer.
    std::shared_ptr<ScriptedDiscovery> script = std::make_shared<ScriptedDiscovery>();
    ScriptedDiscovery& discovery = *script;
    RequestRunner calls;  // inline
    platform::VirtualClock clock;
    DiscoveryList list{script, calls, clock};
    std::vector<bool> searching;
    std::vector<std::string> messages;
};

// The search broadcasts once when it starts, stays quiet for 3 s, then broadcasts on each tick:
// the four ticks of the next 2000 ms add four; it is still searching at 30 s and stopped by 31 s.
TEST_F(DiscoveryListTest, WithoutAnswersItAsksOnEveryTickAfterThreeSecondsThenStops) {
    list.Init();  // discovery holds nothing: a search
    ASSERT_TRUE(list.searching());
    EXPECT_EQ(discovery.Count("broadcast 127.255.255.255"), 1u);
    Run(3000);
    EXPECT_EQ(discovery.Count("broadcast 127.255.255.255"), 1u);
    Run(2000);  // every tick past the quiet 3 s
    EXPECT_EQ(discovery.Count("broadcast 127.255.255.255"), 5u);
    Run(25000);
    EXPECT_TRUE(list.searching());
    Run(1000);
    EXPECT_FALSE(list.searching());
    // searchingChanged fires once on start and once on stop, and polling is suspended and resumed
    // exactly once around the search.
    EXPECT_EQ(searching, (std::vector<bool>{true, false}));  // the owner's buttons are enabled again
    EXPECT_EQ(discovery.Count("suspend"), 1u);
    EXPECT_EQ(discovery.Count("resume"), 1u);
    const size_t sent = discovery.Count("broadcast 127.255.255.255");
    Run(5000);
    EXPECT_EQ(discovery.Count("broadcast 127.255.255.255"), sent);
    EXPECT_TRUE(list.rows().empty());
}

TEST_F(DiscoveryListTest, NewsKeepsTheSearchRunningAndTheFileAddressAloneIsAsked) {
    list.SetFileAddress(std::string("10.1.255.255"), 5);
    list.StartSearch();
    EXPECT_EQ(discovery.Count("broadcast 127.255.255.255"), 0u);
    EXPECT_EQ(discovery.Count("broadcast 10.1.255.255"), 1u);
    // Each of the 16 ticks brings a new controller, and the search outlives its 5 s while news
    // arrives; the first quiet tick after that ends it.
    for (int tick = 0; tick < 16; ++tick) {
        discovery.arriving.push_back(Controller("n" + std::to_string(tick), "127.0.0." + std::to_string(tick + 2)));
        Run(DiscoveryList::kTickMs);
    }
    EXPECT_TRUE(list.searching()) << "answers keep it running past its 5 s";
    Run(DiscoveryList::kTickMs);
    EXPECT_FALSE(list.searching());
    EXPECT_EQ(list.rows().size(), 16u);
}

TEST_F(DiscoveryListTest, TheRowsFollowTheFillRules) {
    struct Case {
        ListMode mode;
        std::string filter;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {ListMode::Controllers, "", {"10.0.0.5", "100.1.1.1", "127.0.0.2", "127.0.0.3"}},
        {ListMode::ControllersAndMembers, "", {"10.0.0.5", "100.1.1.1", "127.0.0.2", "127.0.0.3", "127.0.0.9"}},
        {ListMode::Members, "", {"127.0.0.9"}},
        {ListMode::ControllersAndMembers, "10", {"10.0.0.5"}},  // whole octets: not 100.1.1.1
        {ListMode::ControllersAndMembers, "127.0", {"127.0.0.2", "127.0.0.3", "127.0.0.9"}},
    };
    for (const Case& c : cases) {
        auto scripted = std::make_shared<ScriptedDiscovery>();
        RequestRunner inlineCalls;
        DiscoveryList rows(scripted, inlineCalls, clock);
        rows.SetMode(c.mode);
        rows.SetAddressFilter(c.filter);
        rows.StartSearch();
        // The answers are queued after StartSearch, so they all arrive on the single Tick that
        // follows.
        scripted->arriving = {Controller("b", "127.0.0.2"), Controller("self", "127.0.0.1"), Controller("a", "127.0.0.3"),
                           Controller("b again", "127.0.0.2"), Member("m", "127.0.0.9", "127.0.0.3"),
                           Member("orphan", "127.0.0.8", "127.0.0.7"), Controller("x", "100.1.1.1"),
                           Controller("y", "10.0.0.5")};
        clock.advance(500);
        rows.Tick();
        rows.StopSearch();
        std::vector<std::string> shown;
        for (const auto& row : rows.rows()) shown.push_back(row.address);
        // Sorting makes the comparison independent of the list's own row order.
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.shown) << static_cast<int>(c.mode) << " " << c.filter;
    }
}

TEST_F(DiscoveryListTest, AddressesSortAsNumbersAndNamesWithoutCase) {
    discovery.held = {Controller("beta", "10.0.0.2"), Controller("Alpha", "9.0.0.1"), Controller("gamma", "200.1.1.1")};
    list.Init();  // lists what is held, by name ascending
    EXPECT_FALSE(list.searching());
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"9.0.0.1", "10.0.0.2", "200.1.1.1"}));
    struct Case {
        int column;
        std::vector<std::string> order;
    };
    const Case clicks[] = {
        {1, {"9.0.0.1", "10.0.0.2", "200.1.1.1"}},   // flag cleared: ascending
        {1, {"200.1.1.1", "10.0.0.2", "9.0.0.1"}},   // set: descending
        {0, {"200.1.1.1", "10.0.0.2", "9.0.0.1"}},   // names, flag cleared: descending
        {0, {"9.0.0.1", "10.0.0.2", "200.1.1.1"}},
    };
    // Clicking the same column again reverses it; moving to the name column starts descending, and
    // a further click returns to ascending.
    for (const Case& c : clicks) {
        list.SortBy(c.column);
        EXPECT_EQ(Addresses(), c.order) << c.column;
    }
}

// With nothing selected the choice is empty and beeps once; a node that took the console's code,
// or the address set as local, is chosen without asking for a code.
TEST_F(DiscoveryListTest, TheChoiceAsksForACodeOnlyWhereItIsNeeded) {
    discovery.held = {Controller("a", "127.0.0.2", true), Controller("b", "127.0.0.3"), Controller("own", "127.0.0.4"),
                      Member("m", "127.0.0.9", "127.0.0.3")};
    list.SetLocalAddress("127.0.0.4");
    list.Init();
    list.StopSearch();
    int asked = 0;
    std::optional<bool> answer;
    // The prompt's answer drives the choice: nullopt cancels, true sets readOnlyResult to 1 and
    // false sets it to 0, and each of the three prompts counts.
    list.askAccessCode = [&](const DiscoveredNode&) {
        ++asked;
        return answer;
    };
    int warned = 0;
    list.memberWarning = [&] { ++warned; };
    int beeps = 0;
    list.beep = [&] { ++beeps; };
    EXPECT_EQ(list.ChosenAddress(true), "");
    EXPECT_EQ(beeps, 1);
    auto choose = [&](const std::string& address) {
        EXPECT_TRUE(list.SelectByAddress(address));
        return list.ChosenAddress(true);
    };
    EXPECT_EQ(choose("127.0.0.2"), "127.0.0.2");  // the service took the console's code
    EXPECT_EQ(choose("127.0.0.4"), "127.0.0.4");  // this computer
    EXPECT_EQ(asked, 0);
    answer.reset();
    EXPECT_EQ(choose("127.0.0.3"), "");  // prompt cancelled
    answer = true;
    EXPECT_EQ(choose("127.0.0.3"), "127.0.0.3");
    EXPECT_EQ(list.readOnlyResult(), 1);
    answer = false;
    EXPECT_EQ(choose("127.0.0.3"), "127.0.0.3");
    EXPECT_EQ(list.readOnlyResult(), 0);
    EXPECT_EQ(asked, 3);
    // A member never connects: its controller becomes the choice.
    EXPECT_EQ(choose("127.0.0.9"), "");
    EXPECT_EQ(warned, 1);
    EXPECT_EQ(list.rows()[static_cast<size_t>(list.selected())].address, "127.0.0.3");
}

TEST_F(DiscoveryListTest, ATypedNameIsAskedAndAMemberLeadsToItsController) {
    discovery.known = {Controller("ctl", "127.0.0.3"), Member("mem", "127.0.0.9", "127.0.0.3"),
                       Controller("self", "127.0.0.1")};
    list.StopSearch();
    bool result = false;
    // result is cleared first, so a callback that never runs reads as a failure; with the inline
    // runner the callback has run before FindAndSelect returns.
    auto find = [&](const std::string& text, bool noQuestion) {
        result = false;
        list.FindAndSelect(text, noQuestion, [&](bool ok) { result = ok; });
        return result;
    };
    // This computer's own service answers at 127.0.0.1 when typed.
    EXPECT_TRUE(find("127.0.0.1", false));
    EXPECT_EQ(list.rows()[static_cast<size_t>(list.selected())].address, "127.0.0.1");
    bool confirm = false;
    list.confirmMember = [&] { return confirm; };
    // The member's host throws ExceptionMemberFound; declining confirmMember fails the find, and
    // accepting selects the controller at 127.0.0.3.
    EXPECT_FALSE(find("mem", false));
    confirm = true;
    EXPECT_TRUE(find("mem", false));
    EXPECT_EQ(list.rows()[static_cast<size_t>(list.selected())].address, "127.0.0.3");
    // A listed host is matched by name without regard to case, so AddSpecific is not called for
    // "CTL".
    EXPECT_TRUE(find("CTL", false));  // listed now: selected by name, not asked
    EXPECT_EQ(discovery.Count("ask CTL"), 0u);
    EXPECT_FALSE(find("nobody", false));
    // An unknown host reports kNotListed and a communications error reports kNoAnswerFrom, each
    // with the typed text inserted.
    EXPECT_FALSE(find("silent", false));
    EXPECT_EQ(messages, (std::vector<std::string>{FormatResString(ids::kNotListed, {"nobody"}),
                                                  FormatResString(ids::kNoAnswerFrom, {"silent"})}));
}

TEST(NetworkPrefixesTest, PrefixesFiltersAndBroadcasts) {
    const std::pair<const char*, const char*> prefixes[] = {
        {"10.1.2.3", "10"}, {"172.16.5.4", "172.16"}, {"192.168.1.20", "192.168.1"},
        {"127.0.0.1", "127.0.0.1"}, {"224.0.0.1", "224.0.0.1"}, {"0.1.2.3", "0.1.2.3"}, {"host", ""}};
    // The prefix keeps one, two or three octets for 10, 172.16 and 192.168 addresses; loopback,
    // 224 and 0.x addresses are kept whole, and a name gives an empty prefix.
    for (const auto& [address, prefix] : prefixes) EXPECT_EQ(ClassfulNetworkPrefix(address), prefix) << address;
    // One broadcast is produced per network, so the second 10 address adds nothing, while loopback
    // stays as its own address.
    EXPECT_EQ(BroadcastAddresses({"10.1.2.3", "192.168.7.9", "10.9.9.9", "127.0.0.1"}),
              (std::vector<std::string>{"10.255.255.255", "192.168.7.255", "127.0.0.1"}));
    EXPECT_EQ(NetworkFilterEntries("All", LocalNetworkPrefixes({"10.2.3.4"}), "10.0.0.0/192.168.1.0/10.20.0.0/10.0.5.0/"),
              (std::vector<std::string>{"All", "10", "192.168.1", "10.20"}));
    // Entries from the slash-separated list follow the label and the local prefixes; a bare "/"
    // leaves only the label.
    EXPECT_EQ(NetworkFilterEntries("All", {}, "/"), std::vector<std::string>{"All"});
    const std::tuple<const char*, const char*, bool> inside[] = {
        {"10.0.0.5", "10", true}, {"100.1.1.1", "10", false}, {"10.0.0.5", "", true},
        {"192.168.1.20", "192.168.1", true}, {"192.168.10.2", "192.168.1", false}, {"127.0.0.1", "127.0.0.1", true}};
    for (const auto& [address, prefix, in] : inside) EXPECT_EQ(InNetwork(address, prefix), in) << address << " " << prefix;
    // The test host must have at least one IPv4 address.
    EXPECT_FALSE(LocalIPv4Addresses().empty());
}

TEST(BroadcastPreferenceTest, TheFileIsWrittenDeletedOrLeftAlone) {
    platform::TempDir dir;
    const std::string path = dir.file("QVBroadcastPref.cfg");
    auto bytes = [&] { return console_test::FileBytes(path); };
    auto fields = ParseBroadcastFields("10.1.255.255", "45");
    ASSERT_TRUE(fields);
    // A valid pair of address and seconds is written as an eight-byte file and reads back with the
    // same address and 45 seconds.
    ASSERT_TRUE(WriteBroadcastPreference(path, *fields));
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x0A, 0x01, 0xFF, 0xFF, 0x2D, 0, 0, 0}));
    BroadcastPreference read;
    ASSERT_EQ(ReadBroadcastPreference(path, read), PreferenceRead::Read);
    EXPECT_EQ(read.Address(), "10.1.255.255");
    EXPECT_EQ(read.seconds, 45);
    // Refused inputs include zero or 1000 seconds, an empty seconds field, three or five octets,
    // an octet above 255 and a letter in place of an octet.
    for (const auto& [octets, seconds] : std::vector<std::pair<std::string, std::string>>{
             {"10.1.255.255", "0"}, {"10.1.255", "30"}, {"10.1.256.1", "30"}, {"10.1.2.3", "1000"}, {"a.1.2.3", "30"},
             {"10.1.2.3.4", "30"}, {"10.1.2.3", ""}}) {
        EXPECT_FALSE(ParseBroadcastFields(octets, seconds)) << octets << " " << seconds;
    }
    EXPECT_EQ(bytes().size(), 8u);  // refused fields write nothing
    ASSERT_TRUE(WriteBroadcastPreference(path, *ParseBroadcastFields("255.255.255.255", "30")));
    // An all-255 address is written but reads back as Missing.
    EXPECT_EQ(ReadBroadcastPreference(path, read), PreferenceRead::Missing);
    std::ofstream(path, std::ios::binary).write("\x0A\x01\xFF", 3);
    // A file shorter than eight bytes is Unreadable.
    EXPECT_EQ(ReadBroadcastPreference(path, read), PreferenceRead::Unreadable);
    std::ofstream(path, std::ios::binary).write("\x0A\x01\xFF\xFF\x00\x00\x00\x00", 8);
    ASSERT_EQ(ReadBroadcastPreference(path, read), PreferenceRead::Read);
    // Zero seconds in a file is read as kDefaultSearchSeconds.
    EXPECT_EQ(read.seconds, kDefaultSearchSeconds);
}

}  // namespace
