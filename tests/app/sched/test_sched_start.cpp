// The start of a scheduled read, value by value: for each link and module
// group the channel record, the command record's addresses and the link
// fields of the modem-adapter modules, as the connection's row gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/reads/ReadTestLibraries.h"
#include "app/sched/SchedEngine.h"

using namespace dortex::app;

namespace {

using readtest::kCom;
using readtest::kInternet;
using readtest::kModem;
constexpr const char* kDirect = "Прямое подключение";
constexpr const char* kQj02 = "Адаптер модема (ЯЖ-02)";

using readtest::Libraries;

ConnectionRow Row(const char* method, const char* device, const char* adapter, int iface = 0, int32_t address = 1,
                  const char* baud = "9600") {
  ConnectionRow r;
  r.id = 7;
  r.method = method;
  r.device = device;
  r.adapter = adapter;
  r.port = "COM3";
  r.modemName = "Модем 1";
  r.number = "5551234";
  r.adapterId = "A17";
  r.serverPort = 5100;
  r.baud = baud;
  r.devPort = iface;
  r.readAllDevices = address;
  return r;
}

constexpr int kAny = -1000;

struct Case {
  const char* what;
  ConnectionRow row;
  int32_t dll;                  // the module that reads
  int32_t address;              // +39
  int32_t answer = kAny;        // +36
  int32_t interByte = kAny;     // +40
  int32_t command = kAny;       // +64
  int32_t dtr = kAny;           // +44
  int32_t rts = kAny;           // +45
  int32_t channelKind = kAny;   // the channel the main program opens (-1: none)
  int32_t viaRelay = kAny;      // +92
};

TEST(ScheduledStart, FollowsTheSchedulersOwnLinkValues) {
  const Case cases[] = {
      // Modem-adapter modules over the COM port: answer a (9000, A/B 3000),
      // command answer + 1000; the SPT module 2000 and 3000.
      {"ЯЖ-02 over COM, RS-232", Row(kCom, kQj02Family, kQj02, 0, 3), 13, 3, 9000, 20, 10000, 1, 0, -1, 0},
      {"ЯЖ-02 over COM, A/B", Row(kCom, kQj02Family, kQj02, 2), 13, 1, 3000, 0, 4000, 0, 0, -1, 0},
      {"VKT-7 module over COM, RS-485", Row(kCom, "ВКТ-7", kQj02, 1), 16, 1, 9000, 20, 10000, 0, 1, -1, 0},
      {"SPT module over COM", Row(kCom, "СПТ-941(-943)", kQj02, 0), 18, 1, 2000, 20, 3000, 1, 0, -1, 0},
      {"modem-adapter module over COM, address 255", Row(kCom, kQj02Family, kQj02, 0, 255), 13, 0},
      // Over a modem: command answer + 6000; the SPT module 2000 and 8000.
      {"ЯЖ-02 over a modem, RS-232", Row(kModem, kQj02Family, kQj02, 0), 13, 1, 9000, 20, 15000},
      {"ЯЖ-02 over a modem, A/B", Row(kModem, kQj02Family, kQj02, 2), 13, 1, 3000, 0, 9000},
      {"SPT module over a modem", Row(kModem, "СПТ-941(-943)", kQj02, 0), 18, 1, 2000, 20, 8000},
      // Through the relay server: t(20) and 10000 for every module, the
      // Modbus meters' too.
      {"Modbus meter through the relay", Row(kInternet, "НРВ-Н100(-H120,-H130)", kDirect, 0, 4), 13, 4, 9000, 20,
       10000, 1, 0, -1, 1},
      {"Modbus meter through the relay at 2400", Row(kInternet, "НРВ-Н100(-H120,-H130)", kDirect, 0, 4, "2400"), 13,
       4, 9000, 25, 10000},
      {"ЯЖ-02 through the relay, A/B", Row(kInternet, kQj02Family, kQj02, 2), 13, 1, 3000, 0, 10000, 0, 0, -1, 0},
      // Device plug-ins: 0 to 254, else 1 over COM and 0 over a modem; the
      // SPT plug-in as every other.
      {"SPT over COM, address 150", Row(kCom, "СПТ-94x", kDirect, 0, 150), 17, 150},
      {"SPT over COM, address 255", Row(kCom, "СПТ-94x", kDirect, 0, 255), 17, 1},
      {"SPT over COM, address 0", Row(kCom, "СПТ-94x", kDirect, 0, 0), 17, 0},
      {"VKT-7 over COM, address 255", Row(kCom, "ВКТ-7", kDirect, 0, 255), 15, 1},
      {"VKT-7 over a modem, address 255", Row(kModem, "ВКТ-7", kDirect, 0, 255), 15, 0},
      // The adapters: 0 to 63, else 0 over COM and 1 over a modem.
      {"line adapter over COM, address 70", Row(kCom, kNrvFamily, "Адаптер линии (ЦЯ-01)", 0, 70), 7, 0},
      {"first modem adapter over a modem, address 70", Row(kModem, kNrvFamily, "Адаптер модема (ЯЖ-01)", 0, 70), 6,
       1},
  };
  Libraries libs;
  ReadLinkSettings settings;
  settings.GlobalModemNumberPrefix = "9,";
  for (const Case& c : cases) {
    stFunctionParams cmd;
    const auto plan = PlanScheduledStart(c.row, settings, libs.Lookups(), cmd);
    ASSERT_TRUE(plan->refusal.empty()) << c.what << ": " << plan->refusal;
    ASSERT_NE(plan->module, nullptr) << c.what;
    EXPECT_EQ(plan->module->TypeId, c.dll) << c.what;
    EXPECT_EQ(cmd.CommandCode, kCmdReadArchives) << c.what;
    EXPECT_EQ(cmd.Scheduled, 1) << c.what;
    EXPECT_EQ(cmd.ConnectionId, 7) << c.what;
    EXPECT_EQ(cmd.ReadAllDevices, c.address) << c.what;
    auto value = [&](const char* field, int32_t expected, int32_t actual) {
      if (expected != kAny) {
        EXPECT_EQ(actual, expected) << c.what << ": " << field;
      }
    };
    value("answer", c.answer, static_cast<int32_t>(plan->link.AnswerTimeout));
    value("inter-byte", c.interByte, static_cast<int32_t>(plan->link.InterByteTimeout));
    value("command", c.command, static_cast<int32_t>(plan->link.CommandTimeout));
    value("DTR", c.dtr, plan->link.Dtr);
    value("RTS", c.rts, plan->link.Rts);
    value("channel", c.channelKind, plan->channel.kind);
    value("relay", c.viaRelay, plan->viaRelay);
    if (plan->hasLink) {
      // The modules open their own links: the transfer carries no transport.
      EXPECT_EQ(plan->transport, nullptr) << c.what;
      EXPECT_EQ(static_cast<int32_t>(plan->link.AdapterBaud), 115200) << c.what;
      const bool modem = plan->link.LinkKind == 2, internet = plan->link.LinkKind == 3;
      EXPECT_EQ(plan->link.AdapterId == nullptr, !internet) << c.what;  // none over a modem
      if (modem) {
        EXPECT_STREQ(plan->link.PhoneNumber, "9,5551234") << c.what;
        EXPECT_STREQ(plan->link.ModemName, "Модем 1") << c.what;
      }
      if (internet) {
        EXPECT_STREQ(plan->link.AdapterId, "A17") << c.what;
        EXPECT_STREQ(plan->link.RelayAddress, "5551234") << c.what;
        EXPECT_EQ(plan->link.RelayPort, 5100u) << c.what;
      }
    }
  }
}

// The data and command ports of an NPort link lie in small-integer
// columns: a port above 32767 is stored as the same 16 bits, a negative
// number, and the channel is opened on that port.
TEST(ScheduledStart, APortAboveTheSmallIntegersOpensItsNPortChannel) {
  const struct {
    int32_t dataStored, commandStored;
    uint16_t data, command;
  } cases[] = {{4001, 966, 4001, 966}, {-15536, -25536, 50000, 40000}, {-1, 32767, 65535, 32767}};
  Libraries libs;
  for (const auto& c : cases) {
    ConnectionRow row = Row("Moxa NPort 5xxx, ЦЯС-xx.01", "ВКТ-7", kDirect);
    row.number = "10.0.0.7";
    row.portIndex = 1;
    row.dataPort = c.dataStored;
    row.devPort = c.commandStored;
    stFunctionParams cmd;
    const auto plan = PlanScheduledStart(row, ReadLinkSettings{}, libs.Lookups(), cmd);
    ASSERT_TRUE(plan->refusal.empty()) << c.dataStored << ": " << plan->refusal;
    EXPECT_EQ(plan->channel.nport.DataPortBase, c.data) << c.dataStored;
    EXPECT_EQ(plan->channel.nport.CommandPortBase, c.command) << c.commandStored;
  }
}

}  // namespace
