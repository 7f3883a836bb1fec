// Discovery of XCP UPSs on one medium (declared in xcp_command.h).

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_query.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

namespace {

// Serial discovery opens this device when no address is given.
constexpr const char* kDefaultSerialPort = "/dev/ttyS0";
// UDP and SNMP searches send to this address when none is given, so one request may be answered by
// several cards.
constexpr const char* kBroadcastAddress = "255.255.255.255";
// Default HID address; a USB-kit search whose address contains "HID" in any case becomes a HID
// search.
constexpr const char* kHidAddress = "H_I_D";
constexpr const char* kUsbKitAddress = "0";
// Second text for the quick USB-kit form, chosen by a nonzero port.
constexpr const char* kUsbQuickDiscover = "Quick_Discover";
constexpr uint32_t kUdpPort = 7010;
// A network card's code has exactly this many characters; another length
// cannot be a card's, and nothing is sent with it.
constexpr size_t kCardCodeLength = 6;
constexpr uint32_t kSnmpPort = 161;
// Block read on SNMP searches; a nonzero first byte marks a card and is kept as the record's
// ratingCompanion.
constexpr uint8_t kSnmpProbeBlock = 0x30;
// A longer USB-kit address ends the search before anything is tried.
constexpr size_t kUsbAddressMax = 63;
// Further answers to one broadcast read before discovery stops listening.
constexpr int kMaxAnswers = 1024;

// found is both the number of finds and the index of the next record to fill; lastCode keeps the
// latest failure, reported only when nothing was found; extraFlags comes from the caller's first
// record; clock and opener are references that must outlive the search.
struct Discovery {
    XcpDiscoveryRecord* const* records;
    uint32_t count;
    uint32_t found = 0;
    int32_t lastCode = XCPERR_NOERROR;
    uint32_t extraFlags = 0;
    platform::Clock& clock;
    const SerialOpener& opener;

    // The next free record, cleared; null when all are used.
    XcpDiscoveryRecord* nextRecord() {
        // A null slot stops all further filling even when later slots are set.
        if (found >= count || records[found] == nullptr) {
            return nullptr;
        }
        *records[found] = XcpDiscoveryRecord();
        return records[found];
    }

    std::unique_ptr<XcpConnection> connection() {
        std::unique_ptr<XcpConnection> c = XcpCreateConnection(clock);
        // An empty opener leaves the one XcpCreateConnection put in place.
        if (opener) {
            c->serialOpener = opener;
        }
        return c;
    }
};

// Offers at most max + 1 bytes of a zeroed 64-byte buffer so the text and its terminator fit: max
// 63 gives 64, and a larger max is still capped at 64. A failing transport gives an empty text.
std::string transportText(XcpConnection& connection, int32_t (*operation)(XcpConnection&, char*, size_t),
                          size_t max) {
    char text[64] = {0};
    if (operation(connection, text, std::min(sizeof text, max + 1)) != XCPERR_NOERROR) {
        return {};
    }
    return text;
}

// Where the find came from: host and address texts, speed or port.
void fillOrigin(XcpDiscoveryRecord& record, XcpConnection& connection, int32_t recordType) {
    record.connectionType = recordType;
    record.hostText = transportText(connection, XcpTransportHostText, kDiscoveryHostMax);
    record.addressText = transportText(connection, XcpTransportAddressText, kDiscoveryAddressMax);
    // Only serial links fill a speed and only UDP and SNMP a port; other media leave both as
    // cleared.
    if (connection.connectionType == XCP_TYPE_SERIAL) {
        XcpTransportGetSpeed(connection, &record.speed);
    } else if (connection.connectionType == XCP_TYPE_UDP || connection.connectionType == XCP_TYPE_SNMP) {
        uint16_t port = 0;
        XcpTransportGetPort(connection, &port);
        record.port = port;
    }
}

void fillIdentity(XcpDiscoveryRecord& record, const XcpIdentification& ident) {
    record.rating = ident.ratingVA;
    record.ratingCompanion = ident.phaseCount;
    // Model name cut to kDiscoveryModelMax characters.
    record.modelName = ident.modelName.substr(0, kDiscoveryModelMax);
}

// Reads the block on one connection, then keeps listening for further
// answers to the same request; visit() gets each good one.
template <typename Visit>
void readAnswers(XcpConnection& connection, uint8_t block, uint32_t replyWaitMs, Discovery& discovery,
                 Visit visit) {
    int32_t code = XCPERR_NOERROR;
    // Only the first read sends the request; with listenOnly set, later reads on media other than
    // SNMP wait for further answers without sending.
    connection.listenOnly = 0;
    XcpResponseBlock* answer = XcpReadResponse(block, 0, nullptr, 0, replyWaitMs, &code, &connection);
    connection.listenOnly = 1;
    // Stops at the first failed read or after kMaxAnswers answers; a failure becomes lastCode,
    // which matters only when nothing was found.
    for (int answers = 0; answer != nullptr && code == XCPERR_NOERROR && answers < kMaxAnswers; ++answers) {
        visit(answer);
        // Releasing clears the block's complete mark; without it the next read would return the
        // same cached answer and visit one UPS kMaxAnswers times.
        XcpReleaseBlock(answer);
        answer = XcpReadResponse(block, 0, nullptr, 0, replyWaitMs, &code, &connection);
    }
    if (code != XCPERR_NOERROR) {
        discovery.lastCode = code;
    }
}

// One connection that may hear several UPSs (serial, UDP broadcast, HID).
void discoverOnConnection(Discovery& discovery, int32_t type, int32_t recordType, const char* address,
                          const char* secondText, uint32_t speedOrPort, uint32_t replyWaitMs, uint32_t timeoutMs) {
    std::unique_ptr<XcpConnection> connection = discovery.connection();
    const int32_t code = XcpConnect(type, address, secondText, speedOrPort, timeoutMs,
                                    discovery.extraFlags | XCP_CONNECT_NOVERIFY, connection.get());
    if (code != XCPERR_NOERROR) {
        discovery.lastCode = code;
        return;
    }
    readAnswers(*connection, XCP_BLOCK_IDENTIFICATION, replyWaitMs, discovery, [&](XcpResponseBlock* answer) {
        XcpIdentification ident;
        XcpParseIdentification(answer, ident);
        // The slot at found is filled, but found only advances for a nonzero rating, so an answer
        // with rating 0 is overwritten by the next one.
        if (XcpDiscoveryRecord* record = discovery.nextRecord()) {
            fillOrigin(*record, *connection, recordType);
            fillIdentity(*record, ident);
        }
        if (ident.ratingVA != 0) {
            ++discovery.found;
        }
    });
}

void discoverSnmp(Discovery& discovery, const char* address, const char* secondText, uint32_t port,
                  uint32_t replyWaitMs, uint32_t timeoutMs) {
    // Three passes, plain then variants 3 and 4, each on a new connection, until all records are
    // used.
    static const uint32_t kPasses[] = {XCP_CONNECT_NOVERIFY, XCP_CONNECT_NOVERIFY | XCP_CONNECT_SNMP_VARIANT3,
                                       XCP_CONNECT_NOVERIFY | XCP_CONNECT_SNMP_VARIANT4};
    for (uint32_t flags : kPasses) {
        if (discovery.found >= discovery.count) {
            break;
        }
        // Only this pass's finds are asked for identification below.
        const uint32_t firstNew = discovery.found;
        std::unique_ptr<XcpConnection> connection = discovery.connection();
        const int32_t code = XcpConnect(XCP_TYPE_SNMP, address, secondText, port, timeoutMs,
                                        flags | discovery.extraFlags, connection.get());
        if (code != XCPERR_NOERROR) {
            discovery.lastCode = code;
            continue;
        }
        readAnswers(*connection, kSnmpProbeBlock, replyWaitMs, discovery, [&](XcpResponseBlock* answer) {
            std::vector<uint8_t> data;
            // Unreadable, empty or zero-led answers are neither recorded nor counted.
            if (XcpBlockBytes(answer, data) != XCPERR_NOERROR || data.empty() || data[0] == 0) {
                return;
            }
            if (XcpDiscoveryRecord* record = discovery.nextRecord()) {
                fillOrigin(*record, *connection, XCP_TYPE_SNMP);
                record->ratingCompanion = data[0];
            }
            // Counted even without a free slot; the loop below bounds itself by count.
            ++discovery.found;
        });
        // Each new card is asked for its identification on a link of its own.
        for (uint32_t i = firstNew; i < discovery.found && i < discovery.count; ++i) {
            XcpDiscoveryRecord* record = discovery.records[i];
            if (record == nullptr) {
                continue;
            }
            std::unique_ptr<XcpConnection> card = discovery.connection();
            // Connects to the address the card answered from, with this pass's flags; a card that
            // fails keeps only its origin data.
            if (XcpConnect(XCP_TYPE_SNMP, record->addressText.c_str(), secondText, port, timeoutMs,
                           flags | discovery.extraFlags, card.get()) != XCPERR_NOERROR) {
                continue;
            }
            int32_t readCode = XCPERR_NOERROR;
            XcpResponseBlock* block = XcpReadResponse(XCP_BLOCK_IDENTIFICATION, 0, nullptr, 0, replyWaitMs, &readCode,
                                                      card.get());
            XcpIdentification ident;
            if (block != nullptr && readCode == XCPERR_NOERROR &&
                XcpParseIdentification(block, ident) == XCPERR_NOERROR) {
                fillIdentity(*record, ident);
            }
        }
    }
}

void discoverUsbKit(Discovery& discovery, const char* address, uint32_t port, uint32_t replyWaitMs,
                    uint32_t timeoutMs) {
    std::unique_ptr<XcpConnection> connection = discovery.connection();
    // A nonzero port selects the quick form, which always uses kUsbKitAddress and reads no
    // identification.
    const bool quick = port != 0;
    const char* target = quick || address == nullptr ? kUsbKitAddress : address;
    const int32_t code = XcpConnect(XCP_TYPE_USBKIT, target, quick ? kUsbQuickDiscover : nullptr, port, timeoutMs,
                                    discovery.extraFlags | XCP_CONNECT_NOVERIFY, connection.get());
    if (code != XCPERR_NOERROR) {
        discovery.lastCode = code;
        return;
    }
    XcpIdentification ident;
    if (!quick) {
        int32_t readCode = XCPERR_NOERROR;
        XcpResponseBlock* block =
            XcpReadResponse(XCP_BLOCK_IDENTIFICATION, 0, nullptr, 0, replyWaitMs, &readCode, connection.get());
        // A failed identification read ends the kit search without a record.
        if (block == nullptr || readCode != XCPERR_NOERROR) {
            discovery.lastCode = readCode;
            return;
        }
        XcpParseIdentification(block, ident);
    }
    if (XcpDiscoveryRecord* record = discovery.nextRecord()) {
        record->connectionType = XCP_TYPE_USBKIT;
        record->hostText = std::string(target).substr(0, kDiscoveryHostMax);
        fillIdentity(*record, ident);
    }
    // Quick mode counts any successful connect; otherwise the UPS must report a nonzero rating.
    if (quick || ident.ratingVA != 0) {
        ++discovery.found;
    }
}

}  // namespace

uint32_t XcpDiscoverUps(XcpDiscoveryRecord* const* records, uint32_t count, int32_t type, uint32_t port,
                        const char* address, const char* secondText, uint32_t replyWaitMs, uint32_t timeoutMs,
                        int32_t* code, platform::Clock& clock, const SerialOpener& opener) {
    // Without records nothing is written; nextRecord never hands out a slot.
    if (records == nullptr) {
        count = 0;
    }
    Discovery discovery{records, count, 0, XCPERR_NOERROR, 0, clock, opener};
    if (count > 0 && records[0] != nullptr) {
        // Read before nextRecord overwrites this record with a fresh one.
        discovery.extraFlags = records[0]->extraFlags;
    }
    const bool hidAddress = address != nullptr && FindTextNoCase(address, "HID") != nullptr;
    if (type == 0) {
        // Type 0 searches over UDP.
        type = XCP_TYPE_UDP;
    }
    if (type == XCP_TYPE_USBKIT && hidAddress) {
        type = XCP_TYPE_HID;
    }
    switch (type) {
    case XCP_TYPE_SERIAL:
        discoverOnConnection(discovery, type, type, address != nullptr ? address : kDefaultSerialPort, secondText,
                             port, replyWaitMs, timeoutMs);
        break;
    case XCP_TYPE_UDP:
        // A card code must be empty or exactly kCardCodeLength characters; a 5-character code ends
        // the search with XCPERR_PARAMINVALID.
        if (secondText != nullptr && *secondText != '\0' && std::strlen(secondText) != kCardCodeLength) {
            discovery.lastCode = XCPERR_PARAMINVALID;
            break;
        }
        discoverOnConnection(discovery, type, type, address != nullptr ? address : kBroadcastAddress, secondText,
                             port != 0 ? port : kUdpPort, replyWaitMs, timeoutMs);
        break;
    case XCP_TYPE_SNMP:
        discoverSnmp(discovery, address != nullptr ? address : kBroadcastAddress, secondText,
                     port != 0 ? port : kSnmpPort, replyWaitMs, timeoutMs);
        break;
    case XCP_TYPE_USBKIT:
        if (address != nullptr && std::string(address).size() > kUsbAddressMax) {
            break;
        }
        // The kit is tried first, then HID devices on a connection of their own, whose finds are
        // recorded as USB kit.
        discoverUsbKit(discovery, address, port, replyWaitMs, timeoutMs);
        discoverOnConnection(discovery, XCP_TYPE_HID, XCP_TYPE_USBKIT, address != nullptr ? address : kHidAddress,
                             secondText, 0, replyWaitMs, timeoutMs);
        break;
    case XCP_TYPE_HID:
        discoverOnConnection(discovery, type, XCP_TYPE_USBKIT, address != nullptr ? address : kHidAddress,
                             secondText, 0, replyWaitMs, timeoutMs);
        break;
    default:
        // Other types get address and port unchanged, with no default address.
        discoverOnConnection(discovery, type, type, address, secondText, port, replyWaitMs, timeoutMs);
        break;
    }
    if (code != nullptr) {
        *code = discovery.found > 0 ? XCPERR_NOERROR : discovery.lastCode;
    }
    return discovery.found;
}

}  // namespace comm
