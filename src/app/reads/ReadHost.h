#pragma once

// What the read windows (manual read, cold-water write, collector clearing)
// need from the main window: the loaded libraries, the main connection, the
// link settings, the action lock and the device list. The main window
// implements it.

#include <QString>

#include <array>
#include <cstdint>
#include <string>

#include "app/main/MainSettings.h"
#include "runtime/Plugin.h"

class QWidget;
class TIBDatabase;

namespace dortex::app {

class ModuleLoader;

// The settings a start reads ("GlobalModemNumberPrefix", "UseComSettings",
// "ComReadTimeout", "ComCharTimeout", "UseMoxaSettings", "MoxaReadTimeout",
// "MoxaCharTimeout", "ModemTimeout") are the main window's.
using ReadLinkSettings = MainSettings;

// The actions a running read or write keeps disabled.
inline constexpr uint16_t kReadActionMask = 7692;

class IReadHost {
 public:
  virtual ~IReadHost();
  // The loaded transports and plug-ins; null before they were loaded.
  virtual ModuleLoader* Loader() const = 0;
  // The main connection (its database name is the reads' database).
  virtual TIBDatabase* MainDatabase() const = 0;
  virtual ReadLinkSettings LinkSettings() const = 0;
  // "QORVEN" and the program's four version bytes: the caller id of every
  // transfer.
  virtual std::array<uint8_t, 10> CallerIdBytes() const = 0;
  virtual void EnableActions(uint16_t mask) = 0;
  virtual void RefreshDevices() = 0;
  // The device editor for a device a read created.
  virtual void EditNewDevice(int32_t devId) = 0;
  // The result window (modal).
  virtual void ShowResultText(const QString& caption, const QString& text) = 0;
  virtual QWidget* HostWindow() = 0;

  // Reads and writes running now. Each start disables the actions of
  // kReadActionMask; the end of any of them enables every action.
  void ReadStarted();
  void ReadEnded();
  int RunningReads() const { return runningReads_; }

 private:
  int runningReads_ = 0;
};

}  // namespace dortex::app
