/*
 * Describes the Jz1 devices to the shared Jz code: their models, database schema, the conversion
 * of a read archive into rows to store, and the table of sizes, commands and callbacks that ties
 * these together. The model list feeds both the schema and the family, so its order counts in
 * both.
 */
#include "devices/Jz1/Jz1Family.h"

#include "devices/Jz1/Jz1Transfer.h"

const std::vector<Jz1ModelRow>& Jz1Models() {
  static const std::vector<Jz1ModelRow> models = {
      {"ZA-R1", "Вычислители"},
      {"VA-Z", "Преобразователи расхода"},
      {"DO-01.0.1", "Блоки индикации"},
  };
  return models;
}

// The one-channel test on the device number comes first, so the start flag only separates the
// remaining two models.
int Jz1ModelOf(const archive_jz1& a) {
  if (Jz1OneChannel(a.device_number)) return kJz1FlowMeter;
  if (a.start_flag) return kJz1Block;
  return kJz1Controller;
}

dortex::plugin::FamilySchema Jz1Schema() {
  dortex::plugin::FamilySchema s;
  s.tables = JzBasicTables();
  // The three device types first, then the three models.
  for (const Jz1ModelRow& m : Jz1Models()) {
    s.modelTypes.push_back(m.type);
    s.modelNames.push_back(m.name);
  }
  // The first model row also supplies the device type, so the list must not be empty and its first
  // entry must stay first.
  s.deviceType = s.modelTypes.front();
  s.numMask = "00000";
  s.dllId = kJz1DllId;
  return s;
}

Jz1SchemaIds CheckJz1Schema(TIBDatabase& db) {
  Jz1SchemaIds ids;
  ids.models = dortex::plugin::CheckFamilySchema(db, Jz1Schema());
  ids.typeIds = ids.models.typeIds;
  return ids;
}

// Days run from newest to oldest. Day and hour rows carry their date apart from the column values,
// while the current row has none and takes its flag bytes from the archive itself, not from its
// current part.
JzStoreRows Jz1Rows(const archive_jz1& a) {
  JzStoreRows r;
  r.daysHeld = static_cast<int>(a.days.size());
  // The oldest day of a read holds the device's totals and is only the base
  // of the day after it; a device file or the stored rows give amounts only.
  const bool oldestIsBase = !a.days.empty() && !a.days.back().amounts;
  // Five days read with totals in the oldest give four stored rows; if the oldest holds amounts,
  // all five are stored. A lone base day stores none, though daysHeld still counts it.
  const size_t stored = oldestIsBase ? a.days.size() - 1 : a.days.size();
  for (size_t i = 0; i < stored; ++i) {
    const jz1_layout::day_record& d = a.days[i];
    r.days.push_back({d.date,
                      {{"V1", d.V1},
                       {"V2", d.V2},
                       {"TAU1", static_cast<int64_t>(d.TAU1)},
                       {"TAU2", static_cast<int64_t>(d.TAU2)},
                       {"CByte", static_cast<int>(d.CByte)},
                       {"Err", static_cast<int>(d.Err)}}});
  }
  for (const jz1_layout::hour_record& h : a.hours)
    r.hours.push_back({h.date,
                       {{"V1", h.V1},
                        {"V2", h.V2},
                        {"TAU1", static_cast<int>(h.TAU1)},
                        {"TAU2", static_cast<int>(h.TAU2)},
                        {"CByte", static_cast<int>(h.CByte)},
                        {"Err", static_cast<int>(h.Err)}}});
  const jz1_layout::current_fields& c = a.current_part();
  r.current = {{"C1", c.C1},
               {"C2", c.C2},
               {"V1", c.V1},
               {"V2", c.V2},
               {"TAU1", static_cast<int64_t>(c.TAU1)},
               {"TAU2", static_cast<int64_t>(c.TAU2)},
               {"CByte", static_cast<int>(a.CByte)},
               {"Err", static_cast<int>(a.Err)},
               {"Stat", static_cast<int>(a.Stat)}};
  // The analyser looks from the oldest day read, the base day included.
  if (!a.days.empty()) r.analysedFrom = a.days.back().date;
  r.deviceTime = a.device_time;
  r.netAddress = a.net_address;
  r.modelCode = a.model_code;
  return r;
}

const JzFamily<jz1_layout>& Jz1Family() {
  // Built once, on the first call, and shared from then on, so references to it stay valid.
  static const JzFamily<jz1_layout> family = [] {
    JzFamily<jz1_layout> f;
    f.logTag = "[ZA-R1]";
    f.models = {jz1_layout::kModelCode};
    f.modelOf = Jz1ModelOf;
    for (const Jz1ModelRow& m : Jz1Models()) f.modelNames.push_back(m.name);
    // Keeps the low 15 bits, so the one-channel marker never shows: 0x8001 appears as 1.
    f.shownNumberMask = 0x7FFF;
    f.sizes = {11, 29, 21, 10};
    f.records = {{"GetCurrentParam", jz1_layout::kCurrentSize, 8, 0x51, false},
                 {"GetDayRecord", jz1_layout::kRawDay, 12, 0x52},
                 {"GetHourRecord", jz1_layout::kRawHour, 7, 0x53},
                 {"", 0, 0, 0}};
    f.exchangeLog = "ZA-R1";
    f.tables.deviceName = "ZA-R1";
    f.tables.day = "JZ1_DAY";
    f.tables.hour = "JZ1_HOUR";
    f.tables.current = "JZ1_CUR";
    f.tables.hdrVer = jz1_layout::kModelCode;
    // A failed closing is tried again by the read's step, in the open
    // transaction.
    f.tables.failures.closingLeavesOpen = true;
    // From here on the shared code reaches the Jz1 conversions through these function pointers.
    f.rows = Jz1Rows;
    f.imageHead = Jz1ImageHead;
    f.decodeImage = DecodeJz1Image;
    f.loadStored = LoadJz1Stored;
    f.writeBlock = WriteJz1DeviceBlock;
    f.readBlock = ReadJz1DeviceBlock;
    return f;
  }();
  return family;
}
