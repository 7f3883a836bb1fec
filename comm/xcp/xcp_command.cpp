/*
 * Sends a command over an XCP connection and reads back its acknowledge. Each frame's header,
 * sequence, length, echo and checksum are checked while the requested parts are copied into the
 * caller's buffer. Received responses are held as XcpResponseBlock frames with one cursor, made of
 * cursorFrame plus each frame's readOffset. XcpCursorAdvance, XcpReadBytes and the little-endian
 * getters move that cursor forward and rewind it to the start on any overrun. The copy, length,
 * byte-vector and identification routines read a block whole, without using the cursor.
 * XcpExchange bypasses framing for raw request and reply bytes.
 */
#include "comm/xcp/xcp_command.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/xcp/xcp_transport.h"

namespace comm {

namespace {

// The identify commands expect the block id of '1' instead of one derived from their own code.
constexpr uint8_t kIdentifyCommand = 0xA0;
constexpr uint8_t kIdentifyAltCommand = 0xA1;
// Its query form echoes only one of its parameters.
constexpr uint8_t kHornCommand = 0x95;

// Code of an acknowledge result to a control command.
int32_t commandAckCode(uint8_t result) {
    // Digit result bytes '2' to '6' map to error codes; any other byte yields XCPERR_NOERROR.
    switch (result) {
    case '2': return XCPERR_CTRLCMDNOTSUPPORTED;
    case '3': return XCPERR_BUSYRETRY;
    case '4': return XCPERR_UNRECOGNIZED;
    case '5': return XCPERR_PARAMOUTOFRANGE;
    case '6': return XCPERR_PARAMINVALID;
    default: return XCPERR_NOERROR;
    }
}

// What kind of byte of the acknowledge is being received; decides which
// reply forms copy it.
enum class ReplyPart { Header, Result, Echo, Data, Checksum };

// Collects only the bytes the caller asked for, up to the buffer size. The reply form decides
// which parts count.
class ReplyCopy {
public:
    ReplyCopy(uint8_t* buffer, uint32_t size, int form) : buffer_(buffer), size_(size), form_(form) {}

    void add(ReplyPart part, const uint8_t* bytes, uint32_t count) {
        // A null buffer copies nothing and never flags overflow; reply-less commands run this way.
        if (buffer_ == nullptr || !wanted(part)) {
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (copied_ < size_) {
                buffer_[copied_++] = bytes[i];
            } else {
                // Excess bytes are dropped, but reading goes on, so later frames are still
                // checked. The overflow is reported once the reply is complete.
                overflow_ = true;
            }
        }
    }
    uint32_t copied() const { return copied_; }
    bool overflow() const { return overflow_; }

private:
    bool wanted(ReplyPart part) const {
        switch (form_) {
        // The raw form copies every byte, including headers, the result byte and checksums. The
        // echo form copies the echo and the data, and any other form copies only the data.
        case XCP_REPLY_RAW: return true;
        case XCP_REPLY_ECHO_AND_DATA: return part == ReplyPart::Echo || part == ReplyPart::Data;
        default: return part == ReplyPart::Data;
        }
    }
    uint8_t* buffer_;
    uint32_t size_;
    int form_;
    uint32_t copied_ = 0;
    bool overflow_ = false;
};

// Reads count bytes into the frame sum and the reply copy; failures give
// failureCode.
class AckReader {
public:
    AckReader(XcpConnection& connection, ReplyCopy& copy) : connection_(connection), copy_(copy) {}

    // Any read failure is replaced by failureCode, losing the transport's own code. Every byte
    // read, whatever its part, enters the frame sum.
    int32_t read(uint8_t* bytes, uint32_t count, ReplyPart part, int32_t failureCode) {
        if (XcpReadExact(connection_, bytes, count) != XCPERR_NOERROR) {
            return failureCode;
        }
        for (uint32_t i = 0; i < count; ++i) {
            // An 8-bit wrap-around sum. A frame is valid when its header, data and checksum bytes
            // add to zero mod 256; for example, bytes summing to 0x37 need a checksum of 0xC9.
            sum_ = static_cast<uint8_t>(sum_ + bytes[i]);
        }
        copy_.add(part, bytes, count);
        return XCPERR_NOERROR;
    }
    // Header bytes read by the caller.
    void account(const uint8_t* bytes, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            sum_ = static_cast<uint8_t>(sum_ + bytes[i]);
        }
        copy_.add(ReplyPart::Header, bytes, count);
    }
    // Reads data and the checksum of the current frame and checks the sum.
    int32_t finishFrame(uint32_t dataLength) {
        // Short reads of data or checksum are also reported as XCPERR_BADCHECKSUM.
        std::vector<uint8_t> data(dataLength);
        if (read(data.data(), dataLength, ReplyPart::Data, XCPERR_BADCHECKSUM) != XCPERR_NOERROR) {
            return XCPERR_BADCHECKSUM;
        }
        uint8_t checksum = 0;
        if (read(&checksum, 1, ReplyPart::Checksum, XCPERR_BADCHECKSUM) != XCPERR_NOERROR || sum_ != 0) {
            return XCPERR_BADCHECKSUM;
        }
        // Reset so each frame's checksum covers only that frame's own bytes.
        sum_ = 0;
        return XCPERR_NOERROR;
    }

private:
    XcpConnection& connection_;
    ReplyCopy& copy_;
    uint8_t sum_ = 0;
};

// The acknowledge (or identification block) of a sent command. *result is
// the acknowledge's result byte.
int32_t readAcknowledge(XcpConnection& connection, uint8_t command, uint32_t paramCount, const uint8_t* params,
                        int replyForm, ReplyCopy& copy, uint8_t& result) {
    AckReader reader(connection, copy);
    // The start byte is put in header[0] directly, and only the other three bytes are read after
    // XcpSeekFrameStart. This way the first frame's sum and raw copy still include the start byte.
    uint8_t header[4] = {XCP_SFD, 0, 0, 0};
    int32_t code = XcpSeekFrameStart(connection);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    code = XcpReadExact(connection, header + 1, 3);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    reader.account(header, 4);
    const uint8_t expected =
        command == kIdentifyCommand || command == kIdentifyAltCommand ? static_cast<uint8_t>('1') : command;
    // The block id is the expected character minus '0'. An identify command (0xA0) expects block
    // 1, and a command 0x35 expects block 5.
    const uint8_t blockId = static_cast<uint8_t>(expected - 0x30);
    const uint8_t id = header[1];
    // A plain or extended acknowledge is accepted as well as the block id.
    if (id != XCP_ID_ACK && id != XCP_ID_EXTENDED_ACK && id != blockId) {
        return XCPERR_BADBLOCKID;
    }
    // Default result: a plain acknowledge overwrites it below with its lead byte, while an
    // extended one keeps it.
    result = id == XCP_ID_EXTENDED_ACK ? CDR_ACCEPTEDEXTENDED : CDR_ACCEPTED;
    const uint32_t length = header[2];
    if (length == 0) {
        return XCPERR_BADLENGTH;
    }
    // The first frame must carry sequence 1; later frames continue with 2, 3 and so on.
    if (!XcpSequenceMatches(header[3], 1)) {
        return XCPERR_BADSEQUENCE;
    }

    uint32_t remaining = length;
    if (id == XCP_ID_ACK || id == XCP_ID_EXTENDED_ACK) {
        // Which parameters come back: the horn query form echoes only its third.
        std::vector<uint8_t> echo(params, params + paramCount);
        if (command == kHornCommand && paramCount == 3 && params[0] == 0xFF) {
            echo.assign(1, params[2]);
        }
        // When the length cannot hold the echo, no parameter echo is expected. Example with 2
        // params: length 5 leaves 3 after the echo, then 2 go to the lead byte and command echo,
        // leaving 1 data byte. Length 3 leaves 1 after the echo and fails with XCPERR_BADLENGTH.
        if (remaining >= echo.size()) {
            remaining -= static_cast<uint32_t>(echo.size());
        } else {
            echo.clear();
        }
        if (remaining < 2) {
            return XCPERR_BADLENGTH;
        }
        remaining -= 2;
        uint8_t lead = 0;
        // For a plain acknowledge, the lead byte is the result and is copied as such. For an
        // extended one, it counts as a header byte, so the data and echo forms skip it.
        code = reader.read(&lead, 1, id == XCP_ID_ACK ? ReplyPart::Result : ReplyPart::Header, XCPERR_BADLENGTH);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        if (id == XCP_ID_ACK) {
            result = lead;
        }
        uint8_t echoed = 0;
        code = reader.read(&echoed, 1, ReplyPart::Echo, XCPERR_BADLENGTH);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        // The acknowledge must name the command that was sent; otherwise it is treated as a wrong
        // block.
        if (echoed != command) {
            return XCPERR_BADBLOCKID;
        }
        std::vector<uint8_t> echoedParams(echo.size());
        code = reader.read(echoedParams.data(), static_cast<uint32_t>(echoedParams.size()), ReplyPart::Echo,
                           XCPERR_BADLENGTH);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        // Echoed parameters are compared only in the data form. A mismatch sets the returned
        // result to CDR_PARAMINVALID instead of failing the read.
        if (replyForm == XCP_REPLY_DATA && echoedParams != echo) {
            result = CDR_PARAMINVALID;
        }
    }
    // Whatever length is left after the acknowledge fields is data; a block-id frame is all data.
    code = reader.finishFrame(remaining);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // Continues until a header carries XCP_LAST_FRAME. Later frames are read header-first without
    // seeking, so any byte other than the start byte fails with XCPERR_BADSFDHEADER.
    for (uint32_t index = 2; (header[3] & XCP_LAST_FRAME) == 0; ++index) {
        code = XcpReadExact(connection, header, 4);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        reader.account(header, 4);
        if (header[0] != XCP_SFD) {
            return XCPERR_BADSFDHEADER;
        }
        if (header[1] != XCP_ID_ACK && header[1] != XCP_ID_EXTENDED_ACK && header[1] != blockId) {
            return XCPERR_BADBLOCKID;
        }
        if (header[2] == 0) {
            return XCPERR_BADLENGTH;
        }
        if (!XcpSequenceMatches(header[3], index)) {
            return XCPERR_BADSEQUENCE;
        }
        code = reader.finishFrame(header[2]);
        if (code != XCPERR_NOERROR) {
            return code;
        }
    }
    return XCPERR_NOERROR;
}

// A null block gives XCPERR_VOIDPOINTER and an incomplete one gives XCPERR_DATAINVALID.
bool usableBlock(XcpResponseBlock* block, int32_t* code) {
    if (block == nullptr) {
        XcpSetCode(code, XCPERR_VOIDPOINTER);
        return false;
    }
    if (block->complete == 0) {
        XcpSetCode(code, XCPERR_DATAINVALID);
        return false;
    }
    return true;
}

// Puts the cursor back on the first byte of the first frame. Reads call it whenever they would
// overrun, so a failed read never leaves the cursor part-way.
void rewindCursor(XcpResponseBlock& block) {
    for (XcpFrame& frame : block.frames) {
        frame.readOffset = 0;
    }
    block.cursorFrame = 0;
}

uint32_t bytesLeft(const XcpResponseBlock& block) {
    uint32_t left = 0;
    for (size_t f = block.cursorFrame; f < block.frames.size(); ++f) {
        const XcpFrame& frame = block.frames[f];
        const uint32_t size = static_cast<uint32_t>(frame.data.size());
        // Only the cursor frame can be partly consumed. The min makes an offset past that frame's
        // end count as empty instead of wrapping.
        left += f == block.cursorFrame ? size - std::min(frame.readOffset, size) : size;
    }
    return left;
}

}  // namespace

uint8_t XcpCommand(uint8_t command, uint32_t paramCount, const uint8_t* params, uint32_t replySize, uint8_t* reply,
                   uint32_t* replyCount, int replyForm, int32_t* code, XcpConnection* connection) {
    // Zeroed first, so every early return reports no bytes copied.
    if (replyCount != nullptr) {
        *replyCount = 0;
    }
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return CDR_UNKNOWN;
    }
    if (paramCount > 0 && params == nullptr) {
        XcpSetCode(code, XCPERR_VOIDPOINTER);
        return CDR_UNKNOWN;
    }
    // An out-of-range form falls back to data only.
    if (replyForm < XCP_REPLY_DATA || replyForm > XCP_REPLY_RAW) {
        replyForm = XCP_REPLY_DATA;
    }
    // Raised for every command unless authorizationSuppressed is set, and cleared when it is.
    connection->authorizationDue = connection->authorizationSuppressed == 0 ? 1 : 0;
    int32_t result = XcpSendRequest(connection, command, paramCount, params);
    if (result != XCPERR_NOERROR) {
        XcpSetCode(code, result);
        return CDR_UNKNOWN;
    }
    ReplyCopy copy(reply, replySize, replyForm);
    uint8_t ack = CDR_UNKNOWN;
    result = readAcknowledge(*connection, command, paramCount, params, replyForm, copy, ack);
    // Set even when the acknowledge fails, giving the bytes copied up to the failure.
    if (replyCount != nullptr) {
        *replyCount = copy.copied();
    }
    if (result != XCPERR_NOERROR) {
        // A frame that failed its checks says nothing reliable.
        XcpSetCode(code, result);
        return CDR_UNKNOWN;
    }
    // The acknowledge byte is returned even when it maps to an error such as XCPERR_BUSYRETRY, so
    // callers can still inspect it.
    result = commandAckCode(ack);
    // A too-small buffer is reported only when the acknowledge itself is clean.
    if (result == XCPERR_NOERROR && copy.overflow()) {
        result = XCPERR_BUFFERTOOSMALL;
    }
    XcpSetCode(code, result);
    return ack;
}

uint8_t XcpCommandSimple(uint8_t command, uint32_t paramCount, const uint8_t* params, int32_t* code,
                         XcpConnection* connection) {
    // With no reply buffer, only the result and the code come back; the data form still checks the
    // echoed parameters.
    return XcpCommand(command, paramCount, params, 0, nullptr, nullptr, XCP_REPLY_DATA, code, connection);
}

// Moves the cursor n bytes forward across frame boundaries and returns the byte there. Example:
// with frames of 4 and 6 bytes, cursor at frame 0 offset 1 and n = 5, offset 6 passes frame 0 and
// leaves offset 2 in frame 1, so frame 1's third byte is returned.
const uint8_t* XcpCursorAdvance(XcpResponseBlock* block, uint32_t n, int32_t* code, XcpConnection* /*connection*/) {
    if (!usableBlock(block, code)) {
        return nullptr;
    }
    size_t frame = block->cursorFrame;
    uint64_t offset = (frame < block->frames.size() ? block->frames[frame].readOffset : 0) + uint64_t{n};
    // Frames passed over get their offset reset to 0.
    while (frame < block->frames.size() && offset >= block->frames[frame].data.size()) {
        offset -= block->frames[frame].data.size();
        block->frames[frame].readOffset = 0;
        ++frame;
    }
    // Landing exactly on the end counts as past it, since no byte exists there. The whole block is
    // then rewound and null is returned.
    if (frame >= block->frames.size()) {
        rewindCursor(*block);
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return nullptr;
    }
    block->cursorFrame = frame;
    block->frames[frame].readOffset = static_cast<uint32_t>(offset);
    XcpSetCode(code, XCPERR_NOERROR);
    return &block->frames[frame].data[offset];
}

int32_t XcpReadBytes(uint8_t* destination, XcpResponseBlock* block, uint32_t n, XcpConnection* /*connection*/) {
    int32_t code = XCPERR_NOERROR;
    if (!usableBlock(block, &code)) {
        return code;
    }
    if (destination == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // Checked up front, so the loop below never steps past the last frame and a short block is
    // rewound instead of partly read.
    if (bytesLeft(*block) < n) {
        rewindCursor(*block);
        return XCPERR_PARAMNOTSUPPORTED;
    }
    for (uint32_t i = 0; i < n; ++i) {
        XcpFrame* frame = &block->frames[block->cursorFrame];
        // Skips frames already consumed and resets their offsets; the bytesLeft check above
        // guarantees a later frame exists.
        while (frame->readOffset >= frame->data.size()) {
            frame->readOffset = 0;
            frame = &block->frames[++block->cursorFrame];
        }
        destination[i] = frame->data[frame->readOffset++];
    }
    return XCPERR_NOERROR;
}

uint16_t XcpGetU16(XcpResponseBlock* block, int32_t* code, XcpConnection* connection) {
    uint8_t bytes[2] = {0, 0};
    const int32_t result = XcpReadBytes(bytes, block, 2, connection);
    XcpSetCode(code, result);
    // Little-endian: bytes 0x34, 0x12 give 0x1234. Any failure returns zero with the code set.
    return result == XCPERR_NOERROR ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : 0;
}

uint32_t XcpGetU32(XcpResponseBlock* block, int32_t* code, XcpConnection* connection) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    const int32_t result = XcpReadBytes(bytes, block, 4, connection);
    XcpSetCode(code, result);
    if (result != XCPERR_NOERROR) {
        return 0;
    }
    // Little-endian, low byte first: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

int32_t XcpCopyBlock(XcpResponseBlock* block, uint8_t* buffer, uint32_t size) {
    if (block == nullptr || buffer == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (block->complete == 0) {
        return XCPERR_DATAINVALID;
    }
    if (block->frames.empty()) {
        return XCPERR_VOIDPOINTER;
    }
    int32_t nullFlag = 0;
    // The total of all frames must fit. The copy starts from the first frame whatever the cursor
    // position, and the cursor is left unchanged.
    if (XcpResponseLength(block, &nullFlag) > size) {
        return XCPERR_BUFFERTOOSMALL;
    }
    uint32_t pos = 0;
    for (const XcpFrame& frame : block->frames) {
        std::memcpy(buffer + pos, frame.data.data(), frame.data.size());
        pos += static_cast<uint32_t>(frame.data.size());
    }
    return XCPERR_NOERROR;
}

uint32_t XcpResponseLength(XcpResponseBlock* block, int32_t* nullFlag) {
    if (block == nullptr) {
        // nullFlag is 1 for a null block and 0 otherwise. The total counts every frame, regardless
        // of the cursor or completeness.
        XcpSetCode(nullFlag, 1);
        return 0;
    }
    XcpSetCode(nullFlag, 0);
    uint32_t total = 0;
    for (const XcpFrame& frame : block->frames) {
        total += static_cast<uint32_t>(frame.data.size());
    }
    return total;
}

XcpResponseBlock* XcpReadBlock(uint8_t command, int32_t* code, XcpConnection* connection) {
    // Same as XcpReadBlockWithParams with no parameters.
    return XcpReadResponse(command, 0, nullptr, 0, 0, code, connection);
}

XcpResponseBlock* XcpReadBlockWithParams(uint8_t command, uint32_t paramCount, const uint8_t* params, int32_t* code,
                                         XcpConnection* connection) {
    return XcpReadResponse(command, paramCount, params, 0, 0, code, connection);
}

uint32_t XcpExchange(const uint8_t* request, uint32_t count, uint8_t* reply, uint32_t replySize, uint32_t waitMs,
                     uint32_t temporaryTimeoutMs, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    // The timeout and variant saved here are restored below whatever the outcome, so the
    // connection leaves in its prior framing mode.
    const uint32_t savedTimeout = connection->timeoutMs;
    if (temporaryTimeoutMs != 0) {
        XcpSetTimeout(temporaryTimeoutMs, connection);
    }
    const int32_t savedVariant = connection->variant;
    // The raw variant sends the transport routines down their plain path. On a serial line, that
    // means the plain port read and write, and serialFlush does nothing.
    connection->variant = XCP_VARIANT_RAW;
    int32_t result = XCPERR_NOERROR;
    uint32_t got = 0;
    if (request != nullptr && count > 0) {
        XcpTransportFlush(*connection);
        result = XcpTransportWrite(*connection, request, count);
        const int32_t type = connection->connectionType;
        // Waits before reading only when a reply is wanted and the connection is neither UDP nor
        // SNMP. A waitMs of 0 uses the connection's replyWaitMs.
        if (result == XCPERR_NOERROR && reply != nullptr && type != XCP_TYPE_UDP && type != XCP_TYPE_SNMP) {
            XcpSleep(waitMs != 0 ? waitMs : connection->replyWaitMs, XcpClockOf(connection));
        }
    }
    // Also runs when there is no request, so a null request just reads.
    if (result == XCPERR_NOERROR && reply != nullptr && replySize > 0) {
        // Cleared so a failed read reports zero bytes. got is capped at replySize and is returned
        // even with a short-read code.
        connection->bytesRead = 0;
        result = XcpTransportRead(*connection, reply, replySize);
        got = std::min(connection->bytesRead, replySize);
    }
    connection->variant = savedVariant;
    if (temporaryTimeoutMs != 0) {
        XcpSetTimeout(savedTimeout, connection);
    }
    XcpSetCode(code, result);
    return got;
}

int32_t XcpBlockBytes(XcpResponseBlock* block, std::vector<uint8_t>& out) {
    // Cleared first, so out is empty on failure. The frames are then joined in order, without
    // using the cursor.
    out.clear();
    int32_t code = XCPERR_NOERROR;
    if (!usableBlock(block, &code)) {
        return code;
    }
    for (const XcpFrame& frame : block->frames) {
        out.insert(out.end(), frame.data.begin(), frame.data.end());
    }
    return XCPERR_NOERROR;
}

int32_t XcpParseIdentification(XcpResponseBlock* block, XcpIdentification& out) {
    out = XcpIdentification();
    std::vector<uint8_t> data;
    const int32_t code = XcpBlockBytes(block, data);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // The parse works on the copied bytes, so the block's cursor is simply reset to its start.
    rewindCursor(*block);
    const size_t size = data.size();
    if (size == 0) {
        return XCPERR_NOERROR;
    }
    // data[0] holds a count n, and the rating byte follows 1 + 2n bytes, so data[0] = 1 puts it at
    // offset 3. A field is read only when the earlier ones fit. Running out of data returns
    // success, with reach naming the last field parsed.
    const size_t rating = 2u * data[0] + 1u;
    if (rating >= size) {
        return XCPERR_NOERROR;
    }
    size_t phases = rating + 1;
    // A non-zero rating byte counts thousands of VA, so 5 gives 5000 VA. Zero means a 16-bit
    // little-endian value in 50 VA units follows (0x10, 0x00 gives 800 VA), which moves the phase
    // byte two places further on.
    if (data[rating] != 0) {
        out.ratingVA = data[rating] * 1000u;
    } else {
        if (rating + 2 >= size) {
            return XCPERR_NOERROR;
        }
        out.ratingVA = static_cast<uint32_t>(data[rating + 1] | (data[rating + 2] << 8)) * 50u;
        phases = rating + 3;
    }
    out.reach = XCP_IDENT_RATING;
    if (phases >= size) {
        return XCPERR_NOERROR;
    }
    out.phaseCount = data[phases];
    out.reach = XCP_IDENT_PHASES;
    // The model name's length byte sits two bytes after the phase count, so phases at offset 4
    // puts it at 6. The whole name must fit, or parsing stops before it.
    const size_t modelLength = phases + 2;
    if (modelLength >= size || modelLength + data[modelLength] >= size) {
        return XCPERR_NOERROR;
    }
    out.modelName.assign(data.begin() + static_cast<std::ptrdiff_t>(modelLength + 1),
                         data.begin() + static_cast<std::ptrdiff_t>(modelLength + 1 + data[modelLength]));
    out.reach = XCP_IDENT_MODEL;
    auto readMap = [&data, size](size_t at, std::vector<uint8_t>& map) {
        // Maps are length-prefixed as well, but a truncated map is kept as far as the data goes
        // instead of stopping the parse.
        const size_t end = std::min(size, at + 1 + data[at]);
        map.assign(data.begin() + static_cast<std::ptrdiff_t>(at + 1), data.begin() + static_cast<std::ptrdiff_t>(end));
    };
    const size_t meterMap = modelLength + data[modelLength] + 1;
    if (meterMap >= size) {
        return XCPERR_NOERROR;
    }
    readMap(meterMap, out.meterMap);
    out.reach = XCP_IDENT_METER_MAP;
    // The alarm map's length byte comes right after the meter map's length byte and contents.
    const size_t alarmMap = meterMap + data[meterMap] + 1;
    if (alarmMap >= size) {
        return XCPERR_NOERROR;
    }
    readMap(alarmMap, out.alarmMap);
    out.reach = XCP_IDENT_ALARM_MAP;
    return XCPERR_NOERROR;
}

}  // namespace comm
