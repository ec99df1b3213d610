// The Jz2 plug-in (ZA-01.1.1): the family's descriptor and its exports.

#include <memory>

#include "devices/Jz/JzThread.h"
#include "devices/Jz2/Jz2Family.h"
#include "devices/Jz2/Jz2Transfer.h"
#include "devices/Jz2/window/Jz2Window.h"
#include "plugin/PluginLibrary.h"
#include "runtime/Export.h"

namespace {

// The type and model ids of the open database, set by the schema check.
dortex::plugin::FamilySchemaIds g_ids;

// The Jz2 transfer: the shared Jz commands, and the collector image (20)
// and the device file (23, 24) of this family.
class Jz2Thread : public JzThread<jz2_layout> {
 public:
  Jz2Thread() : JzThread(&Jz2Family(), &g_ids) {
    Handle(kCmdStoreImage, &Jz2Thread::SaveDecodeArch_u);
    Handle(kCmdExportDevice, &Jz2Thread::Export_u);
    Handle(kCmdImportDevice, &Jz2Thread::Import_u);
  }

 private:
  Step SaveDecodeArch_u() {
    return dortex::plugin::OnceStep([&] {
      // The image: the pointer in the record's data field, its length in
      // Values[2]; day and hour counts in Values[0] and Values[1]; the two
      // prefix words in Values[3] and Values[4].
      const size_t prefix = (command.Values[3] != 0 || command.Values[4] != 0) ? 256 : 0;
      const auto* start = static_cast<const uint8_t*>(command.Data);
      const size_t length = static_cast<uint32_t>(command.Values[2]);
      if (!start || length < prefix) throw std::runtime_error("no image");
      Jz2Image image;
      image.data = start + prefix;
      image.length = length - prefix;
      image.dayCount = static_cast<uint32_t>(command.Values[0]) & 0xFFFF;
      image.hourCount = static_cast<uint32_t>(command.Values[1]) & 0xFFFF;

      archive_ = &own_;
      own_ = archive_jz2{};
      if (!Jz2ImageHead(image, id_, current_) || own_.add_time_ver(id_) != kDcdOk)
        dortex::plugin::EndWith(jq::kCommandFailed, Failed("add_time_ver"));
      if (own_.add_current(current_) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, Failed("add_current"));
      const int modelIndex = ModelIndex(own_.model_code);
      if (modelIndex < 0) dortex::plugin::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
      result.ModelId = own_.model_code;
      own_.reset_days();
      own_.reset_hours();
      own_.reset_journal();
      archive_jz2 decoded = own_;
      if (!DecodeJz2Image(image, decoded)) dortex::plugin::EndWith(jq::kCommandFailed, Failed("SaveDecodeArch_u"));
      own_ = std::move(decoded);
      FindDevice(modelIndex, "");
      Store();
      return Step::Done;
    }, Failed("SaveDecodeArch_u"));
  }

  Step Export_u() {
    return dortex::plugin::OnceStep([&] {
      auto* file = static_cast<std::FILE*>(command.Data);
      if (!file || !params.Database) throw std::runtime_error("no file");
      TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
      own_ = archive_jz2{};
      archive_ = &own_;
      LoadJz2Stored(t, command.DevId, own_);
      if (!WriteJz2DeviceBlock(file, own_)) dortex::plugin::EndWith(jq::kCommandFailed, Failed("Export_u"));
      if (t.InTransaction()) t.Commit();
      return Step::Done;
    }, Failed("Export_u"));
  }

  Step Import_u() {
    return dortex::plugin::OnceStep([&] {
      archive_jz2 a;
      if (!ReadJz2DeviceBlock(static_cast<std::FILE*>(command.Data), a))
        dortex::plugin::EndWith(jq::kCommandFailed, Failed("Import_u"));
      const int modelIndex = ModelIndex(a.model_code);
      if (modelIndex < 0) dortex::plugin::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
      own_ = std::move(a);
      archive_ = &own_;
      result.ModelId = own_.model_code;
      FindDevice(modelIndex, "");
      Store();
      return Step::Done;
    }, Failed("Import_u"));
  }

  void* RelayedArchive() override {
    auto* relay = static_cast<stArchiveJz2*>(command.Archive);
    return relay ? &relay->Archive : nullptr;
  }
};

dortex::plugin::PluginDescriptor Jz2Descriptor() {
  dortex::plugin::PluginDescriptor d;
  d.typeId = kJz2DllId;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = kJz2Model;
  d.models = {jz2_layout::kModelCode};
  d.methods = kLinkComPort | kLinkEthernet;
  d.baudWord = 0x09000200;
  d.adapters = kAdapterDirect;
  d.commands = dortex::plugin::kDevicePluginCommands;
  d.checkSchema = [](TIBDatabase* db) { g_ids = dortex::plugin::CheckFamilySchema(*db, Jz2Schema()); };
  d.release = [] { g_ids = dortex::plugin::FamilySchemaIds{}; };
  d.makeTransfer = [] { return std::make_unique<Jz2Thread>(); };
  d.dataWindow = {"Jz2_", [] { return new Td_Jz2(); }};
  return d;
}

}  // namespace

DORTEX_PLUGIN_EXPORTS(Jz2Descriptor);
