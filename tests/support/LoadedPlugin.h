#pragma once

// A device plug-in loaded from the program folder as the main program loads
// it, and a command run on one of its transfers up to the end message that
// the transfer posts to the caller's window.

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/Plugin.h"
#include "runtime/events/MessageQueue.h"

class LoadedPlugin {
 public:
  // file: the library's file name in the program folder ("Doz7_Dev.so").
  explicit LoadedPlugin(const std::string& file) {
    module_ = ::dlopen((std::string(DORTEX_BIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) return;
    init = reinterpret_cast<TInitUBP>(::dlsym(module_, "InitUBP"));
    deinit = reinterpret_cast<TDeInitUBP>(::dlsym(module_, "DeInitUBP"));
    initTransfer = reinterpret_cast<TInitTransfer>(::dlsym(module_, "InitTransfer"));
    deinitTransfer = reinterpret_cast<intptr_t (*)(TransferHandle)>(::dlsym(module_, "DeInitTransfer"));
    execute = reinterpret_cast<intptr_t (*)(TransferHandle, stFunctionParams*)>(::dlsym(module_, "ExecuteFunctionUBP"));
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

 private:
  void* module_ = nullptr;
};

// How a command ended.
struct Finished {
  uintptr_t code = 0;
  int32_t error = 0;
  std::string text;
  int32_t devId = 0;
  bool newDevice = false;
};

// Starts the command on the transfer and waits (at most two minutes) for its
// end message in the window's queue; without one the code is 0.
inline Finished RunCommand(LoadedPlugin& plugin, TransferHandle t, stFunctionParams cmd, MessageQueue& window) {
  Finished f;
  plugin.execute(t, &cmd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Message m;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!window.GetFor(m, std::chrono::milliseconds(500))) continue;
    if (m.msg != kMsgFinished) continue;
    f.code = m.wparam;
    auto* r = reinterpret_cast<stTransferResult*>(m.lparam);
    f.error = r->ErrorCode;
    f.text = r->ErrorText;
    if (auto* d = static_cast<stStoredDevice*>(r->Device)) f.devId = d->DevId, f.newDevice = d->NewDevice != 0;
    return f;
  }
  f.text = "no end of command";  // code 0: no command ends so
  return f;
}
