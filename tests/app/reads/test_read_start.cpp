// The start of a manual read and of a cold-water write, rule by rule: the
// refusals, the channel records of each method and family, the command
// record and the link fields of the modem-adapter modules; the family of a
// meter a module read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/reads/FormSetCW.h"
#include "app/reads/ModuleMeters.h"
#include "app/reads/ReadHost.h"
#include "platform/db/Database.h"
#include "app/reads/ReadStart.h"
#include "app/reads/ReadTransfer.h"
#include "runtime/events/OperatorPrompt.h"
#include "ReadTestLibraries.h"

using namespace dortex::app;

namespace {

using readtest::kCom;
using readtest::kEthernet;
using readtest::kInternet;
using readtest::kModem;

using readtest::Libraries;

// Builds the COM-port start that most tests vary in one or two fields. Because the rate is set for
// every page, a test can switch methodText and still reach the rule it is about; an empty rate on
// the chosen page would end the start with a ReadInputError first.
ReadStartInput Com(const char* family, const char* baud, int32_t adapter = 1) {
  ReadStartInput in;
  in.methodText = kCom;
  in.adapterCode = adapter;
  in.deviceFamily = family;
  in.portLocal = "COM9";
  // The dialog fills the rate lists of all four pages alike.
  in.baudLocal = in.baudModem = in.baudEthernet = in.baudInternet = baud;
  return in;
}

// Keeps the two outputs of a start together: the plan with its channel and link records, and the
// command that PlanReadStart fills through a reference. The plan stays on the heap, so moving a
// Started leaves pointers into the plan valid until plan is reassigned.
struct Started {
  std::unique_ptr<ReadStartPlan> plan;
  stFunctionParams cmd;
};

// Callers may pass a temporary input, as the serial test does, and read Port and ComPort after it
// is gone. The records in the plan must therefore not point into the input's strings.
Started Plan(const ReadStartInput& in, Libraries& libs, ReadLinkSettings s = {}) {
  Started r;
  r.plan = PlanReadStart(in, s, libs.Lookups(), r.cmd);
  return r;
}

TEST(ReadStart, SerialRecordsFollowTheFamily) {
  Libraries libs;
  struct Case {
    const char* family;
    const char* baud;
    bool comSettings;
    // What the records must hold, next to the rate chosen in baud. ВКТ-7 gets a 20 ms byte gap at
    // 9600 but 25 ms at 2400. СПТ-94x is opened at 2400 although 19200 was chosen.
    int32_t baudOpened, total, interval, dtr, rts;
  } cases[] = {
      {"ВКТ-7", "9600", false, 9600, 2000, 20, 0, 1},
      {"ВКТ-7", "2400", false, 2400, 2000, 25, 0, 1},
      {"НРВ-Н100(-H120,-H130)", "9600", false, 9600, 562, 0, 1, 0},
      {"СПТ-94x", "19200", false, 2400, 2000, 0, 1, 0},
      {"ВКТ-7", "9600", true, 9600, 30, 1000, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.baud);
    ReadLinkSettings s;
    // With UseComSettings the two times replace the family's own, and they land crosswise to their
    // names: ComCharTimeout 30 becomes the total time-out and ComReadTimeout 1000 the interval, as
    // the last row expects. The DTR and RTS lines still follow the family.
    s.UseComSettings = c.comSettings;
    s.ComReadTimeout = 1000;
    s.ComCharTimeout = 30;
    Started st = Plan(Com(c.family, c.baud), libs, s);
    ASSERT_TRUE(st.plan->refusal.empty()) << st.plan->refusal;
    // Params() is untyped, so the cast holds only for a serial channel. The check of kind on the
    // next line ends the test before p is read if the plan chose another transport.
    auto* p = static_cast<const stSerialOpenParams*>(st.plan->channel.Params());
    ASSERT_EQ(st.plan->channel.kind, kTransportSerial);
    EXPECT_STREQ(p->Port, "COM9");
    EXPECT_EQ(p->BaudRate, c.baudOpened);
    EXPECT_EQ(p->ReadTotalTimeoutConstant, c.total);
    EXPECT_EQ(p->ReadTotalTimeoutMultiplier, 0);
    EXPECT_EQ(p->ReadIntervalTimeout, c.interval);
    EXPECT_EQ(p->DtrControl, c.dtr);
    EXPECT_EQ(p->RtsControl, c.rts);
    EXPECT_EQ(st.cmd.CommandCode, kCmdReadArchives);
    EXPECT_EQ(st.cmd.SerialLine, 1);
    EXPECT_EQ(st.cmd.ModuleParam1, 1);
    EXPECT_EQ(st.cmd.ReadDays, 1);
    // The chosen rate travels in the command for СПТ-94x because the port itself is opened at
    // 2400; for the other families here the field stays 0.
    EXPECT_EQ(st.cmd.Baud, std::string(c.family) == "СПТ-94x" ? 19200u : 0u);
    EXPECT_STREQ(st.plan->link.ComPort, "COM9");
  }
}

TEST(ReadStart, EndDeviceAddressesAreCheckedPerFamily) {
  Libraries libs;
  // An address outside the family's range is replaced, and the replacement is noted for the
  // dialog's edit. For ВКТ-7, 254 passes, while 300 is sent as 1 and the fix puts "1" into
  // edNetAddrLocal. СПТ-94x takes 255 but turns 100 into 0, and the family read with adapter 4
  // turns 64 into 0.
  struct Case {
    const char* family;
    int32_t adapter;
    const char* typed;
    int32_t sent;
    const char* fixed;  // "" when the field stays
  } cases[] = {
      {"СПТ-94x", 1, "255", 255, ""}, {"СПТ-94x", 1, "100", 0, "0"},  {"ВКТ-7", 1, "254", 254, ""},
      {"ВКТ-7", 1, "300", 1, "1"},    {"НРВ-Н, ZA-R1, VA-Z, ZA-01", 4, "64", 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.typed);
    ReadStartInput in = Com(c.family, "9600", c.adapter);
    in.netAddrLocal = c.typed;
    Started st = Plan(in, libs);
    // Despite its name this field carries the end-device address; the value -1 asks for the
    // address list instead, as the line-adapter test below shows.
    EXPECT_EQ(st.cmd.ReadAllDevices, c.sent);
    if (*c.fixed) {
      ASSERT_EQ(st.plan->fixes.size(), 1u);
      EXPECT_EQ(st.plan->fixes[0].edit, "edNetAddrLocal");
      EXPECT_EQ(st.plan->fixes[0].text, c.fixed);
    } else {
      EXPECT_TRUE(st.plan->fixes.empty());
    }
  }
}

TEST(ReadStart, RefusalsOpenNothing) {
  // Each setup spoils a ВКТ-7 start over COM9 that would otherwise go through, so the refusal can
  // be put down to that change. It also gets the libraries, since some refusals depend on what is
  // installed.
  struct Case {
    std::string name;
    std::function<void(ReadStartInput&, Libraries&)> setup;
    std::string text;
    dortex::BoxKind kind;
  } cases[] = {
      {"no library", [](ReadStartInput& in, Libraries&) { in.deviceFamily = "ЖЮ-Н"; },
       "Библиотека для выбранного прибора не загружена.", dortex::BoxKind::Information},
      {"no serial transport", [](ReadStartInput&, Libraries& l) { l.present[0] = false; },
       "Не найдена библиотека SerialLink.dll.\nПереустановите дортекс.", dortex::BoxKind::Warning},
      {"line adapter 0",
       [](ReadStartInput& in, Libraries&) {
         // Addresses 0 and 255 lie just outside the line adapter's range of 1 to 254. Unlike a
         // wrong end-device address, which is replaced and noted as a fix, a wrong adapter address
         // refuses the whole start.
         in.deviceFamily = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
         in.adapterCode = 2;
         in.netAddrXQ01Local = "0";
       },
       "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 1 до 254.", dortex::BoxKind::Warning},
      {"line adapter 255",
       [](ReadStartInput& in, Libraries&) {
         in.deviceFamily = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
         in.adapterCode = 2;
         in.netAddrXQ01Local = "255";
       },
       "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 1 до 254.", dortex::BoxKind::Warning},
      {"no modems",
       [](ReadStartInput& in, Libraries&) { in.methodText = kModem; },
       "В системе нет установленных модемов.", dortex::BoxKind::Warning},
      {"no connection row",
       [](ReadStartInput& in, Libraries&) {
         // The check for installed modems comes before the one for a connection row, as the case
         // above shows, so haveModems must be set here to get as far as the row.
         in.methodText = kModem;
         in.haveModems = true;
       },
       "Не выбрано модемное соединение.", dortex::BoxKind::Information},
      {"first modem adapter without a row",
       [](ReadStartInput& in, Libraries&) {
         in.methodText = kModem;
         in.haveModems = true;
         in.deviceFamily = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
         in.adapterCode = 4;
       },
       "Не выбрано модемное соединение.", dortex::BoxKind::Information},
      {"no Socket",
       [](ReadStartInput& in, Libraries& l) {
         // Item 1 of the Ethernet page is the plain TCP link, which needs Socket.dll; item 0 would
         // ask for the NPort transport and never reach this refusal.
         in.methodText = kEthernet;
         in.ethernetItem = 1;
         l.present[3] = false;
       },
       "Не найдена библиотека Socket.dll.\nПереустановите дортекс.", dortex::BoxKind::Warning},
      {"own modem without Qj02_Dev",
       [](ReadStartInput& in, Libraries& l) {
         // This family has a plug-in of its own, but over the Internet it is read through module
         // 13. Dropping 13 therefore refuses the start although the meter's own library is still
         // there.
         in.methodText = kInternet;
         in.deviceFamily = "НРВ-Н100(-H120,-H130)";
         l.Drop(13);
       },
       "Не найдена библиотека прибора Qj02_Dev.dll.", dortex::BoxKind::Warning},
      {"VKT-7 over the Internet", [](ReadStartInput& in, Libraries&) { in.methodText = kInternet; },
       "Неизвестная библиотека прибора.\nОбновите дортекс.", dortex::BoxKind::Warning},
      {"unknown method", [](ReadStartInput& in, Libraries&) { in.methodText = "Голубиная почта"; },
       "Неизвестный способ соединения.\nОбновите дортекс.", dortex::BoxKind::Warning},
      // Network links: an address and ports a TCP connection can use.
      {"TCP without an address",
       [](ReadStartInput& in, Libraries&) {
         // The address is made of blanks, not left empty, so the check has to look past blanks.
         // The port is valid, which keeps the port refusal out of the way.
         in.methodText = kEthernet;
         in.ethernetItem = 1;
         in.ipEthernet = "  ";
         in.portIxEthernet = "4001";
       },
       "Не указан сетевой адрес.", dortex::BoxKind::Warning},
      {"TCP port 99999",
       [](ReadStartInput& in, Libraries&) {
         in.methodText = kEthernet;
         in.ethernetItem = 1;
         in.ipEthernet = "10.0.0.5";
         in.portIxEthernet = "99999";
       },
       "Номер порта должен быть в диапазоне от 1 до 65535.", dortex::BoxKind::Warning},
      {"TCP port 0",
       [](ReadStartInput& in, Libraries&) {
         in.methodText = kEthernet;
         in.ethernetItem = 1;
         in.ipEthernet = "10.0.0.5";
         in.portIxEthernet = "0";
       },
       "Номер порта должен быть в диапазоне от 1 до 65535.", dortex::BoxKind::Warning},
      {"device server's data port past 65535",
       [](ReadStartInput& in, Libraries&) {
         // 65535 by itself is within the range the message names. The case is refused because the
         // base is counted together with port index 2, which carries the real data port past the
         // limit.
         in.methodText = kEthernet;
         in.ipEthernet = "10.0.0.5";
         in.portIxEthernet = "2";
         in.dataPortEthernet = "65535";
       },
       "Порт данных должен быть в диапазоне от 1 до 65535.", dortex::BoxKind::Warning},
      {"device server's command port 70000",
       [](ReadStartInput& in, Libraries&) {
         in.methodText = kEthernet;
         in.ipEthernet = "10.0.0.5";
         in.ioctlPortEthernet = "70000";
       },
       "Командный порт должен быть в диапазоне от 1 до 65535.", dortex::BoxKind::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh libraries for every case: a transport or module removed by one setup must not be
    // missing in the next.
    Libraries libs;
    ReadStartInput in = Com("ВКТ-7", "9600");
    c.setup(in, libs);
    Started st = Plan(in, libs);
    EXPECT_EQ(st.plan->refusal, c.text);
    EXPECT_EQ(st.plan->refusalKind, c.kind);
    // -1 means that no channel is to be opened. It does not by itself mark a refusal, since an
    // accepted start of a modem-adapter module has it too; callers have to look at the refusal
    // text.
    EXPECT_EQ(st.plan->channel.kind, -1);
  }
}

// The rate of the chosen page is read before the library is looked at: an
// empty list is no number, and the start ends with the conversion's text.
TEST(ReadStart, ARateThatIsNoNumberEndsTheStart) {
  struct Case {
    const char* method;
    const char* family;  // "ВКТ-7" is served over COM, modem and Ethernet
    // A pointer to the rate field of the page under test. Only that field is emptied below while
    // the other three keep 9600, so the exception proves that the rate of the chosen page was
    // read.
    std::string ReadStartInput::*rate;
  } const cases[] = {
      {kCom, "ВКТ-7", &ReadStartInput::baudLocal},
      {kModem, "ВКТ-7", &ReadStartInput::baudModem},
      {kEthernet, "ВКТ-7", &ReadStartInput::baudEthernet},
      {kInternet, kQj02Family, &ReadStartInput::baudInternet},
      // A library the page does not serve: the rate still comes first.
      {kInternet, "ВКТ-7", &ReadStartInput::baudInternet},
      {kEthernet, kQj02Family, &ReadStartInput::baudEthernet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.family);
    Libraries libs;
    ReadStartInput in = Com(c.family, "9600", std::string(c.family) == kQj02Family ? 8 : 1);
    in.methodText = c.method;
    // The modem, phone number and addresses are filled in for every method, so that no refusal
    // about them can come before the conversion of the rate.
    in.haveModems = true;
    in.modemName = "Модем 1";
    in.phoneChecked = true;
    in.phoneText = "5551234";
    in.ipEthernet = in.ipInternet = "10.0.0.5";
    in.*c.rate = "";
    stFunctionParams cmd{};
    // A try block rather than EXPECT_THROW, because the text of the exception is checked as well:
    // the operator gets to see it.
    try {
      PlanReadStart(in, {}, libs.Lookups(), cmd);
      ADD_FAILURE() << "the start went on";
    } catch (const ReadInputError& e) {
      EXPECT_STREQ(e.what(), "'' не является целым числом.");
    }
  }
}

TEST(ReadStart, AddressListAndLineAdapterRecord) {
  Libraries libs;
  // Adapter code 2 is the line adapter. Its own address 17 goes to AdapterAddress, while the
  // ticked address list puts -1 where a single meter's address would stand. The answer time is
  // 5000 ms here, against 2000 ms for a directly connected ВКТ-7.
  ReadStartInput in = Com("НРВ-Н, ZA-R1, VA-Z, ZA-01", "9600", 2);
  in.netAddrXQ01Local = "17";
  in.addrListLocal = true;
  in.softRxTxLocal = true;
  Started st = Plan(in, libs);
  ASSERT_TRUE(st.plan->refusal.empty());
  EXPECT_EQ(st.cmd.ReadAllDevices, -1);
  EXPECT_EQ(st.cmd.AdapterAddress, 17);
  EXPECT_EQ(st.cmd.SoftRxTx, 1);
  EXPECT_EQ(st.plan->channel.serial.ReadTotalTimeoutConstant, 5000);
  EXPECT_EQ(st.plan->channel.serial.DtrControl, 0);
  EXPECT_EQ(st.plan->channel.serial.RtsControl, 1);
}

TEST(ReadStart, ModemAdapterModulesGetTheirLinkFields) {
  Libraries libs;
  // Over the COM port with A/B: no channel, no inter-byte gap, 3 s answers.
  ReadStartInput in = Com(kQj02Family, "9600", 8);
  in.interfaceLocal = 2;
  Started st = Plan(in, libs);
  ASSERT_TRUE(st.plan->refusal.empty());
  EXPECT_EQ(st.plan->channel.kind, -1);
  // Refers into the plan that the modem part below replaces, so it must not be used after that;
  // the later checks go through st.plan again.
  const stLinkParams& l = st.plan->link;
  EXPECT_EQ(l.InterByteTimeout, 0u);
  EXPECT_EQ(l.AnswerTimeout, 3000u);
  EXPECT_EQ(l.Dtr, 0);
  EXPECT_EQ(l.LinkKind, 1);
  EXPECT_EQ(l.CommandTimeout, 6000u);
  EXPECT_EQ(l.AdapterBaud, 115200u);
  // Over COM the modem name is a null pointer, not an empty text. The reverse holds for AdapterId
  // in the modem part: EXPECT_STREQ with "" fails on null, so that field must point to an empty
  // string.
  EXPECT_EQ(l.ModemName, nullptr);

  // Over the modem: no connection row is needed.
  ReadStartInput m = in;
  m.methodText = kModem;
  m.haveModems = true;
  m.modemName = "Модем 1";
  m.baudModem = "9600";
  m.interfaceModem = 0;
  m.phoneChecked = true;
  m.phoneText = "5551234";
  ReadLinkSettings s;
  // The global prefix is put in front of the typed number: "8" and "5551234" give "85551234".
  s.GlobalModemNumberPrefix = "8";
  st.plan = PlanReadStart(m, s, libs.Lookups(), st.cmd);
  ASSERT_TRUE(st.plan->refusal.empty());
  EXPECT_EQ(st.plan->link.LinkKind, 2);
  EXPECT_EQ(st.plan->link.CommandTimeout, 15000u);
  EXPECT_EQ(st.plan->link.InterByteTimeout, 20u);
  EXPECT_STREQ(st.plan->link.PhoneNumber, "85551234");
  EXPECT_STREQ(st.plan->link.ModemName, "Модем 1");
  EXPECT_STREQ(st.plan->link.AdapterId, "");

  // A Modbus meter with its own modem goes to Qj02_Dev through the relay.
  ReadStartInput i;
  i.methodText = kInternet;
  i.adapterCode = 1;
  i.deviceFamily = "НРВ-Н100(-H120,-H130)";
  i.baudInternet = "9600";
  i.ipInternet = "127.0.0.1";
  i.adapterIdInternet = "ID0000000000001";
  st.plan = PlanReadStart(i, s, libs.Lookups(), st.cmd);
  ASSERT_TRUE(st.plan->refusal.empty());
  // The plan names module 13 instead of the chosen family's own plug-in, and viaRelay marks the
  // detour. LinkKind tells the module its link: 1 for COM, 2 for the modem, 3 for the relay.
  EXPECT_EQ(st.plan->module->TypeId, 13);
  EXPECT_EQ(st.plan->viaRelay, 1);
  EXPECT_EQ(st.plan->link.LinkKind, 3);
  EXPECT_EQ(st.plan->link.InterByteTimeout, 100u);
  EXPECT_EQ(st.plan->link.CommandTimeout, 8000u);
  EXPECT_EQ(st.plan->link.RelayPort, 5100u);
  EXPECT_STREQ(st.plan->link.AdapterId, "ID0000000000001");
  EXPECT_STREQ(st.plan->link.RelayAddress, "127.0.0.1");
}

TEST(ReadStart, EthernetRecords) {
  Libraries libs;
  ReadStartInput in = Com("ВКТ-7", "9600");
  in.methodText = kEthernet;
  in.baudEthernet = "9600";
  in.ipEthernet = "127.0.0.1";
  in.portIxEthernet = "2";
  Started st = Plan(in, libs);
  ASSERT_EQ(st.plan->channel.kind, kTransportNPort);
  auto* n = static_cast<const stNPortOpenParams*>(st.plan->channel.Params());
  EXPECT_STREQ(n->Host, "127.0.0.1");
  EXPECT_EQ(n->PortIndex, 2);
  EXPECT_EQ(n->FirstByteTimeout, 6000);
  EXPECT_EQ(n->InterByteTimeout, 200);
  EXPECT_EQ(n->DataPortBase, 4001);
  EXPECT_EQ(n->CommandPortBase, 966);
  EXPECT_EQ(n->Dtr, 0);
  EXPECT_EQ(n->Rts, 1);
  // The item changes the meaning of the same port field. For the NPort it was a port index, 2,
  // beside separate data and command port bases; for plain TCP it is the port number itself, 4010.
  // Replacing st below also frees the plan that n points into.
  in.ethernetItem = 1;
  in.portIxEthernet = "4010";
  st = Plan(in, libs);
  ASSERT_EQ(st.plan->channel.kind, kTransportTcp);
  auto* t = static_cast<const stSocketOpenParams*>(st.plan->channel.Params());
  EXPECT_EQ(t->PortNumber, 4010);
  EXPECT_EQ(t->FirstByteTimeout, 6000);
}

// Every family and module over every link: the meter's network address the
// operator typed reaches the field the plug-ins and modules read it from
// (the end-device address, MeterNetAddress), and the adapter's own address
// field is the adapter modules' alone. An SPT-943 at address 3 whose address
// went to the adapter's field was never answered.
TEST(ReadStart, EveryFamilyAndLinkCarriesTheMetersAddressWhereItIsRead) {
  // The adapter's field holds 0 for direct meters and for modules 13, 16 and 18. Module 6 gets the
  // fixed address 21, which is typed nowhere, and module 7 the 7 typed into the line adapter's
  // edit.
  struct Family {
    int32_t dll;
    uint32_t adapters;   // the adapter code the dialog chooses
    uint8_t adapterAddress;  // what the adapter's field must hold
  } families[] = {
      {1, 1, 0},  {2, 1, 0},  {3, 1, 0},  {4, 1, 0},  {5, 1, 0},  {8, 1, 0},  {9, 1, 0},   {10, 1, 0},
      {11, 1, 0}, {12, 1, 0}, {14, 1, 0}, {15, 1, 0}, {17, 1, 0}, {19, 1, 0}, {20, 1, 0},  {21, 1, 0},
      {22, 1, 0}, {23, 1, 0}, {6, 4, 21}, {7, 2, 7},  {13, 8, 0}, {16, 8, 0}, {18, 8, 0},
  };
  struct Method {
    const char* text;
    int ethernetItem;
  } methods[] = {{kCom, 0}, {kModem, 0}, {kEthernet, 0}, {kEthernet, 1}, {kInternet, 0}};
  int accepted = 0;
  for (const Family& f : families) {
    for (const Method& m : methods) {
      SCOPED_TRACE("DLL " + std::to_string(f.dll) + " " + m.text + " " + std::to_string(m.ethernetItem));
      Libraries libs;
      // One made-up plug-in replaces the list, so the family name always leads to the DLL number
      // under test, and its rules decide the outcome.
      libs.plugins.clear();
      stUBP u;
      u.TypeId = f.dll;
      u.FamilyName = "Прибор";
      u.Adapters = f.adapters;
      libs.plugins.push_back(u);
      ReadStartInput in = Com("Прибор", "9600", static_cast<int32_t>(f.adapters));
      in.methodText = m.text;
      in.ethernetItem = m.ethernetItem;
      // The meter's address 3 and the adapter's address 7 differ on purpose: had they been equal,
      // a value written to the wrong field would go unnoticed.
      in.netAddrLocal = in.netAddrModem = in.netAddrEthernet = in.netAddrInternet = "3";
      in.netAddrXQ01Local = in.netAddrXQ01Ethernet = "7";
      in.baudModem = in.baudEthernet = in.baudInternet = "9600";
      in.haveModems = true;
      in.modemName = "Модем 1";
      in.phoneChecked = true;
      in.phoneText = "5551234";
      in.ipEthernet = in.ipInternet = "127.0.0.1";
      in.adapterIdInternet = "ID0000000000001";
      Started st;
      st.plan = PlanReadStart(in, {}, libs.Lookups(), st.cmd);
      // Not every family can be read over every link, so refused pairs are passed over. The count
      // keeps the test from passing with nothing checked: of 23 families times 5 links, 115 tries,
      // at least 23 must be accepted.
      if (!st.plan->refusal.empty()) continue;
      ++accepted;
      EXPECT_EQ(MeterNetAddress(st.cmd), 3);
      EXPECT_EQ(st.cmd.ReadAllDevices, 3);
      EXPECT_EQ(st.cmd.AdapterAddress, f.adapterAddress);
      EXPECT_TRUE(st.plan->fixes.empty());
    }
  }
  // Every family starts over its COM port at least.
  EXPECT_GE(accepted, static_cast<int>(std::size(families)));
}

TEST(ReadStart, AnAddressThatIsNoNumberFails) {
  Libraries libs;
  ReadStartInput in = Com("ВКТ-7", "9600");
  // An empty address throws, whereas a number out of range, such as 300, is replaced and the start
  // goes on. Code that calls PlanReadStart has to handle the exception as well as the refusal
  // text.
  in.netAddrLocal = "";
  stFunctionParams cmd;
  EXPECT_THROW(PlanReadStart(in, {}, libs.Lookups(), cmd), ReadInputError);
}

// ---- cold water ---------------------------------------------------------------------

// The temperature as the conversion of the edit's text reads it: only the
// locale's decimal separator, no blanks inside, an exponent allowed; a
// negative value is refused.
TEST(ColdWater, TemperatureTextsInTenths) {
  struct Case {
    const char* text;
    char32_t separator;
    // The value in tenths, or -1 when refused; 1 to 255 is accepted. Further decimals are cut off,
    // not rounded: "0,19" gives 1, and "0,05" gives 0 tenths and is refused. "2,5E1" is 25
    // degrees, so 250.
    int tenths;
  } const cases[] = {
      {"0,1", U',', 1},     {"25,5", U',', 255},  {"3,0", U',', 30},    {"0,19", U',', 1},   {"25,6", U',', -1},
      {"0", U',', -1},      {"0,05", U',', -1},   {"-3", U',', -1},     {"abc", U',', -1},   {"", U',', -1},
      {"1,2,3", U',', -1},  {"10", U',', 100},    {"2.3", U',', -1},    {"2 5", U',', -1},   {" 2,5 ", U',', 25},
      {"2,5E1", U',', 250}, {"25E-1", U',', 25},  {",5", U',', 5},      {"+1,5", U',', 15},  {"2.3", U'.', 23},
      {"2,3", U'.', -1},    {"2,5e", U',', -1},   {"1E9", U',', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ColdWaterTenths(c.text, c.separator), c.tenths) << c.text;
}

TEST(ColdWater, PlanPerAdapterAndMethod) {
  Libraries libs;
  ColdWaterInput in;
  in.adapterText = "Прямое подключение";
  in.port = "COM9";
  in.baud = "9600";
  in.temperature = "3,0";
  in.separator = U',';
  // The same command record serves all the calls below, so its fields are checked only after a
  // plan without a refusal; after a refused one they may still hold earlier values.
  stFunctionParams cmd;
  auto plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  ASSERT_TRUE(plan->refusal.empty());
  EXPECT_EQ(cmd.CommandCode, kCmdWriteColdWater);
  // The temperature is sent as two bytes, low half first, each half byte added to 0x40. "3,0" is
  // 30 tenths, 0x1E, which gives 0x4E and then 0x41.
  EXPECT_EQ(cmd.ColdWaterTemp[0], 0x4E);
  EXPECT_EQ(cmd.ColdWaterTemp[1], 0x41);
  EXPECT_EQ(cmd.AdapterAddress, 0);
  EXPECT_EQ(cmd.MeterAddress, 0);
  EXPECT_EQ(cmd.SerialLine, 1);
  EXPECT_EQ(plan->channel.serial.ReadTotalTimeoutConstant, 2000);
  EXPECT_EQ(plan->channel.serial.DtrControl, 1);

  in.temperature = "-3";
  plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  EXPECT_EQ(plan->refusal, kColdWaterRange);

  // The first modem adapter over the modem needs a connection row.
  in.temperature = "0,1";
  in.adapterText = "Адаптер модема (ЯЖ-01)";
  in.nrvAddr = "5";
  in.method = 1;
  plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  // The texts of the cold-water refusals have no full stop, unlike those of the manual read, so
  // the two sets cannot be shared as they are.
  EXPECT_EQ(plan->refusal, "Не выбрано модемное соединение");
  in.hasConnectionRow = true;
  in.rowNumber = "123";
  plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  ASSERT_TRUE(plan->refusal.empty());
  EXPECT_EQ(plan->channel.kind, kTransportModem);
  EXPECT_EQ(cmd.AdapterAddress, 21);
  EXPECT_EQ(cmd.MeterAddress, 5);
  // 64 is one past the range of 1 to 63. The write is refused here, while the manual read replaces
  // the same address by 0 and notes a fix.
  in.nrvAddr = "64";
  plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  EXPECT_EQ(plan->refusal, "Сетевой адрес НРВ должен быть в диапазоне от 1 до 63");

  // The line adapter over Ethernet gets the NPort record.
  in.adapterText = "Адаптер линии (ЦЯ-01)";
  // Back to a valid meter address, so that the adapter address 300 is the one thing wrong.
  in.nrvAddr = "5";
  in.xqAddr = "300";
  in.method = 2;
  in.ip = "127.0.0.1";
  plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  EXPECT_EQ(plan->refusal, "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 1 до 254");
  in.xqAddr = "9";
  plan = PlanColdWaterWrite(in, {}, libs.Lookups(), cmd);
  ASSERT_TRUE(plan->refusal.empty());
  EXPECT_EQ(plan->channel.kind, kTransportNPort);
  EXPECT_EQ(cmd.AdapterAddress, 9);
}

// The shared end of a write and a clearing (message 1126): the done box is
// shown while the line is still held, the library's error after it is
// released, a break shows nothing.
namespace endbox {
using dortex::BoxAnswer;
using dortex::BoxKind;
using dortex::BoxRequest;
struct Seen {
  BoxKind kind;
  std::string text;
  size_t heldThen;  // writes still held when the box showed
};
std::vector<Seen> seen;
// The box handler is a plain function without a context of its own, so it reaches the list of the
// running case through this pointer. While it is null, as in the launch test below, heldThen is
// recorded as 0.
const ReadList* reads = nullptr;
BoxAnswer Record(const BoxRequest& r) {
  seen.push_back({r.kind, r.text, reads ? reads->size() : 0});
  return BoxAnswer::Ok;
}
}  // namespace endbox

TEST(SimpleReadEnd, DoneBoxFirstErrorBoxLastBreakSilent) {
  struct Case {
    const char* what;
    // code is how the transfer ended and okCode the command that counts as success. When they are
    // equal the done box is due, kCmdError brings the library's text, and kCmdBreak ends without a
    // box.
    uintptr_t code, okCode;
    const char* okText;
    std::vector<endbox::Seen> boxes;
  } const cases[] = {
      {"cold water written", kCmdWriteColdWater, kCmdWriteColdWater, "Температура холодной воды установлена",
       {{dortex::BoxKind::Information, "Температура холодной воды установлена", 1}}},
      {"collector cleared", kCmdClearCollector, kCmdClearCollector, "Память ЮЩ-Н очищена",
       {{dortex::BoxKind::Information, "Память ЮЩ-Н очищена", 1}}},
      {"cold-water write broken off", kCmdBreak, kCmdWriteColdWater, "Температура холодной воды установлена", {}},
      {"clearing cancelled", kCmdBreak, kCmdClearCollector, "Память ЮЩ-Н очищена", {}},
      {"write failed", kCmdError, kCmdWriteColdWater, "Температура холодной воды установлена",
       {{dortex::BoxKind::Error, "Прибор не отвечает", 0}}},
      {"clearing failed", kCmdError, kCmdClearCollector, "Память ЮЩ-Н очищена",
       {{dortex::BoxKind::Error, "Прибор не отвечает", 0}}},
  };
  dortex::SetBoxHandler(endbox::Record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadList reads;
    auto read = std::make_unique<ActiveRead>();
    read->key = 77;
    reads.Add(std::move(read));
    stTransferResult r;
    // The same key as the held read's: the result carries no pointer to the read, and the list
    // must be empty afterwards whichever way the transfer ended.
    r.ChannelKey = 77;
    std::snprintf(r.ErrorText, sizeof r.ErrorText, "%s", c.code == kCmdError ? "Прибор не отвечает" : "");
    endbox::seen.clear();
    // Points at a local list, so it is set just around the call and cleared before the list goes
    // out of scope.
    endbox::reads = &reads;
    EndSimpleRead(reads, nullptr, c.code, &r, c.okCode, c.okText);
    endbox::reads = nullptr;
    EXPECT_EQ(reads.size(), 0u);
    ASSERT_EQ(endbox::seen.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_TRUE(endbox::seen[i].kind == c.boxes[i].kind);
      EXPECT_EQ(endbox::seen[i].text, c.boxes[i].text);
      EXPECT_EQ(endbox::seen[i].heldThen, c.boxes[i].heldThen);
    }
  }
  dortex::SetBoxHandler(nullptr);
}

// A database of the read's own that does not open: the read dialog says so
// before the failure's text, the cold-water dialog shows the failure alone.
namespace nodb {
class Host : public IReadHost {
 public:
  TIBDatabase missing{"/nonexistent/dortex/main.fdb"};
  ModuleLoader* Loader() const override { return nullptr; }
  // The interface asks for a changeable database from a const method, hence the cast; the member
  // itself is not const, so changing it through the pointer is allowed.
  TIBDatabase* MainDatabase() const override { return const_cast<TIBDatabase*>(&missing); }
  ReadLinkSettings LinkSettings() const override { return {}; }
  std::array<uint8_t, 10> CallerIdBytes() const override { return {}; }
  void EnableActions(uint16_t) override {}
  void RefreshDevices() override {}
  void EditNewDevice(int32_t) override {}
  void ShowResultText(const QString&, const QString&) override {}
  QWidget* HostWindow() override { return nullptr; }
};
}  // namespace nodb

TEST(ReadLaunch, ADatabaseThatDoesNotOpen) {
  struct Case {
    const char* dialog;
    bool nameDatabase;  // as the dialog launches
    size_t boxes;
  } const cases[] = {{"manual read", true, 2}, {"cold water", false, 1}};
  dortex::SetBoxHandler(endbox::Record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    nodb::Host host;
    ReadList reads;
    stUBP plugin;
    auto plan = std::make_unique<ReadStartPlan>();
    plan->module = &plugin;  // no channel: the database is the first thing opened
    endbox::seen.clear();
    // The plan is handed over for good, while plugin stays with the test, since the plan refers to
    // it by a bare pointer. A failed launch returns null and must leave nothing behind: no read in
    // the list and a running count of 0.
    EXPECT_EQ(LaunchRead(reads, host, nullptr, std::move(plan), stFunctionParams{}, c.nameDatabase), nullptr);
    ASSERT_EQ(endbox::seen.size(), c.boxes);
    if (c.boxes == 2) EXPECT_EQ(endbox::seen[0].text, "Невозможно открыть БД.");
    // The last box must be the failure's own text. Its wording comes from the database layer, so
    // the test asks only that it is not empty and not the general sentence.
    EXPECT_NE(endbox::seen.back().text, "Невозможно открыть БД.");
    EXPECT_FALSE(endbox::seen.back().text.empty());
    EXPECT_EQ(reads.size(), 0u);
    EXPECT_EQ(host.RunningReads(), 0);
  }
  dortex::SetBoxHandler(nullptr);
}

// ---- the family of a meter behind an adapter ----------------------------------------

TEST(ModuleMeters, TagsFirstInTheirOrderThenTheModelCode) {
  struct Case {
    const char* what;
    // Position and text of each tag in the first identification page. The position matters: DOZ7
    // counts at 16 and the SPT tags at 3, while DOZ7 at 0 is ignored. That last case uses model
    // code 13, which has no family, so a tag wrongly accepted would show.
    std::vector<std::pair<size_t, const char*>> tags;
    int32_t model;
    int32_t dll;  // 0: no family
    RelayFamily family;
  };
  using F = RelayFamily;
  const Case cases[] = {
      {"NRV100 beats model code 3", {{0, "NRV100"}}, 3, 12, F::Nrv100},
      {"NRV100 beats DOZ7 at 16", {{0, "NRV100"}, {16, "DOZ7"}}, 0, 12, F::Nrv100},
      {"NRV120", {{0, "NRV120"}}, 0, 19, F::Nrv120},
      {"NRV130", {{0, "NRV130"}}, 0, 20, F::Nrv130},
      {"NRV020", {{0, "NRV020"}}, 0, 21, F::Nrv20},
      {"NRV030", {{0, "NRV030"}}, 0, 22, F::Nrv30},
      {"WZ02", {{0, "WZ02"}}, 0, 8, F::Wz02},
      {"WZ03", {{0, "WZ03"}}, 0, 23, F::Wz03},
      {"DOZ7 at 16", {{16, "DOZ7"}}, 0, 15, F::Doz7},
      {"SPT943 at 3", {{3, "SPT943"}}, 0, 17, F::Spt94x},
      {"SPT941 at 3", {{3, "SPT941"}}, 0, 17, F::Spt94x},
      {"model 7", {}, 7, 1, F::Nrv1},
      {"model 8", {}, 8, 2, F::Nrv2},
      {"model 10", {}, 10, 3, F::Nrv3},
      {"model 11", {}, 11, 10, F::Nrv13},
      {"model 12", {}, 12, 11, F::Nrv12},
      {"model 240", {}, 240, 4, F::Jz1},
      {"model 241", {}, 241, 14, F::Jz2},
      {"model 13", {}, 13, 0, F::Nrv1},
      {"DOZ7 at 0 is no tag", {{0, "DOZ7"}}, 13, 0, F::Nrv1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stDeviceParams e;
    e.ModelCode = c.model;
    e.IdentPages.assign(1, stBuffer{});
    // Copies the letters without a closing zero, so the lookup has to compare by length and not as
    // C strings.
    for (const auto& [at, tag] : c.tags) std::memcpy(e.IdentPages[0].data() + at, tag, std::strlen(tag));
    MeterKind k;
    int32_t serial = 0;
    ASSERT_EQ(ModuleMeterKind(e, k, serial), c.dll != 0);
    // Without a family the contents of k are not checked; the family named in those two rows is
    // just a filler.
    if (!c.dll) continue;
    EXPECT_EQ(k.dll, c.dll);
    EXPECT_EQ(k.family, c.family);
  }
}

}  // namespace

namespace {
// A main window that only records what its actions are set to.
struct ActionsHost : IReadHost {
  std::vector<uint16_t> masks;
  ModuleLoader* Loader() const override { return nullptr; }
  TIBDatabase* MainDatabase() const override { return nullptr; }
  ReadLinkSettings LinkSettings() const override { return {}; }
  std::array<uint8_t, 10> CallerIdBytes() const override { return {}; }
  // Keeps every mask in order, so the test can see repeated calls as well as the last state.
  void EnableActions(uint16_t mask) override { masks.push_back(mask); }
  void RefreshDevices() override {}
  void EditNewDevice(int32_t) override {}
  void ShowResultText(const QString&, const QString&) override {}
  QWidget* HostWindow() override { return nullptr; }
};
}  // namespace

// Each start disables the actions of mask 7692; the end of any read or
// write enables every action, while another one still runs too.
TEST(ReadActions, TheEndOfAnyReadEnablesTheActions) {
  ActionsHost host;
  // ReadStarted and ReadEnded belong to the base class: they keep the count of running reads and
  // call the override above. Each start sends 7692 and each end sends 0, so after one of two reads
  // has ended the mask is already 0 while the count is still 1.
  host.ReadStarted();
  host.ReadStarted();
  EXPECT_EQ(host.masks, (std::vector<uint16_t>{7692, 7692}));
  host.ReadEnded();
  EXPECT_EQ(host.masks.back(), 0);
  EXPECT_EQ(host.RunningReads(), 1);
  host.ReadEnded();
  EXPECT_EQ(host.masks, (std::vector<uint16_t>{7692, 7692, 0, 0}));
  EXPECT_EQ(host.RunningReads(), 0);
}
