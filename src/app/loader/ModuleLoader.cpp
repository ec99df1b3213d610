/*
 * Loads the transport libraries and device plug-ins of one folder with dlopen, binds their exports
 * into two tables and answers lookups over those tables. LoadModules counts the work first, then
 * fills the transport table and the plug-in table, each only while it is empty. A plug-in is
 * entered only after its InitUBP has returned a descriptor with a new TypeId. UnloadModules closes
 * the libraries and empties both tables, which ends the life of the pointers the lookups gave out.
 * Adapter codes and the action lock work without a loader.
 */
#include "app/loader/ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "runtime/JQException.h"
#include "runtime/TextUtil.h"

namespace dortex::app {

ILoaderUi::~ILoaderUi() = default;
IActionSwitch::~IActionSwitch() = default;

// The kind is copied into stKS::Kind, the key GetTransport searches by; the message goes to the ui
// when dlopen fails.
const TransportFile kTransportFiles[4] = {
    {kTransportSerial, "SerialLink.so", "Не удалось загрузить библиотеку Com-порта."},
    {kTransportModem, "Modem.so", "Не удалось загрузить библиотеку модема."},
    {kTransportNPort, "MoxaChannel.so", "Не удалось загрузить библиотеку Ethernet (Moxa)."},
    {kTransportTcp, "Socket.so", "Не удалось загрузить библиотеку Ethernet (Socket)."},
};

namespace {

struct AdapterText {
  int32_t code;
  const char* text;
};
constexpr AdapterText kAdapterTexts[] = {
    {kAdapterDirect, "Прямое подключение"},
    {kAdapterLine, "Адаптер линии (ЦЯ-01)"},
    {kAdapterModemQj01, "Адаптер модема (ЯЖ-01)"},
    {kAdapterModemQj02, "Адаптер модема (ЯЖ-02)"},
};

// dlerror returns null when no error is pending, and a std::string must not be built from null.
std::string DlError() {
  const char* e = ::dlerror();
  return e ? e : "";
}

// Case-insensitive order of family names (Latin and Cyrillic), then the
// locale's collation of the lowered names.
bool FamilyLess(const std::unique_ptr<stUBP>& a, const std::unique_ptr<stUBP>& b) {
  std::string la = Utf8ToLower(a->FamilyName ? a->FamilyName : "");
  std::string lb = Utf8ToLower(b->FamilyName ? b->FamilyName : "");
  return std::strcoll(la.c_str(), lb.c_str()) < 0;
}

}  // namespace

// The rows follow the order of LockAction, so row i describes the action that bit i of the lock
// mask controls; a new action needs its row at the same position.
const LockActionInfo kLockActions[kLockActionCount] = {
    {"actReadDevArchive", "Считать архив из прибора..."},
    {"actOpenArchive", "Открыть архивные данные"},
    {"actEditDev", "Изменить потребителя/поставщика..."},
    {"actDeleteDev", "Удалить прибор из базы данных..."},
    {"actClearFlash", "Очистить память считывающего устройства..."},
    {"actSetTcw", "Установить Тхв..."},
    {"actPtrPst", "Список потребителей/поставщиков..."},
    {"actEventsLog", "Журнал работы программы..."},
    {"actAmAlConf", "Конфигуратор ЯЖ/ЦЯ..."},
    {"actSelectDb", "Выбор рабочей базы данных..."},
    {"actImportDev", "Импорт приборов из файла..."},
    {"actExportAllDev", "Экспорт выборки приборов в файл..."},
    {"actExportDev", "Экспорт текущего прибора в файл..."},
};

// With mask 0x0005 bits 0 and 2 are set: actReadDevArchive and actEditDev are disabled, the other
// eleven actions enabled.
void EnableActions(IActionSwitch& target, uint16_t mask) {
  for (int i = 0; i < kLockActionCount; ++i) {
    auto a = static_cast<LockAction>(i);
    target.SetActionEnabled(a, ActionEnabled(mask, a));
  }
}

std::string ConnectionTypeName(int32_t code) {
  for (const auto& a : kAdapterTexts)
    if (a.code == code) return a.text;
  return {};
}

int32_t ConnectionTypeCode(std::string_view text) {
  for (const auto& a : kAdapterTexts)
    if (text == a.text) return a.code;
  return 0;
}

ModuleLoader::ModuleLoader(std::string folder, ILoaderUi* ui) : folder_(std::move(folder)), ui_(ui) {}

ModuleLoader::~ModuleLoader() {
  // After an explicit UnloadModules both tables are empty, so the ui, which may be gone by then,
  // is not called from here.
  if (!plugins_.empty() || !transports_.empty()) UnloadModules();
}

void ModuleLoader::Notify(LoaderNotice kind, const std::string& text) {
  if (ui_) ui_->Notify(kind, text);
}

void ModuleLoader::BindTransportEntryPoints(void* module, stKS& out) { BindChannelEntryPoints(module, out); }

void ModuleLoader::LoadModules(TIBDatabase* db) {
  // One entry is enough for a table to count as loaded: a transport that failed beside others that
  // loaded is not tried again until UnloadModules has emptied the table.
  const bool transports = transports_.empty(), plugins = plugins_.empty();
  const std::vector<std::string> files = plugins ? LibraryFiles() : std::vector<std::string>();
  done_ = 0;
  // Transport libraries end in .so as well, so those in the folder are counted and visited again
  // by the plug-in scan. Four transports and ten .so files, those four among them, give 4 + 10 =
  // 14 steps.
  total_ = (transports ? static_cast<int>(std::size(kTransportFiles)) : 0) + static_cast<int>(files.size());
  if (total_ == 0) return;
  if (ui_) ui_->LoadProgress(0, total_);
  if (transports) LoadTransports();
  if (plugins) LoadPlugins(files, db);
}

void ModuleLoader::Step() {
  ++done_;
  if (ui_) ui_->LoadProgress(done_, total_);
}

void ModuleLoader::LoadTransports() {
  for (const auto& t : kTransportFiles) {
    if (Ending()) return;
    std::string path = folder_ + "/" + t.file;
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps
    // equal export names of different libraries apart.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      Notify(LoaderNotice::TransportMissing, t.message);
      Step();
      continue;
    }
    auto ks = std::make_unique<stKS>();
    ks->Module = module;
    ks->Kind = t.kind;
    BindTransportEntryPoints(module, *ks);
    transports_.push_back(std::move(ks));
    if (t.kind == kTransportModem) {
      GetModemsListEntry = reinterpret_cast<TGetModemsList>(::dlsym(module, "GetModemsList"));
      if (GetModemsListEntry) {
        GetModemsListEntry(&ModemNames);
        if (ui_) ui_->CheckInstalledModems();
      } else {
        ModemNames.clear();
      }
    }
    Step();
  }
}

std::vector<std::string> ModuleLoader::LibraryFiles() const {
  // In name order, so that which of two libraries of one type id is kept
  // does not depend on the file system.
  std::vector<std::string> files;
  // With the error code a folder that cannot be opened gives an empty list, not an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ModuleLoader::LoadPlugins(const std::vector<std::string>& files, TIBDatabase* db) {
  for (const auto& f : files) {
    if (Ending()) break;
    LoadPlugin(f, db);
    Step();
  }
  // Also reached when the ending program cut the scan short. Equal family names keep their file
  // name order, so a family lookup, which returns the first match, does not vary between runs.
  std::stable_sort(plugins_.begin(), plugins_.end(), FamilyLess);
}

void ModuleLoader::LoadPlugin(const std::string& file, TIBDatabase* db) {
  std::string path = folder_ + "/" + file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // a folder of that name
  // A library that does not load is passed over in silence.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return;
  auto init = reinterpret_cast<TInitUBP>(::dlsym(module, "InitUBP"));
  if (!init) {
    ::dlclose(module);
    return;
  }
  // The same file reached under a second name is already loaded.
  for (const auto& p : plugins_)
    if (p->Module == module) {
      ::dlclose(module);
      // dlopen gave the same handle again and raised its reference count; the dlclose above takes
      // back only that extra count, and the plug-in in the table stays loaded.
      return;
    }
  auto deinit = reinterpret_cast<TDeInitUBP>(::dlsym(module, "DeInitUBP"));
  stUBPInfo* info = nullptr;
  try {
    info = init(db);
  } catch (const JQException& e) {
    ::dlclose(module);
    Notify(LoaderNotice::PluginRefused, e.text);
    return;
  } catch (...) {
    ::dlclose(module);
    throw;
  }
  if (!info) {
    // Already initialised in this process (no descriptor to take): nothing
    // of it is ours to free.
    ::dlclose(module);
    return;
  }
  if (FindModuleByDllId(info->TypeId)) {
    // The first library of a type id wins; the second one ran InitUBP and
    // is released at once, without its DeInitUBP.
    ::dlclose(module);
    return;
  }
  auto ubp = std::make_unique<stUBP>();
  ubp->Module = module;
  ubp->TypeId = info->TypeId;
  ubp->FamilyName = info->FamilyName;
  ubp->Models = info->Models;
  ubp->Methods = info->Methods;
  ubp->BaudWord = info->BaudWord;
  ubp->Adapters = info->Adapters;
  ubp->InitUBP = init;
  ubp->DeInitUBP = deinit;
  // dlsym gives null for an export the library lacks. The plug-in is entered all the same, so a
  // pointer has to be tested before use, as UnloadModules does with DeInitUBP.
  ubp->InitTransfer = reinterpret_cast<TInitTransfer>(::dlsym(module, "InitTransfer"));
  ubp->DeInitTransfer = reinterpret_cast<TDeInitTransfer>(::dlsym(module, "DeInitTransfer"));
  ubp->ExecuteFunctionUBP = reinterpret_cast<TExecuteFunctionUBP>(::dlsym(module, "ExecuteFunctionUBP"));
  ubp->SyncroFunc = reinterpret_cast<TSyncroFunc>(::dlsym(module, "SyncroFunc"));
  plugins_.push_back(std::move(ubp));
}

void ModuleLoader::UnloadModules() {
  for (auto& p : plugins_) {
    bool release = true;
    if (p->DeInitUBP) {
      try {
        p->DeInitUBP();
      } catch (const JQException& e) {
        Notify(LoaderNotice::UnloadFailed, e.text);
        release = false;
      } catch (...) {
        Notify(LoaderNotice::UnloadFailed, std::strerror(errno));
        release = false;
      }
    }
    // DeInitUBP is code inside the library and has to run before this. When it threw, the library
    // stays mapped, though its table entry goes with the others.
    if (release) ::dlclose(p->Module);
  }
  plugins_.clear();
  for (auto& t : transports_)
    if (::dlclose(t->Module) != 0) Notify(LoaderNotice::UnloadFailed, DlError());
  transports_.clear();
  // The entry pointed into the modem library closed above.
  GetModemsListEntry = nullptr;
  ModemNames.clear();
}

stKS* ModuleLoader::GetTransport(int32_t kind) const {
  for (const auto& t : transports_)
    if (t->Kind == kind) return t.get();
  return nullptr;
}

// LoadPlugin turns away a second library of the same type id, so at most one entry can match.
stUBP* ModuleLoader::FindModuleByDllId(int32_t typeId) const {
  for (const auto& p : plugins_)
    if (p->TypeId == typeId) return p.get();
  return nullptr;
}

// A model list {2, 5, 9} holds the ids 5 and 9; the leading 2 is their count.
stUBP* ModuleLoader::FindModuleByFamily(int32_t modelId, std::string_view family) const {
  for (const auto& p : plugins_)
    if (p->FamilyName && EqualsNoCase(p->FamilyName, family) && ModelListHolds(p->Models, modelId)) return p.get();
  return nullptr;
}

stUBP* ModuleLoader::FindModuleByAdapter(std::string_view family, int32_t adapterCode) const {
  std::string_view name = family == "ГЭР-3М" ? std::string_view("НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ") : family;
  // The adapter masks are compared whole, not bit by bit: a plug-in with Adapters 5 is found by
  // code 5, but by neither 1 nor 4.
  for (const auto& p : plugins_)
    if (p->FamilyName && name == p->FamilyName && p->Adapters == static_cast<uint32_t>(adapterCode)) return p.get();
  return nullptr;
}

}  // namespace dortex::app
