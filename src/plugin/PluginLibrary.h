#pragma once

// The plug-in framework: what every device plug-in and module library keeps
// between calls, and the six exports built on it.
//
// A family plug-in declares
//   1. its transfer class (an ExchangeThread with one step function per
//      command, see ExchangeThread.h),
//   2. its data window class (a DataWindow, when it has one),
//   3. its descriptor, and exports the six entry points with one line:
//
//   dortex::plugin::PluginDescriptor Doz7Descriptor() {
//     dortex::plugin::PluginDescriptor d;
//     d.typeId = 15;
//     d.familyName = "ВКТ-7";
//     d.deviceName = "ВКТ-7";        // in "Невозможно подключить библиотеку прибора ВКТ-7"
//     d.models = {1, 2, 3, 4, 5};
//     d.methods = 7;
//     d.baudWord = 0x0B002B40;
//     d.adapters = 1;
//     d.commands = dortex::plugin::kDevicePluginCommands;
//     d.checkSchema = CheckDoz7Schema;                       // runs inside InitUBP
//     d.release = [] { ... };                                // inside DeInitUBP, at the end
//     d.makeTransfer = [] { return std::make_unique<Doz7Thread>(); };
//     d.dataWindow = {"Doz7_", [] { return new Td_Doz7(); }};
//     return d;
//   }
//   DORTEX_PLUGIN_EXPORTS(Doz7Descriptor)
//
// The macro exports InitUBP, DeInitUBP, InitTransfer, DeInitTransfer,
// ExecuteFunctionUBP and SyncroFunc under their plain names and again with
// a leading underscore, all forwarding to one PluginLibrary of the library
// (PluginOf() gives it to the family's own code, e.g. the data windows for
// the kept export options).
//
// Behaviour of the exports (the GUI thread calls all of them):
// - InitUBP(db): null when already initialised; runs the schema check; a
//   JQException passes unchanged, any other failure becomes 1005.
// - InitTransfer(params): the live transfer of the channel key (a new key
//   in params->NewKey replaces its key), else a new one; a key of 0 becomes
//   the worker's thread id (also in the caller's record); null without a
//   database or when creation fails.
// - ExecuteFunctionUBP(transfer, cmd): 31 keeps a copy of the export
//   options; 1 breaks in any state (only the state changes; a read waiting
//   in the channel is cancelled); a busy transfer refuses with 1007; a code
//   the library does not serve with 1008; otherwise the record is copied and
//   the command starts. A direct command (module command 30) is answered
//   only without a transfer. A worker that no longer takes messages is reported
//   with 1003 at once (never a retry loop).
// - DeInitTransfer(transfer): cancels the channel, stops the worker and
//   waits a bounded time while the GUI keeps handling events (a worker may
//   be waiting for an answer of the operator); 0 once the worker has ended.
//   A worker that does not end in time is kept aside and freed when it
//   ends, and the handle comes back: the transfer has not ended, and the
//   caller's channel and database connection may still be in use. A later
//   DeInitTransfer of that handle waits for it again. The handle also comes
//   back at once when it is no transfer of the library.
// - SyncroFunc(arg, code, storage): 1127 refreshes a transfer's progress
//   window; 1128 the module's own progress; 1129 opens or brings forward the
//   data window of device `arg`; 1135 exports it with the kept options.
// - DeInitUBP(): closes the data windows, ends every transfer and frees the
//   descriptor; 1006 when a worker could not be ended (the library must then
//   stay loaded).

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Period.h"
#include "runtime/Plugin.h"
#include "plugin/ExchangeThread.h"
#include "plugin/FormProgress.h"

namespace dortex::plugin {

// The commands every device plug-in accepts (31 without a transfer).
inline const std::vector<int32_t> kDevicePluginCommands = {1, 13, 14, 17, 18, 19, 20, 21, 23, 24, 31};

// A device data window. The framework finds, creates, names, shows and
// frees them; the family does the database work.
class DataWindow : public QWidget {
 public:
  DataWindow();
  ~DataWindow() override;
  // The DEVICES.DEV_ID the window shows (0 before OpenDevice).
  virtual int32_t DeviceId() const = 0;
  // Connects the window's own database to the main connection's database,
  // opens the device's rows and sets the caption (see DataWindowCaption).
  virtual void OpenDevice(TIBDatabase* mainDb, int32_t devId) = 0;
  // Commits the window's transaction and opens the device's rows again.
  virtual void Reopen() {}
  // The caller's layout store (restored now, saved on closing).
  virtual void SetStorage(void* storage) {}
  // Writes the window's data to Excel workbooks; a failure throws
  // JQException, which reaches the caller of SyncroFunc unchanged.
  virtual void ExportToExcel(const stExportOptions& options) {}
};

// "№" + number + " [" + model + "] - " + database name. digits > 0 pads a
// numeric DEV_NUM with zeros to that width; 0 keeps the text as stored.
std::string DataWindowCaption(const std::string& devNum, int digits, const std::string& modelName,
                              const std::string& infobaseName);

struct DataWindowClass {
  std::string namePrefix;                 // "Doz7_": the window is named prefix + its address
  std::function<DataWindow*()> create;    // empty: the library has no data windows
};

struct PluginDescriptor {
  int32_t typeId = 0;
  std::string familyName;
  std::string deviceName;  // names the device in the 1005 and 1006 texts
  std::vector<int32_t> models;
  uint32_t methods = 0;
  uint32_t baudWord = 0;
  uint32_t adapters = 0;
  std::vector<int32_t> commands = kDevicePluginCommands;  // codes served (1 always)
  // Runs inside InitUBP on the main connection; throws JQException (1010-1017).
  std::function<void(TIBDatabase*)> checkSchema;
  // Runs inside DeInitUBP after the windows and transfers are gone.
  std::function<void()> release;
  std::function<std::unique_ptr<ExchangeThread>()> makeTransfer;
  DataWindowClass dataWindow;
  // Modules: SyncroFunc 1128 (their multi-device progress window).
  std::function<void(intptr_t arg)> moduleProgress;
  // Commands answered in the caller's thread without a transfer (module
  // command 30); given to a transfer they are unknown (1008). Command 31
  // is built in.
  std::function<intptr_t(stFunctionParams& cmd)> directCommand;
  std::vector<int32_t> directCommands;
  // A module that reads over a link of its own: the Cancel of its progress
  // window only breaks the transfer and leaves the caller's channel alone.
  bool progressBreaksOnly = false;
};

// Runs `hook` in this library's DeInitUBP once its data windows are closed
// (what the windows shared is let go there). Kept for later DeInitUBPs.
void AtDataWindowsClosed(std::function<void()> hook);

class PluginLibrary {
 public:
  explicit PluginLibrary(PluginDescriptor descriptor);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The six exports.
  stUBPInfo* InitUBP(TIBDatabase* db);
  void DeInitUBP();
  TransferHandle InitTransfer(stTransferParams* params);
  intptr_t DeInitTransfer(TransferHandle transfer);
  intptr_t ExecuteFunctionUBP(TransferHandle transfer, stFunctionParams* cmd);
  void SyncroFunc(intptr_t arg, int32_t code, void* storage);

  // ---- state for the family's code ----------------------------------------
  const PluginDescriptor& Descriptor() const { return d_; }
  bool Initialised() const { return initialised_; }
  TIBDatabase* Database() const { return db_; }
  const std::string& ProgramFolder() const { return programFolder_; }
  // The export options the last command 31 pointed at (null: none).
  const stExportOptions* ExportOptions() const { return exportOptions_; }
  bool Accepts(int32_t code) const;
  // Position of a model id in the descriptor's model list; -1 when absent.
  int32_t ModelIndex(int32_t modelId) const;
  // The live transfer of a handle, or null.
  ExchangeThread* FindTransfer(TransferHandle transfer) const;
  size_t TransferCount() const {
    std::lock_guard<std::recursive_mutex> lock(transfersLock_);
    return transfers_.size();
  }
  // Workers that did not end in time and are still running.
  size_t StrayCount();
  // The data windows open now.
  std::vector<DataWindow*> DataWindows() const;

  // How long DeInitTransfer and DeInitUBP wait for a worker (default 10 s).
  void SetStopTimeout(std::chrono::milliseconds timeout) { stopTimeout_ = timeout; }

 private:
  struct Transfer {
    std::unique_ptr<ExchangeThread> thread;
    std::unique_ptr<TFormProgress> form;
  };
  bool StopTransfer(Transfer& t);
  void ReapStrays();
  DataWindow* FindWindow(int32_t devId);
  DataWindow* CreateWindow(int32_t devId);

  PluginDescriptor d_;
  bool initialised_ = false;
  TIBDatabase* db_ = nullptr;
  std::string programFolder_;
  std::unique_ptr<stUBPInfo> info_;
  std::string familyName_;
  std::vector<int32_t> modelList_;  // count, then the ids
  // Transfers are made and ended from several threads at once (the
  // scheduler opens its reads from threads of their own).
  mutable std::recursive_mutex transfersLock_;
  std::vector<Transfer> transfers_;
  std::vector<Transfer> strays_;    // stopped, worker not yet ended
  std::vector<QPointer<DataWindow>> windows_;
  const stExportOptions* exportOptions_ = nullptr;
  std::chrono::milliseconds stopTimeout_{10000};
};

}  // namespace dortex::plugin

// The library object of this plug-in (defined by DORTEX_PLUGIN_EXPORTS).
::dortex::plugin::PluginLibrary& PluginOf();

// Exports the six entry points (and their underscore aliases) of a library
// whose descriptor `descriptorFn()` gives. Use once, at namespace scope of
// the library's main source file.
#define DORTEX_PLUGIN_EXPORTS(descriptorFn)                                                                   \
  ::dortex::plugin::PluginLibrary& PluginOf() {                                                              \
    static ::dortex::plugin::PluginLibrary library(descriptorFn());                                          \
    return library;                                                                                          \
  }                                                                                                          \
  DORTEX_EXPORT stUBPInfo* InitUBP(TIBDatabase* db) { return PluginOf().InitUBP(db); }                       \
  DORTEX_EXPORT void DeInitUBP() { PluginOf().DeInitUBP(); }                                                 \
  DORTEX_EXPORT TransferHandle InitTransfer(stTransferParams* p) { return PluginOf().InitTransfer(p); }      \
  DORTEX_EXPORT intptr_t DeInitTransfer(TransferHandle t) { return PluginOf().DeInitTransfer(t); }           \
  DORTEX_EXPORT intptr_t ExecuteFunctionUBP(TransferHandle t, stFunctionParams* c) {                         \
    return PluginOf().ExecuteFunctionUBP(t, c);                                                              \
  }                                                                                                          \
  DORTEX_EXPORT void SyncroFunc(intptr_t arg, int32_t code, void* storage) {                                 \
    PluginOf().SyncroFunc(arg, code, storage);                                                               \
  }                                                                                                          \
  DORTEX_EXPORT stUBPInfo* _InitUBP(TIBDatabase* db) __attribute__((alias("InitUBP")));                      \
  DORTEX_EXPORT void _DeInitUBP() __attribute__((alias("DeInitUBP")));                                       \
  DORTEX_EXPORT TransferHandle _InitTransfer(stTransferParams* p) __attribute__((alias("InitTransfer")));    \
  DORTEX_EXPORT intptr_t _DeInitTransfer(TransferHandle t) __attribute__((alias("DeInitTransfer")));         \
  DORTEX_EXPORT intptr_t _ExecuteFunctionUBP(TransferHandle t, stFunctionParams* c)                          \
      __attribute__((alias("ExecuteFunctionUBP")));                                                          \
  DORTEX_EXPORT void _SyncroFunc(intptr_t arg, int32_t code, void* storage) __attribute__((alias("SyncroFunc")))
