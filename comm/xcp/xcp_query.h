#pragma once
// The XCP query and control API: one routine per common question (commands,
// load segments, model, rating, meters, alarms, status flags) and per control
// action (load segments on and off, restart delays, tests, horn).
//
// A refresh argument of 1 releases the block before reading it (fresh data);
// 0 takes the cached block. Values default to 0 (255 for the horn setting)
// on failure; the code goes back through the out-parameter.

#include <cstdint>

#include "comm/xcp/xcp_connection.h"

namespace comm {

// Blocks and commands used here.
constexpr uint8_t XCP_BLOCK_IDENTIFICATION = '1';
constexpr uint8_t XCP_BLOCK_STATUS = '3';
constexpr uint8_t XCP_BLOCK_METERS = '4';
constexpr uint8_t XCP_BLOCK_ALARMS = '5';
constexpr uint8_t XCP_BLOCK_LIMITS = '<';
constexpr uint8_t XCP_BLOCK_COMMANDS = 0x40;
constexpr uint8_t XCP_BLOCK_OUTLETS = 'A';
constexpr uint8_t XCP_CMD_LOAD_ON_NOW = 0x89;
constexpr uint8_t XCP_CMD_LOAD_OFF_RESTART = 0x8A;
constexpr uint8_t XCP_CMD_LOAD_OFF_NOW = 0x8B;
constexpr uint8_t XCP_CMD_LOAD_ON_MINUTES = 0x91;
constexpr uint8_t XCP_CMD_LOAD_OFF_MINUTES = 0x93;
constexpr uint8_t XCP_CMD_SET_PARAMETER = 0x95;
constexpr uint8_t XCP_CMD_OUTLET_CONTROL = 0x97;
constexpr uint8_t XCP_CMD_SEND_ALERT = 0x9A;
constexpr uint8_t XCP_CMD_BATTERY_TEST = 0xB1;
constexpr uint8_t XCP_CMD_SYSTEM_TEST = 0xB2;

constexpr uint8_t XCP_SEGMENT_ALL = 255;

// Load-segment states of XcpGetOutletState.
constexpr uint8_t XCP_OUTLET_ON = 1;
constexpr uint8_t XCP_OUTLET_OFF = 2;
constexpr uint8_t XCP_OUTLET_OFF_PENDING = 3;
constexpr uint8_t XCP_OUTLET_ON_PENDING = 4;
constexpr uint8_t XCP_OUTLET_OTHER = 5;

uint32_t XcpGetCommandList(uint8_t* buffer, uint32_t size, int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsCommandSupported(uint8_t command, int refresh, int32_t* code, XcpConnection* connection);
uint32_t XcpGetOutletCount(int32_t* code, XcpConnection* connection);
// segment 0 or 255: the whole UPS.
uint8_t XcpGetOutletState(uint8_t segment, int refresh, int32_t* code, XcpConnection* connection);
int32_t XcpGetModelName(char* buffer, uint32_t size, int refresh, XcpConnection* connection);
uint32_t XcpGetPhaseCount(int32_t* code, XcpConnection* connection);
uint32_t XcpGetRatingVA(int refresh, int32_t* code, XcpConnection* connection);
uint32_t XcpGetRatingWatts(int refresh, int32_t* code, XcpConnection* connection);
uint8_t XcpGetHornSetting(int refresh, int32_t* code, XcpConnection* connection);

uint32_t XcpGetMeterRaw(uint8_t meter, uint8_t* format, int refresh, int32_t* code, XcpConnection* connection);
// A raw meter value as a number, by its format code.
float XcpConvertMeter(uint32_t raw, uint8_t format, int32_t* code);
float XcpGetMeter(uint8_t meter, int refresh, int32_t* code, XcpConnection* connection);
float XcpGetPhaseMeter(uint32_t phase, int refresh, int32_t* code, XcpConnection* connection);
float XcpGetOutputPower(int refresh, int32_t* code, XcpConnection* connection);
float XcpGetPhasePower(uint32_t phase, int refresh, int32_t* code, XcpConnection* connection);
float XcpGetLoadPercent(uint32_t phase, int refresh, int32_t* code, XcpConnection* connection);

constexpr uint16_t XCP_ANY_ALARM = 0xFFFF;
bool XcpGetAlarm(uint16_t alarm, int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsUtilityFailed(int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsBatteryLow(int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsAlarmFree(int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsOnBypass(int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsOverloaded(int refresh, int32_t* code, XcpConnection* connection);
bool XcpIsUpsOff(int refresh, int32_t* code, XcpConnection* connection);

// Control routines return the CDR_ result of the UPS's acknowledge.
// seconds: 0 = at once, -1 = cancel the pending switch.
uint8_t XcpSwitchLoad(bool off, uint8_t segment, int32_t seconds, int32_t* code, XcpConnection* connection);
uint8_t XcpLoadOffDelayed(uint8_t segment, int32_t seconds, int32_t* code, XcpConnection* connection);
uint8_t XcpLoadOnDelayed(uint8_t segment, int32_t seconds, int32_t* code, XcpConnection* connection);
uint8_t XcpCancelOffDelay(uint8_t segment, int32_t* code, XcpConnection* connection);
uint8_t XcpCancelOnDelay(uint8_t segment, int32_t* code, XcpConnection* connection);
uint8_t XcpLoadOffRestart(uint8_t segment, uint32_t restartSeconds, int32_t* code, XcpConnection* connection);
inline uint8_t XcpLoadOffRestartOnce(uint8_t segment, uint32_t restartSeconds, int32_t* code,
                                     XcpConnection* connection) {
    return XcpLoadOffRestart(segment, restartSeconds, code, connection);
}
uint8_t XcpSetRestartDelay(uint8_t segment, uint32_t seconds, int32_t* code, XcpConnection* connection);
uint8_t XcpSetHorn(uint8_t setting, int32_t* code, XcpConnection* connection);
// mode 1: re-read the identification; other modes: write the horn setting
// back (tests write access).
bool XcpRefreshIdentification(int mode, int32_t* code, XcpConnection* connection);
uint8_t XcpSendAlert(uint8_t byte, int32_t* code, XcpConnection* connection);
uint8_t XcpStartBatteryTest(int32_t* code, XcpConnection* connection);
uint8_t XcpStartSystemTest(int32_t* code, XcpConnection* connection);

}  // namespace comm
