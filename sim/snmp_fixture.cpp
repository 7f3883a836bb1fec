/*
 * Holds a simulated network card's SNMP objects in a map keyed by numeric OID arcs and answers
 * snmpd's pass_persist requests from it. The constructor fills the map from the chosen card's
 * default tables. Before each get, getnext or set, runPassPersist calls reloadStateFile. Whenever
 * the file's text differs from the text last applied, it resets to those defaults and lays the
 * file's lines over them. get and set need an exact key under the root, getNext walks the map in
 * arc order, and each of the three is written to the command log before it is checked.
 */
#include "sim/snmp_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Bases to which each table's suffixes are appended; the map keys are the joined arc lists, so
// tables under different bases cannot collide.
const char* const kUpsMib = "1.3.6.1.2.1.33.1";
const char* const kXups = "1.3.6.1.4.1.534.1";
const char* const kPowerNet = "1.3.6.1.4.1.318.1.1.1";
const char* const kEnterprise2947 = "1.3.6.1.4.1.2947.1";

// One default object: an OID suffix relative to a base, a pass_persist type word and the value
// text as it is served.
struct Default {
    const char* suffix;
    const char* type;
    const char* value;
};

// RFC 1628 objects of a one-phase 3000 VA UPS on mains.
const Default kUpsMibObjects[] = {
    {"1.1.0", "string", "Simulated Power"},
    {"1.2.0", "string", "SimUPS 3000"},
    {"1.3.0", "string", "FP:01.10 INV:02.05 RCT:01.00 NET:03.12"},
    {"1.4.0", "string", "Agent 3.12"},
    {"1.5.0", "string", "ID: SN1234567 Msg: rack-2 left"},
    {"1.6.0", "string", ""},
    {"2.1.0", "integer", "2"},     // batteryNormal
    {"2.2.0", "integer", "0"},     // seconds on battery
    {"2.3.0", "integer", "42"},    // minutes remaining
    {"2.4.0", "integer", "100"},   // charge remaining, percent
    {"2.5.0", "integer", "545"},   // battery voltage, 0.1 V
    {"2.6.0", "integer", "0"},     // battery current, 0.1 A
    {"2.7.0", "integer", "25"},    // battery temperature, degrees C
    {"3.1.0", "counter", "3"},     // input line bads
    {"3.2.0", "integer", "1"},     // input lines
    {"3.3.1.1.1", "integer", "1"},
    {"3.3.1.2.1", "integer", "500"},  // 0.1 Hz
    {"3.3.1.3.1", "integer", "230"},  // V
    {"3.3.1.4.1", "integer", "52"},   // 0.1 A
    {"3.3.1.5.1", "integer", "1150"}, // W
    {"4.1.0", "integer", "3"},        // output source: normal
    {"4.2.0", "integer", "500"},
    {"4.3.0", "integer", "1"},
    {"4.4.1.1.1", "integer", "1"},
    {"4.4.1.2.1", "integer", "230"},
    {"4.4.1.3.1", "integer", "48"},
    {"4.4.1.4.1", "integer", "1100"},
    {"4.4.1.5.1", "integer", "37"},
    {"5.1.0", "integer", "500"},
    {"5.2.0", "integer", "1"},
    {"5.3.1.1.1", "integer", "1"},
    {"5.3.1.2.1", "integer", "230"},
    {"5.3.1.3.1", "integer", "0"},
    {"5.3.1.4.1", "integer", "0"},
    {"6.1.0", "gauge", "0"},  // alarms present
    {"7.1.0", "objectid", ".1.3.6.1.2.1.33.1.7.7.1"},
    {"7.2.0", "integer", "1"},  // spin lock
    {"7.3.0", "integer", "6"},  // no tests initiated
    {"7.4.0", "string", ""},
    {"7.5.0", "timeticks", "0"},
    {"7.6.0", "timeticks", "0"},
    {"8.1.0", "integer", "2"},
    {"8.2.0", "integer", "-1"},
    {"8.3.0", "integer", "-1"},
    {"8.4.0", "integer", "-1"},
    {"8.5.0", "integer", "1"},
    {"9.1.0", "integer", "230"},
    {"9.2.0", "integer", "500"},
    {"9.3.0", "integer", "230"},
    {"9.4.0", "integer", "500"},
    {"9.5.0", "integer", "3000"},
    {"9.6.0", "integer", "2700"},
    {"9.7.0", "integer", "2"},
    {"9.8.0", "integer", "2"},  // audible: enabled
    {"9.9.0", "integer", "196"},
    {"9.10.0", "integer", "253"},
};

// Enterprise 534 objects beside the UPS-MIB: two receptacles.
const Default kXupsObjects[] = {
    {"1.1.0", "string", "Simulated Power"},
    {"1.2.0", "string", "SimUPS 3000"},
    {"1.4.0", "integer", "80"},
    {"2.5.0", "integer", "3"},
    {"4.5.0", "integer", "3"},
    {"6.1.0", "integer", "25"},
    {"6.2.0", "integer", "5"},
    {"6.3.0", "integer", "40"},
    {"7.1.0", "gauge", "0"},
    {"8.1.0", "integer", "0"},
    {"8.2.0", "integer", "1"},
    {"9.6.0", "integer", "10"},
    {"12.1.0", "integer", "2"},
    {"12.2.1.1.1", "integer", "1"},
    {"12.2.1.2.1", "integer", "1"},
    {"12.2.1.3.1", "integer", "-1"},
    {"12.2.1.4.1", "integer", "-1"},
    {"12.2.1.5.1", "integer", "0"},
    {"12.2.1.6.1", "integer", "10"},
    {"12.2.1.7.1", "integer", "0"},
    {"12.2.1.1.2", "integer", "2"},
    {"12.2.1.2.2", "integer", "1"},
    {"12.2.1.3.2", "integer", "-1"},
    {"12.2.1.4.2", "integer", "-1"},
    {"12.2.1.5.2", "integer", "0"},
    {"12.2.1.6.2", "integer", "10"},
    {"12.2.1.7.2", "integer", "0"},
    {"13.1.0", "integer", "64"},
    {"13.2.0", "integer", "350"},
    {"13.4.0", "integer", "1"},
};

// Served alone when the card is SnmpCard::PowerNet; the values are literal text served unchanged.
const Default kPowerNetObjects[] = {
    {"1.1.1.0", "string", "Smart-UPS RT 3000"},
    {"1.1.2.0", "string", "ups01"},
    {"1.2.1.0", "string", "09.3"},
    {"1.2.2.0", "string", "06/15/2020"},
    {"1.2.3.0", "string", "AS1234567890"},
    {"2.1.1.0", "integer", "2"},
    {"2.2.1.0", "gauge", "100"},       // capacity, percent
    {"2.2.2.0", "gauge", "27"},        // temperature
    {"2.2.3.0", "timeticks", "288000"},  // run time remaining
    {"2.2.4.0", "integer", "1"},
    {"2.2.8.0", "integer", "54"},      // battery voltage
    {"2.2.9.0", "integer", "0"},       // battery current
    {"3.1.1.0", "integer", "1"},       // input phases
    {"3.2.1.0", "gauge", "230"},
    {"3.2.4.0", "gauge", "50"},
    {"4.1.1.0", "integer", "2"},       // on line
    {"4.1.2.0", "integer", "1"},       // output phases
    {"4.2.1.0", "gauge", "230"},
    {"4.2.2.0", "gauge", "50"},
    {"4.2.3.0", "gauge", "35"},
    {"4.2.4.0", "gauge", "4"},
    {"5.1.1.0", "integer", "1"},
    {"5.2.1.0", "integer", "230"},
    {"5.2.2.0", "integer", "253"},
    {"5.2.3.0", "integer", "196"},
    {"5.2.8.0", "integer", "300"},
    {"5.2.9.0", "timeticks", "9000"},
    {"5.2.10.0", "timeticks", "9000"},
    {"5.2.11.0", "timeticks", "0"},
    {"6.1.1.0", "integer", "1"},
    {"6.2.1.0", "integer", "1"},
    {"6.2.3.0", "integer", "1"},
    {"6.2.5.0", "integer", "1"},
    {"6.2.6.0", "integer", "1"},
    {"7.2.2.0", "integer", "1"},
    {"7.2.3.0", "integer", "1"},
    {"7.2.5.0", "integer", "1"},
    {"7.2.6.0", "integer", "1"},
    {"11.1.1.0", "string", "0001010000000000001000000000000000000000000000000000000000000000"},
    {"11.2.1.0", "string", "0000000000000000000000000000000000000000000000000000000000000000"},
};

// Served for SnmpCard::Enterprise2947 together with the alarm objects that loadDefaults generates
// from k2947AlarmObjects.
const Default k2947Objects[] = {
    {"1.1.0", "string", "Online rack UPS"},
    {"1.2.0", "string", "SIM-2947 1500"},
    {"1.3.0", "string", "1500"},
    {"1.4.0", "integer", "1"},
    {"1.5.0", "string", "SN2947001"},
    {"1.7.0", "string", "2.14"},
    {"2.1.0", "integer", "1"},    // source: mains
    {"2.3.0", "integer", "30"},   // minutes
    {"2.4.0", "integer", "136"},  // battery, 0.1 V
    {"2.5.0", "integer", "270"},  // 0.1 degrees
    {"2.6.0", "integer", "0"},
    {"3.2.0", "integer", "600"},   // 0.1 Hz
    {"3.3.0", "integer", "1200"},  // 0.1 V
    {"4.3.0", "integer", "600"},
    {"4.4.0", "integer", "1200"},
    {"4.5.0", "integer", "3"},
    {"4.6.0", "integer", "400"},
    {"4.7.0", "integer", "450"},
    {"4.8.0", "integer", "30"},
    {"4.9.0", "integer", "30"},
    {"5.3.0", "integer", "0"},
    {"5.11.0", "integer", "0"},
    {"5.8.13.0", "string", "PN-2947-01"},
    {"6.1.0", "integer", "1"},
    {"6.5.0", "integer", "2"},
    {"7.1.0", "integer", "0"},
    {"8.1.0", "integer", "0"},
    {"8.4.2", "integer", "0"},
    {"8.4.6", "integer", "0"},
    {"8.4.7", "integer", "0"},
    {"8.4.9", "integer", "0"},
    {"8.4.10", "integer", "0"},
    {"8.4.32", "integer", "0"},
    {"8.4.33", "integer", "0"},
};

// Number of generated alarm objects .8.4.<n>.0 under the enterprise 2947 base, for n from 1 up to
// and including this value.
constexpr int k2947AlarmObjects = 34;

// Accepts only these exact lower-case words; applyState and set both rely on it, so a type outside
// this list is refused by either.
bool isKnownType(const std::string& type) {
    static const char* const kTypes[] = {"integer", "gauge", "counter", "timeticks", "string", "objectid",
                                         "ipaddress", "octet"};
    for (const char* known : kTypes) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

// Strips leading and trailing whitespace; the cast to unsigned char keeps std::isspace defined for
// bytes above 127, and an all-blank string yields an empty one.
std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A value as snmpd hands it to a set: strings and identifiers in quotes.
std::string unquote(const std::string& text) {
    // Only a pair of quotes enclosing the whole text is removed, e.g. "rack 3" in quotes gives
    // rack 3; a lone quote or inner quotes stay as they are.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

// Maps the names upsmib, powernet and 2947 to the enum; any other text, including other letter
// case, returns false and leaves out untouched.
bool parseSnmpCard(const std::string& text, SnmpCard& out) {
    if (text == "upsmib") {
        out = SnmpCard::UpsMib;
    } else if (text == "powernet") {
        out = SnmpCard::PowerNet;
    } else if (text == "2947") {
        out = SnmpCard::Enterprise2947;
    } else {
        return false;
    }
    return true;
}

// Accepts one optional leading dot, then decimal arcs split by single dots, each at most 2^32-1,
// and needs at least two arcs. Examples: ".1.3.6" gives {1,3,6}; "1" fails for having one arc;
// "1..3", "1.3." and "." fail on an empty arc. out is cleared first, so after a failure it may
// hold a partial prefix.
bool parseOidText(const std::string& text, OidArcs& out) {
    out.clear();
    size_t i = !text.empty() && text[0] == '.' ? 1 : 0;
    if (i >= text.size()) {
        return false;
    }
    uint64_t arc = 0;
    bool digits = false;
    // The loop runs one position past the end so the last arc is flushed by the same branch as the
    // others.
    for (; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (!digits) {
                return false;
            }
            out.push_back(static_cast<uint32_t>(arc));
            arc = 0;
            digits = false;
        } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            arc = arc * 10 + static_cast<uint64_t>(text[i] - '0');
            // Checked after every digit, so an overlong arc such as 4294967296 is refused before
            // the uint64_t could wrap.
            if (arc > 0xFFFFFFFFull) {
                return false;
            }
            digits = true;
        } else {
            return false;
        }
    }
    return out.size() >= 2;
}

// Inverse of parseOidText in the form snmpd uses: every arc gets a leading dot, e.g. {1,3,6} gives
// .1.3.6, and an empty list gives an empty string.
std::string oidText(const OidArcs& arcs) {
    std::string text;
    for (uint32_t arc : arcs) {
        text += "." + std::to_string(arc);
    }
    return text;
}

// The map is filled at once, so a fixture serves its card's defaults before any state file is
// read.
SnmpFixture::SnmpFixture(SnmpCard card) : card_(card) { loadDefaults(); }

// Rebuilds objects_ from nothing for the current card; reloadStateFile calls it before every
// reapply, so objects dropped from the state file fall back to their defaults. The parse result is
// not checked, so every table suffix must form a valid OID with its base.
void SnmpFixture::loadDefaults() {
    objects_.clear();
    auto add = [this](const char* prefix, const Default* table, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            OidArcs arcs;
            parseOidText(std::string(prefix) + "." + table[i].suffix, arcs);
            objects_[arcs] = SnmpObject{table[i].type, table[i].value};
        }
    };
    switch (card_) {
    case SnmpCard::UpsMib:
        // The UPS-MIB card serves the enterprise 534 objects as well; the two bases are disjoint,
        // so neither table overwrites the other.
        add(kUpsMib, kUpsMibObjects, sizeof kUpsMibObjects / sizeof kUpsMibObjects[0]);
        add(kXups, kXupsObjects, sizeof kXupsObjects / sizeof kXupsObjects[0]);
        break;
    case SnmpCard::PowerNet: add(kPowerNet, kPowerNetObjects, sizeof kPowerNetObjects / sizeof kPowerNetObjects[0]); break;
    case SnmpCard::Enterprise2947: {
        add(kEnterprise2947, k2947Objects, sizeof k2947Objects / sizeof k2947Objects[0]);
        // Adds one integer object with value 0 for each n from 1 to 34, at .8.4.<n>.0 under the
        // base.
        for (int n = 1; n <= k2947AlarmObjects; ++n) {
            OidArcs arcs;
            parseOidText(std::string(kEnterprise2947) + ".8.4." + std::to_string(n) + ".0", arcs);
            objects_[arcs] = SnmpObject{"integer", "0"};
        }
        break;
    }
    }
}

// Edits a copy and assigns it to objects_ only after every line has passed, so one bad line leaves
// the served objects as they were. Later lines win over earlier ones for the same OID.
bool SnmpFixture::applyState(const std::string& text, std::string& error) {
    std::map<OidArcs, SnmpObject> updated = objects_;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        // Everything from the first '#' on is dropped, so a value cannot contain '#'.
        line = trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        std::string oid;
        std::string type;
        // A missing type reads as empty and then fails isKnownType. Example:
        // "1.3.6.1.2.1.33.1.2.4.0 integer 50" makes the UPS-MIB charge remaining 50.
        fields >> oid >> type;
        OidArcs arcs;
        if (!parseOidText(oid, arcs)) {
            error = "line " + std::to_string(number) + ": bad OID";
            return false;
        }
        // Tested before the type list, so "none" removes whatever object is there, ignores the
        // rest of the line, and does nothing for an absent OID.
        if (type == "none") {
            updated.erase(arcs);
            continue;
        }
        if (!isKnownType(type)) {
            error = "line " + std::to_string(number) + ": unknown type";
            return false;
        }
        std::string value;
        std::getline(fields, value);
        // The value is everything after the type, trimmed, so it may contain blanks; nothing ties
        // it to the type, and it is stored and served as written.
        updated[arcs] = SnmpObject{type, trim(value)};
    }
    objects_ = std::move(updated);
    return true;
}

bool SnmpFixture::reloadStateFile(const std::string& path, std::string& error) {
    // An empty path means no state file: nothing is read and the objects stay as they are.
    if (path.empty()) {
        return true;
    }
    std::ifstream file(path);
    // An unreadable file keeps whatever was served before, defaults or an earlier state.
    if (!file) {
        error = "cannot read the state file";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    // Compared by content: a rewrite within one file-time tick still counts.
    if (stateApplied_ && text.str() == stateText_) {
        return true;
    }
    // The text is recorded before it is applied, so if applyState fails the defaults stay in force
    // and the same text is neither applied nor reported again until the file changes.
    loadDefaults();
    stateText_ = text.str();
    stateApplied_ = true;
    return applyState(stateText_, error);
}

// True when root_ is a prefix of arcs, the whole OID included; with an empty root every OID
// qualifies.
bool SnmpFixture::underRoot(const OidArcs& arcs) const {
    return arcs.size() >= root_.size() && std::equal(root_.begin(), root_.end(), arcs.begin());
}

std::vector<std::string> SnmpFixture::answer(const OidArcs& arcs, const SnmpObject& object) const {
    return {oidText(arcs), object.type, object.value};
}

// Only an exact key answers; an unparsable OID, one outside the root or one with no object gives
// NONE.
std::vector<std::string> SnmpFixture::get(const std::string& oid) {
    log_.textLine("GET", oid);
    OidArcs arcs;
    if (!parseOidText(oid, arcs) || !underRoot(arcs)) {
        return {"NONE"};
    }
    const auto found = objects_.find(arcs);
    return found == objects_.end() ? std::vector<std::string>{"NONE"} : answer(found->first, found->second);
}

// The requested OID need not exist or lie under the root; upper_bound finds the first key after it
// in arc order, e.g. after .1.3.6.1.2.1.33.1.1.6.0 comes .1.3.6.1.2.1.33.1.2.1.0, and keys below
// the root are skipped.
std::vector<std::string> SnmpFixture::getNext(const std::string& oid) {
    log_.textLine("GETNEXT", oid);
    OidArcs arcs;
    if (!parseOidText(oid, arcs)) {
        return {"NONE"};
    }
    for (auto it = objects_.upper_bound(arcs); it != objects_.end(); ++it) {
        if (underRoot(it->first)) {
            return answer(it->first, it->second);
        }
        // Keys sort lexicographically by arcs, so once a key past the root lies outside it no
        // later key can be inside, and the walk stops instead of running to the end.
        if (it->first > root_ && !root_.empty() && !underRoot(it->first)) {
            break;
        }
    }
    return {"NONE"};
}

// The type is the text up to the first blank and the value the rest, trimmed and unquoted; e.g.
// string followed by "rack 3" in quotes gives type string and value rack 3.
std::vector<std::string> SnmpFixture::set(const std::string& oid, const std::string& typeAndValue) {
    const std::string line = trim(typeAndValue);
    const size_t blank = line.find(' ');
    const std::string type = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : unquote(trim(line.substr(blank + 1)));
    log_.textLine("SET", oid + " " + type + " " + value);
    OidArcs arcs;
    if (!parseOidText(oid, arcs) || !underRoot(arcs)) {
        return {"not-writable"};
    }
    // Only objects that already exist can be set, so a set never creates one, though it may change
    // the stored type.
    const auto found = objects_.find(arcs);
    if (found == objects_.end()) {
        return {"not-writable"};
    }
    // Existence is tested before the type, so an unknown OID answers not-writable even with a bad
    // type.
    if (!isKnownType(type)) {
        return {"wrong-type"};
    }
    found->second = SnmpObject{type, value};
    return {"DONE"};
}

// Each request is a command line and an OID line, and set adds a type-and-value line; every reply
// is flushed at once so snmpd gets it without waiting for a buffer to fill.
int runPassPersist(SnmpFixture& fixture, const std::string& statePath, std::istream& in, std::ostream& out) {
    std::string command;
    auto reply = [&out](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        out.flush();
    };
    while (std::getline(in, command)) {
        command = trim(command);
        if (command.empty()) {
            continue;  // snmpd ends a set with a blank line
        }
        if (command == "PING") {
            reply({"PONG"});
            continue;
        }
        std::string error;
        // Checked before every request other than PING, so an edit to the state file shows on the
        // next query.
        if (!fixture.reloadStateFile(statePath, error)) {
            // The card's defaults are served; the reason goes to snmpd's log.
            std::fprintf(stderr, "snmpfixture: state file: %s\n", error.c_str());
        }
        std::string oid;
        // Input ending between a command and its OID ends the loop with no reply.
        if (!std::getline(in, oid)) {
            break;
        }
        oid = trim(oid);
        if (command == "get") {
            reply(fixture.get(oid));
        } else if (command == "getnext") {
            reply(fixture.getNext(oid));
        } else if (command == "set") {
            std::string value;
            if (!std::getline(in, value)) {
                break;
            }
            reply(fixture.set(oid, value));
        } else {
            // An unknown command still consumes one OID line and answers NONE.
            reply({"NONE"});
        }
    }
    // Always 0: end of input is the normal way out.
    return 0;
}

}  // namespace sim
