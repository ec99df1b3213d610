#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "runtime/Export.h"

// The one exception type every deliverable throws for an expected failure.
// It crosses library boundaries by value; its type information lives in the
// shared runtime library, so a loaded library's throw is caught by type in
// the host. The text is owned by the object: a text composed at run time
// stays valid wherever the exception is caught.
class DORTEX_API JQException : public std::exception {
 public:
  JQException(int32_t code, std::string text);
  JQException(const JQException&) = default;
  JQException& operator=(const JQException&) = default;
  ~JQException() override;

  const char* what() const noexcept override;

  int32_t code;
  std::string text;
};

// Failure codes used across the suite.
namespace jq {
inline constexpr int32_t kPortNotOpen = 1;
inline constexpr int32_t kNoAnswer = 2;
inline constexpr int32_t kSocketError = 100;
inline constexpr int32_t kNoModems = 102;
inline constexpr int32_t kNotConnected = 103;
inline constexpr int32_t kModemWrite = 104;
inline constexpr int32_t kModemRead = 105;
inline constexpr int32_t kNoChannel = 109;
inline constexpr int32_t kHangUpFailed = 110;
inline constexpr int32_t kEchoMismatch = 1001;
inline constexpr int32_t kChecksumMismatch = 1002;
inline constexpr int32_t kCommandFailed = 1003;
inline constexpr int32_t kPluginInit = 1005;
inline constexpr int32_t kPluginRelease = 1006;
inline constexpr int32_t kTransferBusy = 1007;
inline constexpr int32_t kUnknownCommand = 1008;
inline constexpr int32_t kDataWindow = 1009;
inline constexpr int32_t kSystemTable = 1010;
inline constexpr int32_t kCreateTable = 1011;
inline constexpr int32_t kCreateIndex = 1014;
inline constexpr int32_t kCreateDeviceType = 1015;
inline constexpr int32_t kCreateModels = 1016;
inline constexpr int32_t kCommitSchema = 1017;
inline constexpr int32_t kDeviceInUse = 1021;
inline constexpr int32_t kStoreFailed = 1022;
inline constexpr int32_t kFloatConversion = 1023;
inline constexpr int32_t kForeignDevice = 1024;
inline constexpr int32_t kForeignNrv100 = 1025;
inline constexpr int32_t kForeignNrv120 = 1026;
inline constexpr int32_t kForeignNrv130 = 1027;
inline constexpr int32_t kForeignNrv20 = 1028;
inline constexpr int32_t kForeignNrv30 = 1029;
inline constexpr int32_t kModbusGeneral = 1100;
inline constexpr int32_t kModbusBadFunction = 1101;
inline constexpr int32_t kModbusBadRegister = 1102;
inline constexpr int32_t kModbusBadValue = 1103;
inline constexpr int32_t kModbusDeviceFailure = 1104;
inline constexpr int32_t kModbusBusy = 1105;
inline constexpr int32_t kModbusAccessDenied = 1108;

// Every code above: each has its standard text.
inline constexpr int32_t kAllCodes[] = {
    kPortNotOpen,     kNoAnswer,         kSocketError,       kNoModems,         kNotConnected,
    kModemWrite,      kModemRead,        kNoChannel,         kHangUpFailed,     kEchoMismatch,
    kChecksumMismatch, kCommandFailed,   kPluginInit,        kPluginRelease,    kTransferBusy,
    kUnknownCommand,  kDataWindow,       kSystemTable,       kCreateTable,      kCreateIndex,
    kCreateDeviceType, kCreateModels,    kCommitSchema,      kDeviceInUse,      kStoreFailed,
    kFloatConversion, kForeignDevice,    kForeignNrv100,     kForeignNrv120,    kForeignNrv130,
    kForeignNrv20,    kForeignNrv30,     kModbusGeneral,     kModbusBadFunction, kModbusBadRegister,
    kModbusBadValue,  kModbusDeviceFailure, kModbusBusy,     kModbusAccessDenied};

// The standard text of a code (for codes whose texts name a command, a
// table or a device, the common beginning of those texts), or an empty text
// for a code the suite does not raise.
DORTEX_API const char* DefaultText(int32_t code);

// A JQException with the code's standard text.
DORTEX_API JQException Make(int32_t code);

// Codes 1024-1029: the connected meter belongs to another plug-in.
DORTEX_API bool IsForeignDevice(int32_t code);

// The plug-in type id that codes 1025-1029 name (12, 19, 20, 21, 22);
// 0 for 1024 (its model id travels in the result block) and other codes.
DORTEX_API int32_t ForeignTypeId(int32_t code);

// The JQException for a Modbus error answer (exception code of the meter):
// 0-4 -> 1100-1104, 6 -> 1105, 7 -> 1108; any other is a general failure.
DORTEX_API JQException ModbusError(uint8_t exceptionCode);
}  // namespace jq
