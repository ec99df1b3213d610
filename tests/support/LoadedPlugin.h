#pragma once

// A device plug-in loaded from the program folder as the main program loads
// it, and one command run on a transfer to its end message.

#include <dlfcn.h>

#include <chrono>
#include <string>

#include "runtime/Plugin.h"
#include "runtime/events/MessageQueue.h"

class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& name) {
    const std::string path = std::string(DORTEX_BIN_DIR) + "/" + name + ".so";
    module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) return;
    init = reinterpret_cast<TInitUBP>(::dlsym(module_, "InitUBP"));
    deinit = reinterpret_cast<TDeInitUBP>(::dlsym(module_, "DeInitUBP"));
    initTransfer = reinterpret_cast<TInitTransfer>(::dlsym(module_, "InitTransfer"));
    deinitTransfer = reinterpret_cast<intptr_t (*)(TransferHandle)>(::dlsym(module_, "DeInitTransfer"));
    execute = reinterpret_cast<intptr_t (*)(TransferHandle, stFunctionParams*)>(::dlsym(module_, "ExecuteFunctionUBP"));
    sync = reinterpret_cast<TSyncroFunc>(::dlsym(module_, "SyncroFunc"));
  }
  ~LoadedPlugin() {
    if (module_) ::dlclose(module_);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  bool Loaded() const { return module_ && init && deinit && initTransfer && deinitTransfer && execute; }

  TInitUBP init = nullptr;
  TDeInitUBP deinit = nullptr;
  TInitTransfer initTransfer = nullptr;
  intptr_t (*deinitTransfer)(TransferHandle) = nullptr;
  intptr_t (*execute)(TransferHandle, stFunctionParams*) = nullptr;
  TSyncroFunc sync = nullptr;

 private:
  void* module_ = nullptr;
};

// The end of a command as its 1126 message tells it.
struct Finished {
  bool ended = false;
  uintptr_t code = 0;
  int32_t error = 0;
  std::string text;
  int32_t model = 0;
  int32_t devId = 0;
  bool newDevice = false;
  uint8_t extra = 0;  // the family's flag in the stored-device record
};

// Starts the command on the transfer and waits (at most `limit`) for its
// end message on the window. `device` (when given) receives the result's
// device pointer (a module's result block).
inline Finished RunCommand(LoadedPlugin& plugin, MessageQueue& window, TransferHandle t, stFunctionParams cmd,
                           std::chrono::seconds limit = std::chrono::seconds(120), void** device = nullptr) {
  Finished f;
  plugin.execute(t, &cmd);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Message m;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!window.GetFor(m, std::chrono::milliseconds(500)) || m.msg != kMsgFinished) continue;
    f.ended = true;
    f.code = m.wparam;
    auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
    if (device) *device = r->Device;
    f.error = r->ErrorCode;
    f.text = r->ErrorText;
    f.model = r->ModelId;
    if (auto* d = static_cast<stStoredDevice*>(r->Device)) {
      f.devId = d->DevId;
      f.newDevice = d->NewDevice != 0;
      f.extra = d->Extra;
    }
    return f;
  }
  return f;
}
