/*
 * Builds, checks and exchanges the framed byte blocks of the XCP protocol: a request frame is SFD,
 * length byte (parameters plus the command), command, parameters and a checksum, and response
 * frames add a sequence byte after the length. XcpReadResponse drives the exchange: it looks for a
 * cached block keyed by command, parameter length and CRC, sends through XcpSendRequest (which
 * puts an authorization frame in front when due), then fills the block frame by frame through
 * readBlockFrames, readResponseFrame and XcpReadExact. The connection's cache list,
 * authorizationDue, lastCommand and listenOnly are state shared with the transports and callers.
 * Block pointers handed out point into the cache list.
 */
#include "comm/xcp/xcp_frame.h"

#include <cstring>
#include <string>

#include "comm/xcp/xcp_transport.h"

namespace comm {

namespace {

// Pause between the authorization frame and the request on media that take them as separate
// writes; TCP uses the longer gap below, also after the request.
constexpr int64_t kAuthorizationGapMs = 250;
constexpr int64_t kTcpAuthorizationGapMs = 1000;
constexpr uint8_t kFrameSpeedChangeCommand = 0x98;
constexpr size_t kUdpAuthorizationMax = 6;
constexpr size_t kModemAuthorizationLength = 6;
// Largest code an authorization frame may carry; the SNMP community is cut to one less so its
// terminator still fits.
constexpr size_t kMaxAuthorizationCode = 253;

bool isExtendedAuthorization(uint8_t command, uint32_t paramCount, const uint8_t* params) {
    // The speed-change command with four parameters whose second is 5, 6 or 7 takes the extended
    // code; any other request takes the standard one.
    return command == kFrameSpeedChangeCommand && paramCount == 4 && params[1] >= 5 && params[1] <= 7;
}

std::vector<uint8_t> fixedCode(const XcpConnection& connection, uint8_t command, uint32_t paramCount,
                               const uint8_t* params) {
    return isExtendedAuthorization(command, paramCount, params) ? connection.authorizationCodes.extended
                                                                : connection.authorizationCodes.standard;
}

std::vector<uint8_t> textCode(const std::string& text, size_t length, bool withTerminator) {
    // Copies at most length characters; e.g. a community of "public" with the terminator gives 7
    // bytes, and a 10-character UDP text cut to 6 gives 6.
    std::vector<uint8_t> code(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(length, text.size())));
    if (withTerminator) {
        code.push_back(0);
    }
    return code;
}

// The authorization frame to send in front of this request (empty: none),
// or a failure code.
int32_t authorizationFrameFor(XcpConnection& connection, uint8_t command, uint32_t paramCount,
                              const uint8_t* params, std::vector<uint8_t>& frame) {
    frame.clear();
    std::vector<uint8_t> code;
    // SNMP sends a frame before every request whether or not authorization is due, and a missing
    // community falls back to "public".
    if (connection.connectionType == XCP_TYPE_SNMP) {
        // The SNMP transport takes the community from this frame.
        code = textCode(connection.secondText.value_or("public"), kMaxAuthorizationCode - 1, true);
    } else {
        if (connection.authorizationDue == 0) {
            return XCPERR_NOERROR;
        }
        // Cleared before the medium is checked, so a due authorization is spent even when this
        // medium sends none.
        connection.authorizationDue = 0;
        switch (connection.connectionType) {
        case 0: return XCPERR_CONNNOTOPEN;
        case XCP_TYPE_SERIAL:
            if (connection.variant != XCP_VARIANT_XCP) {
                return XCPERR_NOERROR;
            }
            code = fixedCode(connection, command, paramCount, params);
            break;
        case XCP_TYPE_HID: return XCPERR_NOERROR;
        case XCP_TYPE_UDP:
            if (!connection.secondText || connection.secondText->empty()) {
                return XCPERR_NOERROR;
            }
            code = textCode(*connection.secondText, kUdpAuthorizationMax, false);
            break;
        case XCP_TYPE_MODEM: {
            // The dial text begins with the site's authorization code.
            const std::string dial = connection.secondText.value_or(std::string());
            // A dial text of at least six characters not starting with ':' supplies its first six
            // as the code; a shorter one, or one starting with ':', gets the standard code.
            if (dial.size() >= kModemAuthorizationLength && dial[0] != ':') {
                code = textCode(dial, kModemAuthorizationLength, false);
            } else {
                code = connection.authorizationCodes.standard;
            }
            break;
        }
        default: code = fixedCode(connection, command, paramCount, params); break;
        }
    }
    frame = XcpBuildAuthorizationFrame(code.data(), code.size());
    // An empty frame means XcpBuildAuthorizationFrame refused the code.
    return frame.empty() ? XCPERR_BADLENGTH : XCPERR_NOERROR;
}

bool writesFramesSeparately(int32_t type) {
    // These media get the authorization frame and the request as two writes with a pause; others
    // get both in one write.
    return type == XCP_TYPE_SERIAL || type == XCP_TYPE_USBKIT || type == XCP_TYPE_TCP || type == XCP_TYPE_MODEM;
}

bool waitsForReply(int32_t type) {
    // Only these media sleep after sending before the first read.
    return type == XCP_TYPE_SERIAL || type == XCP_TYPE_TCP || type == XCP_TYPE_MODEM;
}

uint16_t keyCrc(uint32_t paramCount, const uint8_t* params, uint16_t paramCrc) {
    // With parameter bytes the key is their CRC; without them the caller's paramCrc is used, so a
    // lookup by CRC alone finds a block created from the parameters.
    return paramCount > 0 && params != nullptr ? XcpCrc16(params, paramCount) : paramCrc;
}

void rewindFrames(XcpResponseBlock& block) {
    for (XcpFrame& frame : block.frames) {
        frame.readOffset = 0;
    }
    block.cursorFrame = 0;
}

void invalidate(XcpResponseBlock& block) {
    // Frames stay, but complete is cleared, so the next XcpReadResponse for this key reads afresh
    // into the same block instead of returning it.
    rewindFrames(block);
    block.complete = 0;
    block.refusal = 0;
}

// Code of an acknowledge that ends a block request.
int32_t blockAckCode(uint8_t result) {
    // Maps the UPS's acknowledge result ('2' to '6', the CDR_ values) to a driver code; any other
    // result counts as a wrong block.
    switch (result) {
    case '2': return XCPERR_BLOCKNOTSUPPORTED;
    case '3': return XCPERR_BUSYRETRY;
    case '4': return XCPERR_UNRECOGNIZED;
    case '5': return XCPERR_PARAMOUTOFRANGE;
    case '6': return XCPERR_PARAMINVALID;
    default: return XCPERR_BADBLOCKID;
    }
}

bool idAnswers(uint8_t id, uint8_t command) {
    // A response's id is the command less 0x30 (command 0x31 answers with id 0x01); 'X' answers
    // with 'X', and an acknowledge answers any command.
    return id == static_cast<uint8_t>(command - 0x30) || (command == 'X' && id == 'X') || id == XCP_ID_ACK;
}

// Reads one frame of a block response. The frame is filled as far as it got.
int32_t readResponseFrame(XcpConnection& connection, uint8_t command, uint32_t index, XcpFrame& frame) {
    frame.index = index;
    int32_t code = XcpSeekFrameStart(connection);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // XcpSeekFrameStart consumed the SFD, so it is put back for the checksum; each missing header
    // byte gets its own code.
    frame.header[0] = XCP_SFD;
    if (XcpReadExact(connection, &frame.header[1], 1) != XCPERR_NOERROR) {
        return XCPERR_BADBLOCKID;
    }
    if (XcpReadExact(connection, &frame.header[2], 1) != XCPERR_NOERROR) {
        return XCPERR_BADLENGTH;
    }
    if (XcpReadExact(connection, &frame.header[3], 1) != XCPERR_NOERROR) {
        return XCPERR_BADSEQUENCE;
    }
    if (!idAnswers(frame.header[1], command)) {
        return XCPERR_BADBLOCKID;
    }
    if (frame.header[2] == 0) {
        return XCPERR_BADLENGTH;
    }
    if (!XcpSequenceMatches(frame.header[3], index)) {
        return XCPERR_BADSEQUENCE;
    }
    frame.data.resize(frame.header[2]);
    code = XcpReadExact(connection, frame.data.data(), frame.header[2]);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    code = XcpReadExact(connection, &frame.checksum, 1);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // Header, data and checksum must add to 0 mod 256; e.g. header and data summing to 0x1F3 need
    // checksum 0x0D.
    uint8_t sum = frame.checksum;
    for (uint8_t byte : frame.header) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    for (uint8_t byte : frame.data) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    return sum == 0 ? XCPERR_NOERROR : XCPERR_BADCHECKSUM;
}

// Reads a whole response into the block; its code.
int32_t readBlockFrames(XcpConnection& connection, XcpResponseBlock& block) {
    for (uint32_t index = 1;; ++index) {
        XcpFrame frame;
        // Past kXcpMaxFrames the frame is not read and the block fails with a bad sequence.
        int32_t code = index > kXcpMaxFrames ? XCPERR_BADSEQUENCE
                                             : readResponseFrame(connection, block.command, index, frame);
        const bool last = (frame.header[3] & XCP_LAST_FRAME) != 0;
        // A last frame that is an acknowledge turns into its result code; only 'not supported' is
        // kept as the block's refusal, which the cache then reports without asking the UPS again.
        if (code == XCPERR_NOERROR && last && frame.header[1] == XCP_ID_ACK) {
            // An acknowledge where data was asked for: a refusal, never data.
            code = frame.data.size() < 2 ? XCPERR_BADBLOCKID : blockAckCode(frame.data[0]);
            if (code == XCPERR_BLOCKNOTSUPPORTED) {
                block.refusal = code;
            }
        }
        frame.status = code;
        if (code != XCPERR_NOERROR) {
            ++block.badFrames;
            // The failed frame is kept too, counted in badFrames, with its status.
            block.frames.push_back(std::move(frame));
            return code;
        }
        ++block.goodFrames;
        block.frames.push_back(std::move(frame));
        if (last) {
            return XCPERR_NOERROR;
        }
    }
}

}  // namespace

uint8_t XcpChecksum(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    // Two's complement of the byte sum: bytes summing to 0x1F3 give 0x100 - 0xF3 = 0x0D, and a sum
    // of 0 gives 0 after the cast, so a whole frame with its checksum always checks to 0.
    return static_cast<uint8_t>(0x100 - sum);
}

std::vector<uint8_t> XcpBuildRequestFrame(uint8_t command, uint32_t paramCount, const uint8_t* params) {
    // Too many parameters, or a count without bytes, gives an empty frame, which callers read as
    // failure.
    if (paramCount > kXcpMaxParameters || (paramCount > 0 && params == nullptr)) {
        return {};
    }
    std::vector<uint8_t> frame;
    frame.reserve(paramCount + 4);
    frame.push_back(XCP_SFD);
    // The length byte counts the command too: command 0x31 with no parameters gives SFD, 1, 0x31,
    // checksum.
    frame.push_back(static_cast<uint8_t>(paramCount + 1));
    frame.push_back(command);
    frame.insert(frame.end(), params, params + paramCount);
    frame.push_back(XcpChecksum(frame.data(), frame.size()));
    return frame;
}

std::vector<uint8_t> XcpBuildAuthorizationFrame(const uint8_t* code, size_t length) {
    if (length > kMaxAuthorizationCode || (length > 0 && code == nullptr)) {
        return {};
    }
    return XcpBuildRequestFrame(XCP_AUTHORIZE, static_cast<uint32_t>(length), code);
}

int32_t XcpSendRequest(XcpConnection* connection, uint8_t command, uint32_t paramCount, const uint8_t* params) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    const std::vector<uint8_t> request = XcpBuildRequestFrame(command, paramCount, params);
    if (request.empty()) {
        // An empty frame is told apart by its cause: too many parameters or null parameter bytes.
        return paramCount > kXcpMaxParameters ? XCPERR_BADLENGTH : XCPERR_VOIDPOINTER;
    }
    // Stored before sending so XcpBuildAckFrame can echo the command.
    connection->lastCommand = command;
    std::vector<uint8_t> authorization;
    int32_t code = authorizationFrameFor(*connection, command, paramCount, params, authorization);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    code = XcpTransportFlush(*connection);
    // A transport with no flush answers XCPERR_ACTIONNOTSUPPORTED, which is not a failure here.
    if (code != XCPERR_NOERROR && code != XCPERR_ACTIONNOTSUPPORTED) {
        return code;
    }
    const int32_t type = connection->connectionType;
    if (!authorization.empty() && writesFramesSeparately(type)) {
        code = XcpTransportWrite(*connection, authorization.data(), static_cast<uint32_t>(authorization.size()));
        if (code != XCPERR_NOERROR) {
            return code;
        }
        const int64_t gap = type == XCP_TYPE_TCP ? kTcpAuthorizationGapMs : kAuthorizationGapMs;
        XcpSleep(gap, XcpClockOf(connection));
        code = XcpTransportWrite(*connection, request.data(), static_cast<uint32_t>(request.size()));
        if (code == XCPERR_NOERROR && type == XCP_TYPE_TCP) {
            XcpSleep(kTcpAuthorizationGapMs, XcpClockOf(connection));
        }
        return code;
    }
    // With no authorization this is just the request; SNMP needs both in one write since its
    // transport takes the community from the frame.
    std::vector<uint8_t> both = authorization;
    both.insert(both.end(), request.begin(), request.end());
    return XcpTransportWrite(*connection, both.data(), static_cast<uint32_t>(both.size()));
}

XcpResponseBlock* XcpReadResponse(uint8_t command, uint32_t paramCount, const uint8_t* params, uint16_t paramCrc,
                                  uint32_t waitMs, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return nullptr;
    }
    if (paramCount > kXcpMaxParameters || (paramCount > 0 && params == nullptr)) {
        XcpSetCode(code, XCPERR_PARAMOUTOFRANGE);
        return nullptr;
    }
    XcpResponseBlock* block = nullptr;
    if (!connection->cache.empty()) {
        int32_t found = XCPERR_NOERROR;
        block = XcpFindCachedBlock(command, paramCount, params, paramCrc, nullptr, &found, connection);
        // A complete cached block is returned without any I/O; a refused one returns its refusal
        // code, also without sending.
        if (block != nullptr && block->complete != 0) {
            XcpSetCode(code, XCPERR_NOERROR);
            return block;
        }
        if (block != nullptr && block->refusal != 0) {
            XcpSetCode(code, block->refusal);
            return block;
        }
        if (block == nullptr && found != XCPERR_BLOCKNOTFOUND) {
            XcpSetCode(code, found);
            return nullptr;
        }
    }
    if (block == nullptr) {
        connection->cache.emplace_back();
        block = &connection->cache.back();
        // Cache position, counting from 1.
        block->index = static_cast<uint32_t>(connection->cache.size());
        block->command = command;
        block->paramLength = static_cast<uint8_t>(paramCount);
        block->paramCrc = keyCrc(paramCount, params, paramCrc);
    }
    // A listening connection reads without sending, except SNMP, which sends every time.
    if (connection->listenOnly == 0 || connection->connectionType == XCP_TYPE_SNMP) {
        const int32_t sent = XcpSendRequest(connection, command, paramCount, params);
        if (sent != XCPERR_NOERROR) {
            XcpSetCode(code, sent);
            // A failed send returns null, but a newly added block stays in the cache.
            return nullptr;
        }
        if (waitsForReply(connection->connectionType)) {
            // A waitMs of 0 uses the connection's replyWaitMs.
            XcpSleep(waitMs != 0 ? waitMs : connection->replyWaitMs, XcpClockOf(connection));
        }
    }
    block->frames.clear();
    block->cursorFrame = 0;
    block->complete = 0;
    block->refusal = 0;
    const int32_t result = readBlockFrames(*connection, *block);
    if (result == XCPERR_NOERROR) {
        block->complete = 1;
    }
    XcpSetCode(code, result);
    // The block is returned even when reading failed, with the frames read so far; callers must
    // check the code.
    return block;
}

XcpResponseBlock* XcpFindCachedBlock(uint8_t command, uint32_t paramCount, const uint8_t* params, uint16_t paramCrc,
                                     XcpResponseBlock* first, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return nullptr;
    }
    auto it = connection->cache.begin();
    if (first != nullptr) {
        // The search starts at first itself, not after it; a block not in the cache gives not
        // found.
        while (it != connection->cache.end() && &*it != first) {
            ++it;
        }
    }
    const uint16_t crc = keyCrc(paramCount, params, paramCrc);
    for (; it != connection->cache.end(); ++it) {
        // Command 0xFF matches any block, so the first block from the starting point is returned.
        if (command == 0xFF ||
            (it->command == command && it->paramLength == paramCount && it->paramCrc == crc)) {
            XcpSetCode(code, XCPERR_NOERROR);
            return &*it;
        }
    }
    XcpSetCode(code, XCPERR_BLOCKNOTFOUND);
    return nullptr;
}

int32_t XcpReleaseBlock(XcpResponseBlock* block) {
    if (block == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // Only clears the block's state; it stays in the cache list.
    invalidate(*block);
    return XCPERR_NOERROR;
}

int32_t XcpReleaseBlock(uint8_t command, uint32_t paramCount, const uint8_t* params, XcpConnection* connection) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Command 0 is a no-op; 0xFF clears every block.
    if (command == 0) {
        return XCPERR_NOERROR;
    }
    if (command == 0xFF) {
        for (XcpResponseBlock& block : connection->cache) {
            invalidate(block);
        }
        return XCPERR_NOERROR;
    }
    int32_t code = XCPERR_NOERROR;
    // paramCrc 0 here, so a block keyed by CRC alone is found only when the parameters themselves
    // are given.
    XcpResponseBlock* block = XcpFindCachedBlock(command, paramCount, params, 0, nullptr, &code, connection);
    if (block == nullptr) {
        return code;
    }
    invalidate(*block);
    return XCPERR_NOERROR;
}

int32_t XcpRewindResponse(XcpResponseBlock* block) {
    if (block == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // Only a complete block can be rewound.
    if (block->complete == 0) {
        return XCPERR_DATAINVALID;
    }
    rewindFrames(*block);
    return XCPERR_NOERROR;
}

uint16_t XcpCrc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            // MSB-first CRC with polynomial 0x1021, initial 0 and no final XOR, the CRC-16/XMODEM
            // parameters.
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

int32_t XcpBuildAckFrame(XcpConnection* connection, uint8_t* out, uint32_t* length, uint8_t result) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (out == nullptr || length == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    const size_t extra = connection->auxiliary.size();
    // The length byte holds result, command and the extra data.
    if (extra > 253) {
        // The length byte holds 2 + extra, so extra may be at most 253 to stay within 255.
        return XCPERR_BADLENGTH;
    }
    // The frame is extra + 7 bytes: e.g. no auxiliary data gives length byte 2 and a 7-byte frame
    // of SFD, id, length, sequence, result, command, checksum.
    if (*length < extra + 7) {
        return XCPERR_BUFFERTOOSMALL;
    }
    const uint8_t dataLength = static_cast<uint8_t>(2 + extra);
    out[0] = XCP_SFD;
    out[1] = XCP_ID_ACK;
    out[2] = dataLength;
    out[3] = 0x81;
    out[4] = result;
    out[5] = connection->lastCommand;
    if (extra > 0) {
        std::memcpy(out + 6, connection->auxiliary.data(), extra);
    }
    *length = dataLength + 5u;
    // Sealing writes the checksum and checks the sequence byte.
    return XcpSealFrames(out, *length);
}

int32_t XcpSealFrames(uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    uint32_t pos = 0;
    // A zero length passes with nothing done; a middle frame may lack the last flag without error.
    for (uint32_t index = 1; pos < length; ++index) {
        if (buffer[pos] != XCP_SFD) {
            return XCPERR_BADSFDHEADER;
        }
        if (length - pos < 5) {
            return XCPERR_BADLENGTH;
        }
        const uint32_t frameLength = buffer[pos + 2] + 5u;
        if (frameLength > length - pos) {
            return XCPERR_BADLENGTH;
        }
        const bool endsBuffer = pos + frameLength == length;
        const uint8_t sequence = buffer[pos + 3];
        // Only the low seven bits must equal the frame's index; the frame that ends the buffer
        // must carry the last flag.
        if ((sequence & 0x7F) != (index & 0x7F) || index > kXcpMaxFrames ||
            (endsBuffer && (sequence & XCP_LAST_FRAME) == 0)) {
            return XCPERR_BADSEQUENCE;
        }
        // Overwrites each frame's last byte with the checksum of the bytes before it.
        buffer[pos + frameLength - 1] = XcpChecksum(buffer + pos, frameLength - 1);
        pos += frameLength;
    }
    return XCPERR_NOERROR;
}

int32_t XcpScanFrames(const uint8_t* buffer, uint32_t length, uint32_t* start, uint32_t* end) {
    if (buffer == nullptr && length > 0) {
        return XCPERR_VOIDPOINTER;
    }
    uint32_t pos = 0;
    bool started = false;
    for (uint32_t index = 1;; ++index) {
        // Bytes before each SFD are skipped, so noise between frames is tolerated.
        while (pos < length && buffer[pos] != XCP_SFD) {
            ++pos;
        }
        if (pos >= length) {
            return XCPERR_BADSFDHEADER;
        }
        const uint32_t left = length - pos;
        // Five bytes or fewer left cannot hold a frame with data, so more input is needed.
        if (left <= 5) {
            return XCPERR_SHORTREAD;
        }
        const uint8_t dataLength = buffer[pos + 2];
        if (dataLength + 5u > left) {
            return XCPERR_SHORTREAD;
        }
        if (dataLength > kXcpScanMaxLength) {
            return XCPERR_BADLENGTH;
        }
        const uint8_t sequence = buffer[pos + 3];
        // Unlike sealing, the whole sequence byte less the last flag must equal the index.
        if ((sequence & 0x7F) != index || index > kXcpMaxFrames) {
            return XCPERR_BADSEQUENCE;
        }
        const uint32_t frameLength = dataLength + 5u;
        // A frame with a correct checksum sums to 0, for which XcpChecksum gives 0.
        if (XcpChecksum(buffer + pos, frameLength) != 0) {
            return XCPERR_BADCHECKSUM;
        }
        if (!started) {
            started = true;
            if (start != nullptr) {
                *start = pos;
            }
        }
        if ((sequence & XCP_LAST_FRAME) != 0) {
            // end is the last frame's checksum byte, start the first frame's SFD.
            if (end != nullptr) {
                *end = pos + frameLength - 1;
            }
            return XCPERR_NOERROR;
        }
        pos += frameLength;
    }
}

int32_t XcpSeekFrameStart(XcpConnection& connection) {
    // Reads at most kXcpMaxSkippedBytes + 1 bytes; the SFD found is consumed.
    for (uint32_t skipped = 0; skipped <= kXcpMaxSkippedBytes; ++skipped) {
        uint8_t byte = 0;
        const int32_t code = XcpReadExact(connection, &byte, 1);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        if (byte == XCP_SFD) {
            return XCPERR_NOERROR;
        }
    }
    return XCPERR_BADSFDHEADER;
}

int32_t XcpReadExact(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    // Asking for nothing never reaches the transport.
    if (count == 0) {
        return XCPERR_NOERROR;
    }
    return XcpTransportRead(connection, buffer, count);
}

bool XcpSequenceMatches(uint8_t sequence, uint32_t index) {
    // The sequence byte must be the index, either plain or with the last flag set.
    return index <= kXcpMaxFrames && (sequence == index || sequence == (index | XCP_LAST_FRAME));
}

}  // namespace comm
