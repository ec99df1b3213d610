#pragma once

// Loads a transport library from the program folder and binds its channel
// entry points by name, as the main program does.

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/Channel.h"
#include "runtime/JQException.h"

class LoadedTransport {
 public:
  explicit LoadedTransport(const std::string& name) {
    std::string path = std::string(DORTEX_BIN_DIR) + "/" + name + ".so";
    module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) throw std::runtime_error(std::string("cannot load ") + path + ": " + ::dlerror());
    ks.Module = module_;
    BindChannelEntryPoints(module_, ks);
    modemsList = ::dlsym(module_, "GetModemsList");
  }
  ~LoadedTransport() {
    if (module_) ::dlclose(module_);
  }
  LoadedTransport(const LoadedTransport&) = delete;
  LoadedTransport& operator=(const LoadedTransport&) = delete;

  stKS ks;
  void* modemsList = nullptr;

 private:
  void* module_ = nullptr;
};

// The JQException a call throws, if any.
inline std::optional<JQException> Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const JQException& e) {
    return e;
  }
  return std::nullopt;
}

// Milliseconds gone since t.
inline long MsSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}
