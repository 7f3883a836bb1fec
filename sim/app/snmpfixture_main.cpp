// snmpfixture: the managed objects of a simulated UPS network card for
// net-snmp's snmpd, which starts it from a pass_persist line of its
// configuration:
//   pass_persist .1.3.6.1.2.1.33 <Bin>/snmpfixture --card upsmib --root .1.3.6.1.2.1.33
//
// Options:
//   --card upsmib|powernet|2947   which MIB the card implements (default upsmib)
//   --root OID                    serve only objects under OID
//   --state FILE                  "<oid> <type> <value>" / "<oid> none" lines over
//                                 the card's defaults; re-read when it changes
//   --log FILE                    what snmpd asked (GET, GETNEXT, SET lines)

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "sim/snmp_fixture.h"

namespace {

const char kUsage[] =
    "usage: snmpfixture [--card upsmib|powernet|2947] [--root OID] [--state FILE] [--log FILE]\n";

}  // namespace

int main(int argc, char** argv) {
    sim::SnmpCard card = sim::SnmpCard::UpsMib;
    std::string root;
    std::string statePath;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--card") {
            if (!sim::parseSnmpCard(value, card)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (option == "--root") {
            root = value;
        } else if (option == "--state") {
            statePath = value;
        } else if (option == "--log") {
            logPath = value;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    sim::SnmpFixture fixture(card);
    if (!root.empty()) {
        sim::OidArcs arcs;
        if (!sim::parseOidText(root, arcs)) {
            std::fprintf(stderr, "snmpfixture: bad root OID\n");
            return 2;
        }
        fixture.setRoot(arcs);
    }
    std::string error;
    if (!logPath.empty() && !fixture.openLog(logPath, &error)) {
        std::fprintf(stderr, "snmpfixture: cannot open the log: %s\n", error.c_str());
        return 1;
    }
    if (!fixture.reloadStateFile(statePath, error)) {
        std::fprintf(stderr, "snmpfixture: state file %s: %s\n", statePath.c_str(), error.c_str());
        return 2;
    }
    return sim::runPassPersist(fixture, statePath, std::cin, std::cout);
}
