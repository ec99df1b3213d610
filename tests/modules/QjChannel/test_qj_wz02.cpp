// End to end through the modem adapter: the Wz02 requests travel as Modbus
// packets of the adapter session, over each kind of link, to the simulated
// Wz02 behind the adapter peer; the answers, decoded into an archive_wz, are
// handed to Wz02_Dev (loaded as the main program loads it) with command 19
// and land in the database as a direct read of the same device does.

#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "QjTestEnv.h"
#include "TransportEnv.h"
#include "Wz02Simulator.h"
#include "devices/NrvModbus/Link.h"
#include "devices/Wz02/Wz02Protocol.h"
#include "platform/db/DbTestEnv.h"

namespace {

using namespace qjtest;
using dortex::qj::TQj02QueueIDChanel;

// The session as a byte channel for the Modbus link: a request goes out as
// one packet under a new tag, its reply is read from the packet answering
// that tag (none within the time-out: nothing read).
struct PacketChannel {
  TQj02QueueIDChanel* session = nullptr;
  Heard* heard = nullptr;
  uint32_t tag = 0;
  Bytes pending;

  static int32_t Write(ChannelHandle c, const void* data, int32_t count) {
    auto* p = static_cast<PacketChannel*>(c);
    p->pending.clear();
    ++p->tag;
    return p->session->Write(static_cast<const uint8_t*>(data), count, p->tag, false) ? count : 0;
  }
  static int32_t Read(ChannelHandle c, void* buffer, int32_t count) {
    auto* p = static_cast<PacketChannel*>(c);
    if (p->pending.empty()) {
      Heard& h = *p->heard;
      if (!Loop().RunUntil([&] { return h.answers.count(p->tag) != 0; }, 5000)) return 0;
      p->pending = h.answers[p->tag];
      h.answers.erase(p->tag);
    }
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(p->pending.size()));
    std::copy_n(p->pending.begin(), n, static_cast<uint8_t*>(buffer));
    p->pending.erase(p->pending.begin(), p->pending.begin() + n);
    return n;
  }
};

class Wz02BehindAdapter : public LoopTest {
 protected:
  std::string Stored() {
    std::string out;
    for (const char* sql :
         {"select CURDAY, V1, P1, TAU1, TAU1_HC, ERR1, SYSERR1, UNFINISHED_DAY from WZ02_DAY order by CURDAY",
          "select CURDAY, CURHOUR, V1, P1, TAU1, TAU1_HC, ERR1, SYSERR1 from WZ02_HOUR order by CURDAY",
          "select CURDATE, C1, V1, V1_REVERSE, P1, TAU1, TAU1_HC, ERR1, SYSERR1 from WZ02_CUR",
          "select h.HDR_VER, h.GLOBAL_VER, d.DEV_NUM, d.DEV_BUSY from NRV_HDR h join DEVICES d on d.DEV_ID = "
          "h.DEV_ID"}) {
      auto c = db_.tdb.Connect();
      TIBTransaction trn(*c, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(trn);
      q.SetSQL(sql);
      for (q.ExecQuery(); !q.Eof(); q.Next())
        for (int i = 0; i < q.FieldCount(); ++i) out += q.Field(i).AsString() + "|";
      out += "\n";
    }
    return out;
  }
  void Clear() {
    ExecSql(*db_.tdb.Connect(), "delete from NRV_HDR");
    ExecSql(*db_.tdb.Connect(), "delete from DEVICES");
  }

  LoadedPlugin plugin_{"Wz02_Dev"};
  PluginDb db_;
  MessageQueue window_;
};

TEST_F(Wz02BehindAdapter, ReadThroughEachLinkStoresWhatADirectReadStores) {
  ASSERT_TRUE(plugin_.Loaded());
  ASSERT_TRUE(db_.Init(plugin_));

  // The direct read of the device.
  wz02sim::Simulator direct(wz02sim::SampleDevice());
  {
    SerialEnv serial(2000, 200);
    serial.Peer().SetAnswer(wz02sim::AnswerFunction(direct));
    ChannelHandle ch = serial.Open();
    ASSERT_TRUE(ch);
    TransferHandle t = db_.Transfer(plugin_, &serial.lib.ks, ch, &window_);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadAllDevices = 1;
    const Finished f = RunCommand(plugin_, window_, t, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    plugin_.deinitTransfer(t);
    serial.lib.ks.CloseChannel(ch);
  }
  const std::string read = Stored();
  ASSERT_NE(read.find("256|1|4321|0|"), std::string::npos) << read;

  TransferHandle t = db_.Transfer(plugin_, nullptr, nullptr, &window_);
  for (Link kind : {Link::kSerial, Link::kModem, Link::kRelay, Link::kUdp}) {
    SCOPED_TRACE(LinkName(kind));
    Clear();
    AdapterLink link(kind);
    wz02sim::Simulator meter(wz02sim::SampleDevice());
    link.adapter.SetMeter([&meter](const Bytes& r) { return meter.Respond(r); });
    TQj02QueueIDChanel s;
    Heard h;
    h.Listen(s);
    ASSERT_EQ(s.Open(link.Params()), 1);
    ASSERT_TRUE(Drive([&] { return s.State() == 2; }, 20000)) << ::testing::PrintToString(h.texts);

    PacketChannel channel{&s, &h};
    stKS ks{};
    ks.WriteBuffer = &PacketChannel::Write;
    ks.ReadBuffer = &PacketChannel::Read;
    nrv::Link modbus(&ks, &channel, 1, wz02::LinkProfile());
    stArchiveWz02 relay;
    wz02::Reader reader(modbus, relay.Archive);
    reader.Activate(true, false);
    while (reader.DayBatch()) {
    }
    if (reader.StartHours(true, true))
      while (reader.HourBatch()) {
      }
    s.Close();
    EXPECT_EQ(meter.asked().size(), direct.asked().size());
    EXPECT_GT(link.adapter.Count(0x50), 6);

    stFunctionParams cmd;
    cmd.CommandCode = kCmdStoreArchive;
    cmd.Scheduled = 1;
    cmd.Archive = &relay.Archive;
    const Finished f = RunCommand(plugin_, window_, t, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    EXPECT_EQ(Stored(), read);
  }
  plugin_.deinitTransfer(t);
  plugin_.deinit();
}

}  // namespace
