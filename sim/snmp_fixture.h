#pragma once
// The managed objects of a simulated UPS network card, served to net-snmp's
// snmpd through its pass_persist protocol (snmpd owns the SNMP side). Three
// kinds of card: the UPS-MIB of RFC 1628 with the objects of enterprise
// 534, the PowerNet MIB of enterprise 318, and the MIB of enterprise 2947.
// OIDs are numeric throughout.
//
// pass_persist, one request at a time on standard input:
//   PING                      -> PONG
//   get / <oid>               -> <oid> / <type> / <value>, or NONE
//   getnext / <oid>           -> the next object after <oid>, or NONE
//   set / <oid> / <type> <v>  -> DONE (or not-writable, wrong-type)
// Types are the pass_persist words: integer, gauge, counter, timeticks,
// string, objectid, ipaddress.

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/command_log.h"

namespace sim {

enum class SnmpCard { UpsMib, PowerNet, Enterprise2947 };

bool parseSnmpCard(const std::string& text, SnmpCard& out);

using OidArcs = std::vector<uint32_t>;

// "1.3.6.1..." or ".1.3.6.1..." to arcs; false for anything else.
bool parseOidText(const std::string& text, OidArcs& out);
std::string oidText(const OidArcs& arcs);  // with a leading dot

struct SnmpObject {
    std::string type;
    std::string value;
};

class SnmpFixture {
public:
    explicit SnmpFixture(SnmpCard card);

    // Only objects under root are served (empty: all).
    void setRoot(const OidArcs& root) { root_ = root; }
    // The log of what snmpd asked: "GET <oid>", "GETNEXT <oid>",
    // "SET <oid> <type> <value>".
    bool openLog(const std::string& path, std::string* error) { return log_.open(path, error); }

    // Applies state lines over the card's defaults: "<oid> <type> <value>"
    // sets an object, "<oid> none" removes it; '#' starts a comment. False
    // with the line number and reason on a bad line (nothing applied).
    bool applyState(const std::string& text, std::string& error);
    // Re-reads the state file when it changed since it was last applied:
    // the defaults, then the file.
    bool reloadStateFile(const std::string& path, std::string& error);

    // One pass_persist request; the reply lines without their newlines.
    std::vector<std::string> get(const std::string& oid);
    std::vector<std::string> getNext(const std::string& oid);
    std::vector<std::string> set(const std::string& oid, const std::string& typeAndValue);

    const std::map<OidArcs, SnmpObject>& objects() const { return objects_; }

private:
    void loadDefaults();
    bool underRoot(const OidArcs& arcs) const;
    std::vector<std::string> answer(const OidArcs& arcs, const SnmpObject& object) const;

    SnmpCard card_;
    OidArcs root_;
    std::map<OidArcs, SnmpObject> objects_;
    CommandLog log_;
    // The state file as it was last applied.
    bool stateApplied_ = false;
    std::string stateText_;
};

// Runs the pass_persist conversation until the input ends; the state file
// (may be empty) is re-applied whenever it changes. Returns the exit status.
int runPassPersist(SnmpFixture& fixture, const std::string& statePath, std::istream& in, std::ostream& out);

}  // namespace sim
