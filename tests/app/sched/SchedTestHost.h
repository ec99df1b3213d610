#pragma once

// What the scheduler's tests and benchmark share: a read host over one
// database and optional loader, and a program folder holding the suite's
// shared libraries with the given transports and plug-ins beside them.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/reads/ReadHost.h"

namespace schedtest {

class Host : public dortex::app::IReadHost {
 public:
  dortex::app::ModuleLoader* loader = nullptr;
  TIBDatabase* db = nullptr;
  int refreshes = 0;
  dortex::app::ModuleLoader* Loader() const override { return loader; }
  TIBDatabase* MainDatabase() const override { return db; }
  dortex::app::ReadLinkSettings LinkSettings() const override { return {}; }
  std::array<uint8_t, 10> CallerIdBytes() const override { return {'Q', 'O', 'R', 'V', 'E', 'N', 4, 0, 0, 0}; }
  void EnableActions(uint16_t) override {}
  void RefreshDevices() override { ++refreshes; }
  void EditNewDevice(int32_t) override {}
  void ShowResultText(const QString&, const QString&) override {}
  QWidget* HostWindow() override { return nullptr; }
};

// A transport and a plug-in as the reads use them: a plug-in keys its
// transfers by the channel's handle, and a closed channel's handle may come
// back with the next open. Counts the channels closed, and those closed or
// opened while a transfer is still keyed by them (it would be handed to the
// next read of that handle).
struct LinkWatch {
  static inline stKS real;
  static inline stUBP* plugin = nullptr;
  static inline std::atomic<int> closes{0}, closedUnderTransfer{0}, openedUnderTransfer{0};
  static bool Keyed(ChannelHandle h) {
    stTransferParams p;  // without a database: the live transfer of the key, none made
    p.ChannelKey = reinterpret_cast<uintptr_t>(h);
    return plugin->InitTransfer(&p) != nullptr;
  }
  static ChannelHandle Open(const void* params) {
    ChannelHandle h = real.OpenChannel(params);
    if (h && Keyed(h)) ++openedUnderTransfer;
    return h;
  }
  static void Close(ChannelHandle h) {
    ++closes;
    if (Keyed(h)) ++closedUnderTransfer;
    real.CloseChannel(h);
  }
};

// Puts back what a test changed in a loaded library's entry.
template <typename T>
struct Restore {
  T& entry;
  T saved;
  explicit Restore(T& e) : entry(e), saved(e) {}
  ~Restore() { entry = saved; }
};

#ifdef DORTEX_BIN_DIR
// A program folder at `bin` with the suite's libraries and these modules
// (file names in the program folder, or full paths).
inline void MakeProgramFolder(const std::string& bin, const std::vector<std::string>& modules) {
  namespace fs = std::filesystem;
  fs::create_directories(bin);
  for (const auto& e : fs::directory_iterator(DORTEX_BIN_DIR)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
      fs::create_symlink(e.path(), fs::path(bin) / name);
  }
  for (const auto& m : modules) fs::create_symlink(std::string(DORTEX_BIN_DIR) + "/" + m, fs::path(bin) / m);
}
#endif

}  // namespace schedtest
