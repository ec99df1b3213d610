// End to end: a collector read by its module, each image handed with
// command 20 to the meter's plug-in as the host hands it (pointer, length,
// record limits and block pages), stored in a real embedded database.

#include <gtest/gtest.h>

#include "Nrv1Simulator.h"
#include "NrvSimulator.h"
#include "PluginFixture.h"
#include "runtime/ModuleResults.h"
#include "sim/zln/ZlnSimulator.h"

namespace {

using zlnsim::Bytes;

class ZlnStore : public PluginFixture {
 protected:
  explicit ZlnStore(const char* plugin = "Nrv1_Dev") : PluginFixture(plugin, 300, 100) {}

  // The pieces of an Nrv1 collector image: identification, current block,
  // 38 hour pages of 36 bytes, 5 day pages of 69 bytes.
  struct Pieces {
    Bytes id, cur, hours, days;
  };
  static Pieces Nrv1Pieces() {
    nrv1sim::Memory m = nrv1sim::SampleMemory(5, 38);
    nrv1sim::Simulator s(m);
    auto data = [&](uint8_t req) {
      nrv1sim::Bytes r{req};
      nrv1sim::Bytes a = *s.Take(r);
      return Bytes(a.begin() + 1, a.end() - 2);
    };
    Pieces p{data(6), data(8), Bytes(36 * 38), Bytes(69 * 5)};
    for (size_t k = 0; k < 38; ++k) {
      std::copy(m.hours[k].begin() + 1, m.hours[k].begin() + 19, p.hours.begin() + 36 * k);
      std::copy(m.hours[k].begin() + 22, m.hours[k].begin() + 40, p.hours.begin() + 36 * k + 18);
    }
    for (size_t k = 0; k < 5; ++k)
      for (int j = 0; j < 3; ++j)
        std::copy(m.days[k].begin() + 26 * j + 1, m.days[k].begin() + 26 * j + 24, p.days.begin() + 69 * k + 23 * j);
    return p;
  }

  // Reads the collector with the module and hands archive i on as the host does.
  Finished ReadAndStore(const char* module, int archive, Bytes* image = nullptr) {
    LoadedPlugin m(module);
    EXPECT_TRUE(m.Loaded());
    m.init(transferDb_.get());
    stTransferParams p;
    p.Database = transferDb_.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel_);
    p.KS = &serial_.ks;
    p.Window = &window_;
    TransferHandle t = m.initTransfer(&p);
    stFunctionParams read;
    read.CommandCode = kCmdReadArchives;
    read.Text2[archive] = 1;
    m.execute(t, &read);
    Message msg;
    stZlnArchives* b = nullptr;
    uintptr_t code = 0;
    while (window_.GetFor(msg, std::chrono::seconds(60)))
      if (msg.msg == kMsgFinished) {
        code = msg.wparam;
        b = static_cast<stZlnArchives*>(reinterpret_cast<stTransferResult*>(msg.lparam)->Device);
        break;
      }
    Finished f;
    EXPECT_EQ(code, uintptr_t{kCmdReadArchives});
    if (b && b->Status[archive] == kMeterWaiting) {
      stFunctionParams cmd;
      cmd.CommandCode = kCmdStoreImage;
      cmd.Scheduled = 1;
      cmd.Archive = cmd.Data = b->Images[archive];
      cmd.Values[2] = static_cast<int32_t>(b->ImageLength[archive]);
      cmd.Values[0] = b->Limit1[archive];
      cmd.Values[1] = b->Limit2[archive];
      cmd.Values[3] = b->Word4[archive];
      cmd.Values[4] = b->Word5[archive];
      if (image) *image = Bytes(static_cast<uint8_t*>(cmd.Data), static_cast<uint8_t*>(cmd.Data) + cmd.Values[2]);
      transfer_ = Transfer(transferDb_.get(), false);
      f = Run(transfer_, cmd);
      EndTransfer();
    }
    m.deinitTransfer(t);
    m.deinit();
    return f;
  }
};

TEST_F(ZlnStore, Zln2Firmware3Nrv1ArchiveStoresTheMeter) {
  const Pieces p = Nrv1Pieces();
  zlnsim::Unit2 unit(3, {zlnsim::MakeV3Archive(12, Bytes(20), Bytes(30), Bytes(16), {}, 0, {}, 0),
                         zlnsim::MakeV3Archive(2, p.id, p.cur, {}, p.hours, 36, p.days, 69)});
  pty_.SetAnswer(unit.AnswerFunction());
  Finished f = ReadAndStore("Zln2_Dev", 1);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select count(*) from NRV1_DAY"), 4);
  EXPECT_EQ(Count("select count(*) from NRV1_HOUR"), 24);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 12345"), 1);
}

TEST_F(ZlnStore, Zln1Nrv1ArchiveStoresTheMeter) {
  const Pieces p = Nrv1Pieces();
  // A full image: 1080 hour pages, then 365 day pages, in 244 pages of 264.
  Bytes image(244 * 264, 0);
  std::copy(p.id.begin(), p.id.end(), image.begin());
  std::copy(p.cur.begin(), p.cur.end(), image.begin() + 11);
  std::copy(p.hours.begin(), p.hours.end(), image.begin() + 92);
  std::copy(p.days.begin(), p.days.end(), image.begin() + 38972);
  zlnsim::Unit1 unit(5, {zlnsim::Zln1Stored(image, 5, 81)});
  pty_.SetAnswer(unit.AnswerFunction());
  Bytes handed;
  Finished f = ReadAndStore("Zln_Dev", 0, &handed);
  EXPECT_EQ(handed, image);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_GT(Count("select count(*) from NRV1_DAY"), 0);
  EXPECT_GT(Count("select count(*) from NRV1_HOUR"), 0);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 12345"), 1);
}

class ZlnStoreNrv100 : public ZlnStore {
 protected:
  ZlnStoreNrv100() : ZlnStore("Nrv100_Dev") {}
};

TEST_F(ZlnStoreNrv100, Zln2Firmware2Nrv100ArchiveStoresWhatAReadStores) {
  // The unit keeps the meter's pages as they came: block C (settings, 6
  // pages), block B (inputs, 4 pages), hours, then days, newest first; the
  // identification in its own half of the descriptor page.
  const nrvsim::Memory m = nrvsim::SampleNrv100Memory();
  Bytes data(6 * 256 + 4 * 256, 0);
  std::copy(m.holding.begin(), m.holding.end(), data.begin());
  std::copy(m.input.begin(), m.input.end(), data.begin() + 6 * 256);
  for (auto it = m.hours.rbegin(); it != m.hours.rend(); ++it) data.insert(data.end(), it->second.begin(), it->second.end());
  for (auto it = m.days.rbegin(); it != m.days.rend(); ++it) data.insert(data.end(), it->second.begin(), it->second.end());
  zlnsim::Unit2 unit(2, {zlnsim::MakeV2Archive(12, 6, 4, static_cast<uint16_t>(m.hours.size()),
                                               static_cast<uint16_t>(m.days.size()), data,
                                               Bytes(m.ident.begin(), m.ident.begin() + 10))});
  pty_.SetAnswer(unit.AnswerFunction());
  Finished f = ReadAndStore("Zln2_Dev", 0);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select count(*) from NRV100_DAY"), 6);
  EXPECT_EQ(Count("select count(*) from NRV100_HOUR"), 38);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 12345"), 1);
}

}  // namespace
