// The modem-adapter polling module (ЯЖ-02): one meter behind a modem
// adapter per transfer, read through the adapter's own link or the relay
// server and handed to the host for its family's plug-in to store.

#include <cstring>
#include <string>
#include <vector>

#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"
#include "runtime/net/GprsServerList.h"

namespace {

constexpr int32_t kRecordBytes = sizeof(dortex::GPRS_UDP_CHANEL_DATA);

// Command 30: the adapters registered on the relay server into the
// caller's buffer, whose first int32 holds its size in bytes: 0 when the
// query failed; -1 and the size needed when the buffer is too small;
// otherwise the count and the 27-byte records.
intptr_t ListRelayAdapters(stFunctionParams& cmd) {
  auto* buffer = static_cast<uint8_t*>(cmd.Archive);
  if (!buffer) return 0;
  int32_t capacity = 0;
  std::memcpy(&capacity, buffer, 4);
  auto put = [&](size_t at, int32_t v) { std::memcpy(buffer + at, &v, 4); };
  std::vector<dortex::GPRS_UDP_CHANEL_DATA> list;
  const std::string host(cmd.Text1, strnlen(cmd.Text1, sizeof cmd.Text1));
  const int32_t port = std::atoi(std::string(cmd.Text2, strnlen(cmd.Text2, sizeof cmd.Text2)).c_str());
  if (!dortex::QueryGprsServerList(host, port, list) || list.size() > static_cast<size_t>(dortex::kMaxGprsChannels)) {
    put(0, 0);
    return 1;
  }
  const int32_t count = static_cast<int32_t>(list.size());
  const int64_t needed = 4 + static_cast<int64_t>(count) * kRecordBytes;
  if (capacity < needed) {
    put(0, -1);
    if (capacity >= 8) put(4, static_cast<int32_t>(needed));
    return 1;
  }
  put(0, count);
  for (int32_t i = 0; i < count; ++i) std::memcpy(buffer + 4 + i * kRecordBytes, list[static_cast<size_t>(i)].bytes, kRecordBytes);
  return 1;
}

}  // namespace

::dortex::plugin::PluginLibrary& PluginOf();

namespace {

dortex::plugin::PluginDescriptor Qj02Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 13;
  d.familyName = "НРВ-Н2(-Н3,-Н5,-Н12,-Н13,-Н100,-Н120,-Н130), ЩЮ-02";
  d.deviceName = "ЯЖ-02";
  d.models = {1, 2};
  d.methods = 11;
  d.baudWord = 0x0E01EA00;
  d.adapters = 8;
  d.commands = {1, 17, 21, 30};
  d.directCommand = ListRelayAdapters;
  d.directCommands = {30};
  d.moduleProgress = [](intptr_t handle) {
    auto* t = dynamic_cast<qj02::Qj02Thread*>(PluginOf().FindTransfer(reinterpret_cast<TransferHandle>(handle)));
    if (t) t->RefreshMultiProgress();
  };
  d.makeTransfer = [] { return std::make_unique<qj02::Qj02Thread>(); };
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Qj02Descriptor);

DORTEX_EXPORT int32_t FindVersionIndex(int32_t family, int32_t code) { return qj02::FindVersionIndex(family, code); }
DORTEX_EXPORT bool IsNrv5Code(int32_t code) { return qj02::IsNrv5Code(code); }
