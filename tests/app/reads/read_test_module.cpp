// Libraries that stand in, for the read windows' tests, for families and
// modules not built yet. Built in variants (READ_TEST_VARIANT):
//   0 "Nrv": the byte-protocol family plug-in (DLL_ID 1, direct connection);
//     command 17 logs its resume flags and, with DORTEX_READ_TEST_BREAK set,
//     breaks off in the hour archive unless told to keep the hours, or
//     with DORTEX_READ_TEST_NO_TEXT fails without a text; command 18
//     appends the two temperature bytes and the command's
//     addresses to the file named by DORTEX_READ_TEST_LOG;
//   1 "Qj02": the modem-adapter module (DLL_ID 13) of meters with their own
//     GPRS modem; command 17 hands over two VKT-7 meters tagged "DOZ7" (their
//     archives for Doz7_Dev), or the items DORTEX_READ_TEST_ITEMS lists
//     (see Items()); command 21 spoils the archives it handed over (a store
//     still reading them would store the spoilt values) and ends; command 30
//     lists the adapters of the relay server named in the command (buffer
//     too small: -1 and the size needed);
//   2 "Zln": the first collector module (DLL_ID 5); command 17 hands over a
//     collector with DORTEX_READ_TEST_METERS meters (default 0) of a
//     family without a loaded plug-in; command 22 clears;
//   3 "Zln2": the second collector module (DLL_ID 9); the first pass of
//     command 17 hands over the directory of two archives, the second pass
//     logs the operator's choice and hands over the chosen ones;
//   4, 5, 6 "Foreign A", "Foreign B", "Foreign C": three plug-ins of one
//     family (models 1, 2 and 3); A's command 17 answers that the meter is
//     model 2 (1024), B's reads it, or answers model 1 in turn with
//     DORTEX_READ_TEST_BOUNCE set, model 3 with DORTEX_READ_TEST_CHAIN set;
//     C's reads it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/Doz7/Archive.h"
#include "plugin/PluginLibrary.h"
#include "runtime/DateTime.h"
#include "runtime/JQException.h"
#include "runtime/ModuleResults.h"
#include "runtime/net/GprsServerList.h"

using dortex::plugin::ExchangeThread;
using dortex::plugin::Step;

namespace {

void Log(const std::string& line) {
  if (const char* log = std::getenv("DORTEX_READ_TEST_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << line << '\n';
  }
}

class TestThread : public ExchangeThread {
 public:
  TestThread() {
    Handle(kCmdWriteColdWater, &TestThread::ColdWater_u);
    Handle(kCmdReadArchives, &TestThread::Read_u);
    Handle(kCmdClearCollector, &TestThread::Clear_u);
#if READ_TEST_VARIANT == 1
    Handle(kCmdFinish, &TestThread::Finish_u);
#endif
  }

 private:
  Step ColdWater_u() {
    char buf[96];
    std::snprintf(buf, sizeof buf, "18 %02X %02X adapter=%d meter=%d bif=%d rs=%d line=%d", command.ColdWaterTemp[0],
                  command.ColdWaterTemp[1], command.AdapterAddress, command.MeterAddress, command.UseBif,
                  command.UseRs232485, command.SerialLine);
    Log(buf);
    return Step::Done;
  }

  Step Read_u() {
#if READ_TEST_VARIANT == 0
    // DORTEX_READ_TEST_BREAK: the first read breaks off in the hour archive.
    Log("17 resume=" + std::to_string(command.Resume) + " keep=" + std::to_string(command.KeepHours));
    if (std::getenv("DORTEX_READ_TEST_NO_TEXT")) throw JQException(jq::kCommandFailed, "");
    if (std::getenv("DORTEX_READ_TEST_BREAK") && !command.KeepHours) {
      storedDevice.ResumeHours = 1;
      throw JQException(jq::kNoAnswer, "Прибор не отвечает");
    }
    return Step::Done;
#endif
#if READ_TEST_VARIANT >= 4 && READ_TEST_VARIANT <= 6
    Log(std::string("17 ") + static_cast<char>('A' + READ_TEST_VARIANT - 4) + " line=" +
        std::to_string(command.SerialLine) + " bif=" + std::to_string(command.UseBif) +
        " days=" + std::to_string(command.ReadDays));
    const bool chain = READ_TEST_VARIANT == 5 && std::getenv("DORTEX_READ_TEST_CHAIN");
    if (READ_TEST_VARIANT == 4 || (READ_TEST_VARIANT == 5 && std::getenv("DORTEX_READ_TEST_BOUNCE")) || chain) {
      result.ModelId = READ_TEST_VARIANT == 4 ? 2 : chain ? 3 : 1;
      throw JQException(jq::kForeignDevice, "Подключен прибор другой модели");
    }
    return Step::Done;
#endif
#if READ_TEST_VARIANT == 1
    const std::vector<std::string> items = Items();
    block_ = stQJXQparams{};
    for (size_t k = 0; k < items.size() && k < 5; ++k) {
      stDeviceParams& e = block_.DeviceParams[k];
      const std::string& item = items[k];
      if (item == "skip" || item == "fail") {
        e.State = item == "skip" ? kMeterSkipped : kMeterNoAnswer;
        continue;
      }
      e.State = kMeterRead;
      e.IdentPages.assign(1, stBuffer{});
      if (item.rfind("model", 0) == 0) {
        e.ModelCode = std::atoi(item.c_str() + 5);
        continue;
      }
      const int number = std::atoi(item.c_str() + 4);
      auto& a = archives_[k];
      a = stArchiveDoz7{};
      char serial[16];
      std::snprintf(serial, sizeof serial, "%08d", number);
      std::memcpy(a.Archive.info.serial, serial, 8);
      a.Archive.info.version = 0x19;
      a.Archive.info.model = 2;
      a.Archive.current.CURDATE = EncodeDateTime(2024, 3, 15, 10, 0, 0);
      a.Archive.days.emplace_back();
      a.Archive.days.back().CURDAY = EncodeDate(2024, 3, 14);
      a.Archive.days.back().C1_T1 = 40.0 + k;
      e.DevNum = number;
      e.Archive = &a;
      std::memcpy(e.IdentPages[0].data() + 16, "DOZ7", 4);
    }
    Log("17 link=" + std::to_string(params.Link.LinkKind) + " relay=" + std::to_string(params.ViaRelay));
    resultBlock = &block_;
#elif READ_TEST_VARIANT == 2
    const char* n = std::getenv("DORTEX_READ_TEST_METERS");
    zln_.Directory[1] = static_cast<uint8_t>(n ? std::atoi(n) : 0);
    for (int i = 0; i < zln_.Directory[1]; ++i) {
      zln_.Directory[2 + i] = 119;  // "НРВ-Н2": its plug-in is not loaded
      zln_.Status[i] = kMeterWaiting;
      zln_.Serial[i] = 100 + i;
    }
    resultBlock = &zln_;
#elif READ_TEST_VARIANT == 3
    zln_ = stZlnArchives{};
    zln_.Kind = 1;
    zln_.Directory[1] = 2;
    for (int i = 0; i < 2; ++i) {
      zln_.FamilyCode[i] = 1;  // "НРВ-Н2": its plug-in is not loaded
      zln_.Serial[i] = 200 + i;
      zln_.Time[i] = EncodeDateTime(2024, 3, 15, 9, 30, 0);
    }
    if (command.ModuleParam1) {
      Log("17 directory");
    } else {
      Log("17 chosen " + std::to_string(command.Text2[0]) + std::to_string(command.Text2[1]) + " fast " +
          std::to_string(command.ModuleParam2));
      for (int i = 0; i < 2; ++i) zln_.Status[i] = command.Text2[i] ? kMeterWaiting : 0;
    }
    resultBlock = &zln_;
#endif
    block_.Database = zln_.Database = params.Database;
    block_.ChannelKey = zln_.ChannelKey = params.ChannelKey;
    block_.Transport = zln_.Transport = params.KS;
    block_.Module = zln_.Module = params.UBP;
    return Step::Done;
  }

  Step Clear_u() {
    Log("22");
    return Step::Done;
  }

  // The items of command 17, from DORTEX_READ_TEST_ITEMS (comma-separated):
  // "doz7N" a VKT-7 numbered N, "modelC" a meter read with model code C
  // and no archive, "skip" passed over, "fail" not answering. Default: two
  // VKT-7 numbered 700 and 701.
  static std::vector<std::string> Items() {
    const char* env = std::getenv("DORTEX_READ_TEST_ITEMS");
    std::vector<std::string> items;
    std::string list = env ? env : "doz7700,doz7701";
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      items.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
    return items;
  }

  Step Finish_u() {
    for (auto& a : archives_)
      for (auto& day : a.Archive.days) day.C1_T1 = -1;
    Log("21");
    return Step::Done;
  }

  stQJXQparams block_;
  stZlnArchives zln_;
  stArchiveDoz7 archives_[5];
};

#if READ_TEST_VARIANT == 1
// Command 30: the result buffer's first word holds its size; the answer is
// the count and the records, or -1 and the size needed.
intptr_t ListAdapters(stFunctionParams& cmd) {
  auto* buffer = static_cast<uint8_t*>(cmd.Archive);
  if (!buffer) return 0;
  int32_t size = 0;
  std::memcpy(&size, buffer, 4);
  std::vector<dortex::GPRS_UDP_CHANEL_DATA> list;
  const int32_t zero = 0;
  if (!dortex::QueryGprsServerList(cmd.Text1, std::atoi(cmd.Text2), list)) {
    std::memcpy(buffer, &zero, 4);
    return 1;
  }
  const int32_t count = static_cast<int32_t>(list.size());
  const int32_t needed = 4 + count * 27;
  Log("30 size=" + std::to_string(size));
  if (needed > size) {
    const int32_t minus = -1;
    std::memcpy(buffer, &minus, 4);
    std::memcpy(buffer + 4, &needed, 4);
    return 1;
  }
  std::memcpy(buffer, &count, 4);
  for (int32_t i = 0; i < count; ++i) std::memcpy(buffer + 4 + i * 27, list[i].bytes, 27);
  return 1;
}
#endif

dortex::plugin::PluginDescriptor Descriptor() {
  dortex::plugin::PluginDescriptor d;
#if READ_TEST_VARIANT == 0
  d.typeId = 1;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = "НРВ-Н";
  d.methods = 7;
  d.baudWord = 0x0B002B40;
  d.adapters = 1;
#elif READ_TEST_VARIANT == 1
  d.typeId = 13;
  d.familyName = "НРВ-Н2(-Н3,-Н5,-Н12,-Н13,-Н100,-Н120,-Н130), ЩЮ-02";
  d.deviceName = "ЯЖ-02";
  d.methods = 1 | 2 | 8;
  d.baudWord = 0x0B002B40;
  d.adapters = 8;
  d.commands = {1, 17, 21, 30};
  d.directCommand = ListAdapters;
  d.directCommands = {30};
#elif READ_TEST_VARIANT >= 4 && READ_TEST_VARIANT <= 6
  d.typeId = READ_TEST_VARIANT - 2;  // 2, 3 and 4: free in these tests
  d.familyName = "Тест-семья";
  d.deviceName = "Тест";
  d.methods = 1;
  d.baudWord = 0x0B002B40;
  d.adapters = 1;
  d.commands = {1, 17};
#elif READ_TEST_VARIANT == 3
  d.typeId = 9;
  d.familyName = "ЮЩ-Н2";
  d.deviceName = "ЮЩ-Н2";
  d.methods = 1;
  d.baudWord = 0x10010000;
  d.adapters = 1;
  d.commands = {1, 17, 21, 22};
#else
  d.typeId = 5;
  d.familyName = "ЮЩ-Н1";
  d.deviceName = "ЮЩ-Н1";
  d.methods = 1;
  d.baudWord = 0x0F008000;
  d.adapters = 1;
  d.commands = {1, 17, 21, 22};
#endif
  d.models = {READ_TEST_VARIANT == 5 ? 2 : READ_TEST_VARIANT == 6 ? 3 : 1};
  d.makeTransfer = [] { return std::make_unique<TestThread>(); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Descriptor);
