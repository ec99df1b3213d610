#pragma once

// Loading of the transport libraries and the device plug-ins and modules
// from the program folder, the lookups the reads use, the adapter code
// texts and the lock of the main window's device actions.
//
// The main window owns one ModuleLoader and implements ILoaderUi (the
// message boxes and the modem check of the scheduler window) and
// IActionSwitch (enabling its actions).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Channel.h"
#include "runtime/Plugin.h"

namespace dortex::app {

// ---- what the loader tells the main window ---------------------------------

enum class LoaderNotice {
  TransportMissing,  // a transport did not load: its fixed text, shown in a simple box (OK, no icon)
  PluginRefused,     // InitUBP threw JQException: its text, in a warning box
  UnloadFailed,      // DeInitUBP threw, or a transport did not unload: its text, in an error box
};

class ILoaderUi {
 public:
  virtual ~ILoaderUi();
  virtual void Notify(LoaderNotice kind, const std::string& text) = 0;
  // Called right after the modem transport listed the modems present
  // (the scheduler window marks the registered modems no longer present).
  virtual void CheckInstalledModems() {}
  // True once the program is ending (an end signal came while a message of
  // the loading was open): the loading stops before the next library.
  virtual bool Ending() const { return false; }
  // The loading goes on: `done` of the `total` libraries it takes up (the
  // transports and every library of the folder) are through, loaded or not.
  // Called once before the first library (done 0) and after each one.
  virtual void LoadProgress(int done, int total) {}
};

// ---- the transports ----------------------------------------------------------

struct TransportFile {
  int32_t kind;
  const char* file;     // in the program folder
  const char* message;  // shown when it does not load
};

// The four transports in their load order.
extern const TransportFile kTransportFiles[4];

// ---- adapter codes -------------------------------------------------------------

// The text of an adapter code (1, 2, 4, 8); empty for any other code.
std::string ConnectionTypeName(int32_t code);
// The code whose text equals `text` exactly; 0 for any other text.
int32_t ConnectionTypeCode(std::string_view text);

// ---- lock of the device actions --------------------------------------------------

enum LockAction : int {
  actReadDevArchive = 0,
  actOpenArchive,
  actEditDev,
  actDeleteDev,
  actClearFlash,
  actSetTcw,
  actPtrPst,
  actEventsLog,
  actAmAlConf,
  actSelectDb,
  actImportDev,
  actExportAllDev,
  actExportDev,
  kLockActionCount
};

struct LockActionInfo {
  const char* name;
  const char* caption;
};
extern const LockActionInfo kLockActions[kLockActionCount];

// What enables or disables one action of the main window.
class IActionSwitch {
 public:
  virtual ~IActionSwitch();
  virtual void SetActionEnabled(LockAction action, bool enabled) = 0;
};

// A set bit of the mask disables its action, a clear bit enables it; bits
// 13 to 15 are ignored and no other action is touched.
void EnableActions(IActionSwitch& target, uint16_t mask);
inline bool ActionEnabled(uint16_t mask, LockAction action) { return (mask & (1u << action)) == 0; }

// ---- the loader --------------------------------------------------------------

class ModuleLoader {
 public:
  // folder: the program folder (without a trailing slash); ui may be null.
  ModuleLoader(std::string folder, ILoaderUi* ui);
  // Unloads what is still loaded (the owner normally calls UnloadModules
  // itself while its window, the ui, still exists).
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Loads what is not loaded yet: the transports while their table is empty,
  // then the plug-ins while theirs is empty (each plug-in's InitUBP gets db).
  // A JQException from an InitUBP is reported and the scan goes on; any
  // other exception ends the loading and passes to the caller. Once the ui
  // says the program is ending, nothing more is loaded.
  void LoadModules(TIBDatabase* db);
  // Plug-ins first (DeInitUBP, then the library), then the transports.
  void UnloadModules();

  // Fills the 19 channel functions of `out` from the module's exports.
  static void BindTransportEntryPoints(void* module, stKS& out);

  // Lookups; the pointers stay valid until the tables are unloaded.
  stKS* GetTransport(int32_t kind) const;
  stUBP* FindModuleByDllId(int32_t typeId) const;
  // Family name compared without regard to case; the model list must hold
  // the model id.
  stUBP* FindModuleByFamily(int32_t modelId, std::string_view family) const;
  // Family name compared exactly ("ГЭР-3М" stands for "НРВ-Н, ЖЮ-Н, VA-Z,
  // ЩЮ"); the adapter mask must equal the code as a whole.
  stUBP* FindModuleByAdapter(std::string_view family, int32_t adapterCode) const;

  const std::vector<std::unique_ptr<stKS>>& TransportTable() const { return transports_; }
  const std::vector<std::unique_ptr<stUBP>>& PluginTable() const { return plugins_; }
  const std::string& ProgramFolder() const { return folder_; }

  TGetModemsList GetModemsListEntry = nullptr;
  std::vector<std::string> ModemNames;

 private:
  // The loadable libraries of the folder, in name order.
  std::vector<std::string> LibraryFiles() const;
  void LoadTransports();
  void LoadPlugins(const std::vector<std::string>& files, TIBDatabase* db);
  void Step();
  void LoadPlugin(const std::string& file, TIBDatabase* db);
  void Notify(LoaderNotice kind, const std::string& text);
  bool Ending() const { return ui_ && ui_->Ending(); }

  std::string folder_;
  ILoaderUi* ui_;
  std::vector<std::unique_ptr<stKS>> transports_;
  std::vector<std::unique_ptr<stUBP>> plugins_;
  int done_ = 0, total_ = 0;  // libraries of the loading in work
};

// The ids of a model list (count first, then the ids).
inline bool ModelListHolds(const int32_t* models, int32_t modelId) {
  if (!models) return false;
  for (int32_t i = 0; i < models[0]; ++i)
    if (models[i + 1] == modelId) return true;
  return false;
}

}  // namespace dortex::app
