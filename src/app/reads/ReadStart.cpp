/*
 * Turns the input of a read start into a plan: either a refusal with its text, or a module, a
 * transport, a channel record and link fields ready to use. PlanReadStart finds the module and
 * transport, fills the common command fields and hands over to the start function of the chosen
 * method. That function either fills plan.channel, or calls SetLink and leaves channel.kind at -1,
 * so that no channel is opened and the link fields carry the settings. Number texts go through
 * WholeNumber, whose exception passes out of PlanReadStart, while other bad input ends in Refuse.
 * BindTexts runs last, because the link fields point into strings of the finished plan.
 */
#include "app/reads/ReadStart.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/loader/ModuleLoader.h"

namespace dortex::app {

namespace {

constexpr const char* kUnknownLibrary = "Неизвестная библиотека прибора.\nОбновите дортекс.";
constexpr const char* kXq01Range = "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 1 до 254.";
constexpr const char* kNoRow = "Не выбрано модемное соединение.";
constexpr const char* kNoAddress = "Не указан сетевой адрес.";

bool IsTcpPort(int32_t port) { return port >= 1 && port <= 65535; }

// Strips spaces and tabs at both ends. A text of nothing but blanks gives an empty string, so
// callers can use empty() as their test for a missing address.
std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// These modules take an AdapterAddress of their own, 21 for module 6 and the typed 1 to 254 for
// module 7, and their device address ends at 63 instead of 254.
bool IsAdapterModule(int32_t dll) { return dll == 6 || dll == 7; }
// For these modules the start fills plan.link instead of plan.channel. Over Ethernet they are
// refused.
bool IsModemAdapterModule(int32_t dll) { return dll == 13 || dll == 16 || dll == 18; }
// The meters with their own GPRS modem (Modbus Nrv meters).
bool IsModbusMeter(int32_t dll) { return dll == 12 || (dll >= 19 && dll <= 22); }
constexpr int32_t kSptDll = 17;
constexpr int32_t kVkt7Dll = 15;

// The address of an edit: its number when inside the range, else the edit
// is set to the fallback and the fallback counts.
int32_t Address(const std::string& text, int32_t lo, int32_t hi, const char* edit, int32_t fallback,
                ReadStartPlan& plan, bool also255 = false) {
  // A text that is no number throws here and ends the start; the fallback is for numbers outside
  // the range. With 0 to 63 and fallback 1, "70" gives 1 and adds a fix that sets the edit to "1",
  // while "" throws.
  const int32_t v = WholeNumber(text);
  if ((v >= lo && v <= hi) || (also255 && v == 255)) return v;
  plan.fixes.push_back({edit, std::to_string(fallback)});
  return fallback;
}

// Link fields of the modem-adapter modules (and of the Modbus meters read
// through the relay server, which go to the first of them).
void SetLink(ReadStartPlan& plan, ReadMethod method, int32_t dll, bool viaRelayMeter, int32_t baud, int iface,
             const ReadStartInput& in) {
  stLinkParams& l = plan.link;
  const bool ab = iface == 2;
  // The time between bytes is 60000 / baud in ms, but at least m, and 0 on an A/B interface. With
  // m = 20, 9600 baud gives 6 and so 20, while 1200 baud gives 50. The inner max keeps a rate of 0
  // from dividing by zero.
  auto t = [&](int32_t m) { return ab ? 0 : std::max(60000 / std::max(baud, 1), m); };
  const int32_t as = viaRelayMeter ? 13 : dll;  // the table's column
  l.DeviceBaud = static_cast<uint32_t>(baud);
  l.AdapterInterface = static_cast<uint8_t>(iface);
  l.Option51 = 1;
  l.AdapterBaud = 115200;
  // Column 13 raises DTR except on A/B, column 16 raises RTS alone, and column 18 raises DTR
  // alone.
  l.Dtr = as == 13 ? (ab ? 0 : 1) : as == 16 ? 0 : 1;
  l.Rts = as == 16 ? 1 : 0;
  // The answer time-out of the modem-adapter modules: 3000 ms on an A/B
  // interface, else 9000.
  const int32_t a = ab ? 3000 : 9000;
  switch (method) {
    case ReadMethod::ComPort:
      if (in.scheduled) {
        // Scheduled, module 18 gets 2000 and 3000 ms. The others get the common answer time and
        // one second more, so 9000 and 10000 ms on RS-232.
        l.AnswerTimeout = dll == 18 ? 2000 : a;
        l.CommandTimeout = dll == 18 ? 3000 : l.AnswerTimeout + 1000;
      } else {
        l.AnswerTimeout = dll == 13 ? (ab ? 3000 : 2000) : dll == 16 ? a : 2000;
        l.CommandTimeout = 6000;
      }
      l.InterByteTimeout = t(20);
      l.LinkKind = 1;
      break;
    case ReadMethod::Modem:
      l.AnswerTimeout = in.scheduled && dll == 18 ? 2000 : a;
      l.InterByteTimeout = t(20);
      l.LinkKind = 2;
      // The command time is built on the answer time set above, so that one must come first: 9000
      // gives 15000 ms, and the scheduler's 2000 for module 18 gives 8000.
      l.CommandTimeout = l.AnswerTimeout + 6000;
      plan.modemName = in.modemName;
      plan.adapterId.clear();
      plan.modemAdapterId = !in.scheduled;  // the dialog's empty text; the scheduler gives none
      break;
    default: {
      // The meters with their own GPRS modem: the dialog waits t(100) between
      // bytes and 8000 ms for a command, the scheduler as for every module.
      const bool meterTimes = viaRelayMeter && !in.scheduled;
      // The 500 ms are for module 18 itself. A relay meter keeps the common answer time whatever
      // its own number is.
      l.AnswerTimeout = (!viaRelayMeter && dll == 18) ? 500 : a;
      l.InterByteTimeout = meterTimes ? t(100) : t(20);
      l.LinkKind = 3;
      l.RelayPort = static_cast<uint32_t>(WholeNumber(in.serverPortInternet));
      l.CommandTimeout = meterTimes ? 8000 : 10000;
      plan.adapterId = in.adapterIdInternet;
      plan.relayAddress = in.ipInternet;
      break;
    }
  }
  // Without this flag BindTexts stops after the COM port and leaves the other text pointers of the
  // link alone.
  plan.hasLink = true;
}

// Marks the plan as refused through its non-empty text. It returns nothing, so the start functions
// can leave with "return Refuse(...)". Fields and fixes set before the refusal stay in the plan.
void Refuse(ReadStartPlan& plan, const std::string& text, BoxKind kind = BoxKind::Warning) {
  plan.refusal = text;
  plan.refusalKind = kind;
}

void SerialRecord(ReadStartPlan& plan, const std::string& port, int32_t baud, int32_t total, int32_t dtr,
                  int32_t rts, int32_t interval) {
  // Setting the kind is what makes the transfer open a channel. The port name is kept as text, and
  // ChannelRecord::Params puts its address into the serial record later.
  ChannelRecord& c = plan.channel;
  c.kind = kTransportSerial;
  c.text1 = port;
  c.serial.BaudRate = baud;
  c.serial.ReadTotalTimeoutConstant = total;
  c.serial.ReadTotalTimeoutMultiplier = 0;
  c.serial.DtrControl = dtr;
  c.serial.RtsControl = rts;
  c.serial.ReadIntervalTimeout = interval;
}

void ComPortStart(const ReadStartInput& in, const ReadLinkSettings& s, ReadStartPlan& plan, stFunctionParams& cmd,
                  int32_t dll) {
  if (!plan.transport) return Refuse(plan, "Не найдена библиотека SerialLink.dll.\nПереустановите дортекс.");
  // The rate is parsed before the module number is checked, so a rate that is no number throws
  // even for an unknown library.
  const int32_t baud = WholeNumber(in.baudLocal);
  if (dll <= 0 || dll > 23) return Refuse(plan, kUnknownLibrary);
  if (IsAdapterModule(dll)) {
    if (dll == 6) {
      cmd.AdapterAddress = 21;
    } else {
      const int32_t xq = WholeNumber(in.netAddrXQ01Local);
      if (xq < 1 || xq > 254) return Refuse(plan, kXq01Range);
      cmd.AdapterAddress = static_cast<uint8_t>(xq);
      cmd.SoftRxTx = in.softRxTxLocal;
    }
    // With the address list chosen, -1 takes the place of a single address and the address edit is
    // not read at all, so its text can neither throw nor add a fix.
    cmd.ReadAllDevices = in.addrListLocal ? -1 : Address(in.netAddrLocal, 0, 63, "edNetAddrLocal", 0, plan);
    SerialRecord(plan, in.portLocal, baud, 5000, 0, 1, 0);
    return;
  }
  if (IsModemAdapterModule(dll)) {
    SetLink(plan, ReadMethod::ComPort, dll, false, baud, in.interfaceLocal, in);
    cmd.ReadAllDevices = Address(in.netAddrLocal, 0, 254, "edNetAddrLocal", 0, plan);
    return;
  }
  cmd.UseBif = in.bifLocal;
  cmd.UseRs232485 = in.rs485Local;
  cmd.SerialLine = 1;
  // The dialog takes the SPT plug-in's own range (0 to 99, or 255); the
  // scheduler that of every plug-in.
  cmd.ReadAllDevices = dll == kSptDll && !in.scheduled
                           ? Address(in.netAddrLocal, 0, 99, "edNetAddrLocal", 0, plan, true)
                           : Address(in.netAddrLocal, 0, 254, "edNetAddrLocal", 1, plan);
  int32_t channelBaud = baud;
  // For this module the channel runs at a fixed 2400 baud, and the chosen rate goes to the module
  // in cmd.Baud. The computed time-outs below must therefore use channelBaud, not baud.
  if (dll == kSptDll) {
    channelBaud = 2400;
    cmd.Baud = static_cast<uint32_t>(baud);
  }
  const bool vkt7 = dll == kVkt7Dll;
  int32_t total = 2000, interval = 0;
  // Times from the settings replace the computed ones for every module that gets this far,
  // including the two special cases in the else branch.
  if (s.UseComSettings) {
    total = s.ComCharTimeout;
    interval = s.ComReadTimeout;
  } else {
    // The same rule as for the link fields: 9600 baud gives 60000 / 9600 = 6 and so 20 ms, 1200
    // baud gives 50 ms.
    if (vkt7) interval = std::max(60000 / std::max(channelBaud, 1), 20);
    // The total time grows as the rate falls: at 9600 baud 3000.0 / 9600 * 1000 + 250 = 562.5, cut
    // to 562 ms. The division must stay in floating point, since 3000 / 9600 in whole numbers is 0
    // and would leave just the 250.
    if (IsModbusMeter(dll)) total = static_cast<int32_t>(std::trunc(3000.0 / channelBaud * 1000 + 250));
  }
  // Module 15 gets DTR off and RTS on, the other modules the reverse.
  SerialRecord(plan, in.portLocal, channelBaud, total, vkt7 ? 0 : 1, vkt7 ? 1 : 0, interval);
  if (in.rs485LocalShown) plan.waitAfterOpenMs = 1000;
}

void ModemStart(const ReadStartInput& in, const ReadLinkSettings& s, ReadStartPlan& plan, stFunctionParams& cmd,
                int32_t dll) {
  if (!plan.transport) return Refuse(plan, "Не найдена библиотека Modem.dll.\nПереустановите дортекс.");
  if (!in.haveModems) return Refuse(plan, "В системе нет установленных модемов.");
  // The rate is read first: an empty list is no number and ends the start.
  const int32_t baud = WholeNumber(in.baudModem);
  // Modules 5, 7 and 9 are refused over a modem, although ComPortStart takes them over a COM port.
  if (dll <= 0 || dll == 5 || dll == 7 || dll == 9 || dll > 23) return Refuse(plan, kUnknownLibrary);
  // Set before the branches because both use it: BindTexts puts it into the link for the
  // modem-adapter modules, and the others get it as text1 of the channel. The prefix goes in front
  // of a typed number and of the row's number alike.
  plan.phoneNumber = s.GlobalModemNumberPrefix + (in.phoneChecked ? in.phoneText : in.rowNumber);
  if (IsModemAdapterModule(dll)) {
    SetLink(plan, ReadMethod::Modem, dll, false, baud, in.interfaceModem, in);
    cmd.ReadAllDevices = Address(in.netAddrModem, 0, 254, "edNetAddrModem", 0, plan);
    return;
  }
  if (dll == 6) {
    cmd.AdapterAddress = 21;
    cmd.ReadAllDevices = Address(in.netAddrModem, 0, 63, "edNetAddrModem", 1, plan);
  } else {
    cmd.UseBif = 0;
    cmd.UseRs232485 = 1;
    cmd.SerialLine = 1;
    cmd.ReadAllDevices = Address(in.netAddrModem, 0, 254, "edNetAddrModem", 0, plan);
  }
  // Without a typed number the number comes from the connection row, so a row must exist. The
  // address has been read by now, so an address that is no number throws before this box can
  // appear.
  if (!in.phoneChecked && !in.hasConnectionRow) return Refuse(plan, kNoRow, BoxKind::Information);
  ChannelRecord& c = plan.channel;
  c.kind = kTransportModem;
  c.text1 = plan.phoneNumber;
  c.text2 = in.modemName;
  c.modem.Timeout = s.ModemTimeout;
  c.modem.OnlyThisModem = 0;
  plan.hideBeforeOpen = true;
  plan.rememberModem = true;
}

void EthernetStart(const ReadStartInput& in, const ReadLinkSettings& s, ReadStartPlan& plan, stFunctionParams& cmd,
                   int32_t dll) {
  // The transport was looked up by ethernetItem in PlanReadStart, so the library named here has to
  // follow the same choice: item 1 is TCP, anything else NPort.
  if (!plan.transport)
    return Refuse(plan, in.ethernetItem == 0 ? "Не найдена библиотека MoxaChannel.dll.\nПереустановите дортекс."
                                             : "Не найдена библиотека Socket.dll.\nПереустановите дортекс.");
  const int32_t baud = WholeNumber(in.baudEthernet);
  if (dll <= 0 || dll == 5 || dll == 9 || IsModemAdapterModule(dll) || dll > 23) return Refuse(plan, kUnknownLibrary);
  // These start values are final for modules 6 and 7. The branch for the other modules replaces
  // the first-byte time and both line states.
  int32_t channelBaud = baud, firstByte = 9000;
  int32_t interByte = s.UseMoxaSettings ? s.MoxaCharTimeout : 200;
  uint8_t dtr = 0, rts = 1;
  if (IsAdapterModule(dll)) {
    if (dll == 6) {
      cmd.AdapterAddress = 21;
    } else {
      const int32_t xq = WholeNumber(in.netAddrXQ01Ethernet);
      if (xq < 1 || xq > 254) return Refuse(plan, kXq01Range);
      cmd.AdapterAddress = static_cast<uint8_t>(xq);
      cmd.SoftRxTx = 0;
    }
    cmd.ReadAllDevices = Address(in.netAddrEthernet, 0, 63, "edNetAddrEthernet", 1, plan);
  } else {
    cmd.UseBif = in.bifEthernet;
    cmd.UseRs232485 = in.rs485Ethernet;
    cmd.SerialLine = 1;
    cmd.ReadAllDevices = Address(in.netAddrEthernet, 0, 254, "edNetAddrEthernet", 1, plan);
    // As over a COM port, the channel gets 2400 baud and the module learns the chosen rate from
    // cmd.Baud.
    if (dll == kSptDll) {
      channelBaud = 2400;
      cmd.Baud = static_cast<uint32_t>(baud);
    }
    firstByte = s.UseMoxaSettings ? s.MoxaReadTimeout : 6000;
    // Module 15 and the Modbus meters need DTR off and RTS on; the rest of this branch gets the
    // reverse. Just the NPort record below carries these two states.
    const bool lowDtr = dll == kVkt7Dll || IsModbusMeter(dll);
    dtr = lowDtr ? 0 : 1;
    rts = lowDtr ? 1 : 0;
  }
  ChannelRecord& c = plan.channel;
  c.text1 = Trimmed(in.ipEthernet);
  if (c.text1.empty()) return Refuse(plan, kNoAddress);
  // Over TCP the edit holds the port number itself, while for NPort the same edit holds the index
  // of a port on the server.
  if (in.ethernetItem == 1) {
    const int32_t port = WholeNumber(in.portIxEthernet);
    if (!IsTcpPort(port)) return Refuse(plan, "Номер порта должен быть в диапазоне от 1 до 65535.");
    c.kind = kTransportTcp;
    c.socket.PortNumber = port;
    c.socket.Reserved = channelBaud;
    c.socket.FirstByteTimeout = firstByte;
    return;
  }
  const int32_t index = WholeNumber(in.portIxEthernet);
  const int32_t dataBase = WholeNumber(in.dataPortEthernet), commandBase = WholeNumber(in.ioctlPortEthernet);
  // The server's port k is reached at the base + k - 1.
  if (!IsTcpPort(dataBase) || !IsTcpPort(dataBase + index - 1))
    return Refuse(plan, "Порт данных должен быть в диапазоне от 1 до 65535.");
  if (!IsTcpPort(commandBase) || !IsTcpPort(commandBase + index - 1))
    return Refuse(plan, "Командный порт должен быть в диапазоне от 1 до 65535.");
  c.kind = kTransportNPort;
  c.nport.PortIndex = index;
  c.nport.BaudRate = channelBaud;
  c.nport.FirstByteTimeout = firstByte;
  c.nport.InterByteTimeout = interByte;
  // The range checks above have bounded both bases by 65535, so the casts to 16 bits lose nothing.
  c.nport.DataPortBase = static_cast<uint16_t>(dataBase);
  c.nport.CommandPortBase = static_cast<uint16_t>(commandBase);
  c.nport.Dtr = dtr;
  c.nport.Rts = rts;
}

void InternetStart(const ReadStartInput& in, const ReadLookups& lookups, ReadStartPlan& plan, stFunctionParams& cmd,
                   int32_t dll) {
  const int32_t baud = WholeNumber(in.baudInternet);
  if (IsModbusMeter(dll)) {
    // The meter's own module gives way to the one that serves kQj02Family, and that one runs the
    // transfer. The dll argument still holds the meter's number, so SetLink is told through
    // viaRelayMeter to use column 13.
    plan.module = lookups.findByAdapter ? lookups.findByAdapter(kQj02Family, kAdapterModemQj02) : nullptr;
    if (!plan.module) return Refuse(plan, "Не найдена библиотека прибора Qj02_Dev.dll.");
    SetLink(plan, ReadMethod::Internet, dll, true, baud, in.interfaceInternet, in);
    plan.viaRelay = 1;
  } else if (IsModemAdapterModule(dll)) {
    SetLink(plan, ReadMethod::Internet, dll, false, baud, in.interfaceInternet, in);
  } else {
    return Refuse(plan, kUnknownLibrary);
  }
  if (Trimmed(in.ipInternet).empty()) return Refuse(plan, kNoAddress);
  // SetLink has parsed the same text already, so a port that is no number has thrown before this
  // point and just the range is left to check.
  if (!IsTcpPort(WholeNumber(in.serverPortInternet)))
    return Refuse(plan, "Порт сервера должен быть в диапазоне от 1 до 65535.");
  cmd.ReadAllDevices = Address(in.netAddrInternet, 0, 254, "edNetAddrInternet", 0, plan);
}

}  // namespace

// The index in kMethodNames is cast to the enum, so both must keep the same order. The text must
// match exactly; anything else is Unknown, which PlanReadStart refuses.
ReadMethod MethodOfText(const std::string& text) {
  for (int i = 0; i < 4; ++i)
    if (text == kMethodNames[i]) return static_cast<ReadMethod>(i);
  return ReadMethod::Unknown;
}

int32_t WholeNumber(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // Trailing blanks have been skipped, so " 12 " passes and "12a" fails. For a text of blanks
  // alone strtol leaves end at s, but the skip then moves it on, so the first test misses that
  // case and the last one catches it. The INT32 limits matter where long has 64 bits.
  if (end == s || !end || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX ||
      text.find_first_not_of(" \t") == std::string::npos)
    throw ReadInputError("'" + text + "' не является целым числом.");
  return static_cast<int32_t>(v);
}

// Text addresses are taken at the call, so the record must stay in place with its texts unchanged
// while the result is in use. With kind -1 there is no record and the result is null.
const void* ChannelRecord::Params() {
  switch (kind) {
    case kTransportSerial: serial.Port = text1.c_str(); return &serial;
    case kTransportModem:
      modem.PhoneNumber = text1.c_str();
      modem.ModemName = text2.c_str();
      return &modem;
    case kTransportNPort: nport.Host = text1.c_str(); return &nport;
    case kTransportTcp: socket.Host = text1.c_str(); return &socket;
    default: return nullptr;
  }
}

// Must run after the last change to the texts, and the plan must not be moved or copied
// afterwards, because the pointers lead into its own strings. OpenReadTransfer copies the link
// with these pointers, so the plan also has to outlive the transfer.
void ReadStartPlan::BindTexts() {
  link.ComPort = comPort.c_str();
  if (!hasLink) return;
  const bool modem = link.LinkKind == 2, internet = link.LinkKind == 3;
  link.ModemName = modem ? modemName.c_str() : nullptr;
  link.PhoneNumber = modem ? phoneNumber.c_str() : nullptr;
  // Over the Internet the ID is handed on even when empty. Over a modem modemAdapterId decides
  // between an empty text and null.
  link.AdapterId = (modem && modemAdapterId) || internet ? adapterId.c_str() : nullptr;
  link.RelayAddress = internet ? relayAddress.c_str() : nullptr;
}

std::unique_ptr<ReadStartPlan> PlanReadStart(const ReadStartInput& in, const ReadLinkSettings& settings,
                                             const ReadLookups& lookups, stFunctionParams& cmd) {
  auto plan = std::make_unique<ReadStartPlan>();
  plan->module = lookups.findByAdapter ? lookups.findByAdapter(in.deviceFamily, in.adapterCode) : nullptr;
  if (!plan->module) {
    Refuse(*plan, "Библиотека для выбранного прибора не загружена.", BoxKind::Information);
    return plan;
  }
  const ReadMethod method = MethodOfText(in.methodText);
  int32_t kind = -1;
  switch (method) {
    case ReadMethod::ComPort: kind = kTransportSerial; break;
    case ReadMethod::Modem: kind = kTransportModem; break;
    case ReadMethod::Ethernet: kind = in.ethernetItem == 1 ? kTransportTcp : kTransportNPort; break;
    case ReadMethod::Internet: kind = kTransportTcp; break;
    case ReadMethod::Unknown: break;
  }
  // An unknown method leaves kind at -1 and so the transport null; the switch below then refuses.
  plan->transport = kind >= 0 && lookups.transport ? lookups.transport(kind) : nullptr;

  cmd.Scheduled = 0;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Value63 = 0;
  cmd.ReadNecessaryData = in.readNecessary;
  cmd.ReadDays = in.readDays;
  cmd.ReadHours = in.readHours;
  cmd.KeepHours = 0;
  cmd.Resume = 0;
  cmd.ModuleParam1 = 1;
  plan->comPort = in.portLocal;
  plan->viaRelay = 0;

  // Taken before the start functions run, since InternetStart may replace plan->module and the
  // rules go by the module of the chosen device.
  const int32_t dll = plan->module->TypeId;
  switch (method) {
    case ReadMethod::ComPort: ComPortStart(in, settings, *plan, cmd, dll); break;
    case ReadMethod::Modem: ModemStart(in, settings, *plan, cmd, dll); break;
    case ReadMethod::Ethernet: EthernetStart(in, settings, *plan, cmd, dll); break;
    case ReadMethod::Internet: InternetStart(in, lookups, *plan, cmd, dll); break;
    case ReadMethod::Unknown: Refuse(*plan, "Неизвестный способ соединения.\nОбновите дортекс."); break;
  }
  plan->BindTexts();
  return plan;
}

}  // namespace dortex::app
