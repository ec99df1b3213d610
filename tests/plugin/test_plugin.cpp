// A device plug-in for tests, built four times (variants A, B, C, D: type ids
// 901, 901, 902, 903) with different family names. Command 17 reads one byte per step from the channel
// (command Values[0] steps, 3 by default); a byte 0xEE fails the step with
// 1002. InitUBP and DeInitUBP append "init TAG" / "deinit TAG" lines to the
// file named by DORTEX_TEST_PLUGIN_LOG; DORTEX_TEST_PLUGIN_FAIL=TAG makes
// InitUBP fail with 1005.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "runtime/JQException.h"
#include "plugin/PluginLibrary.h"

#if TEST_PLUGIN_VARIANT == 0
#define TEST_PLUGIN_TAG "A"
#define TEST_TYPE_ID 901
#define TEST_FAMILY "Тест-А"
#define TEST_ADAPTERS 1
#elif TEST_PLUGIN_VARIANT == 1
#define TEST_PLUGIN_TAG "B"
#define TEST_TYPE_ID 901
#define TEST_FAMILY "Тест-Б"
#define TEST_ADAPTERS 1
#elif TEST_PLUGIN_VARIANT == 2
#define TEST_PLUGIN_TAG "C"
#define TEST_TYPE_ID 902
#define TEST_FAMILY "альфа"
#define TEST_ADAPTERS 6
#else
#define TEST_PLUGIN_TAG "D"
#define TEST_TYPE_ID 903
#define TEST_FAMILY "НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ"
#define TEST_ADAPTERS 4
#endif

using dortex::plugin::ExchangeThread;
using dortex::plugin::Step;

namespace {

void Note(const char* what) {
  if (const char* log = std::getenv("DORTEX_TEST_PLUGIN_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << what << ' ' << TEST_PLUGIN_TAG << '\n';
  }
}

class TestThread : public ExchangeThread {
 public:
  TestThread() {
    Handle(kCmdReadArchives, &TestThread::Read_u);
    Handle(kCmdStoreArchive, &TestThread::Store_u);
  }

 private:
  Step Read_u() {
    const int32_t steps = command.Values[0] > 0 ? command.Values[0] : 3;
    if (step == -1) {
      phaseTotalOther = steps;
      pending.assign(steps, 0);
      SetProgressText("Чтение архива");
      showProgress = Scheduled() ? 0 : 1;
      cancelEnabled = 1;
      SetProgressRange(dortex::plugin::kPhaseOther);
      ReportProgress();
      step = 0;
      return Step::Next;
    }
    if (KS()) {
      uint8_t request = static_cast<uint8_t>(step), answer = 0;
      ChannelWrite(&request, 1);
      ChannelRead(&answer, 1);
      if (answer == 0xEE) throw jq::Make(jq::kChecksumMismatch);
    }
    if (!pending.empty()) pending.pop_back();
    StepProgress();
    if (Scheduled()) ReportProgress();
    return ++step < steps ? Step::Next : Step::Done;
  }

  Step Store_u() {
    storedDevice.DevId = command.DevId;
    return Step::Done;
  }
};

dortex::plugin::PluginDescriptor TestDescriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = TEST_TYPE_ID;
  d.familyName = TEST_FAMILY;
  d.deviceName = "Тест";
  d.models = {1, 2};
  d.methods = 7;
  d.baudWord = 0x0B002B40;
  d.adapters = TEST_ADAPTERS;
  d.checkSchema = [](TIBDatabase*) {
    const char* fail = std::getenv("DORTEX_TEST_PLUGIN_FAIL");
    if (fail && std::string(fail) == TEST_PLUGIN_TAG)
      throw JQException(jq::kPluginInit, "Невозможно подключить библиотеку прибора Тест");
    Note("init");
  };
  d.release = [] { Note("deinit"); };
  d.makeTransfer = [] { return std::make_unique<TestThread>(); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(TestDescriptor);
