// The transfer worker and the exports of the framework, driven as the main
// program drives a plug-in: records in, messages out to the caller's window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PluginTestKit.h"
#include "TestEnv.h"
#include "runtime/Logging.h"
#include "runtime/TextUtil.h"

using namespace dortex::plugin;

namespace {

// Each test gets a fresh library, a fake link and a window whose queue receives the worker's
// messages. A test usually opens a transfer, runs a command on it, then waits on the window for
// the finish message and reads the result block its lparam points to. Commands run on the
// transfer's own thread, so tests that need a command in progress leave the channel empty and wait
// until the worker is reading it.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link.Loaded());
    ASSERT_NE(lib.InitUBP(FakeDb()), nullptr);
    // Bounds how long ending a transfer may wait for its worker; tests with a read that cannot be
    // cancelled set their own value.
    lib.SetStopTimeout(std::chrono::milliseconds(3000));
  }
  // DeInitUBP throws while a worker still runs, and some tests have released the library
  // themselves by now. The exception is swallowed so that teardown adds no failure of its own.
  void TearDown() override {
    try {
      lib.DeInitUBP();
    } catch (...) {
    }
  }
  // A transfer on a fake channel (or none), reporting to `window`.
  TransferHandle Open(ChannelHandle channel = nullptr) {
    stTransferParams p;
    p.Database = FakeDb();
    // The channel's handle value doubles as the transfer's key. Without a channel the key is 0,
    // and the library then picks one itself, so every such call makes a new transfer.
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel);
    p.Window = &window.queue;
    p.KS = channel ? &link.ks : nullptr;
    p.UBP = &ubp;
    return lib.InitTransfer(&p);
  }
  // The command record is a local that is gone once Run returns, while the worker may still be
  // busy. Later checks therefore read the transfer's own record, through FindTransfer or the
  // result block.
  intptr_t Run(TransferHandle t, int code, int32_t steps = 0, int32_t failAt = 0) {
    stFunctionParams cmd;
    cmd.CommandCode = static_cast<uint8_t>(code);
    cmd.Values[0] = steps;
    cmd.Values[1] = failAt;
    return lib.ExecuteFunctionUBP(t, &cmd);
  }
  // The 1126 of the command; fails when none comes.
  Message Finished(int ms = 10000) {
    Message m;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a timeout
    // the caller gets the untouched Message.
    EXPECT_TRUE(window.WaitFor(kMsgFinished, m, ms));
    return m;
  }
  // No further 1126 within a short while.
  void NoMoreFinished() {
    Message m;
    // The full 300 ms pass whenever the check succeeds, so each call adds that much to the test's
    // run time.
    EXPECT_FALSE(window.WaitFor(kMsgFinished, m, 300)) << "a second 1126";
  }

  FakeLink link;
  StepTrace trace;
  stUBP ubp;
  // Built from the address of trace, so trace has to be declared first; it is then also destroyed
  // after the library.
  PluginLibrary lib{TraceDescriptor(&trace)};
  Window window;
};

TEST_F(ExchangeTest, CommandRunsStepByStepOnTheWorkerAndEndsWithOneFinish) {
  TransferHandle t = Open();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Run(t, kCmdReadArchives, 4), 1);
  Message m = Finished();
  // The wparam tells how the command ended: its own code when done, 2 after an error, and the
  // break's code when it was broken off.
  EXPECT_EQ(m.wparam, uintptr_t{kCmdReadArchives});
  auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
  EXPECT_EQ(r->Transfer, t);
  EXPECT_EQ(r->Database, FakeDb());
  EXPECT_EQ(r->UBP, &ubp);
  ASSERT_NE(r->Command, nullptr);
  EXPECT_EQ(r->Command->CommandCode, kCmdReadArchives);
  NoMoreFinished();
  // The worker fills the trace from its own thread, so the lists are read under its mutex.
  std::lock_guard<std::mutex> lock(trace.m);
  EXPECT_EQ(trace.steps, (std::vector<int>{0, 1, 2, 3}));
  for (auto id : trace.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(lib.FindTransfer(t)->State(), kStateIdleTransfer);
}

TEST_F(ExchangeTest, ErrorEndsWithCodeTwoAndTheTextCut) {
  TransferHandle t = Open();
  // Five steps are asked for, with a failure set at 2, so the command ends before its steps run
  // out.
  Run(t, kCmdReadArchives, 5, 2);
  Message m = Finished();
  EXPECT_EQ(m.wparam, 2u);
  auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
  EXPECT_EQ(r->ErrorCode, jq::kCommandFailed);
  EXPECT_EQ(std::string(r->ErrorText), std::string(127, 'x'));
  NoMoreFinished();
  // The transfer takes the next command.
  Run(t, kCmdReadArchives, 1);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdReadArchives});
}

// A store on a full disk: the cause stays within the result's 127
// characters, and the exchange log keeps the whole text.
TEST_F(ExchangeTest, AFailuresCauseSurvivesTheCutAndTheLogKeepsTheWholeText) {
  TestSettings settings;
  std::filesystem::create_directories(settings.docs() + "/Dortex");
  // The folder and the setting have to be in place before the logging state is reset and the
  // command runs, so that this exchange is logged.
  settings.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  ResetLoggingState();
  TransferHandle t = Open();
  // Filled by hand because Run has no argument for ModuleParam1, the one setting here that differs
  // in kind from the plain failing read above.
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Values[0] = 3;
  cmd.Values[1] = 1;
  cmd.ModuleParam1 = 1;
  lib.ExecuteFunctionUBP(t, &cmd);
  Message m = Finished();
  EXPECT_EQ(m.wparam, 2u);
  auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
  const std::string text = r->ErrorText;
  // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
  // with" test: the summary and the cause must come first, whatever is cut off behind them.
  EXPECT_EQ(text.rfind("Невозможно сохранить прибор в базе данных\nNo space left on device\n", 0), 0u) << text;
  std::ifstream log(LogPath());
  std::stringstream logged;
  logged << log.rdbuf();
  EXPECT_NE(logged.str().find(FullDiskStoreText()), std::string::npos) << logged.str();
  // Switches logging off and resets its state again, so that the tests that follow do not inherit
  // it.
  settings.store().WriteBool(dortex::kSettingsKey, "Logging", false);
  ResetLoggingState();
}

TEST_F(ExchangeTest, OtherFailureOfAStepIsReportedAsCommandFailed) {
  TransferHandle t = Open();
  Run(t, kCmdExportDevice);
  Message m = Finished();
  EXPECT_EQ(m.wparam, 2u);
  auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
  EXPECT_EQ(r->ErrorCode, jq::kCommandFailed);
  // The text names the method behind the command, so the user's message still tells which command
  // failed when the step gave no text of its own.
  EXPECT_STREQ(r->ErrorText, "Невозможно выполнить команду Export_u()");
}

TEST_F(ExchangeTest, BusyAndUnknownCommandsAreRefused) {
  FakeLink& l = link;
  ChannelHandle ch = l.Open();
  TransferHandle t = Open(ch);
  Run(t, kCmdReadArchives, 2);
  // Nothing has been fed yet, so the worker now sits in its first read. Without this wait the next
  // command could arrive before the read is truly under way.
  ASSERT_TRUE(l.WaitForReader(ch));
  try {
    Run(t, kCmdStoreArchive);
    // Reached only if the call did not throw; FAIL records the failure and returns from the test.
    FAIL() << "no 1007";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kTransferBusy);
    EXPECT_EQ(e.text, "Дождитесь окончания обмена");
  }
  // The running command's record is untouched.
  EXPECT_EQ(lib.FindTransfer(t)->command.CommandCode, kCmdReadArchives);
  // Two bytes for the two steps asked for, which lets the blocked command run to its normal end.
  l.Feed(ch, {1, 2});
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdReadArchives});

  // A braced list in a range-for needs elements of one type, hence the int{} around the constants.
  // Having a named code is not enough: the first two are refused just like 99.
  for (int code : {int{kCmdClearCollector}, int{kCmdListRelayAdapters}, 99}) {
    try {
      Run(t, code);
      FAIL() << "no 1008 for " << code;
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, jq::kUnknownCommand);
      EXPECT_EQ(e.text, "Неизвестная команда");
    }
    // A refusal must leave the transfer idle, or the next round of the loop would meet 1007
    // instead of 1008.
    EXPECT_EQ(lib.FindTransfer(t)->State(), kStateIdleTransfer);
  }
}

// A command the library takes but has no step for ends with an error, never
// as done (a cold-water temperature would be reported set that was not), and
// never leaves its caller waiting; the finish command ends at once.
TEST_F(ExchangeTest, CommandsWithoutStepsEndWithAnError) {
  TransferHandle t = Open();
  // Each row pairs a command with the exact text expected, which differs only in the method name.
  const struct {
    int code;
    const char* text;
  } cases[] = {{kCmdVersionTime, "Невозможно выполнить команду GetVersionTime_u()"},
               {kCmdCurrentValues, "Невозможно выполнить команду GetCurrentParam_u()"},
               {kCmdWriteColdWater, "Невозможно выполнить команду SetTCW_u()"},
               {kCmdStoreImage, "Невозможно выполнить команду SaveDecodeArch_u()"}};
  for (const auto& c : cases) {
    Run(t, c.code);
    const Message m = Finished();
    EXPECT_EQ(m.wparam, uintptr_t{kStateErrorPending}) << c.code;
    const auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
    EXPECT_EQ(r->ErrorCode, jq::kCommandFailed) << c.code;
    EXPECT_STREQ(r->ErrorText, c.text);
    // Checked in each round, since a late second message would otherwise be taken for the answer
    // to the next command.
    NoMoreFinished();
  }
  Run(t, kCmdFinish);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdFinish});
  NoMoreFinished();
}

TEST_F(ExchangeTest, BreakDuringABlockedReadEndsTheCommandAtOnce) {
  // The read would time out by itself only after 120 s, so a finish within 5 s can come only from
  // the break.
  ChannelHandle ch = link.Open(/*timeoutMs=*/120000);
  TransferHandle t = Open(ch);
  Run(t, kCmdReadArchives, 3);
  ASSERT_TRUE(link.WaitForReader(ch));
  auto start = std::chrono::steady_clock::now();
  // A break is accepted while a command runs, where another command would be refused with 1007. It
  // answers 1 at once, and the finish message follows separately.
  EXPECT_EQ(Run(t, kCmdBreak), 1);
  Message m = Finished();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(m.wparam, uintptr_t{kCmdBreak});
  // The read's failure stays in the block.
  EXPECT_EQ(reinterpret_cast<stTransferResult*>(m.lparam)->ErrorCode, jq::kNoAnswer);
  NoMoreFinished();
  // One cancel and one release of it. The release matters as much as the cancel: the read below
  // needs the channel to be usable again.
  EXPECT_EQ(link.CancelOns(ch), 1);
  EXPECT_EQ(link.CancelOffs(ch), 1);
  // The channel works again for the next command.
  link.Feed(ch, {7});
  Run(t, kCmdReadArchives, 1);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdReadArchives});
}

TEST_F(ExchangeTest, BreakMessageAfterAFailedReadEndsWithOne) {
  // The progress window's way: CancelOn, then 1124 to the worker.
  ChannelHandle ch = link.Open();
  TransferHandle t = Open(ch);
  Run(t, kCmdReadArchives, 3);
  ASSERT_TRUE(link.WaitForReader(ch));
  // Cancelling comes first because a worker blocked in a read cannot take the break message from
  // its queue until that read fails.
  link.ks.CancelOn(ch);
  lib.FindTransfer(t)->Queue().Post(kMsgBreak, static_cast<uintptr_t>(-1), 0);
  Message m = Finished();
  // Either order of the failed step and the break gives one 1126; the break
  // handled first gives 1, handled after the report 2.
  EXPECT_TRUE(m.wparam == 1u || m.wparam == 2u) << m.wparam;
  NoMoreFinished();
  // Only a lower bound, since the number of releases may depend on which of the two orders
  // occurred.
  EXPECT_GE(link.CancelOffs(ch), 1);
}

TEST_F(ExchangeTest, BreakOfAnIdleTransferEndsWithOne) {
  TransferHandle t = Open();
  // With nothing to interrupt, the break command still reports its own finish, so a caller waiting
  // for one is not left hanging. A bare break message, posted further down, gives none.
  EXPECT_EQ(Run(t, kCmdBreak), 1);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdBreak});
  NoMoreFinished();
  // A break message to an idle transfer changes nothing.
  lib.FindTransfer(t)->Queue().Post(kMsgBreak, static_cast<uintptr_t>(-1), 0);
  NoMoreFinished();
  Run(t, kCmdStoreArchive);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdStoreArchive});
}

TEST_F(ExchangeTest, BreakDoesNotOverwriteTheRunningRecord) {
  ChannelHandle ch = link.Open();
  TransferHandle t = Open(ch);
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Values[0] = 2;
  // A marker the break's record does not carry. Finding 77 and 2 steps in the result shows that it
  // still describes the read that was interrupted.
  cmd.ConnectionId = 77;
  lib.ExecuteFunctionUBP(t, &cmd);
  ASSERT_TRUE(link.WaitForReader(ch));
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  lib.ExecuteFunctionUBP(t, &brk);
  Message m = Finished();
  auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
  EXPECT_EQ(r->Command->ConnectionId, 77);
  EXPECT_EQ(r->Command->Values[0], 2);
}

TEST_F(ExchangeTest, ScheduledReadReportsOnlyReadProgress) {
  TransferHandle t = Open();
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  cmd.Scheduled = 1;
  cmd.ConnectionId = 42;
  cmd.Values[0] = 4;
  lib.ExecuteFunctionUBP(t, &cmd);
  // Waiting for the finish first makes the counts below final, because the worker posts progress
  // before it.
  Finished();
  EXPECT_EQ(window.Count(kMsgProgress), 0u);
  EXPECT_EQ(window.Count(kMsgReadProgress), 5u);  // the phase start and four steps
  for (const auto& m : window.seen) {
    if (m.msg == kMsgReadProgress) {
      EXPECT_EQ(m.wparam, reinterpret_cast<uintptr_t>(t));
    }
  }
  auto* p = &lib.FindTransfer(t)->readProgress;
  // Snapshot gives the values together in one go; after 4 of 4 steps the percentage stands at 100.
  auto s = p->Snapshot();
  EXPECT_EQ(s.ConnectionId, 42);
  EXPECT_EQ(s.Percent, 100);
  EXPECT_EQ(s.State, kStateReadDays);
}

TEST_F(ExchangeTest, InteractiveReadPostsProgressWithTheSyncroFunc) {
  // A marker that is only passed through and compared, never called.
  ubp.SyncroFunc = reinterpret_cast<TSyncroFunc>(0x1234);
  TransferHandle t = Open();
  Run(t, kCmdReadArchives, 2);
  Finished();
  EXPECT_EQ(window.Count(kMsgReadProgress), 0u);
  // One message for the start of the phase and one for each of the two steps, 1 + 2 = 3. ASSERT
  // protects the access to seen[0] below.
  ASSERT_EQ(window.Count(kMsgProgress), 3u);
  EXPECT_EQ(window.seen[0].wparam, reinterpret_cast<uintptr_t>(t));
  EXPECT_EQ(window.seen[0].lparam, 0x1234);
}

TEST_F(ExchangeTest, InitTransferKeysAndReuse) {
  ChannelHandle ch = link.Open();
  TransferHandle a = Open(ch);
  // The same database and channel key find the existing transfer, so no second worker is made for
  // one channel.
  EXPECT_EQ(Open(ch), a);
  stTransferParams p;
  p.Database = FakeDb();
  p.ChannelKey = reinterpret_cast<uintptr_t>(ch);
  ChannelHandle next = link.Open();  // a broken read goes on over a new channel
  // ChannelKey finds the transfer and NewKey replaces it there, so the handle the caller holds
  // stays valid.
  p.NewKey = reinterpret_cast<uintptr_t>(next);
  EXPECT_EQ(lib.InitTransfer(&p), a);
  EXPECT_EQ(lib.FindTransfer(a)->params.ChannelKey, reinterpret_cast<uintptr_t>(next));

  stTransferParams z;
  z.Database = FakeDb();
  TransferHandle b = lib.InitTransfer(&z);
  ASSERT_NE(b, nullptr);
  // For a key of 0 the library takes the new worker's thread id and writes it back into the
  // caller's record, so the caller can find the transfer by key later.
  EXPECT_NE(z.ChannelKey, 0u);
  EXPECT_EQ(z.ChannelKey, lib.FindTransfer(b)->ThreadId());
  EXPECT_EQ(lib.FindTransfer(b)->params.ChannelKey, z.ChannelKey);

  stTransferParams noDb;
  noDb.ChannelKey = 999;
  // Without a database no transfer is made, even with a key given. The count stays at two: a and
  // b.
  EXPECT_EQ(lib.InitTransfer(&noDb), nullptr);
  EXPECT_EQ(lib.TransferCount(), 2u);
}

// A transfer being made (its worker not yet running, as on a busy machine)
// does not hold up the commands of the transfers that are there: the
// window's thread sends those while the scheduler's workers make others.
TEST_F(ExchangeTest, MakingATransferDoesNotHoldUpTheCommandsOfOthers) {
  std::atomic<int> made{0};
  std::atomic<bool> making{false}, release{false}, gaveUp{false};
  PluginDescriptor d = TraceDescriptor(&trace);
  d.makeTransfer = [&]() -> std::unique_ptr<ExchangeThread> {
    // The old value of the counter is compared: the first call sees 0 and passes, the second sees
    // 1 and stalls until released.
    if (made++ == 1) {
      making = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);  // catches a hang only
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // True only if the wait ran into its deadline, meaning nobody set release within 10 s.
      gaveUp = !release;
    }
    return std::make_unique<TraceThread>(&trace);
  };
  PluginLibrary slow{d};
  ASSERT_NE(slow.InitUBP(FakeDb()), nullptr);
  slow.SetStopTimeout(std::chrono::milliseconds(3000));
  // The key stays 0, so the two calls make two separate transfers instead of sharing one.
  auto open = [&] {
    stTransferParams p;
    p.Database = FakeDb();
    p.Window = &window.queue;
    return slow.InitTransfer(&p);
  };
  TransferHandle there = open();
  ASSERT_NE(there, nullptr);
  TransferHandle other = nullptr;
  // The second transfer is made on its own thread, which stalls in the factory while this thread
  // goes on to send a command.
  std::thread maker([&] { other = open(); });
  while (!making) std::this_thread::yield();
  stFunctionParams cmd;
  cmd.CommandCode = kCmdStoreArchive;
  const intptr_t taken = slow.ExecuteFunctionUBP(there, &cmd);
  // Read before release is set. Had the command been blocked until the factory gave up, gaveUp
  // would already be true here.
  const bool heldUp = gaveUp;
  release = true;
  // Checks come only after the join: an ASSERT that returned earlier would destroy a running
  // std::thread, which terminates the program.
  maker.join();
  EXPECT_EQ(taken, 1);
  EXPECT_FALSE(heldUp);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdStoreArchive});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(slow.TransferCount(), 2u);
  EXPECT_EQ(slow.DeInitTransfer(other), 0);
  EXPECT_EQ(slow.DeInitTransfer(there), 0);
  slow.DeInitUBP();
}

TEST_F(ExchangeTest, CommandRightAfterInitTransferIsTaken) {
  // Repeated to give the race between a worker starting up and its first command twenty chances to
  // show.
  for (int i = 0; i < 20; ++i) {
    stTransferParams p;
    p.Database = FakeDb();
    p.Window = &window.queue;
    TransferHandle t = lib.InitTransfer(&p);
    Run(t, kCmdStoreArchive);
    EXPECT_EQ(Finished().wparam, uintptr_t{kCmdStoreArchive});
    EXPECT_EQ(lib.DeInitTransfer(t), 0);
  }
}

TEST_F(ExchangeTest, DeInitTransferHandles) {
  EXPECT_EQ(lib.DeInitTransfer(nullptr), 0);
  // The address of a local serves as a handle the library never gave out. Zero means the transfer
  // has ended or there was none; a handle it cannot end comes back unchanged.
  int other;
  EXPECT_EQ(lib.DeInitTransfer(&other), reinterpret_cast<intptr_t>(&other));
}

TEST_F(ExchangeTest, DeInitTransferCancelsABlockedRead) {
  ChannelHandle ch = link.Open(/*timeoutMs=*/120000);
  TransferHandle t = Open(ch);
  Run(t, kCmdReadArchives, 3);
  ASSERT_TRUE(link.WaitForReader(ch));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lib.DeInitTransfer(t), 0);
  // Well below the channel's 120 s timeout, so the blocked read must have been cancelled, not
  // waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(lib.TransferCount(), 0u);
  // Zero strays shows that the worker really ended and was not merely set aside.
  EXPECT_EQ(lib.StrayCount(), 0u);
}

TEST_F(ExchangeTest, DeInitTransferOfAnIdleTransferLeavesTheChannelAlone) {
  // The caller closes the channel after the last 1126 and before ending the
  // transfer, so an idle transfer must not touch it.
  ChannelHandle ch = link.Open();
  TransferHandle t = Open(ch);
  // Fed before the command starts, so the single read finds its byte and the transfer is idle
  // again when it is ended.
  link.Feed(ch, {1});
  Run(t, kCmdReadArchives, 1);
  EXPECT_EQ(Finished().wparam, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(lib.DeInitTransfer(t), 0);
  EXPECT_EQ(link.CancelOns(ch), 0);
  EXPECT_EQ(link.CancelOffs(ch), 0);
}

TEST_F(ExchangeTest, DeInitTransferWaitsBoundedForADeafRead) {
  // A deaf read ignores the cancel, so the wait is bound to use its whole limit; a short one keeps
  // the test quick.
  lib.SetStopTimeout(std::chrono::milliseconds(300));
  ChannelHandle ch = link.Open(/*timeoutMs=*/120000, /*deaf=*/true);
  TransferHandle t = Open(ch);
  Run(t, kCmdReadArchives, 3);
  ASSERT_TRUE(link.WaitForReader(ch));
  auto start = std::chrono::steady_clock::now();
  // The worker still reads the channel: the transfer has not ended, and the
  // caller must keep its channel and connection.
  EXPECT_EQ(lib.DeInitTransfer(t), reinterpret_cast<intptr_t>(t));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(lib.TransferCount(), 0u);
  // The transfer leaves the regular list, but its worker is kept as a stray, so that the same
  // handle can be asked about again and the library knows it is still in use.
  EXPECT_EQ(lib.StrayCount(), 1u);
  EXPECT_EQ(lib.DeInitTransfer(t), reinterpret_cast<intptr_t>(t));  // asked again: still running
  // The library cannot be released while the worker runs.
  try {
    lib.DeInitUBP();
    FAIL() << "no 1006";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kPluginRelease);
    EXPECT_EQ(e.text, "Невозможно отключить библиотеку прибора Тест");
  }
  // Once the read ends, the worker ends: asked again, the transfer has ended.
  link.Feed(ch, {1});
  // More time than before, since the worker now has to return from its read and finish. One byte
  // is enough although three steps were asked for, because a stopping worker does not go on to the
  // next step.
  lib.SetStopTimeout(std::chrono::milliseconds(5000));
  EXPECT_EQ(lib.DeInitTransfer(t), 0);
  EXPECT_EQ(lib.StrayCount(), 0u);
  EXPECT_NO_THROW(lib.DeInitUBP());
  EXPECT_FALSE(lib.Initialised());
}

TEST_F(ExchangeTest, DeInitUBPEndsEveryTransfer) {
  std::vector<ChannelHandle> chs = {link.Open(), link.Open(), link.Open()};
  for (auto ch : chs) Run(Open(ch), kCmdReadArchives, 3);
  // All three workers must be blocked in a read before the release, so that it has to end busy
  // transfers and not idle ones.
  for (auto ch : chs) ASSERT_TRUE(link.WaitForReader(ch));
  EXPECT_EQ(lib.TransferCount(), 3u);
  lib.DeInitUBP();
  EXPECT_EQ(lib.TransferCount(), 0u);
  EXPECT_EQ(lib.StrayCount(), 0u);
}

TEST_F(ExchangeTest, InitUBPOnceAndTheDescriptor) {
  // SetUp has already initialised the library, and a second call gives null until DeInitUBP has
  // run.
  EXPECT_EQ(lib.InitUBP(FakeDb()), nullptr);
  lib.DeInitUBP();
  stUBPInfo* info = lib.InitUBP(FakeDb());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->TypeId, 950);
  EXPECT_STREQ(info->FamilyName, "Тест");
  // Element 0 holds the number of models and the models follow from index 1, so with three of them
  // the last is Models[3].
  ASSERT_EQ(info->Models[0], 3);
  EXPECT_EQ(info->Models[3], 3);
  EXPECT_EQ(info->BaudWord, 0x0B002B40u);
  EXPECT_EQ(lib.InitUBP(FakeDb()), nullptr);
  EXPECT_EQ(info->TypeId, 950);  // the first descriptor stays valid
  // The index counts from zero, so model 2 in second place gives 1; an unknown model gives -1.
  EXPECT_EQ(lib.ModelIndex(2), 1);
  EXPECT_EQ(lib.ModelIndex(9), -1);
}

// Command 31 keeps the caller's options where they are: what they hold when
// an export runs is what it takes.
TEST_F(ExchangeTest, ExportOptionsAreThoseTheCallerKeeps) {
  stExportOptions options;
  options.period.first = 100;
  options.period.last = 200;
  options.hasPeriod = 1;
  options.flags = kExportDays;
  stFunctionParams cmd;
  cmd.CommandCode = kCmdExportOptions;
  cmd.Data = &options;
  // This command concerns the library, not a transfer, so it takes a null handle and is carried
  // out within the call.
  EXPECT_EQ(lib.ExecuteFunctionUBP(nullptr, &cmd), 1);
  options.flags = kExportHours;
  // The pointer itself is kept, not a copy, so the change to hours made after the command is
  // visible. The caller's options must therefore outlive their use, or be withdrawn with a null
  // Data as below.
  ASSERT_EQ(lib.ExportOptions(), &options);
  EXPECT_EQ(lib.ExportOptions()->flags, kExportHours);
  cmd.Data = nullptr;
  EXPECT_EQ(lib.ExecuteFunctionUBP(nullptr, &cmd), 1);
  EXPECT_EQ(lib.ExportOptions(), nullptr);
}

TEST(ExchangeThreadTest, EndedWorkerRefusesCommandsAtOnce) {
  TraceThread t(nullptr);
  t.Start();
  // True means the worker ended within the time allowed, so the calls below meet a thread that is
  // certainly gone.
  EXPECT_TRUE(t.Stop(std::chrono::milliseconds(2000), false));
  stFunctionParams cmd;
  cmd.CommandCode = kCmdReadArchives;
  EXPECT_FALSE(t.StartCommand(cmd));
  // A refused command must not leave the transfer marked as busy, since no worker remains to make
  // it idle again.
  EXPECT_EQ(t.State(), kStateIdleTransfer);
  EXPECT_FALSE(t.RequestBreak());
}

TEST(ExchangeThreadTest, EndedWorkerInALibraryGivesCommandFailed) {
  StepTrace trace;
  PluginLibrary lib(TraceDescriptor(&trace));
  lib.InitUBP(FakeDb());
  stTransferParams p;
  p.Database = FakeDb();
  TransferHandle h = lib.InitTransfer(&p);
  // Stops the worker directly, without telling the library. The handle stays registered, so the
  // command gets as far as the dead worker.
  lib.FindTransfer(h)->Stop(std::chrono::milliseconds(2000), false);
  stFunctionParams cmd;
  cmd.CommandCode = kCmdStoreArchive;
  try {
    lib.ExecuteFunctionUBP(h, &cmd);
    FAIL() << "accepted by an ended worker";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kCommandFailed);
    EXPECT_EQ(e.text, "Невозможно выполнить команду SaveVector_u()");
  }
  // A break it can no longer take is refused with a text as well.
  cmd.CommandCode = kCmdBreak;
  try {
    lib.ExecuteFunctionUBP(h, &cmd);
    FAIL() << "break taken by an ended worker";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kCommandFailed);
    EXPECT_EQ(e.text, "Невозможно выполнить команду BreakCmd_u()");
  }
  lib.DeInitUBP();
}

TEST(ExchangeThreadTest, ChannelOperationsWithoutAChannelFail) {
  TraceThread t(nullptr);
  uint8_t b = 0;
  // The thread is never started and has no channel, so each operation runs right here, and its
  // exception reaches this loop.
  for (auto op : std::vector<std::function<void()>>{[&] { t.ChannelRead(&b, 1); }, [&] { t.ChannelWrite(&b, 1); },
                                                    [&] { t.ChannelClear(); }}) {
    try {
      op();
      FAIL() << "no failure";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, jq::kNoChannel);
    }
  }
}

// A progress step counts one unit; only an interactive command posts
// (1127, with the transfer and the library's SyncroFunc); a scheduled one
// posts nothing.
TEST(ProgressRangeTest, AStepPostsOnlyForAnInteractiveCommand) {
  struct Case {
    uint8_t scheduled;
    size_t progress, readProgress;
  };
  const Case cases[] = {{0, 1, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    MessageQueue window;
    stUBP ubp;
    ubp.SyncroFunc = reinterpret_cast<TSyncroFunc>(0x1234);
    // Without Start there is no second thread, so the fields can be set and StepProgress called
    // directly.
    TraceThread t(nullptr);
    t.params.Window = &window;
    t.params.UBP = &ubp;
    t.command.Scheduled = c.scheduled;
    t.progressTotal = 4;
    t.progressDone = 1;
    t.StepProgress();
    EXPECT_EQ(t.progressDone, 2) << int(c.scheduled);
    size_t progress = 0, readProgress = 0;
    Message m;
    // A wait of 0 ms takes what is already queued and ends the loop once the queue is empty.
    while (window.GetFor(m, std::chrono::milliseconds(0))) {
      if (m.msg == kMsgProgress) {
        ++progress;
        EXPECT_EQ(m.wparam, reinterpret_cast<uintptr_t>(&t));
        EXPECT_EQ(m.lparam, 0x1234);
      }
      if (m.msg == kMsgReadProgress) ++readProgress;
    }
    EXPECT_EQ(progress, c.progress) << int(c.scheduled);
    EXPECT_EQ(readProgress, c.readProgress) << int(c.scheduled);
  }
}

TEST(ProgressRangeTest, PhasesAndPercent) {
  TraceThread t(nullptr);
  t.phaseTotalOther = 10;
  t.pending.assign(4, 0);
  t.SetProgressRange(kPhaseOther);
  EXPECT_EQ(t.progressTotal, 10);
  // What is done is the total less what is still pending: 10 - 4 = 6.
  EXPECT_EQ(t.progressDone, 6);
  t.SetProgressRange(3);  // not a phase: nothing changes
  EXPECT_EQ(t.progressTotal, 10);
  t.phaseTotalHours = 24;
  t.SetProgressRange(kPhaseHours);
  EXPECT_EQ(t.progressTotal, 24);
  // The four pending entries are still there, but they do not count in the hours phase: done
  // starts at 0, not at 24 - 4 = 20.
  EXPECT_EQ(t.progressDone, 0);
  EXPECT_EQ(t.progressState, kStateReadHours);
}

}  // namespace
