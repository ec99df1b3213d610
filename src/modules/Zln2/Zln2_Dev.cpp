// The ЮЩ-Н2 collector module (device type 9): reads the unit's archives
// (command 17, twice with firmware 3: the directory, then the chosen
// archives), ends a read (21; the images stay until the next read) and
// clears the unit (22).

#include <algorithm>
#include <cstring>
#include <memory>

#include "modules/ZlnCore/ZlnThread.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"
#include "runtime/Logging.h"

namespace {

using dortex::plugin::Step;
using zln::Bytes;

// Steps of command 17.
enum ReadStep : int32_t { kStart = -1, kPages = 0, kFinish = 1, kFinished = -2 };

class Zln2Thread : public zln::ZlnThread {
 public:
  Zln2Thread() {
    Handle(kCmdReadArchives, &Zln2Thread::GetArch_u);
    Handle(kCmdFinish, &Zln2Thread::FreeBuffer_u);
    Handle(kCmdClearCollector, &Zln2Thread::ClearArchive_u);
  }

 private:
  bool DirectoryOnly() const { return command.ModuleParam1 != 0; }
  bool Selected(int i) const {
    return i >= 0 && i < static_cast<int>(sizeof command.Text2) && static_cast<uint8_t>(command.Text2[i]) == 1;
  }

  // A step of this unit runs again after a JQException while the counter is
  // below 5, but not after a lost answer (its transaction had its attempts).
  bool Repeatable(const JQException& e) { return e.code != jq::kNoAnswer && MayRetry(); }

  // Runs one step of command 17 with its retry rule: a JQException repeats
  // the step while the counter is below 5 (not after a lost answer or a
  // break); the speed goes back down before any failure leaves.
  template <class F>
  Step Guard(F&& f) {
    try {
      return f();
    } catch (const JQException& e) {
      if (Repeatable(e)) return Step::Next;
      RestoreSpeed();
      throw;
    } catch (...) {
      RestoreSpeed();
      throw dortex::plugin::CommandFailed(kCmdReadArchives);
    }
  }

  Step GetArch_u() {
    switch (step) {
      case kStart: return Guard([&] { return Start(); });
      case kPages: return Guard([&] { return firmware_ == 2 ? PageV2() : PageV3(); });
      case kFinish: return Finish();
      default: return Step::Done;
    }
  }

  // ---- start: version, directory, descriptions ------------------------------

  Step Start() {
    RestoreSpeed();  // a read broken off between two steps left the unit fast
    showProgress = 1;
    ReleaseImages();
    pages_.clear();
    WaitingCaption();
    Zln2GetVersion();
    ResetBlock();
    block_->Kind = 1;
    firmware_ = version_[6];
    if (firmware_ != 2 && firmware_ != 3) {
      retryCount = zln::kAttempts;
      throw zln::Unsupported();
    }
    int n = 0;
    if (firmware_ == 2) {
      n = std::min(Zln2GetCountPages(), zln::kMaxArchivesV2);
    } else {
      if (!DirectoryOnly() && command.ModuleParam2) SendSpeed();
      Zln2GetArchiveInfo(directory_);
      n = std::min<int>(directory_[1], zln::kMaxArchivesV3);
    }
    if (n == 0) {
      retryCount = zln::kAttempts;
      throw JQException(jq::kCommandFailed, "ЮЩ-Н2 не содержит архивов");
    }
    n_ = n;
    block_->Directory[1] = static_cast<uint8_t>(n);
    images_.assign(n, {});
    headers_.assign(n, {});
    types_.assign(n, 0);
    block_->Current = block_->PagesStored = 0;
    progressDone = 0;
    progressTotal = 0;
    if (firmware_ == 2) {
      command.ModuleParam1 = 0;
      DescribeV2();
    } else {
      for (int i = 0; i < n; ++i) DescribeV3(i);
    }
    if (firmware_ == 3 && DirectoryOnly()) {
      step = kFinish;
    } else {
      Caption("Чтение архива");
      step = kPages;
    }
    return Step::Next;
  }

  void DescribeV2() {
    stZlnArchives& b = *block_;
    for (int i = 0; i < n_; ++i) {
      const int type = Zln2GetTypeArchive(static_cast<uint8_t>(i));
      uint8_t page[256];
      Zln2GetArchivePage(0, page);
      // Every Modbus type (17 too) carries the descriptor's pages of blocks
      // C and B: its plug-in finds the blocks and series behind them.
      const bool modbus = zln::IsModbusType(type);
      uint32_t pc = modbus ? page[0] : 0xFF, pb = modbus ? page[1] : 0xFF;
      zln::Counts n{static_cast<uint32_t>(page[4] | page[5] << 8), static_cast<uint32_t>(page[2] | page[3] << 8)};
      const zln::Counts defaults = zln::DefaultCounts(type);
      if (n.n2 == 0xFFFF) n.n2 = defaults.n2;
      if (n.n1 == 0xFFFF) n.n1 = defaults.n1;
      b.Word4[i] = static_cast<uint16_t>(pc);
      b.Word5[i] = static_cast<uint16_t>(pb);
      b.Limit1[i] = static_cast<uint16_t>(n.n2);
      b.Limit2[i] = static_cast<uint16_t>(n.n1);
      b.Limit3[i] = static_cast<uint16_t>(page[6] | page[7] << 8);
      b.FamilyCode[i] = zln::FamilyCode(type);
      const uint64_t size = zln::ArchiveSize(type, n, modbus ? pc : 0, modbus ? pb : 0);
      uint64_t pages = (size + 255) / 256;
      if (pages * 256 > zln::kImageLimit) pages = 0;  // more than an image holds: not read
      b.PageCount[i] = static_cast<int32_t>(pages);
      b.Status[i] = pages > 0 ? kMeterWaiting : kMeterSkipped;
      if (pages > 0) images_[i].assign(pages * 256, 0);
      progressTotal += static_cast<int32_t>(pages);
      types_[i] = type;
    }
    Zln2GetTypeArchive(0);
  }

  void DescribeV3(int i) {
    stZlnArchives& b = *block_;
    Caption("Чтение информации об архиве №" + std::to_string(i + 1) + " из " + std::to_string(n_));
    const zln::DirectoryEntry e = zln::DirectoryAt({directory_, zln::kDirectorySize}, i);
    try {
      Bytes first(256);
      Zln2GetPage(static_cast<int>(e.firstPage), first.data());
      const zln::ArchiveHeader h = zln::ParseHeader(first);
      const uint64_t k = (uint64_t{h.a} + h.b + 308) / 256;
      if (k > e.pages || k * 256 > zln::kImageLimit) throw std::runtime_error("header past the archive");
      first.resize(k * 256);
      for (uint64_t p = 1; p < k; ++p) Zln2GetPage(static_cast<int>(e.firstPage + p), first.data() + 256 * p);
      const uint32_t pc = (h.c + 255) / 256, pb = (h.b + 255) / 256;
      b.FamilyCode[i] = zln::FamilyCode(h.type);
      const std::span<const uint8_t> all(first);
      const std::span<const uint8_t> meter =
          zln::IsModbusType(h.type) ? all.subspan(36 + h.a + h.b) : all.subspan(36);
      if (auto number = zln::MeterNumber(h.type, meter)) b.Serial[i] = *number;
      if (auto time = zln::ArchiveTime(h.type, meter)) b.Time[i] = *time;
      // The archive must hold its blocks and series, and its image must fit.
      Bytes probe;
      Bytes zeros(std::min<uint64_t>(uint64_t{e.pages} * 256, zln::kImageLimit), 0);
      if (zln::FamilyCode(h.type) != zln::kUnknownFamily && !zln::Rearrange(h, pc, pb, zeros, probe))
        throw std::runtime_error("blocks past the archive");
      headers_[i] = h;
      b.Word4[i] = static_cast<uint16_t>(pc);
      b.Word5[i] = static_cast<uint16_t>(pb);
      b.Limit2[i] = static_cast<uint16_t>(h.n1);
      b.Limit1[i] = static_cast<uint16_t>(h.n2);
      b.Limit3[i] = h.third;
      b.FirstPage[i] = static_cast<int32_t>(e.firstPage);
      b.PageCount[i] = static_cast<int32_t>(e.pages);
      b.Status[i] = e.pages > 0 ? kMeterWaiting : kMeterSkipped;
      if (!DirectoryOnly() && Selected(i))
        progressTotal += static_cast<int32_t>(e.pages);
      else
        b.Status[i] = kMeterSkipped;
    } catch (const std::exception&) {
      if (Breaking()) throw;
      b.FamilyCode[i] = zln::kUnknownFamily;
      b.Status[i] = kMeterSkipped;
      b.PageCount[i] = 0;
    }
  }

  // ---- pages -----------------------------------------------------------------

  // The next archive becomes the unit's current one; the request goes out
  // after the last archive too (index N), which closes the unit's list. A
  // unit that refuses it ends the command with its error; only behind a
  // page that had its attempts (afterLostPage; the request then has the one
  // attempt the counter leaves) does it end the read with what the unit gave.
  void NextArchiveV2(bool afterLostPage) {
    stZlnArchives& b = *block_;
    b.PagesStored = 0;
    ++b.Current;
    if (!afterLostPage) {
      Zln2GetTypeArchive(static_cast<uint8_t>(b.Current));
      return;
    }
    try {
      Zln2GetTypeArchive(static_cast<uint8_t>(b.Current));
    } catch (const JQException&) {
      if (Breaking()) throw;
      // The archives not reached are not read: none goes to the host.
      for (int i = b.Current; i < n_; ++i)
        if (b.Status[i] == kMeterWaiting) Unread(i);
      step = kFinish;
    }
  }

  // An archive of which no page was read is not handed on.
  void Unread(int i) {
    block_->Status[i] = kMeterSkipped;
    images_[i].clear();
  }

  // An archive cut short after `read` pages: its image ends with them and
  // its counts name only the records they hold whole, so that no record
  // runs into the pages never read. Without its fixed blocks (descriptor,
  // identification, current values, settings) it is not handed on.
  void CutShort(int a, int read) {
    stZlnArchives& b = *block_;
    const uint64_t bytes = 256 * static_cast<uint64_t>(read);
    const bool modbus = zln::IsModbusType(types_[a]);
    const auto n = zln::WholeRecords(types_[a], {b.Limit1[a], b.Limit2[a]}, modbus ? b.Word4[a] : 0,
                                     modbus ? b.Word5[a] : 0, bytes);
    if (!n) {
      Unread(a);
      return;
    }
    b.Limit1[a] = static_cast<uint16_t>(n->n2);
    b.Limit2[a] = static_cast<uint16_t>(n->n1);
    images_[a].resize(bytes);
  }

  Step PageV2() {
    stZlnArchives& b = *block_;
    const int a = b.Current, p = b.PagesStored;
    if (a >= n_) {
      step = kFinish;
      return Step::Next;
    }
    if (b.Status[a] != kMeterWaiting || p >= b.PageCount[a]) {
      NextArchiveV2(false);
      return Step::Next;
    }
    try {
      Zln2GetArchivePage(p, images_[a].data() + 256 * static_cast<size_t>(p));
    } catch (const JQException&) {
      if (Breaking()) throw;
      // A page that had its attempts ends its archive early: the archive
      // is handed on with the records the pages read hold whole.
      CutShort(a, p);
      NextArchiveV2(true);
      return Step::Next;
    }
    if (p == 1)
      if (auto number = zln::MeterNumber(types_[a], std::span<const uint8_t>(images_[a]).subspan(256)))
        b.Serial[a] = *number;
    b.PagesStored = p + 1;
    ++progressDone;
    Caption("Чтение архива №" + std::to_string(a + 1) + " из " + std::to_string(n_));
    return Step::Next;
  }

  Step PageV3() {
    stZlnArchives& b = *block_;
    const int a = b.Current, p = b.PagesStored;
    if (a >= n_) {
      step = kFinish;
      RestoreSpeed();
      return Step::Next;
    }
    if (p >= b.PageCount[a]) {
      b.PagesStored = 0;
      ++b.Current;
      return Step::Next;
    }
    if (!Selected(a)) {
      // Not chosen: passed over without a request.
      b.PagesStored = b.PageCount[a];
    } else {
      ReadPageV3(a, p);
    }
    Caption("Чтение архива №" + std::to_string(a + 1) + " из " + std::to_string(n_));
    return Step::Next;
  }

  void ReadPageV3(int a, int p) {
    stZlnArchives& b = *block_;
    if (p == 0) pages_.assign(std::min<size_t>(size_t(b.PageCount[a]) * 256, zln::kImageLimit), 0);
    if (256 * size_t(p) + 256 <= pages_.size()) Zln2GetPage(b.FirstPage[a] + p, pages_.data() + 256 * size_t(p));
    b.PagesStored = p + 1;
    ++progressDone;
    if (b.PagesStored == b.PageCount[a]) {
      if (!zln::Rearrange(headers_[a], b.Word4[a], b.Word5[a], pages_, images_[a])) {
        b.Status[a] = kMeterSkipped;
        b.FamilyCode[a] = zln::kUnknownFamily;
      }
      pages_.clear();
    }
  }

  Step Finish() {
    step = kFinished;
    return FinishRead(n_);
  }

  // ---- 21 and 22 ----------------------------------------------------------------

  // The images stay with the transfer until the next read or its end: the
  // host may still copy them after it stored them.
  Step FreeBuffer_u() { return Step::Done; }

  Step ClearArchive_u() {
    if (step != -1) return Step::Done;
    try {
      progressTotal = 0;
      progressDone = 0;
      WaitingCaption();
      Zln2GetVersion();
      const int firmware = version_[6];
      if (firmware != 2 && firmware != 3) {
        retryCount = zln::kAttempts;
        throw zln::Unsupported();
      }
      Zln2Clear(firmware);
      progressTotal = 1;
      progressDone = 1;
      Caption("Очистка памяти ЮЩ-Н");
      return Step::Done;
    } catch (const JQException& e) {
      if (Repeatable(e)) return Step::Next;
      throw;
    } catch (...) {
      throw JQException(jq::kCommandFailed, "Невозможно очистить архив ЮЩ-Н2");
    }
  }

  int firmware_ = 0;
  int n_ = 0;
  uint8_t directory_[zln::kDirectorySize] = {};
  std::vector<zln::ArchiveHeader> headers_;
  std::vector<int> types_;  // firmware 2: the archive types
  Bytes pages_;  // the page buffer of the archive being read (firmware 3)
};

dortex::plugin::PluginDescriptor Zln2Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 9;
  d.familyName = "ЮЩ-Н2";
  d.deviceName = "ЮЩ-Н2";
  d.models = {1, 257};
  d.methods = kLinkComPort;
  d.baudWord = 0x10010000;
  d.adapters = kAdapterDirect;
  d.commands = {1, kCmdReadArchives, kCmdFinish, kCmdClearCollector};
  d.makeTransfer = [] { return std::make_unique<Zln2Thread>(); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Zln2Descriptor);
