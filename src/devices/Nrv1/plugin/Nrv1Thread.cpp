/*
 * Carries out the Nrv1 commands that fill an archive and store it in the database, export a stored
 * device to a file, or scan its stored days for a deviation. Whatever the source of an archive, it
 * ends in the same pair of calls: FindDevice marks the device by number and model, then Store
 * writes what archive_ points to. A live read is spread over several steps: Activate identifies
 * the device, FirstRecords and NextRecords fetch records page by page, and Finish stores them. The
 * other commands do their work in one OnceStep call.
 */
#include "devices/Nrv1/plugin/Nrv1Thread.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "devices/Nrv1/Nrv1DeviceBlock.h"
#include "devices/Nrv1/Nrv1Family.h"
#include "devices/Nrv1/Nrv1Image.h"
#include "devices/Nrv1/Nrv1Store.h"
#include "plugin/store/DeviceFile.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Logging.h"

namespace {

using dortex::plugin::EndWith;
using dortex::plugin::Step;

std::string Failed(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

}  // namespace

// Only the pointer is kept, so the ids have to outlive the thread, and ids set by a later schema
// check are the ones FindDevice sees.
Nrv1Thread::Nrv1Thread(const dortex::plugin::FamilySchemaIds* ids) : NrvByteThread(NrvAnswerSizes{}), ids_(ids) {
  Handle(kCmdStoreArchive, &Nrv1Thread::SaveVector_u);
  Handle(kCmdStoreImage, &Nrv1Thread::SaveDecodeArch_u);
  Handle(kCmdExportDevice, &Nrv1Thread::Export_u);
  Handle(kCmdImportDevice, &Nrv1Thread::Import_u);
  Handle(kCmdNrv1Extra, &Nrv1Thread::TP_Deviation_u);
}

Nrv1Thread::~Nrv1Thread() = default;

// ---- command 17 ---------------------------------------------------------------

Step Nrv1Thread::Finish() {
  // Store() comes before the step change: if it throws with the transaction still open, step keeps
  // its value and the same step can be tried again.
  Store();
  step = -2;
  return Step::Done;
}

Step Nrv1Thread::Activate() {
  // An earlier relayed store may have left archive_ on the caller's archive, while the read below
  // fills own_.
  archive_ = &own_;
  NrvExchange& x = StartActivation();

  x.GetVersionTime(id_);
  // The model code goes into the result before it is checked, so it is there even when the device
  // is refused as unknown.
  result.ModelId = id_[11];
  SetProgressText("Поиск библиотеки прибора");
  if (!Scheduled()) ReportProgress();
  const int modelIndex = Nrv1ModelIndex(id_[11]);
  if (modelIndex < 0) EndWith(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
  if (own_.add_time_ver(id_) != kDcdOk) EndWith(jq::kCommandFailed, Failed("add_time_ver"));
  if (x.Link().adapterMode)
    EndWith(jq::kCommandFailed, "Прибор не поддерживает чтение через адаптер RS-232(RS-485)");
  // Calendar days are compared, not elapsed hours. A start of 100.9 and a device time of 101.1
  // give 101 - 100 = 1 and pass, while 100.1 and 100.9 give 0 and end the command.
  if (command.ReadDays && std::floor(own_.device_time) - std::floor(own_.archive_start) < 1)
    EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");

  if (Scheduled()) Report(kStateReadCurrent);
  x.SetSleepMode(command.ReadDays ? 0 : 1);
  x.GetCurrentParam(current_);
  if (own_.add_current(current_) != kDcdOk) EndWith(jq::kCommandFailed, "Некорректные текущие параметры");

  FindDevice(modelIndex);
  // Without the archives the command is complete here: what own_ has taken in so far is stored at
  // once and no record step follows.
  if (!command.ReadDays) {
    Store();
    step = -2;
    return Step::Done;
  }
  newestStored_ = NewestStoredDay(NrvNewestStoredSelect("NRV1_DAY"));
  step = 0;
  SetProgressText("Чтение суточного архива");
  return Step::Next;
}

Step Nrv1Thread::FirstRecords(bool day) {
  NrvExchange& x = Exchange();
  if (day)
    x.GetDayRecord(dayPages_);
  else
    x.GetHourRecord(hourPages_);
  ReportRecords(*archive_, day, newestStored_);
  if (day)
    archive_->reset_days();
  else
    archive_->reset_hours();
  // The request above supplies slot 0 of the raw buffer, so NextRecords goes on at slot 1. A
  // failure run of 1 means that no failed record precedes.
  pageIndex_ = 1;
  failureRun_ = 1;
  nextByte_ = kNrvPageB;
  step = day ? 1 : 11;
  return Step::Next;
}

Step Nrv1Thread::NextRecords(bool day) {
  NrvExchange& x = Exchange();
  // A day record takes three pages and an hour record two, and it is decoded only once its last
  // slot is filled. The first hour call therefore completes a record, the first day call does not.
  const int pages = day ? 3 : 2;
  const int size = day ? nrv1_layout::kDayPage : nrv1_layout::kHourPage;
  uint8_t* raw = day ? dayPages_ : hourPages_;
  x.GetArchPage(raw + size * pageIndex_, nextByte_, day ? kNrvDayPage : kNrvHourPage);
  ReportRecords(*archive_, day, newestStored_);
  bool ended = false;
  if (pageIndex_ == pages - 1) {
    pageIndex_ = 0;
    archive_nrv1& a = *archive_;
    // The day stage also ends at the first day older than the newest stored one. With day 10
    // stored, days 12, 11 and 10 let it go on and day 9 ends it, so the stored day itself is read
    // again. A newestStored_ of 0 switches this test off.
    const DCDResult r = day ? a.add_day_record(raw) : a.add_hour_record(raw);
    // The stage ends with the record that follows two failed ones in a row.
    ended = (day ? a.day_end : a.hour_end) || failureRun_ >= 3 ||
            (day && newestStored_ > 0 && !a.days.empty() && newestStored_ > a.days.back().date);
    // One failed record raises the run to 2 and a second to 3; a good record in between sets it
    // back to 1.
    if (!ended) failureRun_ = r == kDcdOk ? 1 : failureRun_ + 1;
  } else {
    ++pageIndex_;
  }
  // The page byte flips from page to page and does not restart with a record. After B and A
  // complete the first day, the second is requested with B, A, B and the third with A, B, A.
  if (ended)
    step = day ? 2 : 12;
  else
    nextByte_ = nextByte_ == kNrvPageA ? kNrvPageB : kNrvPageA;
  return Step::Next;
}

// ---- device row and store ------------------------------------------------------

void Nrv1Thread::FindDevice(int modelIndex) {
  // The index from Nrv1ModelIndex is used directly in modelIds, so both lists need the same order.
  // If the ids are empty, as after the plug-in's release, at() throws instead of reading past the
  // end.
  MarkDevice(archive_->device_number, ids_->typeId, ids_->modelIds.at(static_cast<size_t>(modelIndex)), "");
}

void Nrv1Thread::Store() {
  Nrv1StoreInput in;
  StartStore(in);
  in.archive = archive_;
  Nrv1StoreResult res;
  try {
    res = SaveNrv1Archive(Trn(), in);
  } catch (const JQException& e) {
    // A failed closing leaves the transaction open, the busy mark with it:
    // the step is tried again (command 17). Rolled back, nothing of the read
    // is stored and the device is not busy: the command ends.
    if (Trn().InTransaction()) throw;
    throw dortex::plugin::EndCommand{e};
  }
  if (res.stored) dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
}

// ---- command 19 ---------------------------------------------------------------

Step Nrv1Thread::SaveVector_u() {
  return dortex::plugin::OnceStep([&] {
    // The command has to carry an archive_nrv1 here, as static_cast makes no check at run time. It
    // is not copied, so it must stay alive as long as archive_ is used, which includes
    // HoldsDays().
    auto* relayed = static_cast<archive_nrv1*>(command.Archive);
    if (!relayed) throw std::runtime_error("no archive");
    // The working archive stays the relayed one for the rest of the transfer.
    archive_ = relayed;
    const int modelIndex = Nrv1ModelIndex(relayed->model_code);
    if (modelIndex < 0) EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    result.ModelId = archive_->model_code;
    FindDevice(modelIndex);
    Store();
    return Step::Done;
  }, Failed("SaveVector_u"));
}

// ---- command 20 ---------------------------------------------------------------

Step Nrv1Thread::SaveDecodeArch_u() {
  return dortex::plugin::OnceStep([&] {
    // The image: the pointer in the record's data field, its length in
    // Values[2]; day and hour page counts in Values[0] and Values[1]; the
    // two further words in Values[3] and Values[4].
    Nrv1Image image;
    // If either further word is non-zero, the image begins 256 bytes into the data: a length of
    // 1000 then leaves 744 bytes from start + 256.
    const size_t prefix = (command.Values[3] != 0 || command.Values[4] != 0) ? 256 : 0;
    const auto* start = static_cast<const uint8_t*>(command.Data);
    const size_t length = static_cast<uint32_t>(command.Values[2]);
    // This test must precede the subtraction below, which is unsigned and would wrap to a huge
    // length for data shorter than the prefix.
    if (!start || length < prefix) throw std::runtime_error("no image");
    image.data = start + prefix;
    image.length = length - prefix;
    // Only the low 16 bits hold the count: 0x10005 means 5 pages.
    image.dayPages = static_cast<uint32_t>(command.Values[0]) & 0xFFFF;
    image.hourPages = static_cast<uint32_t>(command.Values[1]) & 0xFFFF;

    archive_ = &own_;
    own_ = archive_nrv1{};
    // The head is unpacked into the same id_ and current_ buffers that a live read fills, so the
    // same decoders take over. The || keeps add_time_ver from running when unpacking failed.
    if (!Nrv1ImageHead(image, id_, current_) || own_.add_time_ver(id_) != kDcdOk)
      EndWith(jq::kCommandFailed, Failed("add_time_ver"));
    if (own_.add_current(current_) != kDcdOk) EndWith(jq::kCommandFailed, Failed("add_current"));
    own_.reset_days();
    own_.reset_hours();
    const int modelIndex = Nrv1ModelIndex(own_.model_code);
    if (modelIndex < 0) EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    result.ModelId = own_.model_code;
    FindDevice(modelIndex);
    // A damaged page is only logged: the callback returns nothing, and the store below still
    // follows.
    DecodeNrv1ImagePages(image, own_, [&](bool day, int, int r) {
      LogError(std::string("[ExchangeThread::SaveDecodeArch_u] НРВ-Н1 : Поврежденная ") +
               (day ? "суточная" : "часовая") + " страница НРВ-Н1 №" + std::to_string(own_.device_number) +
               " ошибка " + std::to_string(r));
    });
    Store();
    return Step::Done;
  }, Failed("SaveDecodeArch_u"));
}

// ---- commands 23 and 24 ---------------------------------------------------------

namespace {

// Serves the current block, days and hours alike, since all three name their members and columns
// the same way. A NULL column becomes 0, and array index k reads the column numbered k + 1, so
// G[0] comes from G1.
template <class Rec>
void FillValues(Rec& r, const TIBSQL& q) {
  auto d = [&](const std::string& name) {
    const DbValue& v = q.FieldByName(name);
    return v.IsNull() ? 0.0 : v.AsDouble();
  };
  auto i = [&](const std::string& name) {
    const DbValue& v = q.FieldByName(name);
    return v.IsNull() ? int64_t{0} : v.AsInt64();
  };
  r.Q1 = d("Q1");
  r.Q3 = d("Q3");
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    r.G[k] = d("G" + n);
    r.T[k] = static_cast<float>(d("T" + n));
    r.P[k] = static_cast<float>(d("P" + n));
    // The cast takes the element type from the record itself. decltype of an array element is a
    // reference, which has to be stripped before the cast.
    r.TAU[k] = static_cast<std::remove_reference_t<decltype(r.TAU[k])>>(i("TAU" + n));
    r.Err[k] = static_cast<uint8_t>(i("ERR" + n));
  }
  r.CByte = static_cast<uint8_t>(i("CBYTE"));
}

}  // namespace

Step Nrv1Thread::Export_u() {
  return dortex::plugin::OnceStep([&] {
    auto* file = static_cast<std::FILE*>(command.Data);
    if (!file || !params.Database) throw std::runtime_error("no file");
    TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
    TIBSQL q(t), days(t), hours(t);
    archive_nrv1& a = own_;
    a = archive_nrv1{};
    archive_ = &own_;

    q.SetSQL("select * from DEVICES where DEV_ID = :ID");
    q.ParamByName("ID") = command.DevId;
    q.ExecQuery();
    if (!q.Eof()) a.device_number = static_cast<uint16_t>(q.FieldByName("DEV_NUM").AsInt64());
    q.Close();
    q.SetSQL("select * from NRV_HDR where DEV_ID = :ID");
    q.ParamByName("ID") = command.DevId;
    q.ExecQuery();
    // Without a header row the block is still written, with the device number but no days or
    // hours.
    if (!q.Eof()) {
      const int32_t hdr = q.FieldByName("HDR_ID").AsInteger();
      a.model_code = static_cast<uint8_t>(q.FieldByName("HDR_VER").AsInteger());
      a.net_address = static_cast<uint8_t>(q.FieldByName("HDR_NET").AsInteger());
      a.scheme_number = static_cast<uint8_t>(q.FieldByName("HDR_SHM").AsInteger());
      q.Close();
      // Only the first row is used, which the descending order makes the newest current block.
      q.SetSQL("select * from NRV1_CUR where HDR_ID = :H order by CURDATE desc");
      q.ParamByName("H") = hdr;
      q.ExecQuery();
      if (!q.Eof()) {
        a.device_time = q.FieldByName("CURDATE").AsDateTime();
        FillValues(a, q);
        a.T_CW = static_cast<float>(q.FieldByName("T_CW").AsDouble());
        a.P_CW = static_cast<float>(q.FieldByName("P_CW").AsDouble());
        a.Stat = static_cast<uint8_t>(q.FieldByName("STAT").AsInt64());
        a.Gerk = q.FieldByName("GERK").AsInt64() != 0 ? 1 : 0;
      }
      q.Close();
      // The hours of each day are appended to one flat list while the day query stays open, hence
      // the separate query objects.
      days.SetSQL("select * from NRV1_DAY where (HDR_ID = :H) order by CURDAY desc");
      days.ParamByName("H") = hdr;
      for (days.ExecQuery(); !days.Eof(); days.Next()) {
        nrv1_layout::day_record d;
        d.date = days.FieldByName("CURDAY").AsDateTime();
        FillValues(d, days);
        d.amounts = true;
        a.days.push_back(d);
        hours.SetSQL("select * from NRV1_HOUR where DAY_ID = :D order by CURHOUR desc");
        hours.ParamByName("D") = days.FieldByName("DAY_ID").AsInteger();
        for (hours.ExecQuery(); !hours.Eof(); hours.Next()) {
          nrv1_layout::hour_record h;
          h.date = hours.FieldByName("CURDAY").AsDateTime();
          FillValues(h, hours);
          a.hours.push_back(h);
        }
        hours.Close();
      }
    }
    q.Close();
    if (!WriteNrv1DeviceBlock(file, a)) EndWith(jq::kCommandFailed, Failed("Export_u"));
    if (t.InTransaction()) t.Commit();
    return Step::Done;
  }, Failed("Export_u"));
}

Step Nrv1Thread::Import_u() {
  return dortex::plugin::OnceStep([&] {
    // The block is read into a local archive and moved to own_ only once its model is known, so a
    // refused file leaves the previous archive in place.
    archive_nrv1 a;
    if (!ReadNrv1DeviceBlock(static_cast<std::FILE*>(command.Data), a)) throw dortex::plugin::DeviceFileDamaged();
    const int modelIndex = Nrv1ModelIndex(a.model_code);
    if (modelIndex < 0) EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    own_ = std::move(a);
    archive_ = &own_;
    result.ModelId = own_.model_code;
    FindDevice(modelIndex);
    Store();
    return Step::Done;
  }, Failed("Import_u"));
}

// ---- command 25 ---------------------------------------------------------------

Step Nrv1Thread::TP_Deviation_u() {
  return dortex::plugin::OnceStep([&] {
    if (!params.Database) throw std::runtime_error("no database");
    TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
    TIBSQL q(t);
    // The loop below reads by position: fields 0 to 3 are the temperatures, 4 to 7 the pressures
    // and 8 is CBYTE. Changing the column order here means changing those indexes too.
    q.SetSQL(
        "select d.T1, d.T2, d.T3, d.T4, d.P1, d.P2, d.P3, d.P4, d.CBYTE from NRV1_DAY d join NRV_HDR h on h.HDR_ID = "
        "d.HDR_ID where h.DEV_ID = :DEV order by d.CURDAY desc");
    q.ParamByName("DEV") = command.DevId;
    struct Range {
      // Both start at 0, so the first usable row is taken against 0.
      float upper = 0, lower = 0;
      void Add(float v) {
        if (upper == lower) {
          if (v > upper) {
            lower = upper;
            upper = v;
          } else if (v < lower) {
            lower = v;
          }
        } else {
          upper = lower = v;
        }
      }
      bool Wide() const { return std::fabs(upper - lower) > 0.1f; }
    };
    Range temp[4], press[4];
    bool resetSeen = false, deviation = false;
    for (q.ExecQuery(); !q.Eof() && !deviation; q.Next()) {
      const bool reset = (q.Field(8).AsInt64() & 0x80) != 0;
      // Rows come newest first. The first row with the reset bit is skipped and the scan goes on
      // behind it; a second one ends the scan.
      if (reset && resetSeen) break;
      if (reset) {
        resetSeen = true;
        continue;
      }
      for (int n = 0; n < 4 && !deviation; ++n) {
        temp[n].Add(static_cast<float>(q.Field(n).IsNull() ? 0.0 : q.Field(n).AsDouble()));
        press[n].Add(static_cast<float>(q.Field(4 + n).IsNull() ? 0.0 : q.Field(4 + n).AsDouble()));
        // Temperature and pressure of the same channel must both be wide at the same row; either
        // one alone does not count.
        deviation = temp[n].Wide() && press[n].Wide();
      }
    }
    q.Close();
    if (t.InTransaction()) t.Commit();
    storedDevice.Extra = deviation ? 1 : 0;
    return Step::Done;
  }, Failed("TP_Deviation_u"));
}
