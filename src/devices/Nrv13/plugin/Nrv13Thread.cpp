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

using dortex::plugin::EndWith;
using dortex::plugin::Step;

constexpr int kDays = 365;
constexpr int kHours = 1080;

std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

}  // namespace

Nrv13Thread::Nrv13Thread(const dortex::plugin::FamilySchemaIds* ids) : NrvByteThread(kNrv13Sizes), ids_(ids) {
  Handle(kCmdStoreArchive, &Nrv13Thread::SaveVector_u);
  Handle(kCmdStoreImage, &Nrv13Thread::SaveDecodeArch_u);
  Handle(kCmdExportDevice, &Nrv13Thread::Export_u);
  Handle(kCmdImportDevice, &Nrv13Thread::Import_u);
}

Nrv13Thread::~Nrv13Thread() = default;

// ---- command 17 ---------------------------------------------------------------

Step Nrv13Thread::Activate() {
  own_ = archive_nrv13{};
  archive_ = &own_;
  NrvExchange& x = StartActivation();

  x.GetVersionTime(id_);
  result.ModelId = id_[11];
  SetProgressText("Поиск библиотеки прибора");
  if (!Scheduled()) ReportProgress();
  if (id_[11] != nrv13_layout::kModel)
    EndWith(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
  if (own_.add_time_ver(id_) != kDcdOk) EndWith(jq::kCommandFailed, Failed("add_time_ver"));
  if (command.ReadDays && std::floor(own_.device_time) - std::floor(own_.archive_start) < 1)
    EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");

  if (Scheduled()) Report(kStateReadCurrent);
  x.SetSleepMode(command.ReadDays ? 0 : 1);
  x.GetCurrentParam(current_);
  if (own_.add_current(current_) != kDcdOk) EndWith(jq::kCommandFailed, "Некорректные текущие параметры");

  FindDevice("[ExchangeThread::GetDayArch_u] НРВ-Н13 : Прибор НРВ-Н13 №" + std::to_string(own_.device_number) +
             " обрабатывается другим потоком обмена");
  if (!command.ReadDays) {
    Store();
    step = -2;
    return Step::Done;
  }
  // The unfinished day is no stored day: it is read again.
  newestStored_ = NewestStoredDay(
      "select MAX(CurDay) as CurDay from NRV3_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = "
      ":Dev_Id)) and (UNFINISHED_DAY is null or UNFINISHED_DAY = 0)");
  remaining_ = kDays;
  step = 0;
  SetProgressText("Чтение суточного архива");
  return Step::Next;
}

bool Nrv13Thread::Judge(bool day, DCDResult r, const char* where) {
  const archive_nrv13& a = *archive_;
  const bool finished = (day ? a.day_end : a.hour_end) != 0;
  const bool reachedStored = day && newestStored_ > 0 && !a.days.empty() && newestStored_ > a.days.back().date;
  if (finished || damaged_ >= 3 || reachedStored) return true;
  if (r == kDcdOk) {
    damaged_ = 1;
    return false;
  }
  ++damaged_;
  LogError(std::string("[ExchangeThread::") + where + "] НРВ-Н13 : Поврежденная " + (day ? "суточная" : "часовая") +
           " страница НРВ-Н13 №" + std::to_string(a.device_number) + " ошибка " + std::to_string(r));
  return false;
}

Step Nrv13Thread::FirstRecords(bool day) {
  NrvExchange& x = Exchange();
  archive_nrv13& a = *archive_;
  const int total = day ? kDays : kHours;
  if (day)
    x.GetDayRecord(page_, 1, total - remaining_);
  else
    x.GetHourRecord(page_, 1, total - remaining_);
  ReportRecords(a, day, newestStored_);
  if (day)
    a.reset_days();
  else
    a.reset_hours();
  // The newest record counts like any other: a damaged one is logged and
  // counted, the reading goes on.
  damaged_ = 1;
  const DCDResult r = day ? a.add_day_record(page_) : a.add_hour_record(page_);
  const bool ended = Judge(day, r, day ? "GetDayArch_u" : "GetHourArch_u");
  --remaining_;
  pageByte_ = kNrvPageB;
  step = ended || remaining_ <= 0 ? (day ? 2 : 12) : (day ? 1 : 11);
  return Step::Next;
}

Step Nrv13Thread::NextRecords(bool day) {
  NrvExchange& x = Exchange();
  archive_nrv13& a = *archive_;
  const int total = day ? kDays : kHours;
  const int perRequest = day ? 3 : 5;
  const int count = x.Link().adapterMode && remaining_ >= perRequest ? perRequest : 1;
  const int size = day ? nrv13_layout::kRawDay : nrv13_layout::kRawHour;
  x.GetArchPage(page_, pageByte_, day ? kNrvDayPage : kNrvHourPage, count, total - remaining_);
  bool ended = false;
  for (int i = 0; i < count && !ended; ++i) {
    const uint8_t* raw = page_ + size * i;
    const DCDResult r = day ? a.add_day_record(raw) : a.add_hour_record(raw);
    ended = Judge(day, r, day ? "GetDayArch_u" : "GetHourArch_u");
  }
  ReportRecords(a, day, newestStored_);
  remaining_ -= count;
  pageByte_ = pageByte_ == kNrvPageA ? kNrvPageB : kNrvPageA;
  if (ended || remaining_ <= 0) step = day ? 2 : 12;
  return Step::Next;
}

Step Nrv13Thread::Finish() {
  NrvExchange& x = Exchange();
  if (x.Link().adapterMode) {
    // Courtesy requests: the meter back to sleep. Their failure costs the
    // archive nothing.
    try {
      x.SetSleepMode(1);
      uint8_t spare[nrv13_layout::kCurrentSize];
      x.GetCurrentParam(spare);
    } catch (const JQException& e) {
      LogWarning("[ExchangeThread::GetHourArch_u] НРВ-Н13 : " + e.text);
    }
  }
  Store();
  step = -2;
  return Step::Done;
}

// ---- device row and store ------------------------------------------------------

void Nrv13Thread::FindDevice(const std::string& busyLog) {
  const int index = Nrv13VersionIndex(archive_->extra.version);
  if (index < 0 || static_cast<size_t>(index) >= ids_->modelIds.size())
    EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
  MarkDevice(archive_->device_number, ids_->typeId, ids_->modelIds[static_cast<size_t>(index)], busyLog);
}

void Nrv13Thread::Store() {
  Nrv13StoreInput in;
  StartStore(in);
  in.archive = archive_;
  Nrv13StoreResult res;
  try {
    res = SaveNrv13Archive(Trn(), in);
  } catch (const JQException& e) {
    throw dortex::plugin::EndCommand{e};
  }
  if (!res.refused.empty()) {
    if (res.schemeChanged) AddJournalEvent(res.refused);
    EndWith(jq::kCommandFailed, res.refused);
  }
  command.DevId = devId;
  dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
}

// ---- command 19 ---------------------------------------------------------------

Step Nrv13Thread::SaveVector_u() {
  return dortex::plugin::OnceStep([&] {
    auto* relay = static_cast<stArchiveNrv13*>(command.Archive);
    if (!relay) throw std::runtime_error("no archive");
    archive_ = &relay->Archive;
    result.ModelId = archive_->model_code;
    FindDevice("[ExchangeThread::SaveVector_u] НРВ-Н13 : Прибор НРВ-Н13 №" + std::to_string(archive_->device_number) +
               " обрабатывается другим потоком обмена");
    Store();
    return Step::Done;
  }, Failed("SaveVector_u"));
}

// ---- command 20 ---------------------------------------------------------------

namespace {

constexpr size_t kImageId = 11, kImageCurrent = 112, kImageHour = 39, kImageDay = 50;

// A block of the image as the meter's answer: echo byte, data, sum.
template <size_t N>
void Frame(uint8_t (&frame)[N], uint8_t echo, const uint8_t* data, size_t length) {
  frame[0] = echo;
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += frame[1 + i] = data[i];
  frame[1 + length] = static_cast<uint8_t>(sum >> 8);
  frame[2 + length] = static_cast<uint8_t>(sum);
}

}  // namespace

Step Nrv13Thread::SaveDecodeArch_u() {
  return dortex::plugin::OnceStep([&] {
    // The image: its address in the record's data field, its length in
    // Values[2]; day and hour counts in Values[0] (65535: a full image) and
    // Values[1]; the shift words in Values[3] and Values[4].
    const size_t prefix = (command.Values[3] != 0 || command.Values[4] != 0) ? 256 : 0;
    const auto* start = static_cast<const uint8_t*>(command.Data);
    const size_t length = static_cast<uint32_t>(command.Values[2]);
    const bool full = (static_cast<uint32_t>(command.Values[0]) & 0xFFFF) == 0xFFFF;
    const size_t days = full ? kDays : static_cast<uint32_t>(command.Values[0]) & 0xFFFF;
    const size_t hours = full ? kHours : static_cast<uint32_t>(command.Values[1]) & 0xFFFF;
    const size_t need = prefix + kImageId + kImageCurrent + hours * kImageHour + days * kImageDay;
    if (!start || length < need) EndWith(jq::kCommandFailed, "Образ прибора НРВ-Н13 неполон");
    const uint8_t* image = start + prefix;

    archive_ = &own_;
    own_ = archive_nrv13{};
    uint8_t id[kImageId + 3], current[kImageCurrent + 3], hour[kImageHour + 3], day[kImageDay + 3];
    Frame(id, kNrvVersionTime, image, kImageId);
    if (own_.add_time_ver(id) != kDcdOk) EndWith(jq::kCommandFailed, Failed("add_time_ver"));
    Frame(current, kNrvCurrent, image + kImageId, kImageCurrent);
    if (own_.add_current(current) != kDcdOk) EndWith(jq::kCommandFailed, Failed("add_current"));
    own_.reset_days();
    own_.reset_hours();
    result.ModelId = own_.model_code;
    FindDevice("[ExchangeThread::SaveDecodeArch_u] НРВ-Н13 : Прибор НРВ-Н13 №" +
               std::to_string(own_.device_number) + " обрабатывается другим потоком обмена");

    const uint8_t* hourArea = image + kImageId + kImageCurrent;
    const uint8_t* dayArea = hourArea + hours * kImageHour;
    auto pass = [&](bool isDay) {
      const size_t n = isDay ? days : hours;
      damaged_ = 1;
      for (size_t i = 0; i < n; ++i) {
        DCDResult r;
        if (isDay) {
          Frame(day, kNrvDayFirst, dayArea + i * kImageDay, kImageDay);
          r = own_.add_day_record(day);
        } else {
          Frame(hour, kNrvHourFirst, hourArea + i * kImageHour, kImageHour);
          r = own_.add_hour_record(hour);
        }
        if (damaged_ >= 3) {
          LogError(std::string("[ExchangeThread::SaveDecodeArch_u] НРВ-Н13 : Превышено допустимое кол-во "
                               "поврежденных ") +
                   (isDay ? "суточных" : "часовых") + " страниц НРВ-Н13 №" + std::to_string(own_.device_number));
          return;
        }
        if (Judge(isDay, r, "SaveDecodeArch_u")) return;
      }
    };
    pass(true);
    pass(false);
    Store();
    return Step::Done;
  }, Failed("SaveDecodeArch_u"));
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

Step Nrv13Thread::Export_u() {
  return dortex::plugin::OnceStep([&] {
    auto* file = static_cast<std::FILE*>(command.Data);
    if (!file || !params.Database) throw std::runtime_error("no file");
    TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
    TIBSQL q(t), days(t), hours(t);
    own_ = archive_nrv13{};
    archive_ = &own_;
    archive_nrv13& a = own_;
    nrv13_layout::header& x = a.extra;
    const Columns c{q};

    q.SetSQL("select * from DEVICES where DEV_ID = :ID");
    q.ParamByName("ID") = command.DevId;
    q.ExecQuery();
    c.Into(a.device_number, "DEV_NUM");
    q.Close();
    q.SetSQL("select * from NRV_HDR where DEV_ID = :ID");
    q.ParamByName("ID") = command.DevId;
    q.ExecQuery();
    const bool hasHeader = !q.Eof();
    const int32_t hdr = static_cast<int32_t>(c.I("HDR_ID"));
    a.model_code = static_cast<uint8_t>(c.I("GLOBAL_VER") != 0 ? c.I("GLOBAL_VER") : nrv13_layout::kModel);
    c.Into(x.version, "HDR_VER");
    c.Into(a.net_address, "HDR_NET");
    c.Into(a.scheme_number, "HDR_SHM");
    q.Close();
    if (hasHeader) {
      q.SetSQL("select * from NRV3_CUR where HDR_ID = :H order by CURDATE desc");
      q.ParamByName("H") = hdr;
      q.ExecQuery();
      if (!q.Eof()) a.device_time = q.FieldByName("CURDATE").AsDateTime();
      c.Into(x.W1, "W1");
      c.Into(x.W3, "W3");
      for (int k = 0; k < 5; ++k) c.Into(x.C[k], "C" + std::to_string(k + 1));
      SharedValues(a, c);
      c.Into(x.V5, "V5");
      c.Into(a.P_CW, "P_CW");
      c.Into(a.TAU[0], "TAU1");
      c.Into(a.TAU[1], "TAU3");
      c.Into(a.TAU[2], "TAU5");
      c.Into(x.Err5, "ERR5");
      c.Into(x.P_Error, "P_ERROR");
      for (int k = 0; k < 5; ++k) c.Into(x.Stat[k], "STAT" + std::to_string(k + 1));
      c.Into(x.StatTP, "STATTP");
      c.Into(x.ZG_Error, "ZG_ERROR");
      c.Into(x.GG_Error, "GG_ERROR");
      c.Into(x.ST_ERR_AF1, "ST_ERR_AF1");
      c.Into(x.ST_ERR_AF2, "ST_ERR_AF2");
      c.Into(x.ST_ERR_14, "ST_ERR_14");
      q.Close();

      const Columns dc{days}, hc{hours};
      days.SetSQL("select * from NRV3_DAY where (HDR_ID = :H) order by CURDAY desc");
      days.ParamByName("H") = hdr;
      for (days.ExecQuery(); !days.Eof(); days.Next()) {
        nrv13_layout::day_record& d = a.days.emplace_back();
        d.date = days.FieldByName("CURDAY").AsDateTime();
        RecordValues(d, dc);
        d.Unfinished_Day = dc.I("UNFINISHED_DAY") != 0 ? 1 : 0;
        hours.SetSQL("select * from NRV3_HOUR where DAY_ID = :D order by CURHOUR desc");
        hours.ParamByName("D") = days.FieldByName("DAY_ID").AsInteger();
        for (hours.ExecQuery(); !hours.Eof(); hours.Next()) {
          nrv13_layout::hour_record& h = a.hours.emplace_back();
          h.date = hours.FieldByName("CURDAY").AsDateTime();
          RecordValues(h, hc);
        }
        hours.Close();
      }
      days.Close();
    }
    // Nothing is written before everything is read: a database failure
    // leaves the file as it was.
    if (!WriteNrv13DeviceBlock(file, a)) EndWith(jq::kCommandFailed, Failed("Export_u"));
    if (t.InTransaction()) t.Commit();
    return Step::Done;
  }, Failed("Export_u"));
}

Step Nrv13Thread::Import_u() {
  return dortex::plugin::OnceStep([&] {
    archive_nrv13 a;
    // A block cut short or with lengths not of whole records stores nothing.
    if (!ReadNrv13DeviceBlock(static_cast<std::FILE*>(command.Data), a))
      EndWith(jq::kCommandFailed, Failed("Import_u"));
    own_ = std::move(a);
    archive_ = &own_;
    result.ModelId = own_.model_code;
    FindDevice("[ExchangeThread::Import_u] НРВ-Н13 : Прибор НРВ-Н13 №" + std::to_string(own_.device_number) +
               " обрабатывается другим потоком обмена");
    Store();
    return Step::Done;
  }, Failed("Import_u"));
}
