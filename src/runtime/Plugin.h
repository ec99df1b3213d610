#pragma once

// The records, command codes and message numbers of the plug-in interface
// that every device plug-in and module exports and the main program drives.
// Field order is kept as the interface defines it; pointers are native, and
// integers that carry a pointer, a window or a thread are pointer-sized (the
// window to notify is an IMessageSink). RecordOffsets.h maps the interface's
// byte offsets to these fields.

#include <atomic>
#include <cstdint>

#include "runtime/Channel.h"
#include "runtime/DateTime.h"
#include "runtime/events/MessageQueue.h"

class TIBDatabase;  // a database connection of the database layer

// ---- descriptor ------------------------------------------------------------

// Link methods (stUBPInfo::Methods).
enum LinkMethod : uint32_t {
  kLinkComPort = 1,
  kLinkModem = 2,
  kLinkEthernet = 4,
  kLinkInternet = 8,
};

// Adapter codes (stUBPInfo::Adapters holds the sum of those served).
enum AdapterCode : uint32_t {
  kAdapterDirect = 1,      // "Прямое подключение"
  kAdapterLine = 2,        // "Адаптер линии (ЦЯ-01)"
  kAdapterModemQj01 = 4,   // "Адаптер модема (ЯЖ-01)"
  kAdapterModemQj02 = 8,   // "Адаптер модема (ЯЖ-02)"
};

// The baud rates of the baud word: bit i stands for entry i.
inline constexpr int32_t kBaudRates[18] = {75,   110,  134,  150,   300,   600,   1200,  1800,   2400,
                                           4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200, 128000};
inline constexpr uint32_t kBaudRateMask = 0xFFFFFF;

// Whether the baud word allows a rate.
constexpr bool BaudAllowed(uint32_t baudWord, int32_t rate) {
  for (int i = 0; i < 18; ++i)
    if (kBaudRates[i] == rate) return (baudWord & kBaudRateMask & (1u << i)) != 0;
  return false;
}
// The default rate of a baud word (bits 24-31 index the table); 0 when the
// index lies outside it.
constexpr int32_t DefaultBaud(uint32_t baudWord) {
  uint32_t i = baudWord >> 24;
  return i < 18 ? kBaudRates[i] : 0;
}

// What InitUBP returns; made and owned by the plug-in until DeInitUBP.
struct stUBPInfo {
  int32_t TypeId = 0;                // DLL_ID: the value DEVMODELS.DLL_ID holds for the plug-in's models
  const char* FamilyName = nullptr;  // owned by the plug-in
  const int32_t* Models = nullptr;   // count n, then n model ids; owned by the plug-in
  uint32_t Methods = 0;              // LinkMethod bits
  uint32_t BaudWord = 0;             // allowed rates (bits 0-17) and default index (bits 24-31)
  uint32_t Adapters = 0;             // AdapterCode sum
};

// ---- records of a transfer -------------------------------------------------

struct stUBP;
struct stFunctionParams;

// Link and adapter parameters of the modules' own channels; device plug-ins
// copy them unread.
struct stLinkParams {
  uint32_t RelayNumber = 0;       // the relay number of a relayed store
  uint32_t DeviceBaud = 0;        // end-device baud
  uint32_t AnswerTimeout = 0;     // ms
  uint32_t InterByteTimeout = 0;  // ms
  uint8_t Dtr = 0;
  uint8_t Rts = 0;
  uint8_t AdapterInterface = 0;
  int32_t LinkKind = 0;  // 1 COM, 2 modem, 3 TCP
  uint8_t Option51 = 0;
  const char* ComPort = nullptr;
  uint32_t AdapterBaud = 0;
  uint32_t RelayPort = 0;
  uint32_t CommandTimeout = 0;  // ms
  const char* ModemName = nullptr;
  const char* PhoneNumber = nullptr;
  const char* AdapterId = nullptr;
  const char* RelayAddress = nullptr;
  uint32_t Reserved84 = 0;
};

// Given to InitTransfer; the plug-in copies it into the transfer.
struct stTransferParams {
  TIBDatabase* Database = nullptr;  // a connection opened for this transfer alone; never null
  uintptr_t ChannelKey = 0;         // the channel handle, or another key unique to the transfer
  uintptr_t NewKey = 0;             // when set, the live transfer with ChannelKey takes this key
  IMessageSink* Window = nullptr;   // receives 1126, 1127, 1128 and 1131
  uint32_t Unused16 = 0;
  stKS* KS = nullptr;    // transport of the channel; null without a channel
  stUBP* UBP = nullptr;  // the caller's entry of this library
  stLinkParams Link;
  const uint8_t* CallerId = nullptr;  // "QORVEN" and the 4 version bytes of the main program
  uint8_t ViaRelay = 0;               // the link goes through the relay server
};

// The text parameters of the command record hold 255 characters.
inline constexpr int kCommandTextSize = 255;

// The command record given to ExecuteFunctionUBP; a new record is all zero.
struct stFunctionParams {
  uint32_t Reserved0 = 0;
  uint32_t Reserved4 = 0;
  uint32_t Reserved8 = 0;
  uint8_t Reserved12 = 0;
  uint8_t Reserved13 = 0;
  uint8_t CommandCode = 0;
  uint32_t Reserved15 = 0;
  uint8_t Scheduled = 0;          // started by the scheduler: no progress window, progress by 1131
  uint8_t UseBif = 0;             // the connection's USEBIF setting
  uint8_t SerialLine = 0;         // 1 for reads over a COM port, modem or serial device server, and command 18
  uint8_t Resume = 0;             // copied into the transfer at the start of every command
  uint8_t KeepHours = 0;          // keep the hour pages already gathered
  uint8_t ReadNecessaryData = 0;  // the connection's READNECESSARYDATA setting
  uint8_t Reserved25 = 0;
  uint32_t Reserved26 = 0;
  TDateTime DateTime = 0;  // zero unless a command sets it
  uint8_t Reserved38 = 0;
  int32_t ReadAllDevices = 0;  // READALLDEVICES; end-device network address for modules (-1: all)
  uint8_t ReadDays = 0;
  uint8_t ReadHours = 0;
  // Commands 23 and 24: the open device file (FILE*); command 31: the
  // stExportOptions, which the caller keeps while it asks for exports.
  void* Data = nullptr;
  int32_t DevId = 0;         // DEVICES.DEV_ID: input of 23; set by 19 and 24
  int32_t ConnectionId = 0;  // CONNECTIONS.ID of a scheduled read
  uint8_t AdapterAddress = 0;
  uint8_t NewAdapterAddress = 0;
  int32_t MeterAddress = 0;  // network address of an Nrv meter (command 18)
  int32_t Value63 = 0;       // copied into the transfer when not 0 (module and command-20 data)
  void* Archive = nullptr;   // command 19: the archive to store; module command 30: the result list
  // Command 18: the cold-water temperature t in tenths of a degree (1-255)
  // as two bytes, 0x40 + (t mod 16) and 0x40 + (t div 16).
  uint8_t ColdWaterTemp[2] = {0, 0};
  char Text1[kCommandTextSize] = {};
  char Text2[kCommandTextSize] = {};
  char Text3[kCommandTextSize] = {};
  char Text4[kCommandTextSize] = {};
  uint8_t ClockBcd[7] = {};  // module command 9: date and time in BCD and the day of week
  uint8_t ClockCorrection = 0;  // module command 10: correction + 30
  int16_t AdapterDevices[5] = {};  // module command 11: 0 or -1 marks a free entry
  uint16_t LineTime1 = 0;  // module command 12, minutes
  uint16_t LineTime2 = 0;
  uint8_t SoftRxTx = 0;     // the connection's SOFTRXTX setting
  uint8_t UseRs232485 = 0;  // the connection's USERS232485 setting; 1 for modem reads
  int32_t Values[5] = {};   // command 20: decoded values handed to the plug-in
  uint8_t ModuleParam1 = 0;
  uint8_t ModuleParam2 = 0;
  uint32_t Baud = 0;  // rate the meter is to be switched to
};

// The network address of the meter a read talks to: the low byte of the
// end-device address the main program writes for every link (+39). The
// adapter's own address (+57) is the adapter modules' alone.
constexpr uint8_t MeterNetAddress(const stFunctionParams& p) { return static_cast<uint8_t>(p.ReadAllDevices & 0xFF); }

// The two temperature bytes of command 18 for t tenths of a degree.
constexpr void SetColdWaterTemp(stFunctionParams& p, int t) {
  p.ColdWaterTemp[0] = static_cast<uint8_t>(0x40 + t % 16);
  p.ColdWaterTemp[1] = static_cast<uint8_t>(0x40 + t / 16);
}

// The device a store step wrote, pointed at by stTransferResult::Device.
struct stStoredDevice {
  int32_t DevId = 0;
  uint8_t NewDevice = 0;  // the store registered the device by creating its header row
  uint8_t Extra = 0;      // family-specific flag (Nrv1: temperature-pressure deviation)
  // Set by a byte-protocol plug-in whose read broke off: the day archive
  // (ResumeDays) or the hour archive (ResumeHours) was not read to its end.
  // Cleared at the start of every command. A continued read gets them back
  // as the command's Resume and KeepHours.
  uint8_t ResumeDays = 0;
  uint8_t ResumeHours = 0;
};

// At most this many characters of an error text travel in a result block.
inline constexpr int kErrorTextChars = 127;
// Bytes of the error text field: 127 characters of up to four UTF-8 bytes.
inline constexpr int kErrorTextBytes = kErrorTextChars * 4 + 1;

// Sent with message 1126; part of the transfer, valid until its next command
// or DeInitTransfer.
struct stTransferResult {
  TIBDatabase* Database = nullptr;
  uintptr_t ChannelKey = 0;
  stKS* KS = nullptr;
  stUBP* UBP = nullptr;
  void* Device = nullptr;  // device plug-ins: stStoredDevice; modules: the item list
  int32_t ModelId = 0;     // model id read from the meter (with error 1024)
  void* Transfer = nullptr;
  int32_t ErrorCode = 0;
  char ErrorText[kErrorTextBytes] = {};
  stFunctionParams* Command = nullptr;  // the transfer's own copy of the command record
};

// Connection states (CONNECTIONS.STATE) that reads report.
enum ConnectionState : uint8_t {
  kStateIdle = 1,
  kStateWaitingLine = 2,     // "Ожидание линии"
  kStateConnecting = 3,      // "Соединение"
  kStateActivating = 4,      // "Активация прибора"
  kStateReadCurrent = 5,     // "Чтение текущих параметров"
  kStateReadMonths = 6,      // "Чтение месячных данных"
  kStateReadDays = 7,        // "Чтение суточных данных"
  kStateReadHours = 8,       // "Чтение часовых данных"
  kStateRead = 9,            // "Прибор считан"
  kStateSkipped = 10,        // "Пропущен"
  kStateReadError = 11,      // "Ошибка считывания"
  kStateSaving = 12,         // "Сохранение в базе данных"
  kStateNoParams = 16,       // "Параметры не найдены"
  kStateNoModem = 17,        // "Не задан модем"
  kStateBadParams = 18,      // "Обнаружены некор. параметры"
};

// Progress of a scheduled read, posted with message 1131. The worker writes
// it while the GUI thread reads it, so every field is atomic; Snapshot gives
// a consistent-enough plain copy for display.
struct stReadProgress {
  std::atomic<int32_t> ConnectionId{0};
  std::atomic<int32_t> Percent{0};  // 0-100
  std::atomic<uint8_t> State{0};    // ConnectionState

  struct Copy {
    int32_t ConnectionId, Percent;
    uint8_t State;
  };
  Copy Snapshot() const { return {ConnectionId.load(), Percent.load(), State.load()}; }
};

// ---- plug-in exports -------------------------------------------------------

// Handle of a transfer (the plug-in's ExchangeThread).
using TransferHandle = void*;

extern "C" {
typedef stUBPInfo* (*TInitUBP)(TIBDatabase* db);
typedef void (*TDeInitUBP)();
typedef TransferHandle (*TInitTransfer)(stTransferParams* params);
// 0 when the transfer was ended or the handle is null; the handle itself
// when it is no live transfer.
typedef intptr_t (*TDeInitTransfer)(TransferHandle transfer);
typedef intptr_t (*TExecuteFunctionUBP)(TransferHandle transfer, stFunctionParams* cmd);
// storage: the GUI's layout store of the caller (may be null).
typedef void (*TSyncroFunc)(intptr_t arg, int32_t code, void* storage);
}

// One loaded plug-in or module as the main program keeps it.
struct stUBP {
  void* Module = nullptr;
  int32_t TypeId = 0;
  const char* FamilyName = nullptr;
  const int32_t* Models = nullptr;
  uint32_t Methods = 0;
  uint32_t BaudWord = 0;
  uint32_t Adapters = 0;
  TInitUBP InitUBP = nullptr;
  TDeInitUBP DeInitUBP = nullptr;
  TInitTransfer InitTransfer = nullptr;
  TDeInitTransfer DeInitTransfer = nullptr;
  TExecuteFunctionUBP ExecuteFunctionUBP = nullptr;
  TSyncroFunc SyncroFunc = nullptr;
};

// ---- command codes and messages --------------------------------------------

enum CommandCode : uint8_t {
  kCmdBreak = 1,
  kCmdError = 2,  // wParam of 1126 only: the command ended with an error
  kCmdVersionTime = 13,
  kCmdCurrentValues = 14,
  kCmdReadArchives = 17,
  kCmdWriteColdWater = 18,
  kCmdStoreArchive = 19,
  kCmdStoreImage = 20,
  kCmdFinish = 21,
  kCmdClearCollector = 22,
  kCmdExportDevice = 23,
  kCmdImportDevice = 24,
  kCmdNrv1Extra = 25,
  kCmdListRelayAdapters = 30,
  kCmdExportOptions = 31,
};

enum ExchangeMessage : uint32_t {
  kMsgUser = 1024,
  kMsgBreak = 1124,           // to the transfer's thread; wParam -1
  kMsgNextStep = 1125,        // to the transfer's thread
  kMsgFinished = 1126,        // command finished: wParam the code (2 error, 1 break), lParam stTransferResult
  kMsgProgress = 1127,        // refresh the progress window: wParam transfer, lParam SyncroFunc
  kMsgModuleProgress = 1128,  // as 1127 for the modules' multi-device window
  kMsgReadProgress = 1131,    // scheduled-read progress: wParam transfer, lParam stReadProgress
};

// SyncroFunc codes.
enum SyncroCode : int32_t {
  kSyncProgress = 1127,
  kSyncModuleProgress = 1128,
  kSyncOpenDataWindow = 1129,
  kSyncExportExcel = 1135,
};

// The six plug-in exports by name, in the order of stUBP.
inline constexpr const char* kPluginExportNames[6] = {"InitUBP",        "DeInitUBP",          "InitTransfer",
                                                      "DeInitTransfer", "ExecuteFunctionUBP", "SyncroFunc"};
