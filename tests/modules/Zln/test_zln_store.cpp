// End to end: a collector read by its module, each image handed with
// command 20 to the meter's plug-in as the host hands it (pointer, length,
// record limits and block pages), stored in a real embedded database.

#include <gtest/gtest.h>

#include "NrvSimulator.h"
#include "ZlnStoreFixture.h"

namespace {

using zlnsim::Bytes;

class ZlnStore : public ZlnStoreFixture {
 protected:
  explicit ZlnStore(const char* plugin = "Nrv1_Dev") : ZlnStoreFixture(plugin) {}
  static Pieces Nrv1Pieces() { return ZlnStoreFixture::Nrv1Pieces(nrv1sim::SampleMemory(5, 38)); }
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
  const Bytes image = Nrv1FullImage(nrv1sim::SampleMemory(5, 38));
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
