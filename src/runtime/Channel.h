#pragma once

// The channel interface that every transport library exports, and the
// records that cross it. Records keep their field order; the transports own
// the channel handles they return.

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// The opaque, non-null handle that OpenChannel returns.
using ChannelHandle = void*;

// Open parameters of SerialLink.
struct stSerialOpenParams {
  const char* Port = nullptr;  // port name: short device name ("ttyUSB0") or "COMn"
  int32_t BaudRate = 0;
  int32_t ReadTotalTimeoutConstant = 0;    // ms
  int32_t ReadTotalTimeoutMultiplier = 0;  // ms per requested byte
  int32_t DtrControl = 0;                  // 0 off, 1 on, 2 handshake (low two bits)
  int32_t RtsControl = 0;                  // 0 off, 1 on, 2 handshake, 3 toggle (low two bits)
  int32_t ReadIntervalTimeout = 0;         // ms between two received bytes
};

// Open parameters of Socket.
struct stSocketOpenParams {
  const char* Host = nullptr;  // dotted IPv4 address or host name
  int32_t PortNumber = 0;
  int32_t Reserved = 0;          // not read (callers keep the device's baud rate here)
  int32_t FirstByteTimeout = 0;  // ms for the connection and the first byte of an answer
};

// Open parameters of MoxaChannel.
struct stNPortOpenParams {
  const char* Host = nullptr;
  int32_t PortIndex = 0;  // 1 to 16
  int32_t BaudRate = 0;
  int32_t FirstByteTimeout = 0;  // ms
  int32_t InterByteTimeout = 0;  // ms
  uint16_t DataPortBase = 0;     // data port of serial port 1; port n uses base + n - 1
  uint16_t CommandPortBase = 0;  // command port of serial port 1
  uint8_t Dtr = 0;
  uint8_t Rts = 0;
};

// Open parameters of Modem.
struct stModemOpenParams {
  const char* PhoneNumber = nullptr;  // with the dialling prefix already in front
  int32_t Timeout = 0;                // ms for each read and write on the connected line
  const char* ModemName = nullptr;    // empty: the library chooses
  uint8_t OnlyThisModem = 0;          // dial the named modem only, without the dialling dialog
};

// Line settings exchanged by GetChannelState / SetChannelState.
struct DCB {
  uint32_t DCBlength = sizeof(DCB);
  uint32_t BaudRate = 0;
  uint8_t DtrControl = 0;  // 0 off, 1 on, 2 handshake
  uint8_t RtsControl = 0;  // 0 off, 1 on, 2 handshake, 3 toggle
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even
  uint8_t StopBits = 0;  // 0 one, 2 two
};

// Read and write time-outs exchanged by GetChannelTimeouts /
// SetChannelTimeouts, in this order, all in ms.
struct COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// Entry points of a transport library, bound by name after loading.
extern "C" {
typedef ChannelHandle (*TOpenChannel)(const void* params);
typedef void (*TCloseChannel)(ChannelHandle channel);
typedef void (*TBreakChannel)();
typedef int32_t (*TWriteBuffer)(ChannelHandle channel, const void* data, int32_t count);
typedef int32_t (*TReadBuffer)(ChannelHandle channel, void* buffer, int32_t count);
typedef int32_t (*TWriteByte)(ChannelHandle channel, int32_t value);
typedef uint8_t (*TReadByte)(ChannelHandle channel);
typedef int32_t (*TChannelOp)(ChannelHandle channel);
typedef int32_t (*TGetChannelState)(ChannelHandle channel, DCB* dcb);
typedef int32_t (*TSetChannelState)(ChannelHandle channel, const DCB* dcb);
typedef int32_t (*TGetChannelTimeouts)(ChannelHandle channel, COMMTIMEOUTS* timeouts);
typedef int32_t (*TSetChannelTimeouts)(ChannelHandle channel, const COMMTIMEOUTS* timeouts);
typedef void (*TGetModemsList)(std::vector<std::string>* names);
}

// Kinds of transport.
enum TransportKind : int32_t {
  kTransportSerial = 0,  // SerialLink
  kTransportModem = 1,   // Modem
  kTransportNPort = 2,   // MoxaChannel
  kTransportTcp = 3,     // Socket
};

// One loaded transport library: its handle, kind and the 19 channel
// functions in their fixed order (a function the library lacks stays null).
struct stKS {
  void* Module = nullptr;
  int32_t Kind = 0;
  TOpenChannel OpenChannel = nullptr;
  TCloseChannel CloseChannel = nullptr;
  TBreakChannel BreakChannel = nullptr;
  TWriteBuffer WriteBuffer = nullptr;
  TReadBuffer ReadBuffer = nullptr;
  TWriteByte WriteByte = nullptr;
  TReadByte ReadByte = nullptr;
  TChannelOp ClearInputBuffer = nullptr;
  TChannelOp ClearOutputBuffer = nullptr;
  TChannelOp CancelOn = nullptr;
  TChannelOp CancelOff = nullptr;
  TChannelOp SetRTS = nullptr;
  TChannelOp ClrRTS = nullptr;
  TChannelOp SetDTR = nullptr;
  TChannelOp ClrDTR = nullptr;
  TGetChannelState GetChannelState = nullptr;
  TSetChannelState SetChannelState = nullptr;
  TGetChannelTimeouts GetChannelTimeouts = nullptr;
  TSetChannelTimeouts SetChannelTimeouts = nullptr;
};

// The export names of the 19 channel functions, in the order of stKS.
inline constexpr const char* kChannelExportNames[19] = {
    "OpenChannel",      "CloseChannel",       "BreakChannel",       "WriteBuffer",    "ReadBuffer",
    "WriteByte",        "ReadByte",           "ClearInputBuffer",   "ClearOutputBuffer", "CancelOn",
    "CancelOff",        "SetRTS",             "ClrRTS",             "SetDTR",         "ClrDTR",
    "GetChannelState",  "SetChannelState",    "GetChannelTimeouts", "SetChannelTimeouts"};

// Fills the 19 channel slots of ks from a loaded transport library, by
// export name; a function the library lacks leaves its slot null (all of
// them when module is null).
inline void BindChannelEntryPoints(void* module, stKS& ks) {
  auto bind = [module](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module ? ::dlsym(module, name) : nullptr);
  };
  const char* const* n = kChannelExportNames;
  bind(ks.OpenChannel, n[0]);
  bind(ks.CloseChannel, n[1]);
  bind(ks.BreakChannel, n[2]);
  bind(ks.WriteBuffer, n[3]);
  bind(ks.ReadBuffer, n[4]);
  bind(ks.WriteByte, n[5]);
  bind(ks.ReadByte, n[6]);
  bind(ks.ClearInputBuffer, n[7]);
  bind(ks.ClearOutputBuffer, n[8]);
  bind(ks.CancelOn, n[9]);
  bind(ks.CancelOff, n[10]);
  bind(ks.SetRTS, n[11]);
  bind(ks.ClrRTS, n[12]);
  bind(ks.SetDTR, n[13]);
  bind(ks.ClrDTR, n[14]);
  bind(ks.GetChannelState, n[15]);
  bind(ks.SetChannelState, n[16]);
  bind(ks.GetChannelTimeouts, n[17]);
  bind(ks.SetChannelTimeouts, n[18]);
}
