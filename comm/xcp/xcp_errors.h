#pragma once
// Result codes of the XCP communication driver: every routine returns an
// XCPERR_ code, and control commands also give the UPS's acknowledge result
// as a CDR_ value.

#include <cstdint>

namespace comm {

constexpr int32_t XCPERR_NOERROR = 0;
constexpr int32_t XCPERR_VOIDPOINTER = 1;
constexpr int32_t XCPERR_NOMEMORY = 2;
constexpr int32_t XCPERR_CONNECTFAILED = 3;
constexpr int32_t XCPERR_INITCONNFAILED = 4;
constexpr int32_t XCPERR_SETSPEEDFAILED = 5;
constexpr int32_t XCPERR_DISCONNECTFAILED = 6;
constexpr int32_t XCPERR_CONNNOTOPEN = 7;
constexpr int32_t XCPERR_TIMEOUT = 8;
constexpr int32_t XCPERR_UPSCOMMLOST = 9;
constexpr int32_t XCPERR_READERROR = 10;
constexpr int32_t XCPERR_WRITEERROR = 11;
constexpr int32_t XCPERR_SHORTREAD = 12;
constexpr int32_t XCPERR_SHORTWRITE = 13;
constexpr int32_t XCPERR_NOINPUT = 14;
constexpr int32_t XCPERR_NOOUTPUT = 15;
constexpr int32_t XCPERR_STREAMNOTSUPPORTED = 16;
constexpr int32_t XCPERR_ALREADYCONNECTED = 17;
constexpr int32_t XCPERR_BADSFDHEADER = 18;
constexpr int32_t XCPERR_BADBLOCKID = 19;
constexpr int32_t XCPERR_BADLENGTH = 20;
constexpr int32_t XCPERR_BADSEQUENCE = 21;
constexpr int32_t XCPERR_BADCHECKSUM = 22;
constexpr int32_t XCPERR_BLOCKNOTFOUND = 23;
constexpr int32_t XCPERR_NOSOCKET = 24;
constexpr int32_t XCPERR_ACTIONNOTSUPPORTED = 25;
constexpr int32_t XCPERR_DATAINVALID = 26;
constexpr int32_t XCPERR_NOFROMHOST = 27;
constexpr int32_t XCPERR_NOFROMADDR = 28;
constexpr int32_t XCPERR_ENDOFDATA = 29;
constexpr int32_t XCPERR_NOTCLONEBLOCK = 30;
constexpr int32_t XCPERR_METERNOTSUPPORTED = 31;
constexpr int32_t XCPERR_ALARMNOTSUPPORTED = 32;
constexpr int32_t XCPERR_PARAMNOTSUPPORTED = 33;
constexpr int32_t XCPERR_BADACKCODE = 34;
constexpr int32_t XCPERR_BLOCKNOTSUPPORTED = 35;
constexpr int32_t XCPERR_BUFFERTOOSMALL = 36;
constexpr int32_t XCPERR_BADTIME = 37;
constexpr int32_t XCPERR_BADOUTPUTINDICATOR = 38;
constexpr int32_t XCPERR_MODEM_ERROR = 39;
constexpr int32_t XCPERR_MODEM_BUSY = 40;
constexpr int32_t XCPERR_MODEM_NO_CARRIER = 41;
constexpr int32_t XCPERR_MODEM_NO_ANSWER = 42;
constexpr int32_t XCPERR_MODEM_NO_DIALTONE = 43;
constexpr int32_t XCPERR_CTRLCMDNOTSUPPORTED = 44;
constexpr int32_t XCPERR_SNMPERROR = 45;
constexpr int32_t XCPERR_BUSYRETRY = 46;
constexpr int32_t XCPERR_SNMPBADMATCH = 47;
constexpr int32_t XCPERR_DEVICE_SUSPENDED = 48;
constexpr int32_t XCPERR_PARAMINVALID = 49;
constexpr int32_t XCPERR_PARAMOUTOFRANGE = 50;
constexpr int32_t XCPERR_UNRECOGNIZED = 51;
constexpr int32_t XCPERR_DISABLEVERIFY = 52;
constexpr int32_t XCPERR_PARM1 = 101;
constexpr int32_t XCPERR_PARM2 = 102;
constexpr int32_t XCPERR_PARM3 = 103;
constexpr int32_t XCPERR_PARM4 = 104;
constexpr int32_t XCPERR_PARM5 = 105;
constexpr int32_t XCPERR_PARM6 = 106;
constexpr int32_t XCPERR_PARM7 = 107;
constexpr int32_t XCPERR_PARM8 = 108;
constexpr int32_t XCPERR_PARM9 = 109;
constexpr int32_t XCPERR_PARM10 = 110;
constexpr int32_t XCPERR_UNKNOWN_DEBUGOUT = 201;

// Acknowledge results of a control command (the result byte the UPS sends).
constexpr uint8_t CDR_UNKNOWN = 0;
constexpr uint8_t CDR_ACCEPTED = '1';
constexpr uint8_t CDR_NOTIMPLEMENTED = '2';
constexpr uint8_t CDR_BUSY = '3';
constexpr uint8_t CDR_UNRECOGNIZED = '4';
constexpr uint8_t CDR_PARAMOUTOFRANGE = '5';
constexpr uint8_t CDR_PARAMINVALID = '6';
constexpr uint8_t CDR_ACCEPTEDPARAMADJUST = '7';
constexpr uint8_t CDR_ACCEPTEDEXTENDED = '8';

// Stores a code through an out-parameter the caller may leave null.
inline void XcpSetCode(int32_t* code, int32_t value) {
    if (code != nullptr) {
        *code = value;
    }
}

// Name text of an XCPERR_ code; "Unrecognized XCP_ERRORCODE" for others.
const char* XcpErrorName(int32_t code);
inline const char* XcpErrorText(int32_t code) { return XcpErrorName(code); }

// Name text of a CDR_ result; "Unrecognized Control_Device_Results" for others.
const char* XcpResultName(uint32_t result);

}  // namespace comm
