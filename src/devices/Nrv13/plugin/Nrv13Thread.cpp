#include "devices/Nrv13/plugin/Nrv13Thread.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "devices/Nrv13/Nrv13DeviceBlock.h"
#include "devices/Nrv13/Nrv13Family.h"
#include "devices/Nrv13/Nrv13Store.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Logging.h"

namespace {

using dortex::plugin::Step;

// Days three and hours five to a converter request.
constexpr int kDaysPerRequest = 3;
constexpr int kHoursPerRequest = 5;

}  // namespace

Nrv13Thread::Nrv13Thread(const dortex::plugin::FamilySchemaIds* ids)
    : NrvArchiveThread(kNrv13Sizes, kDaysPerRequest, kHoursPerRequest), ids_(ids) {
  Handle(kCmdExportDevice, &Nrv13Thread::Export_u);
  Handle(kCmdImportDevice, &Nrv13Thread::Import_u);
}

Nrv13Thread::~Nrv13Thread() = default;

NrvImageSizes Nrv13Thread::ImageFor(uint8_t) const {
  // The image is laid out as an Nrv13's whatever model code it names: the
  // current block's decoder refuses another model.
  return {11, static_cast<size_t>(kNrv13Sizes.current), static_cast<size_t>(kNrv13Sizes.hour),
          static_cast<size_t>(kNrv13Sizes.day)};
}

int32_t Nrv13Thread::ModelIdOf(const archive& a) const {
  const int index = Nrv13VersionIndex(a.version);
  if (index < 0 || static_cast<size_t>(index) >= ids_->modelIds.size()) return -1;
  return ids_->modelIds[static_cast<size_t>(index)];
}

std::string Nrv13Thread::NewestStoredSelect() const { return NrvNewestStoredSelect("NRV3_DAY"); }

void Nrv13Thread::Store() {
  Nrv13StoreInput in;
  StartStore(in);
  in.archive = &Archive();
  Nrv13StoreResult res;
  try {
    res = SaveNrv13Archive(Trn(), in);
  } catch (const JQException& e) {
    // A failed closing leaves the transaction open, the busy mark with it:
    // the step is tried again. Rolled back, the command ends.
    if (Trn().InTransaction()) throw;
    throw dortex::plugin::EndCommand{e};
  }
  FinishTableStore(res);
}

// ---- commands 23 and 24 ---------------------------------------------------------

namespace {

// Reads the named columns of a row; a null or a missing row reads 0.
struct Columns {
  const TIBSQL& q;
  double D(const std::string& name) const {
    if (q.Eof()) return 0;
    const DbValue& v = q.FieldByName(name);
    return v.IsNull() ? 0.0 : v.AsDouble();
  }
  int64_t I(const std::string& name) const {
    if (q.Eof()) return 0;
    const DbValue& v = q.FieldByName(name);
    return v.IsNull() ? 0 : v.AsInt64();
  }
  template <class T>
  void Into(T& out, const std::string& name) const {
    if constexpr (std::is_floating_point_v<T>)
      out = static_cast<T>(D(name));
    else
      out = static_cast<T>(I(name));  // narrower fields keep the low bits
  }
};

// The values day, hour and current rows share.
template <class R>
void SharedValues(R& r, const Columns& c) {
  c.Into(r.Q1, "Q1");
  c.Into(r.Q3, "Q3");
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    c.Into(r.G[k], "G" + n);
    c.Into(r.T[k], "T" + n);
    c.Into(r.P[k], "P" + n);
    c.Into(r.Err[k], "ERR" + n);
  }
  c.Into(r.T_CW, "T_CW");
}

// The values of a day or an hour row.
template <class R>
void RecordValues(R& r, const Columns& c) {
  SharedValues(r, c);
  c.Into(r.V5, "V5");
  c.Into(r.TAU1, "TAU1");
  c.Into(r.TAU3, "TAU3");
  c.Into(r.TAU5, "TAU5");
  c.Into(r.Err5, "ERR5");
  c.Into(r.P_Error, "P_ERROR");
  c.Into(r.ZG_Error, "ZG_ERROR");
  c.Into(r.GG_Error, "GG_ERROR");
  r.Keyb = c.I("KEYB") != 0 ? 1 : 0;
}

}  // namespace

namespace {

// The device's stored rows as the block carries them.
void LoadStoredNrv13(TIBTransaction& t, int32_t devId, archive_nrv13& a) {
  TIBSQL q(t), days(t), hours(t);
  const Columns c{q};

  const dortex::plugin::DeviceFileSql sql = Nrv3FileSql();
  q.SetSQL(sql.Device(devId));
  q.ExecQuery();
  c.Into(a.device_number, "DEV_NUM");
  const DbValue device = q.Eof() ? DbValue::Null() : q.FieldByName("DEV_ID");
  q.Close();
  q.SetSQL(sql.header);
  q.ParamByName("DEV_ID") = device;
  q.ExecQuery();
  const bool hasHeader = !q.Eof();
  const int32_t hdr = static_cast<int32_t>(c.I("HDR_ID"));
  a.model_code = static_cast<uint8_t>(c.I("GLOBAL_VER") != 0 ? c.I("GLOBAL_VER") : nrv13_layout::kModel);
  c.Into(a.version, "HDR_VER");
  c.Into(a.net_address, "HDR_NET");
  c.Into(a.scheme_number, "HDR_SHM");
  q.Close();
  if (hasHeader) {
    q.SetSQL(sql.current);
    q.ParamByName("HDR_ID") = hdr;
    q.ExecQuery();
    if (!q.Eof()) a.device_time = q.FieldByName("CURDATE").AsDateTime();
    c.Into(a.W1, "W1");
    c.Into(a.W3, "W3");
    for (int k = 0; k < 5; ++k) c.Into(a.C[k], "C" + std::to_string(k + 1));
    SharedValues(a, c);
    c.Into(a.V5, "V5");
    c.Into(a.P_CW, "P_CW");
    c.Into(a.TAU[0], "TAU1");
    c.Into(a.TAU[1], "TAU3");
    c.Into(a.TAU[2], "TAU5");
    c.Into(a.Err5, "ERR5");
    c.Into(a.P_Error, "P_ERROR");
    for (int k = 0; k < 5; ++k) c.Into(a.Stat[k], "STAT" + std::to_string(k + 1));
    c.Into(a.StatTP, "STATTP");
    c.Into(a.ZG_Error, "ZG_ERROR");
    c.Into(a.GG_Error, "GG_ERROR");
    c.Into(a.ST_ERR_AF1, "ST_ERR_AF1");
    c.Into(a.ST_ERR_AF2, "ST_ERR_AF2");
    c.Into(a.ST_ERR_14, "ST_ERR_14");
    q.Close();

    const Columns dc{days}, hc{hours};
    days.SetSQL(sql.day);
    days.ParamByName("HDR_ID") = hdr;
    for (days.ExecQuery(); !days.Eof(); days.Next()) {
      nrv13_layout::day_record& d = a.days.emplace_back();
      d.date = days.FieldByName("CURDAY").AsDateTime();
      RecordValues(d, dc);
      d.Unfinished_Day = dc.I("UNFINISHED_DAY") != 0 ? 1 : 0;
      hours.SetSQL(sql.hour);
      hours.ParamByName("DAY_ID") = days.FieldByName("DAY_ID").AsInteger();
      for (hours.ExecQuery(); !hours.Eof(); hours.Next()) {
        nrv13_layout::hour_record& h = a.hours.emplace_back();
        h.date = hours.FieldByName("CURDAY").AsDateTime();
        RecordValues(h, hc);
      }
      hours.Close();
    }
    days.Close();
  }
}

}  // namespace

// Nothing is written before everything is read: a database failure leaves
// the file as it was.
Step Nrv13Thread::Export_u() { return ExportBlock(LoadStoredNrv13, WriteNrv13DeviceBlock); }

// A block cut short or with lengths not of whole records stores nothing.
Step Nrv13Thread::Import_u() {
  // The block's model code is stored as it came.
  return ImportBlock(ReadNrv13DeviceBlock, [](int version) { return Nrv13VersionIndex(version) >= 0; });
}
