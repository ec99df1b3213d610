// An adapter module for the configurator's tests that loads as the ЯЖ-01's
// module but cannot be shut down: DeInitUBP fails as a module does whose
// exchange worker does not end. No transfer can start in it either: the
// system refuses the transfer's resources (EAGAIN).
#include <cerrno>

#include "runtime/Export.h"
#include "runtime/JQException.h"
#include "runtime/Plugin.h"

namespace {
const int32_t kModels[] = {1, 1};
stUBPInfo info{6, "ЯЖ-01", kModels, 7, 0x0D01EA00, 0};
}  // namespace

DORTEX_EXPORT stUBPInfo* InitUBP(TIBDatabase*) { return &info; }

DORTEX_EXPORT void DeInitUBP() {
  throw JQException(jq::kPluginRelease, "Невозможно отключить библиотеку прибора ЯЖ-01");
}

DORTEX_EXPORT TransferHandle InitTransfer(stTransferParams*) {
  errno = EAGAIN;
  return nullptr;
}

DORTEX_EXPORT intptr_t DeInitTransfer(TransferHandle) { return 0; }

DORTEX_EXPORT intptr_t ExecuteFunctionUBP(TransferHandle, stFunctionParams*) { return 0; }
