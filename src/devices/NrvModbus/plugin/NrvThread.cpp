#include "devices/NrvModbus/plugin/NrvThread.h"

#include <cmath>
#include <string>

#include "devices/NrvModbus/Tables.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/JQException.h"

namespace nrv {

namespace dp = dortex::plugin;

dp::FamilySchema SchemaOf(const Family& family) {
  dp::FamilySchema s;
  for (TableKind kind : {TableKind::Day, TableKind::Hour, TableKind::Current}) {
    const TableObjects o = ObjectsOf(family, kind);
    s.tables.push_back({o.table, CreateTableSql(family, kind), o.key, o.generator, o.trigger});
  }
  s.deviceType = "Тепловычислители";
  for (const Model& m : family.models) s.modelNames.push_back(m.name);
  s.numMask = "00000000";
  s.dllId = family.dllId;
  // The settings blob came later than the current-values table.
  const std::string current = family.current.name;
  s.afterTables = [current](TIBSQL& q) {
    std::string upper = current;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    try {
      q.SetSQL(
          "select rdb$field_name from rdb$relation_fields where (rdb$relation_name = :T) and "
          "(rdb$field_name = 'SETTINGS')");
      q.ParamByName("T") = upper;
      q.ExecQuery();
      const bool present = !q.Eof();
      q.Close();
      if (!present) {
        q.SetSQL("alter table " + upper + " add SETTINGS BLOB");
        q.ExecQuery();
      }
    } catch (...) {
      throw JQException(jq::kCreateTable, "Невозможно создать столбец " + upper.substr(0, upper.rfind('_')) +
                                              ".SETTINGS в таблице текущих параметров");
    }
  };
  return s;
}

NrvThread::NrvThread(const Family& family, const dp::FamilySchemaIds* ids, std::unique_ptr<ArchiveBase> own)
    : family_(family), ids_(ids), own_(std::move(own)), archive_(own_.get()) {
  Handle(kCmdReadArchives, &NrvThread::GetArch_u);
}

NrvThread::~NrvThread() = default;

int32_t NrvThread::PagesInArchive(int32_t phase) {
  return static_cast<int32_t>(phase == dp::kPhaseDays ? archive_->DayPages() : archive_->HourPages());
}

// ---- command 17 ----------------------------------------------------------------

dp::Step NrvThread::GetArch_u() {
  const bool hours = step >= 10;
  return dp::AttemptStep(
      *this,
      [&] {
        try {
          return hours ? HourPart() : DayPart();
        } catch (const EndCommand& e) {
          throw dp::EndCommand{e.error};
        }
      },
      dp::CommandFailedText(hours ? "GetHourArch_u" : "GetDayArch_u"));
}

void NrvThread::Progress(bool days) {
  SetProgressRange(days ? dp::kPhaseDays : dp::kPhaseHours);
  ReportProgress();
}

dp::Step NrvThread::DayPart() {
  switch (step) {
    case -1: return Start();
    case 0:
      if (!reader_->DayStep()) step = 1;
      Progress(true);
      return Step::Next;
    case 1:
      step = reader_->HourStart(command.ReadHours != 0, keepHours == 0) ? 10 : 11;
      progressTotal = 0;
      progressDone = 0;
      if (step == 10) SetProgressText("Чтение часового архива");
      return Step::Next;
    default: return Step::Done;
  }
}

dp::Step NrvThread::HourPart() {
  switch (step) {
    case 10:
      if (!reader_->HourStep()) step = 11;
      Progress(false);
      return Step::Next;
    case 11:
      SaveInDB();
      step = -2;
      return Step::Done;
    default: return Step::Done;
  }
}

dp::Step NrvThread::Start() {
  archive_ = own_.get();
  progressTotal = 0;
  progressDone = 0;
  showProgress = Scheduled() ? 0 : 1;
  cancelEnabled = 1;
  SetProgressText("Активация прибора");
  progressState = kStateActivating;
  if (!Scheduled()) ReportProgress();
  if (!link_) link_ = std::make_unique<Link>(KS(), Channel(), static_cast<uint8_t>(command.ReadAllDevices & 0xFF), family_.link);
  reader_ = std::make_unique<Reader>(family_, *link_, *archive_);
  reader_->Start(command.ReadDays != 0, resume != 0, keepHours != 0);
  ident_ = reader_->Ident();
  result.ModelId = reader_->ModelCode();
  if (Scheduled()) {
    progressState = kStateReadCurrent;
    ReportProgress();
  }
  SetProgressText("Поиск библиотеки прибора");
  if (!Scheduled()) ReportProgress();

  const uint32_t number = archive_->DeviceNumber();
  dp::FindDeviceAndMarkBusy(*this, {DbValue(static_cast<long long>(number)), ids_->typeId,
                                    ids_->modelIds[static_cast<size_t>(reader_->ModelIndex())],
                                    std::string("[ExchangeThread::GetDayArch_u] ") + family_.meterName + " : Прибор " +
                                        family_.meterName + " №" + std::to_string(number)});
  if (!command.ReadDays) {
    SaveInDB();
    step = -2;
    return Step::Done;
  }
  TDateTime lastStored = 0;
  if (command.ReadNecessaryData) {
    TIBSQL q(Trn());
    q.SetSQL(std::string("select MAX(CurDay) from ") + family_.day.name +
             " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :DEV))");
    q.ParamByName("DEV") = devId;
    q.ExecQuery();
    if (!q.Eof() && !q.Field(0).IsNull()) lastStored = q.Field(0).AsDateTime();
    q.Close();
  }
  reader_->SetLastStored(lastStored);
  phaseTotalDays = reader_->Days().count;
  phaseTotalHours = reader_->Hours().count;
  step = keepHours ? 1 : 0;
  SetProgressText("Чтение суточного архива");
  return Step::Next;
}

// ---- the store -------------------------------------------------------------------

void NrvThread::SaveInDB() {
  const size_t days = archive_->DayPages(), hours = archive_->HourPages();
  // A read that asked for days and brought none stores nothing.
  if (days == 0 && command.ReadDays && command.CommandCode != kCmdStoreArchive)
    dp::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");
  dp::ShowStoreProgress(*this);
  const uint32_t number = archive_->DeviceNumber();
  const TDateTime clock = archive_->DeviceClock();
  const uint8_t* header = archive_->Header();
  dp::NewDeviceAsk ask;
  ask.family = family_.meterName;
  ask.number = std::to_string(number);
  ask.command = command.CommandCode;
  ask.scheduled = Scheduled();
  ask.deviceTime = clock;
  const int version = ident_[8] * 256 + ident_[9];
  const int model = ident_[6] | (ident_[7] << 8);
  const std::string day = family_.day.name, hour = family_.hour.name;

  dp::StoreOutcome out = dp::GuardStore(Trn(), std::string("[") + family_.meterName + "]", [&](dp::DeviceStore& s) {
    dp::StoreOutcome o;
    dp::HeaderRow h = s.Header(devId, ask,
                               "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, 0, :VER, :MODEL)",
                               {{"DEV", devId}, {"VER", version}, {"MODEL", model}});
    if (h.declined) return o;
    // The unfinished days are stored again from a read that brings days.
    if (days > 0)
      s.Exec("delete from " + day + " where (Hdr_Id = :HDR) and (UNFINISHED_DAY != 0)", {{"HDR", h.hdrId}});
    progressTotal = static_cast<int32_t>(days);
    for (size_t i = days; i-- > 0;) {
      progressDone = static_cast<int32_t>(days - i);
      if (!Scheduled()) ReportProgress();
      const TDateTime date = archive_->DayDate(i);
      Row r = DayRow(family_, h.hdrId, date, archive_->DayRecord(i), archive_->DayUnfinished(i));
      const int32_t dayId = s.FindOrInsert(
          "select Day_Id from " + day + " where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", r.sql, "Day_Id", r.params);
      for (size_t j = hours; j-- > 0;) {
        const TDateTime at = archive_->HourDate(j);
        if (std::trunc(at) != std::trunc(date)) continue;
        Row hr = HourRow(family_, h.hdrId, dayId, at, archive_->HourRecord(j));
        s.FindOrInsert("select Hour_Id from " + hour + " where (Day_Id = :Day_Id) and (CurHour = :CurHour)", hr.sql,
                       "Hour_Id", hr.params);
      }
    }
    s.TrimCurrentRows(family_.current.name, h.hdrId);
    Row c = CurrentRow(family_, h.hdrId, clock, header,
                       {header + family_.settingsCopyAt, static_cast<size_t>(family_.settings.bytes)});
    s.Exec(c.sql, c.params);
    s.Release(devId);
    s.Commit();
    o.stored = true;
    o.newDevice = h.created;
    return o;
  });
  if (!out.stored) return;
  const TDateTime first = days > 0 ? archive_->DayDate(days - 1) : clock;
  dp::FinishStore(*this, out.newDevice, std::string("Считан прибор ") + family_.meterName + " №" + std::to_string(number),
                  first, clock);
}

}  // namespace nrv
