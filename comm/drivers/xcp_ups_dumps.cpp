// The XCP UPS driver's mail-command operations: status, block and history
// dumps appended to files under P3Data, and the test and alert starts.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "comm/xcp/xcp_query.h"
#include "comm/drivers/xcp_ups.h"
#include "platform/install_root.h"

namespace comm {

namespace {

// Builds text dumps of UPS state and appends them to files in the P3Data directory under the
// install root, and starts UPS tests and alerts on request. The status, block and history dumps
// each assemble text from NAME = TRUE/FALSE lines or tagged hex blocks, then pass it to
// AppendDump. AppendDump resolves the path and appends through appendToFile, and any failure there
// yields NotStored. The system test and the alert first check that the UPS lists the command and
// return Refused otherwise, while the battery test returns the low byte of the XCP code.
constexpr int64_t kBlockDumpPauseMs = 200;
constexpr size_t kHexBytesPerLine = 16;
constexpr uint8_t kAlert24 = 4;

const char* trueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// Wraps the block's first length bytes as hex between a <tag> line and a </tag> line, followed by
// a blank line, so dumps appended one after another stay separated.
std::string tagged(const char* tag, const XcpUpsBlock& block) {
    return std::string("<") + tag + ">\n" + FormatHexBlock(block.data.data(), block.length) + "</" + tag + ">\n\n";
}

bool appendToFile(const std::string& path, const std::string& text) {
    // O_APPEND keeps every dump after the existing content, O_NOFOLLOW refuses a symbolic link at
    // the final path component, and a newly created file is readable only by its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    // Loops because write may store fewer bytes than asked. An interrupted call is retried, while
    // any other error or a zero-byte write stops the loop and leaves written short.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    // Succeeds only if every byte was written and close also succeeded; the descriptor is closed
    // in both cases.
    return ::close(fd) == 0 && written == text.size();
}

}  // namespace

std::string FormatHexBlock(const uint8_t* data, size_t length) {
    std::string text;
    // Each byte takes three characters, plus one newline per full line of 16 and one for a
    // trailing partial line; e.g. 20 bytes reserve 60 + 1 + 1 = 62, exactly what the loop
    // produces.
    text.reserve(length * 3 + length / kHexBytesPerLine + 1);
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        text += hex;
        // A newline follows every 16th byte and the last byte, so a length of 0 gives an empty
        // string and 32 bytes give exactly two lines.
        if ((i + 1) % kHexBytesPerLine == 0 || i + 1 == length) {
            text += '\n';
        }
    }
    return text;
}

UpsResult XcpUps::AppendDump(const char* file, const std::string& text) const {
    const std::string root = host_.InstallRoot();
    // Without an install root no path can be built, so nothing is written.
    if (root.empty()) {
        return ups_result::NotStored;
    }
    const std::string path = platform::InstallPaths(root).p3Data() + "/" + file;
    return appendToFile(path, text) ? ups_result::Done : ups_result::NotStored;
}

UpsResult XcpUps::WriteStatusDump() {
    XcpConnection* c = connection_.get();
    int32_t code = XCPERR_NOERROR;
    std::string text = "<STATUS>\n";
    // Braced initialization evaluates the six queries in the listed order; they share one code
    // that this function does not inspect, so each line shows only the query's bool result.
    const struct {
        const char* name;
        bool value;
    } lines[] = {
        {"ACFAILURE", XcpIsUtilityFailed(1, &code, c)},
        {"LOWBATTERY", XcpIsBatteryLow(1, &code, c)},
        {"ABNORMAL", !XcpIsAlarmFree(1, &code, c)},
        {"OVERLOAD", XcpIsOverloaded(1, &code, c)},
        {"ONBYPASS", XcpIsOnBypass(1, &code, c)},
        {"UPSOFF", XcpIsUpsOff(1, &code, c)},
    };
    for (const auto& line : lines) {
        text += std::string(line.name) + " = " + trueFalse(line.value) + "\n";
    }
    text += "</STATUS>\n\n";
    XcpUpsBlock block;
    // The self-test and battery-test blocks are added only when their reads succeed; a failed read
    // leaves them out without changing the result.
    if (Read(xcp_ups_block::kTestResults, block)) {
        text += tagged("STEST", block);
    }
    if (Read(xcp_ups_block::kBatteryTest, block)) {
        text += tagged("BTEST", block);
    }
    return AppendDump("Status.dat", text);
}

UpsResult XcpUps::WriteBlockDump() {
    static const struct {
        uint8_t command;
        const char* tag;
    } kBlocks[] = {
        {'1', "IDBLOCK"}, {'3', "STATUSBLOCK"}, {'4', "METERBLOCK"},
        {'5', "ALARMBLOCK"}, {'<', "EXLIMITSBLOCK"}, {'6', "CONFIGBLOCK"},
    };
    UpsResult result = ups_result::Done;
    for (const auto& entry : kBlocks) {
        // A 200 ms pause precedes each of the six block reads.
        clock_.sleepMs(kBlockDumpPauseMs);
        XcpUpsBlock block;
        // The identification is read as it is, without connecting first.
        const bool read = entry.command == XCP_BLOCK_IDENTIFICATION
                              ? ReadRawBlock(entry.command, block) == XCPERR_NOERROR && block.length > 0
                              : Read(entry.command, block);
        // An unreadable block is skipped without affecting the result; only a failed append gives
        // NotStored, and the loop still tries the remaining blocks.
        if (read && AppendDump("Blockdump.dat", tagged(entry.tag, block)) != ups_result::Done) {
            result = ups_result::NotStored;
        }
    }
    return result;
}

UpsResult XcpUps::WriteParamDump(const std::vector<uint8_t>& params, const char* tag, const char* file) {
    XcpUpsBlock block;
    // A failed read or an empty answer gives Refused before any file is touched.
    if (ReadBlockWithParams(xcp_ups_block::kHistory, params, block) != XCPERR_NOERROR || block.length == 0) {
        return ups_result::Refused;
    }
    return AppendDump(file, tagged(tag, block));
}

UpsResult XcpUps::WriteHmimicDump() { return WriteParamDump({1, 0}, "STEST", "Hmimic.dat"); }

UpsResult XcpUps::WriteHbatteryDump() { return WriteParamDump({2, 0, 1, 0}, "BTEST", "Hbattery.dat"); }

UpsResult XcpUps::Pop3SystemTest() {
    if (!UpsLists(XCP_CMD_SYSTEM_TEST)) {
        return ups_result::Refused;
    }
    int32_t code = XCPERR_NOERROR;
    XcpStartSystemTest(&code, connection_.get());
    // Only an explicit not-supported answer counts as Refused; any other error code still reports
    // Done.
    return code == XCPERR_CTRLCMDNOTSUPPORTED ? ups_result::Refused : ups_result::Done;
}

UpsResult XcpUps::Pop3BatteryTest() {
    int32_t code = XCPERR_NOERROR;
    if (XcpIsCommandSupported(XCP_CMD_BATTERY_TEST, 0, &code, connection_.get())) {
        XcpStartBatteryTest(&code, connection_.get());
    }
    // Returns the low byte of the code as last set by the support query or, when the command is
    // supported, by the start.
    return static_cast<UpsResult>(code & 0xFF);
}

UpsResult XcpUps::Pop3Alert24() {
    if (!UpsLists(XCP_CMD_SEND_ALERT)) {
        return ups_result::Refused;
    }
    int32_t code = XCPERR_NOERROR;
    XcpSendAlert(kAlert24, &code, connection_.get());
    // The alert's code is not consulted, so Done follows any attempt once the UPS lists the
    // command.
    return ups_result::Done;
}

}  // namespace comm
