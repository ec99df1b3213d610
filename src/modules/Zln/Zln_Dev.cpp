// The ЮЩ-Н1 collector module (device type 5): reads the unit's directory
// and every archive page by page (command 17), frees the images (21) and
// erases the unit (22).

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

// Steps of command 17: start, a page with 11, a page with 10, finish.
enum ReadStep : int32_t { kStart = -1, kEven = 0, kOdd = 1, kFinish = 2, kFinished = -2 };

const int32_t kModels[] = {0, 2, 3, 4, 5, 6};

class Zln1Thread : public zln::ZlnThread {
 public:
  Zln1Thread() {
    Handle(kCmdReadArchives, &Zln1Thread::GetArch_u);
    Handle(kCmdFinish, &Zln1Thread::FreeBuffer_u);
    Handle(kCmdClearCollector, &Zln1Thread::EraseFlash_u);
  }

 private:
  std::string VersionText() const { return "(вер." + std::to_string(unitVersion_) + ")"; }

  template <class F>
  Step Guard(int32_t code, F&& f) {
    try {
      return f();
    } catch (const JQException&) {
      // Every exchange has its five attempts, a lost answer included: the
      // start step begins again, a page step asks the same page again.
      if (MayRetry()) return Step::Next;
      throw;
    } catch (...) {
      throw dortex::plugin::CommandFailed(code);
    }
  }

  Step GetArch_u() {
    switch (step) {
      case kStart: return Guard(kCmdReadArchives, [&] { return Start(); });
      case kEven:
      case kOdd: return Guard(kCmdReadArchives, [&] { return Page(); });
      case kFinish: return Finish();
      default: return Step::Done;
    }
  }

  Step Start() {
    WaitingCaption();
    unitVersion_ = Zln1GetVersion();
    ResetBlock();
    block_->Kind = 0;
    if (std::find(std::begin(kModels), std::end(kModels), unitVersion_) == std::end(kModels)) {
      retryCount = zln::kAttempts;
      throw JQException(jq::kCommandFailed,
                        "Версия ЮЩ-Н (вер." + std::to_string(unitVersion_) + ") не поддерживается программой. Обновите дортекс.");
    }
    Zln1GetPage(zln::kZln1FirstPage, block_->Directory);
    stZlnArchives& b = *block_;
    n_ = std::min<int>(b.Directory[1], kCollectorArchives);
    ReleaseImages();
    images_.assign(n_, {});
    b.Current = b.PagesStored = 0;
    progressDone = 0;
    progressTotal = 0;
    for (int i = 0; i < n_; ++i) {
      const int pages = b.Directory[2 + i];
      b.Limit1[i] = b.Limit2[i] = b.Limit3[i] = 0xFFFF;
      // An archive of no pages gets no image and is passed over.
      b.Status[i] = pages > 0 ? kMeterWaiting : kMeterSkipped;
      images_[i].assign(size_t(pages) * zln::kZln1PageData, 0);
      progressTotal += pages;
    }
    held_ = true;
    Caption("Чтение архива");
    step = kEven;
    return Step::Next;
  }

  void Repack(int a) {
    const auto layout = zln::Zln1LayoutOf(block_->Directory[2 + a]);
    if (!layout) return;  // the host passes over an unknown layout
    if (!zln::Zln1Repack(images_[a], unitVersion_, *layout)) return;
    if (auto number = zln::Zln1Number(images_[a], *layout)) block_->Serial[a] = *number;
  }

  Step Page() {
    stZlnArchives& b = *block_;
    int a = b.Current;
    if (a < n_ && b.PagesStored >= b.Directory[2 + a]) {
      Repack(a);
      b.Current = ++a;
      b.PagesStored = 0;
    }
    if (a >= n_) {
      step = kFinish;
      return Step::Next;
    }
    if (b.Directory[2 + a] == 0) return Step::Next;  // an empty archive: the next one in the next step
    const uint8_t cmd = step == kEven ? zln::kZln1EvenPage : zln::kZln1OddPage;
    uint8_t frame[zln::kZln1Frame];
    Zln1GetPage(cmd, frame);
    std::memcpy(images_[a].data() + size_t(b.PagesStored) * zln::kZln1PageData, frame + 1, zln::kZln1PageData);
    ++b.PagesStored;
    ++progressDone;
    Caption("Чтение архива №" + std::to_string(a + 1) + " из " + std::to_string(n_) + " ЮЩ-Н " + VersionText());
    step = step == kEven ? kOdd : kEven;
    return Step::Next;
  }

  Step Finish() {
    step = kFinished;
    return FinishRead(n_);
  }

  Step FreeBuffer_u() {
    if (!held_) throw dortex::plugin::CommandFailed(kCmdFinish);
    held_ = false;
    ReleaseImages();
    return Step::Done;
  }

  Step EraseFlash_u() {
    return Guard(kCmdClearCollector, [&] {
      progressTotal = 0;
      progressDone = 0;
      WaitingCaption();
      unitVersion_ = Zln1GetVersion();
      Zln1Erase();
      progressTotal = 1;
      progressDone = 1;
      Caption("Очистка памяти ЮЩ-Н " + VersionText());
      return Step::Done;
    });
  }

  int unitVersion_ = 0;
  bool held_ = false;  // images of a read are held until command 21
  int n_ = 0;
};

dortex::plugin::PluginDescriptor ZlnDescriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 5;
  d.familyName = "ЮЩ-Н1";
  d.deviceName = "ЮЩ-Н1";
  d.models = {std::begin(kModels), std::end(kModels)};
  d.methods = kLinkComPort;
  d.baudWord = 0x0F008000;
  d.adapters = kAdapterDirect;
  d.commands = {1, kCmdReadArchives, kCmdFinish, kCmdClearCollector};
  d.makeTransfer = [] { return std::make_unique<Zln1Thread>(); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(ZlnDescriptor);
