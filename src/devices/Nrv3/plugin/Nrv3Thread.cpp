/*
 * Reads, stores, exports and imports archives for both model codes, with the differing sizes
 * looked up by model. Store passes the archive in memory to the table store and hands the result
 * on to FinishTableStore. Export goes the other way: it rebuilds an archive from the stored rows
 * and writes that as a device block. Import reads such a block back and checks its version code.
 */
#include "devices/Nrv3/plugin/Nrv3Thread.h"

#include "devices/Nrv3/Nrv3Family.h"
#include "devices/NrvByte/Nrv23DeviceBlock.h"
#include "devices/NrvTables/Nrv3TableStore.h"

namespace {

using dortex::plugin::EndWith;

// Days four and hours five to a converter request.
constexpr int kDaysPerRequest = 4;
constexpr int kHoursPerRequest = 5;

}  // namespace

// The base starts with the kNrv3Model sizes, while SizesFor answers for a given model. ids is kept
// as a pointer and dereferenced in ModelIdOf, so it must outlive the thread's use of it.
Nrv3Thread::Nrv3Thread(const dortex::plugin::FamilySchemaIds* ids)
    : NrvArchiveThread(Nrv23Sizes(kNrv3Model), kDaysPerRequest, kHoursPerRequest), ids_(ids) {
  Handle(kCmdExportDevice, &Nrv3Thread::Export_u);
  Handle(kCmdImportDevice, &Nrv3Thread::Import_u);
}

Nrv3Thread::~Nrv3Thread() = default;

bool Nrv3Thread::ServesModel(uint8_t model) const { return model == kNrv3Model || model == kNrv5Model; }

NrvAnswerSizes Nrv3Thread::SizesFor(uint8_t model) const { return Nrv23Sizes(model); }

NrvImageSizes Nrv3Thread::ImageFor(uint8_t model) const {
  if (!ServesModel(model)) return {};
  const NrvAnswerSizes s = Nrv23Sizes(model);
  return {11, static_cast<size_t>(s.current), static_cast<size_t>(s.hour), static_cast<size_t>(s.day)};
}

int32_t Nrv3Thread::ModelIdOf(const archive& a) const { return Nrv3ModelId(*ids_, a.version); }

std::string Nrv3Thread::MeterName(const archive& a) const { return Nrv3MeterName(a.version); }

std::string Nrv3Thread::NewestStoredSelect() const { return NrvNewestStoredSelect("NRV3_DAY"); }

void Nrv3Thread::Store() {
  Nrv3TableStoreInput<archive_nrv3> in;
  StartStore(in);
  const archive_nrv3& a = Archive();
  in.archive = &a;
  in.meter = MeterName(a);
  // The meter's clock against the computer's as they stood at the
  // identification, not at the end of a long read.
  if (IdentifiedAt() != 0) in.now = IdentifiedAt();
  Nrv3TableStoreResult res;
  try {
    // When IdentifiedAt is 0, in.now goes in as StartStore or its default left it.
    res = SaveNrv3TableArchive(Trn(), in);
  } catch (const JQException& e) {
    // A database error leaves here as EndCommand, so FinishTableStore runs only after a save that
    // returned.
    throw dortex::plugin::EndCommand{e};
  }
  FinishTableStore(res);
}

// ---- commands 23 and 24 -----------------------------------------------------------

namespace {

// Fills the fields that day and hour records share; date and Unfinished_Day are left to the
// caller. NULL columns read as zero, so a stored zero and a missing value look alike afterwards.
template <class Rec>
void FillRecord(Rec& r, TIBSQL& q) {
  auto real = [&](const char* name) { return q.FieldByName(name).IsNull() ? 0.0 : q.FieldByName(name).AsDouble(); };
  auto whole = [&](const std::string& name) {
    return q.FieldByName(name).IsNull() ? int64_t{0} : q.FieldByName(name).AsInt64();
  };
  r.Q1 = real("Q1");
  r.Q3 = real("Q3");
  // Column names count from 1 and the arrays from 0: k = 0 reads G1, T1, P1 and ERR1.
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    r.G[k] = real(("G" + n).c_str());
    r.T[k] = static_cast<float>(real(("T" + n).c_str()));
    r.P[k] = static_cast<float>(real(("P" + n).c_str()));
    r.Err[k] = static_cast<uint8_t>(whole("ERR" + n));
  }
  r.T_CW = static_cast<float>(real("T_CW"));
  r.V5 = real("V5");
  using Tau = decltype(r.TAU1);
  // The cast follows the record's own TAU1 type, so the template fits both record kinds even if
  // their widths differ.
  r.TAU1 = static_cast<Tau>(whole("TAU1"));
  r.TAU3 = static_cast<Tau>(whole("TAU3"));
  r.TAU5 = static_cast<Tau>(whole("TAU5"));
  r.Err5 = static_cast<uint8_t>(whole("ERR5"));
  r.P_Error = static_cast<uint8_t>(whole("P_ERROR"));
  r.Keyb = whole("KEYB") != 0 ? 1 : 0;
}

// The device's archive as stored: header, the newest current row, the day
// rows newest first, each followed by its hours newest first. Fields no
// column gives stay zero.
void LoadStoredArchive(TIBTransaction& t, int32_t devId, archive_nrv3& a) {
  // A header without a model code, and a device never read (no header),
  // carry the НРВ-Н3 model code.
  a.model_code = kNrv3Model;
  // Separate queries are needed because days stays open while hours runs once for each of its
  // rows.
  TIBSQL q(t), days(t), hours(t);
  auto whole = [&](TIBSQL& s, const char* name) {
    return s.FieldByName(name).IsNull() ? int64_t{0} : s.FieldByName(name).AsInt64();
  };
  const dortex::plugin::DeviceFileSql sql = Nrv3FileSql();
  int model = 0;
  const int32_t hdr = LoadStoredHeader(t, sql, devId, a, &model);
  // Without a header the archive keeps the default model code and gets no current values, days or
  // hours.
  if (hdr == 0) return;
  if (model != 0) a.model_code = static_cast<uint8_t>(model);

  q.SetSQL(sql.current);
  q.ParamByName("HDR_ID") = hdr;
  q.ExecQuery();
  // One row at most is read; without it the current values stay as they were.
  if (!q.Eof()) {
    a.device_time = q.FieldByName("CURDATE").AsDateTime();
    auto real = [&](const std::string& name) {
      return q.FieldByName(name).IsNull() ? 0.0 : q.FieldByName(name).AsDouble();
    };
    a.W1 = real("W1");
    a.W3 = real("W3");
    // Counters and states have five channels, so k = 4 reads C5 and STAT5; the loop over G, T, P
    // and Err stops at four.
    for (int k = 0; k < 5; ++k) {
      a.C[k] = real("C" + std::to_string(k + 1));
      a.Stat[k] = static_cast<uint8_t>(whole(q, ("STAT" + std::to_string(k + 1)).c_str()));
    }
    a.Q1 = real("Q1");
    a.Q3 = real("Q3");
    for (int k = 0; k < 4; ++k) {
      const std::string n = std::to_string(k + 1);
      a.G[k] = real("G" + n);
      a.T[k] = static_cast<float>(real("T" + n));
      a.P[k] = static_cast<float>(real("P" + n));
      a.Err[k] = static_cast<uint8_t>(whole(q, ("ERR" + n).c_str()));
    }
    a.V5 = real("V5");
    a.P_CW = static_cast<float>(real("P_CW"));
    a.T_CW = static_cast<float>(real("T_CW"));
    // The array is dense but the columns are not: indexes 0, 1 and 2 take TAU1, TAU3 and TAU5.
    a.TAU[0] = static_cast<int32_t>(whole(q, "TAU1"));
    a.TAU[1] = static_cast<int32_t>(whole(q, "TAU3"));
    a.TAU[2] = static_cast<int32_t>(whole(q, "TAU5"));
    a.Err5 = static_cast<uint8_t>(whole(q, "ERR5"));
    a.P_Error = static_cast<uint8_t>(whole(q, "P_ERROR"));
    a.StatTP = static_cast<uint8_t>(whole(q, "STATTP"));
  }
  q.Close();

  days.SetSQL(sql.day);
  days.ParamByName("HDR_ID") = hdr;
  hours.SetSQL(sql.hour);
  for (days.ExecQuery(); !days.Eof(); days.Next()) {
    nrv3_layout::day_record d;
    d.date = days.FieldByName("CURDAY").AsDateTime();
    FillRecord(d, days);
    d.Unfinished_Day = whole(days, "UNFINISHED_DAY") != 0 ? 1 : 0;
    a.days.push_back(d);
    // The hour SQL is set once before the loop, and only this parameter changes from day to day.
    hours.ParamByName("DAY_ID") = days.FieldByName("DAY_ID").AsInteger();
    for (hours.ExecQuery(); !hours.Eof(); hours.Next()) {
      nrv3_layout::hour_record h;
      h.date = hours.FieldByName("CURDAY").AsDateTime();
      FillRecord(h, hours);
      // Hours of all days go into one flat list in day order: if the first day has 24 rows and the
      // second 10, they take indexes 0 to 23 and 24 to 33.
      a.hours.push_back(h);
    }
    // Closed here so that the same query can be executed again for the next day.
    hours.Close();
  }
  days.Close();
}

}  // namespace

// Both models are written with the same kNrv3DllId; the model code in the archive tells them
// apart.
Nrv3Thread::Step Nrv3Thread::Export_u() {
  return ExportBlock(LoadStoredArchive, [](std::FILE* file, const archive_nrv3& a) {
    return WriteNrv23DeviceBlock(file, a, kNrv3DllId);
  });
}

Nrv3Thread::Step Nrv3Thread::Import_u() {
  // The second callback accepts a version only if FindModelIndex knows it, the same lookup on
  // which the model id and name index rest.
  return ImportBlock([](std::FILE* file, archive_nrv3& a) { return ReadNrv23DeviceBlock(file, a); },
                     [](int version) { return FindModelIndex(version) >= 0; });
}
