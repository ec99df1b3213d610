// The modem transport against a fake AT modem on a pseudo-terminal, in a
// process without a GUI (calls are placed without the dialling dialog).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestEnv.h"
#include "TransportLoader.h"
#include "platform/tapi/Tapi.h"
#include "sim/FakeModem.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::Bytes;
using sim::FakeModem;
using sim::Reply;

void AddModem(TestSettings& s, const std::string& number, const std::string& name, const std::string& com,
              const std::string& path) {
  const std::string key = std::string(dortex::tapi::kModemsKey) + "\\" + number;
  s.store().WriteString(key, "Name", name);
  s.store().WriteString(key, "Port", com);
  s.store().WriteString(key, "Init", "ATE1V1&D2");
  s.store().WriteInteger(key, "NoAnswerTimeout", 3000);
  s.store().WriteString(dortex::kPortsKey, com, path);
}

// The library reads its modems when it is loaded: the settings come first.
class ModemTransport : public ::testing::Test {
 protected:
  void Load() { lib = std::make_unique<LoadedTransport>("Modem"); }
  std::vector<std::string> Modems() {
    std::vector<std::string> names{"kept"};
    reinterpret_cast<TGetModemsList>(lib->modemsList)(&names);
    return names;
  }
  ChannelHandle Open(const char* modemName, uint8_t onlyThis = 0, int32_t timeout = 500) {
    stModemOpenParams p;
    p.PhoneNumber = "5551234";
    p.Timeout = timeout;
    p.ModemName = modemName;
    p.OnlyThisModem = onlyThis;
    return lib->ks.OpenChannel(&p);
  }

  TestSettings settings;
  FakeModem modem;
  std::unique_ptr<LoadedTransport> lib;
};

void ExpectThrows(const std::function<void()>& call, int32_t code, const char* text) {
  auto e = Thrown(call);
  ASSERT_TRUE(e.has_value()) << "expected " << code << " " << text;
  EXPECT_EQ(e->code, code);
  EXPECT_EQ(e->text, text);
}

TEST_F(ModemTransport, NoModemsConfigured) {
  Load();
  EXPECT_EQ(Modems(), std::vector<std::string>{"kept"});
  ExpectThrows([&] { Open(""); }, jq::kNoModems, "В системе отсутствуют установленные модемы");
}

TEST_F(ModemTransport, DialExchangeDataAndHangUp) {
  AddModem(settings, "1", "Modem A", "COM21", modem.SlavePath());
  AddModem(settings, "2", "Modem B", "COM22", "/dev/null-modem");
  Load();
  EXPECT_EQ(Modems(), (std::vector<std::string>{"kept", "Modem A", "Modem B"}));
  modem.SetDevice(sim::FixedAnswer(3, Reply{{0x21, 0x22, 0x23, 0x24}}));
  ChannelHandle h = Open("Modem A");
  EXPECT_TRUE(modem.InDataMode());
  const uint8_t request[3] = {1, 2, 3};
  EXPECT_NE(lib->ks.WriteBuffer(h, request, 3), 0);
  uint8_t buf[4] = {};
  EXPECT_NE(lib->ks.ReadBuffer(h, buf, 4), 0);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x21, 0x22, 0x23, 0x24}));
  // A read the device leaves unanswered ends after the channel's time-out.
  auto start = Clock::now();
  ExpectThrows([&] { lib->ks.ReadBuffer(h, buf, 4); }, jq::kModemRead, "Данные не приняты");
  EXPECT_GE(MsSince(start), 450);
  lib->ks.CloseChannel(h);
  const std::vector<std::string> expected = {"ATZ", "ATE1V1&D2", "ATD5551234", "ATH"};
  EXPECT_EQ(modem.Commands(), expected);
  EXPECT_FALSE(modem.InDataMode());
  // The handle is gone: transfers fail, a second close does nothing.
  ExpectThrows([&] { lib->ks.ReadBuffer(h, buf, 4); }, jq::kNoChannel, "Соединение разорвано");
  EXPECT_FALSE(Thrown([&] { lib->ks.CloseChannel(h); }).has_value());
}

TEST_F(ModemTransport, CallsThatDoNotConnect) {
  AddModem(settings, "1", "Modem A", "COM21", modem.SlavePath());
  Load();
  struct Case {
    FakeModem::DialResult result;
    bool deaf;
  } cases[] = {{FakeModem::DialResult::kBusy, false},      {FakeModem::DialResult::kNoCarrier, false},
               {FakeModem::DialResult::kNoDialtone, false}, {FakeModem::DialResult::kNoAnswer, false},
               {FakeModem::DialResult::kSilence, false},    {FakeModem::DialResult::kError, false},
               {FakeModem::DialResult::kConnect, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result) * 10 + c.deaf);
    modem.SetDialResult(c.result);
    modem.SetDeaf(c.deaf);
    auto start = Clock::now();
    ExpectThrows([&] { Open(""); }, jq::kNotConnected, "Соединение не установлено");
    EXPECT_LT(MsSince(start), 8000);
  }
}

TEST_F(ModemTransport, ModemThatRefusesCommandsIsLogged) {
  settings.store().WriteInteger(dortex::kSettingsKey, "Logging", 1);
  std::filesystem::create_directories(settings.docs() + "/Dortex");
  ResetLoggingState();
  AddModem(settings, "1", "Modem A", "COM21", modem.SlavePath());
  Load();
  modem.SetDialResult(FakeModem::DialResult::kError);
  ExpectThrows([&] { Open(""); }, jq::kNotConnected, "Соединение не установлено");
  std::ifstream log(settings.docs() + "/Dortex/Dortex.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[ERROR] [TTapiConnection::CallbackFunc] TAPI : Ошибка вызова TAPI функции"),
            std::string::npos)
      << text.str();
}

TEST_F(ModemTransport, CarrierLostInMidTransfer) {
  AddModem(settings, "1", "Modem A", "COM21", modem.SlavePath());
  Load();
  modem.SetDevice(sim::FixedAnswer(3, Reply{{0x21, 0x22}}));
  // The read's wait is far longer than the bound below: the hang-up ends it.
  ChannelHandle h = Open("", 0, 30000);
  const uint8_t request[3] = {1, 2, 3};
  lib->ks.WriteBuffer(h, request, 3);
  // More than the device and the modem's last words together.
  uint8_t buf[32];
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    modem.CarrierLost();
  });
  auto start = Clock::now();
  auto e = Thrown([&] { lib->ks.ReadBuffer(h, buf, 32); });
  hangUp.join();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kModemRead);
  // Bytes had come, but the line broke the read off: a failed read.
  EXPECT_EQ(e->text, "Ошибка чтения из порта");
  EXPECT_LT(MsSince(start), 10000);  // not the whole wait
  // The remote hang-up is seen: every later transfer fails at once.
  for (int i = 0; i < 500; ++i) {
    auto next = Thrown([&] { lib->ks.WriteBuffer(h, request, 3); });
    if (next && next->code == jq::kNoChannel) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ExpectThrows([&] { lib->ks.ReadBuffer(h, buf, 4); }, jq::kNoChannel, "Соединение разорвано");
  ExpectThrows([&] { lib->ks.ClearInputBuffer(h); }, jq::kNoChannel, "Соединение разорвано");
  EXPECT_FALSE(Thrown([&] { lib->ks.CloseChannel(h); }).has_value());
}

// A call that will not drop is reported; its channel stays until a later
// CloseChannel, and transfers on it find no connected call. The modem may
// stay in its data mode ("+++" ignored), or come back to its commands and
// refuse ATH: the "OK" of "+++" is not taken for the answer to ATH.
TEST_F(ModemTransport, CallThatWillNotDropIsReportedAndClosedLater) {
  AddModem(settings, "1", "Modem A", "COM21", modem.SlavePath());
  Load();
  for (const bool dataModeKept : {false, true}) {
    SCOPED_TRACE(dataModeKept ? "+++ ignored" : "ATH refused");
    ChannelHandle h = Open("Modem A");
    modem.SetHangUpRefused(dataModeKept);
    modem.SetHangUpResult(dataModeKept ? "" : "ERROR");
    ExpectThrows([&] { lib->ks.CloseChannel(h); }, jq::kHangUpFailed, "Невозможно прервать соединение");
    uint8_t buf[2];
    ExpectThrows([&] { lib->ks.ReadBuffer(h, buf, 2); }, jq::kNoChannel, "Соединение разорвано");
    EXPECT_FALSE(Thrown([&] { lib->ks.CloseChannel(h); }).has_value());
    EXPECT_EQ(modem.InDataMode(), dataModeKept);
    modem.SetHangUpResult("");
  }
}

TEST_F(ModemTransport, NamedModemOnly) {
  AddModem(settings, "1", "Modem A", "COM21", modem.SlavePath());
  Load();
  // A missing name, with and without "only this modem".
  ExpectThrows([&] { Open("Modem X", 0); }, jq::kNotConnected, "Соединение не установлено");
  ExpectThrows([&] { Open("Modem X", 1); }, jq::kNotConnected, "Соединение не установлено");
  EXPECT_EQ(modem.DialCount(), 0);
  // The named modem only: the channel comes back while dialling and the
  // first transfer waits for the connection.
  modem.SetDialResult(FakeModem::DialResult::kConnect, 300);
  modem.SetDevice(sim::EchoAnswer());
  ChannelHandle h = Open("Modem A", 1);
  const uint8_t request[2] = {7, 8};
  EXPECT_NE(lib->ks.WriteBuffer(h, request, 2), 0);
  uint8_t buf[2];
  EXPECT_NE(lib->ks.ReadBuffer(h, buf, 2), 0);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{7, 8}));
  // Entries without effect touch nothing.
  DCB dcb;
  dcb.BaudRate = 1234;
  lib->ks.GetChannelState(h, &dcb);
  EXPECT_EQ(dcb.BaudRate, 1234u);
  lib->ks.CloseChannel(h);
  EXPECT_EQ(modem.DialCount(), 1);
}

}  // namespace
