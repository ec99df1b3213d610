#pragma once

// A device plug-in loaded from the program folder as the main program loads
// it, and a command run through it to its end (message 1126).

#include <dlfcn.h>

#include <chrono>
#include <string>

#include "runtime/Plugin.h"
#include "runtime/events/MessageQueue.h"

class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& name) {
    module_ = ::dlopen((std::string(DORTEX_BIN_DIR) + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) return;
    init = reinterpret_cast<TInitUBP>(::dlsym(module_, "InitUBP"));
    deinit = reinterpret_cast<TDeInitUBP>(::dlsym(module_, "DeInitUBP"));
    initTransfer = reinterpret_cast<TInitTransfer>(::dlsym(module_, "InitTransfer"));
    deinitTransfer = reinterpret_cast<TDeInitTransfer>(::dlsym(module_, "DeInitTransfer"));
    execute = reinterpret_cast<TExecuteFunctionUBP>(::dlsym(module_, "ExecuteFunctionUBP"));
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
  TDeInitTransfer deinitTransfer = nullptr;
  TExecuteFunctionUBP execute = nullptr;

 private:
  void* module_ = nullptr;
};

// What message 1126 brought.
struct Finished {
  uintptr_t code = 0;
  int32_t error = 0;
  std::string text;
  int32_t devId = 0;
  bool newDevice = false;
  uint8_t extra = 0;
  int32_t modelId = 0;
};

// Starts the command and waits (at most two minutes) for its 1126 on window;
// without one the code stays 0.
inline Finished RunCommand(LoadedPlugin& plugin, MessageQueue& window, TransferHandle t, stFunctionParams cmd) {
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
    f.modelId = r->ModelId;
    if (auto* d = static_cast<stStoredDevice*>(r->Device)) {
      f.devId = d->DevId;
      f.newDevice = d->NewDevice != 0;
      f.extra = d->Extra;
    }
    return f;
  }
  f.text = "no end of command";  // code 0: no test expects it
  return f;
}
