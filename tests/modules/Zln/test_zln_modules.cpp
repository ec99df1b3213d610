// Both collector modules loaded as the main program loads them, reading
// the collector simulators through the real serial transport over a
// pseudo-terminal (and the socket transport over loopback TCP).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LoadedPlugin.h"
#include "TestEnv.h"
#include "TransportLoader.h"
#include "modules/ZlnCore/ZlnCodec.h"
#include "runtime/ModuleResults.h"
#include "sim/zln/ZlnSimulator.h"
#include "platform/db/Database.h"

namespace {

using zlnsim::Bytes;

struct ReadResult {
  Finished f;
  stZlnArchives* block = nullptr;
  int progress = 0;  // progress messages (1127) before the end
};

class ZlnModule : public ::testing::Test {
 protected:
  explicit ZlnModule(const char* name, int baud) : module_(name), baud_(baud) {}

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded());
    ASSERT_TRUE(module_.init(FakeDb()));
    settings_.store().WriteString(dortex::kPortsKey, "COM7", pty_.SlavePath());
    Open(150);
  }
  // The line with a read time-out of `totalMs`, and a transfer on it. A test
  // whose unit never falls silent takes a long one: a reply held up on a
  // busy machine is then not taken for silence and asked for again.
  void Open(uint32_t totalMs) {
    if (transfer_) module_.deinitTransfer(transfer_);
    if (channel_) serial_.ks.CloseChannel(channel_);
    stSerialOpenParams sp;
    sp.Port = "COM7";
    sp.BaudRate = baud_;
    sp.ReadTotalTimeoutConstant = totalMs;
    sp.ReadIntervalTimeout = 50;
    channel_ = serial_.ks.OpenChannel(&sp);
    ASSERT_TRUE(channel_);
    transfer_ = NewTransfer(channel_, &serial_.ks);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) module_.deinitTransfer(transfer_);
    module_.deinit();
    if (channel_) serial_.ks.CloseChannel(channel_);
    pty_.SetAnswer(sim::SilentAnswer());
  }
  // The modules keep no rows: the connection only has to be there.
  static TIBDatabase* FakeDb() {
    static TIBDatabase never;  // never opened
    return &never;
  }
  TransferHandle NewTransfer(ChannelHandle channel, stKS* ks) {
    stTransferParams p;
    p.Database = FakeDb();
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel);
    p.KS = ks;
    p.Window = &window_;
    return module_.initTransfer(&p);
  }
  ReadResult Run(stFunctionParams cmd, TransferHandle t = nullptr) {
    ReadResult r;
    module_.execute(t ? t : transfer_, &cmd);
    Message m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!window_.GetFor(m, std::chrono::milliseconds(200))) continue;
      if (m.msg == kMsgProgress) ++r.progress;
      if (m.msg != kMsgFinished) continue;
      auto* res = reinterpret_cast<stTransferResult*>(m.lparam);
      r.f.ended = true;
      r.f.code = m.wparam;
      r.f.error = res->ErrorCode;
      r.f.text = res->ErrorText;
      r.f.model = res->ModelId;
      r.block = static_cast<stZlnArchives*>(res->Device);
      return r;
    }
    ADD_FAILURE() << "no end of command";
    return r;
  }
  static stFunctionParams Cmd(uint8_t code) {
    stFunctionParams c;
    c.CommandCode = code;
    return c;
  }

  TestSettings settings_;
  LoadedPlugin module_;
  int baud_;
  sim::PtyPeer pty_;
  LoadedTransport serial_{"SerialLink"};
  ChannelHandle channel_ = nullptr;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

// ---- ЮЩ-Н2 ----------------------------------------------------------------------------

class Zln2Module : public ZlnModule {
 protected:
  Zln2Module() : ZlnModule("Zln2_Dev", 115200) {}
  void Serve(zlnsim::Unit2& u) { pty_.SetAnswer(u.AnswerFunction()); }
  // The indexes of the 0x48 requests the unit took, in order.
  static std::vector<int> TypeIndexes(const zlnsim::Unit2& u) {
    std::vector<int> out;
    for (const Bytes& req : u.Requests())
      if (req[1] == 0x48) out.push_back(req[2] << 8 | req[3]);
    return out;
  }
};

// A type-12 archive (meter 123456, 30.06.2015 12:45:07) and a type-3 one.
std::vector<zlnsim::Archive2> SampleV3() {
  const Bytes c = {0x00, 0x01, 0xE2, 0x40, 0x00, 0x0F, 0x00, 0x06, 0x00, 0x1E, 0x00, 0x0C, 0x00, 0x2D, 0x00, 0x07};
  Bytes byteMeter(120, 0);
  byteMeter[0] = 0x59, byteMeter[1] = 0x23, byteMeter[2] = 0x31, byteMeter[3] = 0x12, byteMeter[4] = 0x14;
  byteMeter[63] = 0x39, byteMeter[64] = 0x30;
  Bytes hours(10 * 8), days(3 * 16);
  for (size_t i = 0; i < hours.size(); ++i) hours[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < days.size(); ++i) days[i] = static_cast<uint8_t>(200 - i);
  return {zlnsim::MakeV3Archive(12, Bytes(40, 0xA1), Bytes(300, 0xB1), c, hours, 8, days, 16),
          zlnsim::MakeV3Archive(3, Bytes(byteMeter.begin(), byteMeter.begin() + 79), Bytes(byteMeter.begin() + 79, byteMeter.end()),
                                {}, hours, 8, days, 16)};
}

TEST_F(Zln2Module, Firmware3DirectoryThenChosenArchivesAtHighSpeed) {
  zlnsim::Unit2 unit(3, SampleV3());
  Serve(unit);
  stFunctionParams first = Cmd(kCmdReadArchives);
  first.ModuleParam1 = 1;
  ReadResult r = Run(first);
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  ASSERT_TRUE(r.block);
  stZlnArchives& b = *r.block;
  EXPECT_EQ(b.Kind, 1);
  EXPECT_EQ(b.Directory[1], 2);
  EXPECT_EQ(b.FamilyCode[0], 7);
  EXPECT_EQ(b.FamilyCode[1], 1);
  EXPECT_EQ(b.Serial[0], 123456);
  EXPECT_EQ(b.Serial[1], 12345);
  EXPECT_EQ(b.Time[0], EncodeDateTime(2015, 6, 30, 12, 45, 7));
  EXPECT_EQ(b.Time[1], EncodeDateTime(2014, 12, 31, 23, 59, 0));
  EXPECT_EQ(b.Status[0], kMeterSkipped);
  EXPECT_EQ(b.Status[1], kMeterSkipped);
  EXPECT_EQ(b.Images[0], nullptr);
  EXPECT_EQ(b.Word4[0], 1);  // pages of C
  EXPECT_EQ(b.Word5[0], 2);  // pages of B
  EXPECT_EQ(b.Limit2[0], 10);
  EXPECT_EQ(b.Limit1[0], 3);
  EXPECT_TRUE(unit.SpeedWrites().empty());
  for (const Bytes& req : unit.Requests()) EXPECT_NE(req[1], 0x06);

  // The second run: archive 0 chosen, high speed.
  stFunctionParams second = Cmd(kCmdReadArchives);
  second.Text2[0] = 1;
  second.ModuleParam2 = 1;
  const size_t before = unit.Requests().size();
  r = Run(second);
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(b.Status[0], kMeterWaiting);
  EXPECT_EQ(b.Status[1], kMeterSkipped);
  ASSERT_NE(b.Images[0], nullptr);
  EXPECT_EQ(b.Images[1], nullptr);
  const auto* img = static_cast<const uint8_t*>(b.Images[0]);
  ASSERT_EQ(b.ImageLength[0], 256u + 256 * 3 + 80 + 48);
  EXPECT_EQ(img[128], 0xA1);
  EXPECT_EQ(img[256 + 3], 0x40);
  EXPECT_EQ(img[512], 0xB1);
  EXPECT_EQ(img[1024], 0);
  EXPECT_EQ(img[1024 + 80], 200);
  // The speed went up and back; the chosen archive's pages alone were asked.
  EXPECT_EQ(unit.SpeedWrites(), (std::vector<uint16_t>{9, 7}));
  // Described: archive 0 (two header pages) and 1; read: archive 0 alone.
  const auto reqs = unit.Requests();
  std::vector<int> pages;
  for (size_t i = before; i < reqs.size(); ++i)
    if (reqs[i][1] == 0x43) pages.push_back(reqs[i][2] | reqs[i][3] << 8);
  const int f0 = unit.FirstPage(0), f1 = unit.FirstPage(1);
  EXPECT_EQ(pages, (std::vector<int>{f0, f0 + 1, f1, f0, f0 + 1, f0 + 2}));

  // 21 releases nothing: the images stay until the next read; a second 21
  // also ends with 21.
  EXPECT_EQ(Run(Cmd(kCmdFinish)).f.code, uintptr_t{kCmdFinish});
  ASSERT_EQ(b.Images[0], img);
  EXPECT_EQ(b.ImageLength[0], 256u + 256 * 3 + 80 + 48);
  EXPECT_EQ(img[512], 0xB1);
  EXPECT_EQ(Run(Cmd(kCmdFinish)).f.code, uintptr_t{kCmdFinish});
  EXPECT_EQ(b.Images[0], img);
}

TEST_F(Zln2Module, Firmware2ReadsEveryArchiveInOneRun) {
  Bytes data(2 * 256, 0);
  data[63] = 0x39, data[64] = 0x30;
  // Type 3 with counts giving 79 + 31 + 24 = 134 bytes: 1 page; type 20: no pages.
  std::vector<zlnsim::Archive2> arcs = {zlnsim::MakeV2Archive(3, 0, 0, 1, 1, data), zlnsim::MakeV2Archive(20, 0, 0, 0, 0, {})};
  zlnsim::Unit2 unit(2, arcs);
  Serve(unit);
  stFunctionParams cmd = Cmd(kCmdReadArchives);
  cmd.ModuleParam1 = 1;  // cleared for firmware 2
  ReadResult r = Run(cmd);
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  stZlnArchives& b = *r.block;
  EXPECT_EQ(b.Directory[1], 2);
  EXPECT_EQ(b.PageCount[0], 1);
  EXPECT_EQ(b.Status[0], kMeterWaiting);
  EXPECT_EQ(b.Status[1], kMeterSkipped);
  EXPECT_EQ(b.FamilyCode[1], 0xFF);
  EXPECT_EQ(b.Word4[0], 0xFF);
  EXPECT_EQ(b.ImageLength[0], 256u);
  // Described 0 and 1, archive 0 current again; after each archive the next
  // one is made current, also after the last (index 2 = N).
  EXPECT_EQ(TypeIndexes(unit), (std::vector<int>{0, 1, 0, 1, 2}));
}

// A page that fails its five attempts ends its archive early: the archive
// goes to the host with the pages read and counts that name only the
// records lying whole in them (the meter data of type 3: 68 bytes of
// identification and current block, hour records of 20 bytes, then day
// records of 26); cut inside its fixed blocks, it is not handed on. The
// next archive is read whole.
TEST_F(Zln2Module, Firmware2ArchiveCutShortIsHandedOnWithItsWholeRecords) {
  Bytes data0(600), data1(300);
  for (size_t i = 0; i < data0.size(); ++i) data0[i] = static_cast<uint8_t>(1 + i % 251);
  for (size_t i = 0; i < data1.size(); ++i) data1[i] = static_cast<uint8_t>(7 + i % 241);
  // Type 3, counts 10 and 10: 79 + 310 + 240 bytes, 3 pages; counts 5 and 1: 79 + 155 + 24, 2 pages.
  const std::vector<zlnsim::Archive2> arcs = {zlnsim::MakeV2Archive(3, 0, 0, 10, 10, data0),
                                              zlnsim::MakeV2Archive(3, 0, 0, 1, 5, data1)};
  struct Cut {
    int lost;         // the page of archive 0 that fails
    bool handedOn;
    uint16_t hours, days;  // the counts handed on
  };
  // Page 2 lost: 256 bytes of meter data, 68 fixed, 9 hours whole (the 10th
  // and the days run into the lost page). Page 1 lost: the fixed blocks are
  // not there.
  for (const Cut cut : {Cut{2, true, 9, 0}, Cut{1, false, 0, 0}})
    for (bool refusesIndexN : {false, true}) {
      SCOPED_TRACE(std::string(refusesIndexN ? "the unit refuses index N" : "the unit takes index N") +
                   ", page lost " + std::to_string(cut.lost));
      zlnsim::Unit2 unit(2, arcs);
      // 0x47: descriptions of archives 0 and 1, the pages of archive 0 before the lost one, then the lost one five times.
      std::vector<zlnsim::Fault> faults = {{zlnsim::Fault::Silent, 0x47, 2 + cut.lost, 5}};
      if (refusesIndexN) faults.push_back({zlnsim::Fault::Exception, 0x48, 4, -1, 2});
      unit.SetFaults(faults);
      Serve(unit);
      ReadResult r = Run(Cmd(kCmdReadArchives));
      if (refusesIndexN) {
        // Index N follows archive 1, read whole: its refusal ends the command.
        EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
        EXPECT_EQ(r.f.error, 1102);
        continue;
      }
      ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
      stZlnArchives& b = *r.block;
      if (cut.handedOn) {
        ASSERT_EQ(b.Status[0], kMeterWaiting);
        ASSERT_NE(b.Images[0], nullptr);
        const size_t read = 256 * static_cast<size_t>(cut.lost);
        ASSERT_EQ(b.ImageLength[0], read);
        const auto* img0 = static_cast<const uint8_t*>(b.Images[0]);
        EXPECT_EQ(Bytes(img0, img0 + read), Bytes(arcs[0].pages.begin(), arcs[0].pages.begin() + static_cast<long>(read)));
        EXPECT_EQ(b.Limit2[0], cut.hours);
        EXPECT_EQ(b.Limit1[0], cut.days);
      } else {
        EXPECT_EQ(b.Status[0], kMeterSkipped);
        EXPECT_EQ(b.Images[0], nullptr);
      }
      ASSERT_EQ(b.Status[1], kMeterWaiting);
      ASSERT_EQ(b.ImageLength[1], 2u * 256);
      EXPECT_EQ(b.Limit2[1], 1);
      EXPECT_EQ(b.Limit1[1], 5);
      const auto* img1 = static_cast<const uint8_t*>(b.Images[1]);
      EXPECT_EQ(Bytes(img1, img1 + 512), Bytes(arcs[1].pages.begin(), arcs[1].pages.begin() + 512));
      int lostAsked = 0;
      for (const Bytes& req : unit.Requests()) lostAsked += req[1] == 0x47 && req[2] == 0 && req[3] == cut.lost;
      EXPECT_EQ(lostAsked, 5 + (cut.lost == 1 ? 1 : 0));  // archive 0 five times (and archive 1 its page 1)
      const std::vector<int> indexes = TypeIndexes(unit);
      ASSERT_GE(indexes.size(), 5u);
      EXPECT_EQ(std::vector<int>(indexes.begin(), indexes.begin() + 5), (std::vector<int>{0, 1, 0, 1, 2}));
    }
}

// An archive of which no page was read goes to the host as not read: its
// first page lost five times.
TEST_F(Zln2Module, Firmware2ArchivesNotReadAreNotHandedOn) {
  const std::vector<zlnsim::Archive2> arcs = {zlnsim::MakeV2Archive(3, 0, 0, 1, 5, Bytes(300, 0x11)),
                                              zlnsim::MakeV2Archive(3, 0, 0, 1, 5, Bytes(300, 0x22))};
  struct Case {
    const char* name;
    zlnsim::Fault fault;
    int8_t status0, status1;
  };
  const Case cases[] = {
      // 0x47: the two descriptions, then page 0 of archive 0.
      {"first page lost", {zlnsim::Fault::Silent, 0x47, 2, 5}, kMeterSkipped, kMeterWaiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlnsim::Unit2 unit(2, arcs);
    unit.SetFaults({c.fault});
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    const stZlnArchives& b = *r.block;
    EXPECT_EQ(b.Status[0], c.status0);
    EXPECT_EQ(b.Status[1], c.status1);
    for (int i = 0; i < 2; ++i) {
      const bool read = b.Status[i] == kMeterWaiting;
      EXPECT_EQ(b.Images[i] != nullptr, read) << i;
      if (read)
        EXPECT_EQ(Bytes(static_cast<const uint8_t*>(b.Images[i]), static_cast<const uint8_t*>(b.Images[i]) + 512),
                  Bytes(arcs[i].pages.begin(), arcs[i].pages.begin() + 512))
            << i;
    }
  }
}

// The unit refusing to make the next archive current (also index N, which
// closes its list after the last archive) ends the command with the unit's
// error, after the request's attempts; only right behind a page that had its
// attempts (the switch then has the one attempt the counter leaves) does a
// refusal or silence end the read with what was read.
TEST_F(Zln2Module, Firmware2RefusedArchiveSwitch) {
  Bytes data0(600), data1(300);
  for (size_t i = 0; i < data0.size(); ++i) data0[i] = static_cast<uint8_t>(1 + i % 251);
  for (size_t i = 0; i < data1.size(); ++i) data1[i] = static_cast<uint8_t>(7 + i % 241);
  // Type 3: archive 0 three pages, archive 1 two.
  const std::vector<zlnsim::Archive2> arcs = {zlnsim::MakeV2Archive(3, 0, 0, 10, 10, data0),
                                              zlnsim::MakeV2Archive(3, 0, 0, 1, 5, data1)};
  struct Case {
    const char* name;
    std::vector<zlnsim::Fault> faults;
    bool ends;             // the command ends with the error
    size_t typeRequests;   // 0x48 requests the unit receives
  };
  // 0x48: indexes 0, 1 (descriptions), 0, then 1 after archive 0 and 2 after archive 1.
  const Case cases[] = {
      {"index 1 after archive 0 read whole", {{zlnsim::Fault::Exception, 0x48, 3, -1, 2}}, true, 3 + 5},
      {"index N after the last archive", {{zlnsim::Fault::Exception, 0x48, 4, -1, 2}}, true, 4 + 5},
      // 0x47: the two descriptions, pages 0 and 1 of archive 0, then page 2 five times.
      // Behind a lost page the counter stands at 5: the switch has one attempt.
      {"index 1 behind a lost page of archive 0",
       {{zlnsim::Fault::Silent, 0x47, 4, 5}, {zlnsim::Fault::Exception, 0x48, 3, -1, 2}},
       false,
       3 + 1},
      {"index 1 behind a lost page of archive 0 unanswered once",
       {{zlnsim::Fault::Silent, 0x47, 4, 5}, {zlnsim::Fault::Silent, 0x48, 3, 1}},
       false,
       3 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlnsim::Unit2 unit(2, arcs);
    unit.SetFaults(c.faults);
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    size_t typeRequests = 0;
    for (const Bytes& req : unit.Requests()) typeRequests += req[1] == 0x48;
    EXPECT_EQ(typeRequests, c.typeRequests);
    if (c.ends) {
      EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
      EXPECT_EQ(r.f.error, 1102);
      EXPECT_EQ(r.f.text, "Недопустимый(неверный) номер регистра");
      continue;
    }
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    const stZlnArchives& b = *r.block;
    EXPECT_EQ(b.Status[0], kMeterWaiting);
    ASSERT_EQ(b.ImageLength[0], 512u);
    const auto* img0 = static_cast<const uint8_t*>(b.Images[0]);
    EXPECT_EQ(Bytes(img0, img0 + 512), Bytes(arcs[0].pages.begin(), arcs[0].pages.begin() + 512));
    EXPECT_EQ(b.Status[1], kMeterSkipped);
    EXPECT_EQ(b.Images[1], nullptr);
  }
}

// A failure that a step handles itself (a firmware-2 page, a firmware-3
// description) leaves the attempt counter where the request's attempts
// left it: the next request has one attempt until a reply comes.
TEST_F(Zln2Module, AFailureHandledInPlaceLeavesTheCounterAtFive) {
  // Firmware 3, directory only: archive 0's header page unanswered five
  // times, archive 1's once.
  {
    zlnsim::Unit2 unit(3, SampleV3());
    unit.SetFaults({{zlnsim::Fault::Silent, 0x43, 0, 6}});
    Serve(unit);
    stFunctionParams cmd = Cmd(kCmdReadArchives);
    cmd.ModuleParam1 = 1;
    ReadResult r = Run(cmd);
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    const stZlnArchives& b = *r.block;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(b.FamilyCode[i], 0xFF) << i;
      EXPECT_EQ(b.Status[i], kMeterSkipped) << i;
      EXPECT_EQ(b.PageCount[i], 0) << i;
    }
    size_t pageRequests = 0;
    for (const Bytes& req : unit.Requests()) pageRequests += req[1] == 0x43;
    EXPECT_EQ(pageRequests, 6u);
  }
  // Firmware 2: with a good reply in between, the next archive is described
  // and read with its five attempts again.
  {
    zlnsim::Unit2 unit(2, {zlnsim::MakeV2Archive(3, 0, 0, 10, 10, Bytes(600, 0x31)),
                           zlnsim::MakeV2Archive(3, 0, 0, 1, 5, Bytes(300, 0x32))});
    // 0x47: the two descriptions, pages 0 and 1 of archive 0, page 2 five
    // times; then page 0 of archive 1 unanswered four times.
    unit.SetFaults({{zlnsim::Fault::Silent, 0x47, 4, 5}, {zlnsim::Fault::Silent, 0x47, 5, 4}});
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    EXPECT_EQ(r.block->Status[0], kMeterWaiting);
    EXPECT_EQ(r.block->ImageLength[0], 512u);
    EXPECT_EQ(r.block->Status[1], kMeterWaiting);
    EXPECT_EQ(r.block->ImageLength[1], 512u);
  }
}

// The block carries the descriptor's pages of blocks C and B for every
// Modbus type, ЩЮ-03 (type 17) too, whose plug-in finds its blocks behind
// them; 0xFF for the others.
TEST_F(Zln2Module, Firmware2PagesOfBlocksGoToTheHostForModbusTypes) {
  struct Case {
    uint16_t type;
    uint16_t word4, word5;
    int32_t pages;
  };
  // pc 1, pb 2, one hour and one day record.
  const Case cases[] = {
      {11, 1, 2, (256 * 4 + 16 + 16 + 255) / 256},
      {16, 1, 2, (256 * 4 + 191 + 100 + 255) / 256},
      {17, 1, 2, (256 * 4 + 132 + 56 + 255) / 256},
      {3, 0xFF, 0xFF, (79 + 31 + 24 + 255) / 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    zlnsim::Unit2 unit(2, {zlnsim::MakeV2Archive(c.type, 1, 2, 1, 1, Bytes(1400, 0x5A))});
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    EXPECT_EQ(r.block->Word4[0], c.word4);
    EXPECT_EQ(r.block->Word5[0], c.word5);
    EXPECT_EQ(r.block->PageCount[0], c.pages);
    EXPECT_EQ(r.block->ImageLength[0], 256u * static_cast<uint32_t>(c.pages));
  }
}

// The read writes no log lines of its own: an archive cut short, one too
// large for an image and one whose description fails leave only the
// exchange's lines.
TEST_F(Zln2Module, TheReadLogsOnlyItsExchanges) {
  std::filesystem::create_directories(settings_.docs() + "/Dortex");
  settings_.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  ResetLoggingState();
  zlnsim::Unit2 v2(2, {zlnsim::MakeV2Archive(3, 0, 0, 10, 10, Bytes(600, 0x31)),
                       zlnsim::MakeV2Archive(12, 0, 0, 2000, 2000, {})});
  v2.SetFaults({{zlnsim::Fault::Silent, 0x47, 4, 5}});
  Serve(v2);
  ReadResult r = Run(Cmd(kCmdReadArchives));
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(r.block->Status[1], kMeterSkipped);
  auto arcs = SampleV3();
  arcs[1].pages[36 + 3] = 0x13;  // a clock of month 13
  zlnsim::Unit2 v3(3, arcs);
  Serve(v3);
  stFunctionParams cmd = Cmd(kCmdReadArchives);
  cmd.ModuleParam1 = 1;
  r = Run(cmd);
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(r.block->FamilyCode[1], 0xFF);
  std::ifstream log(LogPath());
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[ExecuteCmd] [ЮЩ-Н2] "), std::string::npos);
  EXPECT_EQ(text.str().find("[GetArch_u]"), std::string::npos) << text.str();
}

// Firmware 3: an archive not chosen takes a page step of its own, without a
// request, that shows the archive in the caption.
TEST_F(Zln2Module, Firmware3ArchiveNotChosenTakesOneStep) {
  for (int chosen : {0, 1}) {
    SCOPED_TRACE(chosen);
    zlnsim::Unit2 unit(3, SampleV3());
    Serve(unit);
    stFunctionParams cmd = Cmd(kCmdReadArchives);
    cmd.Text2[chosen] = 1;
    ReadResult r = Run(cmd);
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    // The waiting caption, two descriptions, "Чтение архива", a step per
    // page of the chosen archive, one for the other, the finish.
    EXPECT_EQ(r.progress, 4 + r.block->PageCount[chosen] + 1 + 1);
    size_t pageRequests = 0;
    for (const Bytes& req : unit.Requests()) pageRequests += req[1] == 0x43;
    EXPECT_EQ(pageRequests, 3u + static_cast<size_t>(r.block->PageCount[chosen]));
  }
}

// The speed switch runs through the transaction's retries; the way back
// sends register 7 := 7 at 460800 alone, and the port ends at 115200 with
// the channel's own read time-outs also when the unit gives no echo.
TEST_F(Zln2Module, SpeedSwitchAndBack) {
  struct Case {
    const char* name;
    zlnsim::Fault fault;
    std::vector<uint16_t> writes;  // register 7 writes the unit receives
  };
  const Case cases[] = {
      {"both echoes come", {zlnsim::Fault::Silent, 0x06, 0, 0}, {9, 7}},
      {"the switch's echo lost once", {zlnsim::Fault::Silent, 0x06, 0, 1}, {9, 9, 7}},
      {"the way back's echo lost once", {zlnsim::Fault::Silent, 0x06, 1, 1}, {9, 7, 7}},
      {"the way back never echoed", {zlnsim::Fault::Silent, 0x06, 1, -1}, {9, 7, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlnsim::Unit2 unit(3, SampleV3());
    unit.SetFaults({c.fault});
    Serve(unit);
    stFunctionParams cmd = Cmd(kCmdReadArchives);
    cmd.Text2[1] = 1;
    cmd.ModuleParam2 = 1;
    ReadResult r = Run(cmd);
    EXPECT_EQ(unit.SpeedWrites(), c.writes);
    EXPECT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    if (r.f.code != uintptr_t{kCmdReadArchives}) continue;
    EXPECT_EQ(r.block->Status[1], kMeterWaiting);
    DCB dcb;
    ASSERT_TRUE(serial_.ks.GetChannelState(channel_, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    COMMTIMEOUTS t;
    ASSERT_TRUE(serial_.ks.GetChannelTimeouts(channel_, &t));
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 150u);
    EXPECT_EQ(t.ReadIntervalTimeout, 50u);
  }
}

// Firmware 2: counts of 0xFFFF become the type's defaults in the block; the
// meter number comes from the image once page 1 is in (none for a type
// without one).
TEST_F(Zln2Module, Firmware2CountsAndMeterNumbers) {
  struct Case {
    uint16_t type;
    uint8_t pc, pb;
    uint16_t n1, n2;
    size_t at;  // meter data offset of the number
    Bytes number;
    uint16_t hours, days;
    int32_t pages, serial;
  };
  const Case cases[] = {
      {2, 0, 0, 0xFFFF, 0xFFFF, 18, {0x30, 0x39}, 1080, 365, 289, 12345},
      {3, 0, 0, 10, 10, 63, {0x39, 0x30}, 10, 10, 3, 12345},
      {12, 1, 1, 1, 1, 0, {0x00, 0x01, 0xE2, 0x40}, 1, 1, 3 + 3, 123456},
      {20, 0, 0, 1, 1, 0, {0x00, 0x01}, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes data(289 * 256, 0);
    std::copy(c.number.begin(), c.number.end(), data.begin() + static_cast<long>(c.at));
    zlnsim::Unit2 unit(2, {zlnsim::MakeV2Archive(c.type, c.pc, c.pb, c.n1, c.n2, data)});
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    const stZlnArchives& b = *r.block;
    EXPECT_EQ(b.Limit2[0], c.hours);
    EXPECT_EQ(b.Limit1[0], c.days);
    EXPECT_EQ(b.PageCount[0], c.pages);
    EXPECT_EQ(b.Serial[0], c.serial);
    // The descriptor, then pages 0 .. pages - 1; then index 1 closes the list.
    std::vector<int> asked, expected = {0};
    for (const Bytes& req : unit.Requests())
      if (req[1] == 0x47) asked.push_back(req[2] << 8 | req[3]);
    for (int p = 0; p < c.pages; ++p) expected.push_back(p);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(TypeIndexes(unit), (std::vector<int>{0, 0, 1}));
  }
}

TEST_F(Zln2Module, LyingDirectoriesAndHeadersEndCleanly) {
  auto arcs = SampleV3();
  // Archive 1: a clock of month 13.
  arcs.push_back(arcs[0]);
  arcs[2].pages[36 + 40 + 300 + 7] = 13;
  // Archive 3: its header counts reach past its pages.
  arcs.push_back(arcs[0]);
  arcs[3].pages[18] = 0xFF, arcs[3].pages[19] = 0x7F;
  zlnsim::Unit2 unit(3, arcs);
  unit.LieCount(250);                // more than a directory holds
  unit.LieEntry(1, 0, 0);            // no pages
  unit.LieEntry(4, 0xFFF0, 0xFFFF);  // pages past the unit
  Serve(unit);
  stFunctionParams cmd = Cmd(kCmdReadArchives);
  for (int i = 0; i < 100; ++i) cmd.Text2[i] = 1;
  ReadResult r = Run(cmd);
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  stZlnArchives& b = *r.block;
  EXPECT_EQ(b.Directory[1], 100);
  EXPECT_EQ(b.Status[0], kMeterWaiting);
  EXPECT_NE(b.Images[0], nullptr);
  for (int i = 1; i < 100; ++i) {
    EXPECT_EQ(b.Status[i], kMeterSkipped) << i;
    EXPECT_EQ(b.Images[i], nullptr) << i;
  }
  EXPECT_EQ(b.FamilyCode[2], 0xFF);
  EXPECT_EQ(b.FamilyCode[3], 0xFF);
}

TEST_F(Zln2Module, RefusedFirmwareAndEmptyUnit) {
  for (int firmware : {1, 4}) {
    zlnsim::Unit2 unit(firmware, SampleV3());
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
    EXPECT_EQ(r.f.text.rfind("ЮЩ-Н2 не поддерживается. Обновите Дортекс с интернет сайта ", 0), 0u) << r.f.text;
    EXPECT_EQ(unit.Requests().size(), 1u);
    r = Run(Cmd(kCmdClearCollector));
    EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
    EXPECT_EQ(r.f.text.rfind("ЮЩ-Н2 не поддерживается", 0), 0u) << r.f.text;
  }
  zlnsim::Unit2 empty(2, {});
  Serve(empty);
  ReadResult r = Run(Cmd(kCmdReadArchives));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
  EXPECT_EQ(r.f.text, "ЮЩ-Н2 не содержит архивов");
}

TEST_F(Zln2Module, ExceptionsAndBadCrcAreRetriedAndLogged) {
  std::filesystem::create_directories(settings_.docs() + "/Dortex");
  settings_.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  ResetLoggingState();
  zlnsim::Unit2 unit(2, {zlnsim::MakeV2Archive(3, 0, 0, 1, 1, {})});
  unit.SetFaults({{zlnsim::Fault::Exception, 0x48, 0, -1, 2}});
  Serve(unit);
  ReadResult r = Run(Cmd(kCmdReadArchives));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
  EXPECT_EQ(r.f.error, 1102);
  EXPECT_EQ(r.f.text, "Недопустимый(неверный) номер регистра");
  int typeRequests = 0;
  for (const Bytes& req : unit.Requests()) typeRequests += req[1] == 0x48;
  EXPECT_EQ(typeRequests, 5);
  std::ifstream log(LogPath());
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[ExecuteCmd] [ЮЩ-Н2] 00 C8 02 A7 C1 "), std::string::npos);

  // A bad CRC four times, then good: the read goes on.
  zlnsim::Unit2 crc(2, {zlnsim::MakeV2Archive(3, 0, 0, 1, 1, {})});
  crc.SetFaults({{zlnsim::Fault::BadCheck, 0x47, 0, 4}});
  Serve(crc);
  r = Run(Cmd(kCmdReadArchives));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(r.block->Status[0], kMeterWaiting);
}

// A reply that stops short fails its CRC check and is retried like any
// failed transaction.
TEST_F(Zln2Module, ShortRepliesFailTheirCheck) {
  struct Case {
    const char* name;
    zlnsim::Fault fault;
    bool ends;
  };
  const Case cases[] = {
      {"every type reply short", {zlnsim::Fault::Short, 0x48, 0, -1}, true},
      {"a page reply short four times", {zlnsim::Fault::Short, 0x47, 1, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlnsim::Unit2 unit(2, {zlnsim::MakeV2Archive(3, 0, 0, 1, 1, {})});
    unit.SetFaults({c.fault});
    Serve(unit);
    ReadResult r = Run(Cmd(kCmdReadArchives));
    if (c.ends) {
      EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
      EXPECT_EQ(r.f.error, 1002);
      EXPECT_EQ(r.f.text, "Несовпадение контрольной суммы");
      size_t typeRequests = 0;
      for (const Bytes& req : unit.Requests()) typeRequests += req[1] == 0x48;
      EXPECT_EQ(typeRequests, 5u);
    } else {
      ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
      EXPECT_EQ(r.block->Status[0], kMeterWaiting);
    }
  }
}

TEST_F(Zln2Module, ClearingAndAUnitLeftOff) {
  zlnsim::Unit2 v2(2, {zlnsim::MakeV2Archive(3, 0, 0, 1, 1, {})});
  Serve(v2);
  ReadResult r = Run(Cmd(kCmdClearCollector));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdClearCollector}) << r.f.text;
  EXPECT_EQ(v2.ArchiveCount(), 0u);
  EXPECT_EQ(v2.Requests().back(), zln::ClearArchiveV2Request());
  zlnsim::Unit2 v3(3, SampleV3());
  Serve(v3);
  r = Run(Cmd(kCmdClearCollector));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdClearCollector}) << r.f.text;
  EXPECT_EQ(v3.ArchiveCount(), 0u);

  zlnsim::Unit2 off(3, {});
  off.SetOff(true);
  Serve(off);
  r = Run(Cmd(kCmdClearCollector));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
  EXPECT_EQ(r.f.text, "Прибор не отвечает");
  EXPECT_EQ(off.Requests().size(), 9u);  // five attempts, the first one retried four times
}

TEST_F(Zln2Module, OverTcpTheLineStaysAtItsRate) {
  zlnsim::Unit2 unit(3, SampleV3());
  sim::TcpPeer peer;
  peer.SetAnswer(unit.AnswerFunction());
  LoadedTransport socket("Socket");
  stSocketOpenParams sp;
  sp.Host = "127.0.0.1";
  sp.PortNumber = peer.Port();
  sp.FirstByteTimeout = 1000;
  ChannelHandle ch = socket.ks.OpenChannel(&sp);
  ASSERT_TRUE(ch);
  TransferHandle t = NewTransfer(ch, &socket.ks);
  stFunctionParams cmd = Cmd(kCmdReadArchives);
  cmd.Text2[1] = 1;
  cmd.ModuleParam2 = 1;
  ReadResult r = Run(cmd, t);
  EXPECT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_TRUE(unit.SpeedWrites().empty());
  ASSERT_TRUE(r.block);
  EXPECT_EQ(r.block->Status[1], kMeterWaiting);
  EXPECT_NE(r.block->Images[1], nullptr);
  module_.deinitTransfer(t);
  socket.ks.CloseChannel(ch);
  peer.SetAnswer(sim::SilentAnswer());
}

// ---- ЮЩ-Н1 ----------------------------------------------------------------------------

class Zln1Module : public ZlnModule {
 protected:
  Zln1Module() : ZlnModule("Zln_Dev", 57600) {}
  void Serve(zlnsim::Unit1& u) { pty_.SetAnswer(u.AnswerFunction()); }
};

TEST_F(Zln1Module, ReadsArchivesAlternatingCommandsAndRepacks) {
  Open(5000);  // every request is answered: the bytes sent are counted
  Bytes a0(67 * 264, 0), a1(244 * 264, 0);
  for (int i = 0; i < 10; ++i) a0[i] = static_cast<uint8_t>(0x10 + i);
  a0[10] = 0xB0;
  a0[13] = 0x81, a0[14] = 0x23;
  a1[18] = 0x30, a1[19] = 0x39;
  for (int version : {0, 5}) {
    zlnsim::Unit1 unit(version, {zlnsim::Zln1Stored(a0, version, 29), zlnsim::Zln1Stored(a1, version, 81)});
    // A page that fails twice is asked again with the same byte.
    unit.SetFaults({{zlnsim::Fault::BadCheck, 10, 3, 2}});
    Serve(unit);
    pty_.ClearReceived();
    ReadResult r = Run(Cmd(kCmdReadArchives));
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
    EXPECT_EQ(r.f.model, version);
    stZlnArchives& b = *r.block;
    EXPECT_EQ(b.Kind, 0);
    EXPECT_EQ(b.Directory[1], 2);
    ASSERT_EQ(b.ImageLength[0], 67u * 264);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(b.Images[0]), static_cast<uint8_t*>(b.Images[0]) + 67 * 264), a0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(b.Images[1]), static_cast<uint8_t*>(b.Images[1]) + 244 * 264), a1);
    EXPECT_EQ(b.Serial[0], 0x8123);
    EXPECT_EQ(b.Serial[1], 0x3039);
    EXPECT_EQ(b.Limit1[0], 0xFFFF);
    const Bytes sent = pty_.Received();
    ASSERT_EQ(sent.size(), 2u + 311 + 2);
    EXPECT_EQ(sent[0], 0);
    EXPECT_EQ(sent[1], 1);
    EXPECT_EQ(sent[2], 11);
    EXPECT_EQ(sent[3], 10);
    EXPECT_EQ(sent[9], 10);  // the fourth 10 (skip 3) failed twice
    EXPECT_EQ(sent[10], 10);
    EXPECT_EQ(sent[11], 10);
    EXPECT_EQ(sent[12], 11);
    EXPECT_EQ(Run(Cmd(kCmdFinish)).f.code, uintptr_t{kCmdFinish});
    ReadResult again = Run(Cmd(kCmdFinish));
    EXPECT_EQ(again.f.code, uintptr_t{kCmdError});
    EXPECT_EQ(again.f.text, "Невозможно выполнить команду FreeBuffer_u()");
  }
}

// Every exchange of the unit has its five attempts, a lost answer as well
// as a bad one: the version request starts the read again, a page is asked
// again at once with the same command byte and lands in its own place.
TEST_F(Zln1Module, LostAnswersAreAskedAgainUpToFiveTimes) {
  Bytes a0(3 * 264), a1(2 * 264);
  for (size_t i = 0; i < a0.size(); ++i) a0[i] = static_cast<uint8_t>(3 + i % 249);
  for (size_t i = 0; i < a1.size(); ++i) a1[i] = static_cast<uint8_t>(5 + i % 239);
  struct Case {
    const char* name;
    zlnsim::Fault fault;
    Bytes sent;  // command bytes the unit receives
  };
  const Case cases[] = {
      {"version lost once", {zlnsim::Fault::Silent, 0, 0, 1}, {0, 0, 1, 11, 10, 11, 10, 11}},
      // The start step begins again from the version request.
      {"directory lost four times", {zlnsim::Fault::Silent, 1, 0, 4}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 11, 10, 11, 10, 11}},
      {"third page lost twice", {zlnsim::Fault::Silent, 11, 1, 2}, {0, 1, 11, 10, 11, 11, 11, 10, 11}},
      {"last page lost once", {zlnsim::Fault::Silent, 11, 2, 1}, {0, 1, 11, 10, 11, 10, 11, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zlnsim::Unit1 unit(3, {a0, a1});
    unit.SetFaults({c.fault});
    Serve(unit);
    pty_.ClearReceived();
    ReadResult r = Run(Cmd(kCmdReadArchives));
    ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.error << " " << r.f.text;
    const stZlnArchives& b = *r.block;
    ASSERT_EQ(b.ImageLength[0], a0.size());
    ASSERT_EQ(b.ImageLength[1], a1.size());
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(b.Images[0]), static_cast<uint8_t*>(b.Images[0]) + a0.size()), a0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(b.Images[1]), static_cast<uint8_t*>(b.Images[1]) + a1.size()), a1);
    EXPECT_EQ(pty_.Received(), c.sent);
    EXPECT_EQ(Run(Cmd(kCmdFinish)).f.code, uintptr_t{kCmdFinish});
  }

  // A page whose answer is lost five times ends the read with the lost answer.
  zlnsim::Unit1 unit(3, {a0, a1});
  unit.SetFaults({{zlnsim::Fault::Silent, 10, 0, -1}});
  Serve(unit);
  pty_.ClearReceived();
  ReadResult r = Run(Cmd(kCmdReadArchives));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
  EXPECT_EQ(r.f.error, jq::kNoAnswer);
  EXPECT_EQ(r.f.text, "Прибор не отвечает");
  EXPECT_EQ(pty_.Received(), (Bytes{0, 1, 11, 10, 10, 10, 10, 10}));
}

TEST_F(Zln1Module, ThreeAndTwoPagesSendTheDocumentedBytes) {
  zlnsim::Unit1 unit(3, {Bytes(3 * 264, 1), Bytes(2 * 264, 2)});
  Serve(unit);
  pty_.ClearReceived();
  ReadResult r = Run(Cmd(kCmdReadArchives));
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(pty_.Received(), (Bytes{0, 1, 11, 10, 11, 10, 11}));
  EXPECT_EQ(r.block->Serial[0], 0);  // unknown page counts carry no number
}

TEST_F(Zln1Module, RefusedVersionEmptyUnitZeroPagesAndErase) {
  zlnsim::Unit1 v1(1, {});
  Serve(v1);
  ReadResult r = Run(Cmd(kCmdReadArchives));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdError});
  EXPECT_EQ(r.f.text, "Версия ЮЩ-Н (вер.1) не поддерживается программой. Обновите дортекс.");

  zlnsim::Unit1 empty(2, {});
  Serve(empty);
  r = Run(Cmd(kCmdReadArchives));
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(r.block->Directory[1], 0);

  zlnsim::Unit1 zero(2, {Bytes(264, 1), Bytes(2 * 264, 2)});
  zero.SetPageCount(0, 0);
  Serve(zero);
  r = Run(Cmd(kCmdReadArchives));
  ASSERT_EQ(r.f.code, uintptr_t{kCmdReadArchives}) << r.f.text;
  EXPECT_EQ(r.block->Status[0], kMeterSkipped);
  EXPECT_EQ(r.block->Images[0], nullptr);
  EXPECT_EQ(r.block->Status[1], kMeterWaiting);

  r = Run(Cmd(kCmdClearCollector));
  EXPECT_EQ(r.f.code, uintptr_t{kCmdClearCollector}) << r.f.text;
  EXPECT_TRUE(zero.Erased());
}

TEST_F(Zln1Module, BusyAndUnknownCommands) {
  stFunctionParams odd = Cmd(5);
  try {
    module_.execute(transfer_, &odd);
    ADD_FAILURE();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1008);
    EXPECT_EQ(e.text, "Неизвестная команда");
  }
}

}  // namespace
