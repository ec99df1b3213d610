// The adapter list of a relay server: the query's wire format against a
// fake relay server on a loopback port, its faults, and the drop-down of
// the manual read dialog's Internet page filled through the modem-adapter
// module's command 30.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/net/GprsServerList.h"
#include "sim/FakeRelayServer.h"

using dortex::GPRS_UDP_CHANEL_DATA;
using dortex::QueryGprsServerList;

namespace {

std::vector<std::string> Ids(const std::vector<GPRS_UDP_CHANEL_DATA>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.AdapterId());
  return out;
}

TEST(RelayList, RecordsArriveAsSentAndAppend) {
  sim::FakeRelayServer server;
  server.AddAdapter("0123456789ABCDEF");
  server.AddAdapter("ОБЪЕКТ-7");
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  ASSERT_TRUE(QueryGprsServerList("127.0.0.1", server.Port(), list));
  ASSERT_EQ(list.size(), 2u);
  const sim::Bytes sent = server.Records();
  EXPECT_EQ(std::memcmp(list[0].bytes, sent.data(), 27), 0);
  EXPECT_EQ(std::memcmp(list[1].bytes, sent.data() + 27, 27), 0);
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"0123456789ABCDEF", "ОБЪЕКТ-7"}));
  EXPECT_EQ(server.Peer().Received(), (sim::Bytes{0x00, 0x01, 0x01, 0x02, 0x01}));
  // A second call with the same list appends.
  ASSERT_TRUE(QueryGprsServerList("localhost", server.Port(), list));
  EXPECT_EQ(list.size(), 4u);
}

TEST(RelayList, NoAdaptersMeansNoListRequest) {
  sim::FakeRelayServer server;
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  EXPECT_TRUE(QueryGprsServerList("127.0.0.1", server.Port(), list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(server.Peer().Received(), (sim::Bytes{0x00, 0x01, 0x01}));
}

TEST(RelayList, FaultsGiveFalseAndKeepTheList) {
  struct Case {
    const char* name;
    std::function<void(sim::FakeRelayServer&)> fault;
  } cases[] = {
      {"wrong greeting", [](sim::FakeRelayServer& s) { s.SetGreetingName("DODUVIX"); }},
      {"records cut short", [](sim::FakeRelayServer& s) { s.SetRecordsShortBy(5); }},
      {"negative count", [](sim::FakeRelayServer& s) { s.SetAnnouncedCount(-1); }},
      {"huge count", [](sim::FakeRelayServer& s) { s.SetAnnouncedCount(0x7FFFFFFF); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::FakeRelayServer server;
    server.AddAdapter("A1");
    c.fault(server);
    std::vector<GPRS_UDP_CHANEL_DATA> list(1);
    EXPECT_FALSE(QueryGprsServerList("127.0.0.1", server.Port(), list));
    EXPECT_EQ(list.size(), 1u);
  }
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  EXPECT_FALSE(QueryGprsServerList("127.0.0.1", sim::UnusedTcpPort(), list));
  EXPECT_FALSE(QueryGprsServerList("", 5100, list));
}

// A list that takes longer than one answer's time to arrive, byte by byte
// at 200 Bd (50 ms a byte, 2.7 s for the records): each piece comes within
// the time of the one before, so the list is whole.
TEST(RelayList, ALongListIsReadAsLongAsItsPiecesKeepComing) {
  sim::FakeRelayServer server;
  server.AddAdapter("SLOW-1");
  server.AddAdapter("SLOW-2");
  server.SetListBaud(200);
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  ASSERT_TRUE(QueryGprsServerList("127.0.0.1", server.Port(), list));
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"SLOW-1", "SLOW-2"}));
}

// A short answer is taken in one receive: the server pauses inside every
// answer far longer than the gap between two bytes of one answer, so the
// first answer, the greeting, is short and the query ends there.
TEST(RelayList, AnAnswerInPiecesFailsTheQuery) {
  sim::FakeRelayServer server;
  server.AddAdapter("SPLIT");
  server.SetSplitPause(1000);
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  EXPECT_FALSE(QueryGprsServerList("127.0.0.1", server.Port(), list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(server.Peer().Received(), (sim::Bytes{0x00}));
}

// The count answer is only tested for zero: a negative count goes on to the
// list request.
TEST(RelayList, TheFirstCountIsOnlyTestedForZero) {
  sim::FakeRelayServer server;
  server.AddAdapter("NEG");
  server.SetFirstCount(-3);
  std::vector<GPRS_UDP_CHANEL_DATA> list;
  ASSERT_TRUE(QueryGprsServerList("127.0.0.1", server.Port(), list));
  EXPECT_EQ(Ids(list), std::vector<std::string>{"NEG"});
  EXPECT_EQ(server.Peer().Received(), (sim::Bytes{0x00, 0x01, 0x01, 0x02, 0x01}));
}

}  // namespace
