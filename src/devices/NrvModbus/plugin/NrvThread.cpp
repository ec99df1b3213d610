/*
 * Runs the family's five commands and leads four of them into one store. Reading a meter advances
 * by steps: Start activates it and builds the link and reader, DayPart and HourPart take one
 * record per call, and step 11 stores. The other commands run in one go through Once. Storing a
 * relayed archive, an image or a device file first fills archive_ and ident_, then calls MarkBusy
 * and SaveInDB in that order. Export goes the other way, from rows through archive pages to the
 * file.
 */
#include "devices/NrvModbus/plugin/NrvThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "devices/NrvModbus/Image.h"
#include "devices/NrvModbus/Tables.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "runtime/StreamBytes.h"

namespace nrv {

namespace dp = dortex::plugin;

namespace {
// A table or column name as the system tables and the upper-case texts spell it.
std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

dp::FamilySchema SchemaOf(const Family& family) {
  dp::FamilySchema s;
  for (TableKind kind : {TableKind::Day, TableKind::Hour, TableKind::Current}) {
    const TableObjects o = ObjectsOf(family, kind);
    s.tables.push_back({o.table, CreateTableSql(family, kind), o.key, o.generator, o.trigger});
  }
  s.deviceType = family.deviceType;
  for (const Model& m : family.models) s.modelNames.push_back(m.name);
  s.numMask = "00000000";
  s.dllId = family.dllId;
  // The settings blob came later than the current-values table.
  const std::string current = family.current.name;
  // The lambda holds its own copy of the table name, so it does not depend on this function's
  // locals when the schema check runs it later.
  s.afterTables = [current](TIBSQL& q) {
    const std::string upper = Upper(current);
    dp::AddMissingColumns(q, {{upper, "SETTINGS", "BLOB",
                               "Невозможно создать столбец " + upper.substr(0, upper.rfind('_')) +
                                   ".SETTINGS в таблице текущих параметров"}});
  };
  return s;
}

// archive_ starts at the thread's own archive. The relayed function turns the untyped pointer of a
// store command into the family's archive type, which this class does not know.
NrvThread::NrvThread(const Family& family, const dp::FamilySchemaIds* ids, std::unique_ptr<ArchiveBase> own,
                     ArchiveBase* (*relayed)(void*))
    : family_(family), ids_(ids), own_(std::move(own)), relayed_(relayed), archive_(own_.get()) {
  Handle(kCmdReadArchives, &NrvThread::GetArch_u);
  Handle(kCmdStoreArchive, &NrvThread::SaveVector_u);
  Handle(kCmdStoreImage, &NrvThread::SaveDecodeArch_u);
  Handle(kCmdExportDevice, &NrvThread::Export_u);
  Handle(kCmdImportDevice, &NrvThread::Import_u);
}

namespace {

// The statements of a family's store besides its rows.
struct StoreSql {
  std::string header, dropUnfinished, dayFind, hourFind, lastStored, lastStoredHour;
};

// The find texts name their parameters like the columns of DayRow and HourRow, because SaveInDB
// passes the row's own parameter list with them. Renaming a key column has to be done in both
// places.
StoreSql SqlOf(const Family& f) {
  StoreSql q;
  q.header = "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, 0, :VER, :MODEL)";
  // Hours of a dropped unfinished day go with it through the cascading foreign key of the hour
  // table.
  q.dropUnfinished = std::string("delete from ") + f.day.name + " where (Hdr_Id = :HDR) and (UNFINISHED_DAY != 0)";
  q.dayFind = std::string("select Day_Id from ") + f.day.name + " where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)";
  q.hourFind = std::string("select Hour_Id from ") + f.hour.name + " where (Day_Id = :Day_Id) and (CurHour = :CurHour)";
  q.lastStored = LastStoredDaySql(f);
  q.lastStoredHour = std::string("SELECT MAX(CURDAY) AS CURDAY FROM ") + f.hour.name +
                     " WHERE HDR_ID = (SELECT HDR_ID FROM NRV_HDR WHERE DEV_ID = :DEV_ID)";
  return q;
}

}  // namespace

// MAX over no rows still gives one row, holding NULL, so callers must test the field for NULL as
// well as for the end of the rows.
std::string LastStoredDaySql(const Family& f) {
  if (f.lastStoredUpper) {
    return "SELECT MAX(CURDAY) AS CURDAY FROM " + Upper(f.day.name) +
           " WHERE HDR_ID = (SELECT HDR_ID FROM NRV_HDR WHERE DEV_ID = :DEV_ID)";
  }
  return std::string("select MAX(CurDay) as CurDay from ") + f.day.name +
         " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))";
}

ExportSql ExportSqlOf(const Family& f) {
  // The device text ends in an open comparison, and Export_u appends the device id to it as a
  // number; the other statements take bound parameters.
  ExportSql q;
  if (f.fileSqlUpper) {
    q.device = "SELECT * FROM DEVICES WHERE DEV_ID = ";
    q.header = "SELECT * FROM NRV_HDR WHERE DEV_ID = :DEV_ID";
    q.current = "SELECT * FROM " + Upper(f.current.name) + " WHERE HDR_ID = :HDR_ID ORDER BY CURDATE DESC";
    q.day = "SELECT * FROM " + Upper(f.day.name) + " WHERE HDR_ID = :HDR_ID ORDER BY CURDAY DESC";
    q.hour = "SELECT * FROM " + Upper(f.hour.name) + " WHERE DAY_ID = :DAY_ID ORDER BY CURHOUR DESC";
    return q;
  }
  return ExportSql::Of(f.current.name, f.day.name, f.hour.name);
}

// Families that name the device by number get a shorter line, whose prefix also differs between
// the read and the other operations; the rest repeat the meter name before the number.
static std::string BusyLine(const Family& f, const char* operation, uint32_t number) {
  if (f.busyLineByNumber)
    return std::string("[ExchangeThread::") + operation + "] " +
           (std::string(operation) == "GetDayArch_u" ? std::string(f.meterName) + " : " : std::string(f.link.meterName) + " ") +
           "Прибор №" + std::to_string(number) + " обрабатывается другим потоком обмена";
  return std::string("[ExchangeThread::") + operation + "] " + f.meterName + " : Прибор " + f.meterName + " №" +
         std::to_string(number) + " обрабатывается другим потоком обмена";
}

NrvThread::~NrvThread() = default;

int32_t NrvThread::PagesInArchive(int32_t phase) {
  return static_cast<int32_t>(phase == dp::kPhaseDays ? archive_->DayPages() : archive_->HourPages());
}

// ---- command 17 ----------------------------------------------------------------

dp::Step NrvThread::GetArch_u() {
  // The step number carries the whole state of the read: -1 activates, 0 reads days, 1 prepares
  // the hours, 10 reads hours, 11 stores and -2 is finished. From 10 on a failure is reported
  // under the hour operation's name.
  const bool hours = step >= 10;
  return dp::AttemptStep(
      *this,
      [&] {
        try {
          return hours ? HourPart() : DayPart();
        } catch (const EndCommand& e) {
          // The reader's EndCommand and the plug-in's are different types; without this
          // translation the step code would not receive the verdict as its own.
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
    case -1:
      return Start();
    case 0:
      // A failed request throws before step changes, and the reader moves its index and counter
      // after a reply has come, so a further attempt asks for the same record again.
      if (!reader_->DayStep()) step = 1;
      Progress(true);
      return Step::Next;
    case 1:
      // Kept hours are not cleared before the phase. When no hour is to be read, step 11 follows
      // directly and stores what the archive holds.
      step = reader_->HourStart(command.ReadHours != 0, keepHours == 0) ? 10 : 11;
      if (step == 10 && family_.hoursFromStoredHours) ResumeHoursFromStore();
      progressTotal = 0;
      progressDone = 0;
      if (step == 10) SetProgressText("Чтение часового архива");
      return Step::Next;
    default:
      return Step::Done;
  }
}

// Replaces the limit used for the days with the midnight of the newest stored hour, so that day's
// hours are read again in full. If the newest stored hour is 14:00, the limit is 00:00 of that
// day, and the first appended hour of an earlier day ends the phase. With no stored hours the
// limit is 0 and the ring is read as far as it goes.
void NrvThread::ResumeHoursFromStore() {
  TDateTime lastStored = 0;
  TIBSQL q(Trn());
  q.SetSQL(SqlOf(family_).lastStoredHour);
  q.ParamByName("DEV_ID") = devId;
  q.ExecQuery();
  if (!q.Eof() && !q.Field(0).IsNull()) lastStored = std::trunc(q.Field(0).AsDateTime());
  q.Close();
  reader_->SetLastStored(lastStored);
}

dp::Step NrvThread::HourPart() {
  switch (step) {
    case 10:
      if (!reader_->HourStep()) step = 11;
      Progress(false);
      return Step::Next;
    case 11:
      // The step changes after the store has succeeded. A store that fails and may be tried again
      // therefore repeats from here, with the records already in the archive and without asking
      // the meter again.
      SaveInDB();
      step = -2;
      return Step::Done;
    default:
      return Step::Done;
  }
}

dp::Step NrvThread::Start() {
  // An earlier store command may have left archive_ pointing at a relayed archive; a read must
  // fill the thread's own.
  archive_ = own_.get();
  progressTotal = 0;
  progressDone = 0;
  showProgress = Scheduled() ? 0 : 1;
  cancelEnabled = 1;
  SetProgressText("Активация прибора");
  progressState = kStateActivating;
  if (!Scheduled()) ReportProgress();
  // A repeated activation keeps the link with its two callbacks. The reader below is made new, so
  // its ring positions, counters and stored-day limit start afresh.
  if (!link_) {
    link_ = std::make_unique<Link>(KS(), Channel(), MeterNetAddress(command), family_.link);
    // The store's statements are prepared while the meter answers.
    link_->SetWhileAnswering([this] { WhileAnswerComes(); });
    // A break ends the wait between block attempts at once.
    link_->SetPause([this](int ms) {
      // The pause is slept in slices of 10 ms with the state tested before each, so a break in the
      // middle of a long pause is noticed after about one slice.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (state.load() != dp::kStateBreaking) {
        if (std::chrono::steady_clock::now() >= until) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    });
  }
  reader_ = std::make_unique<Reader>(family_, *link_, *archive_);
  // Once the meter has named itself, the library serving it is looked for
  // (its tag judged, then its blocks read).
  const auto identified = [this] {
    if (Scheduled()) {
      progressState = kStateReadCurrent;
      ReportProgress();
    }
    SetProgressText("Поиск библиотеки прибора");
    if (!Scheduled()) ReportProgress();
  };
  try {
    // resume and keepHours both make the reader keep the day pages: the first continues a day
    // phase, the second goes straight to the hours. If neither is set, the pages are emptied once
    // the rings are known.
    reader_->Start(command.ReadDays != 0, resume != 0, keepHours != 0, identified);
  } catch (...) {
    result.ModelId = reader_->ModelCode();  // a meter handed on names its model
    throw;
  }
  // MarkBusy and HeaderOf take model and version from this copy for all commands, so it has to be
  // filled before either is called.
  ident_ = reader_->Ident();
  result.ModelId = reader_->ModelCode();

  // Without days no archive record is requested, even when ReadHours is set; the command goes
  // directly to the store with the values read at activation.
  if (!command.ReadDays) {
    MarkBusy("GetDayArch_u");
    SaveInDB();
    step = -2;
    return Step::Done;
  }
  // The device row and its busy mark before any record is asked for: a
  // device another transfer holds ends the read before the meter hears an
  // archive request. Then the newest stored day.
  MarkBusy("GetDayArch_u");
  // Zero means no limit: it stays so when the command does not ask for missing data alone, or when
  // the device has no stored day, and the day phase then follows the whole ring.
  TDateTime lastStored = 0;
  if (command.ReadNecessaryData) {
    TIBSQL q(Trn());
    q.SetSQL(SqlOf(family_).lastStored);
    q.ParamByName("DEV_ID") = devId;
    q.ExecQuery();
    if (!q.Eof() && !q.Field(0).IsNull()) lastStored = q.Field(0).AsDateTime();
    q.Close();
  }
  reader_->SetLastStored(lastStored);
  phaseTotalDays = reader_->Days().count;
  phaseTotalHours = reader_->Hours().count;
  // With kept hours the day phase is skipped, and step 1 then starts the hour phase without
  // clearing.
  step = keepHours ? 1 : 0;
  SetProgressText("Чтение суточного архива");
  return Step::Next;
}

// ---- the store -------------------------------------------------------------------

dp::NewDeviceAsk NrvThread::AskForStore() {
  // The number and clock come from archive_, so the same question serves a read, a relayed
  // archive, an image and a device file.
  dp::NewDeviceAsk ask;
  ask.family = family_.meterName;
  ask.number = std::to_string(archive_->DeviceNumber());
  ask.command = command.CommandCode;
  ask.scheduled = Scheduled();
  ask.deviceTime = archive_->DeviceClock();
  if (family_.unknownDeviceQuestion) ask.wording.unknown = family_.unknownDeviceQuestion;
  if (family_.clockQuestion) ask.wording.clock = family_.clockQuestion;
  ask.window = dp::StoreWindow(*this);
  // A read compares the meter's clock with the computer's as they were when
  // the clock was read, however long the archive took.
  if (command.CommandCode == kCmdReadArchives && reader_ && reader_->SettingsReadAt() != 0)
    ask.now = reader_->SettingsReadAt();
  return ask;
}

// ident_ must belong to the archive being stored. Each command that stores sets it from its own
// source before it calls SaveInDB.
dp::HeaderRow NrvThread::HeaderOf(dp::DeviceStore& s) {
  const int version = family_.ident.Version(ident_.data());
  const int model = family_.ident.Model(ident_.data());
  return s.Header(devId, AskForStore(), SqlOf(family_).header, {{"DEV", devId}, {"VER", version}, {"MODEL", model}});
}

void NrvThread::StoreCurrent(dp::DeviceStore& s, int32_t hdrId) {
  // A device file of a device without current values carries none.
  const TDateTime clock = archive_->DeviceClock();
  if (clock == 0) return;
  // Values and settings are both taken from the archive header, not from the reader, because the
  // store commands that talk to no meter have no reader to ask.
  const uint8_t* header = archive_->Header();
  s.TrimCurrentRows(family_.current.name, hdrId);
  Row c = CurrentRow(family_, hdrId, clock, header,
                     {header + family_.settingsCopyAt, static_cast<size_t>(family_.settings.bytes)});
  s.Exec(c.sql, c.params);
}

namespace {
dp::StoreFailures StoreFailuresOf(const Family& f) {
  dp::StoreFailures out;
  out.headerEnds1022 = f.storeHeaderEnds1022;
  out.rowsEnd1022 = f.storeRowsEnd1022;
  out.logTag = f.storeLogTag;
  out.closingLeavesOpen = f.storeClosingRepeats;
  return out;
}
}  // namespace

// Writes the whole archive in one guarded transaction: header, days, hours, current values,
// release of the device, commit. MarkBusy must have run first, since devId is used throughout. A
// declined question returns an outcome that is not stored, and the closing work is then skipped.
void NrvThread::SaveInDB() {
  const size_t days = archive_->DayPages(), hours = archive_->HourPages();
  // A read that asked for days and brought none stores nothing.
  if (!family_.storesWithoutDays && days == 0 && command.ReadDays && command.CommandCode != kCmdStoreArchive)
    dp::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");
  dp::ShowStoreProgress(*this);
  const uint32_t number = archive_->DeviceNumber();
  const TDateTime clock = archive_->DeviceClock();
  const StoreSql sql = SqlOf(family_);

  // A store rolled back has lost the busy mark with it: another attempt
  // could only store half, and the command ends with the store's error. A
  // failed closing that left the transaction open is tried again by the
  // read's step.
  dp::StoreOutcome out;
  try {
    out = dp::GuardStore(Trn(), StoreFailuresOf(family_), [&](dp::DeviceStore& s) {
      dp::StoreOutcome o;
      const dp::HeaderRow h = HeaderOf(s);
      if (h.declined) return o;
      // The unfinished days are stored again from a read that brings days.
      if (days > 0) s.Exec(sql.dropUnfinished, {{"HDR", h.hdrId}});
      // Counts down from the last page: with three days i runs 2, 1, 0 while the progress shows 1,
      // 2, 3. A read adds the newest record first, so this direction stores older days earlier.
      // The test comes before the decrement, so zero pages never enter the body.
      for (size_t i = days; i-- > 0;) {
        dp::StepStoreProgress(*this, static_cast<int>(days - i), static_cast<int>(days));
        const TDateTime date = archive_->DayDate(i);
        Row r = DayRow(family_, h.hdrId, date, archive_->DayRecord(i), archive_->DayUnfinished(i));
        // The returned key becomes Day_Id of the hour rows below, which is why the day has to be
        // in place before its hours.
        const int32_t dayId = s.FindOrInsert(sql.dayFind, r.sql, "Day_Id", r.params);
        // There are two ways to attach hours. Here they are matched against the day pages of this
        // archive, so an hour whose day has no page is left out. Families with
        // hoursUnderStoredDays look the day up in the database after all days are in, which also
        // reaches days stored by earlier reads.
        if (family_.hoursUnderStoredDays) continue;
        for (size_t j = hours; j-- > 0;) {
          const TDateTime at = archive_->HourDate(j);
          // The whole part of a date is the day and the fraction the time: 45000.5 is noon of day
          // 45000 and matches a day page dated 45000.
          if (std::trunc(at) != std::trunc(date)) continue;
          Row hr = HourRow(family_, h.hdrId, dayId, at, archive_->HourRecord(j));
          s.FindOrInsertRow(sql.hourFind, hr.sql, "Hour_Id", hr.params);
        }
      }
      if (family_.hoursUnderStoredDays) {
        for (size_t j = hours; j-- > 0;) {
          dp::StepStoreProgress(*this, static_cast<int>(hours - j), static_cast<int>(hours));
          const TDateTime at = archive_->HourDate(j);
          // An hour of a day with no stored row is not stored.
          const std::optional<int32_t> dayId =
              s.Find(sql.dayFind, "Day_Id", {{"Hdr_Id", h.hdrId}, {"CurDay", DbValue::Date(std::trunc(at))}});
          if (!dayId) continue;
          Row hr = HourRow(family_, h.hdrId, *dayId, at, archive_->HourRecord(j));
          s.FindOrInsertRow(sql.hourFind, hr.sql, "Hour_Id", hr.params);
        }
      }
      StoreCurrent(s, h.hdrId);
      // The device is released inside the same transaction as the rows, so one commit publishes
      // both. Releasing it after the commit would leave the device marked busy if that second step
      // failed.
      s.Release(devId);
      s.Commit();
      o.stored = true;
      o.newDevice = h.created;
      return o;
    });
  } catch (const JQException& e) {
    if (Trn().InTransaction()) throw;
    throw dp::EndCommand{e};
  }
  if (!out.stored) return;
  // The analysis covers the stored days, whatever their order.
  TDateTime first = clock;
  for (size_t i = 0; i < days; ++i) first = std::min(first, archive_->DayDate(i));
  dp::FinishStore(*this, out.newDevice,
                  std::string("Считан прибор ") + family_.meterName + " №" + std::to_string(number), first, clock);
}

std::vector<std::string> NrvThread::StoreTexts() {
  // The device row first (the read needs it before its first record), then
  // the store in the order it runs. Row texts name every column whatever the
  // values, so rows of a blank record give them.
  const StoreSql sql = SqlOf(family_);
  const ArchiveBase& a = *own_;
  // One zeroed buffer stands in for a day record, an hour record, the header and the settings, so
  // it needs the size of the largest. The texts come from the same row functions SaveInDB uses and
  // therefore match the statements it runs.
  std::vector<uint8_t> blank(
      std::max({a.DayRecordSize(), a.HourRecordSize(), a.HeaderSize(), static_cast<size_t>(family_.settings.bytes)}));
  std::vector<std::string> texts;
  auto add = [&texts](const std::vector<std::string>& more) { texts.insert(texts.end(), more.begin(), more.end()); };
  add(dp::StoreStepTexts(family_.current.name));
  if (command.ReadNecessaryData) add({sql.lastStored});
  add({sql.header, sql.dropUnfinished});
  add(dp::FindOrInsertTexts(sql.dayFind, DayRow(family_, 0, 0, blank.data(), 0).sql, "Day_Id"));
  add(dp::FindOrInsertRowTexts(sql.hourFind, HourRow(family_, 0, 0, 0, blank.data()).sql, "Hour_Id"));
  add({CurrentRow(family_, 0, 0, blank.data(), {blank.data(), static_cast<size_t>(family_.settings.bytes)}).sql});
  return texts;
}

// Needs the device number in archive_ and the model in ident_. It comes before whatever uses
// devId, such as the query for the newest stored day and the header row.
void NrvThread::MarkBusy(const char* operation) {
  const uint32_t number = archive_->DeviceNumber();
  const uint16_t model = family_.ident.Model(ident_.data());
  // A device file entry names one of the listed models; a meter read on
  // under another code is registered under the nearest one.
  const int index = command.CommandCode == kCmdImportDevice ? family_.ModelIndex(model) : family_.StoreModelIndex(model);
  if (index < 0) End(jq::kCommandFailed, "Не найдена модификация прибора.");
  result.ModelId = model;
  // For commands 19 and 20 the busy line is built if the family logs it there; a read and a device
  // file import pass it in any case.
  const bool store = command.CommandCode == kCmdStoreArchive || command.CommandCode == kCmdStoreImage;
  const std::string busyLine = store && !family_.storesLogBusy ? std::string() : BusyLine(family_, operation, number);
  // The model index selects an id from ids_, so that list must run parallel to the family's models
  // and be filled by the schema check before a command gets here.
  dp::FindDeviceAndMarkBusy(*this, {DbValue(static_cast<long long>(number)), ids_->typeId,
                                    ids_->modelIds[static_cast<size_t>(index)], busyLine,
                                    family_.deviceRowFailsAsBusy ? dp::DeviceRowFailure::Busy1021
                                                                 : dp::DeviceRowFailure::StepsOwn});
}

// Wraps a command that is done in a single step and translates the reader's EndCommand as
// GetArch_u does. For families with fileErrorsWithDbMessage, a database error during export or
// import becomes a command failure with the database's own text on a second line; other database
// errors pass on unchanged.
dp::Step NrvThread::Once(const char* operation, const std::function<Step()>& body) {
  return dp::OnceStep(
      [&] {
        try {
          return body();
        } catch (const EndCommand& e) {
          throw dp::EndCommand{e.error};
        } catch (const EIBError& e) {
          if (!family_.fileErrorsWithDbMessage ||
              (command.CommandCode != kCmdExportDevice && command.CommandCode != kCmdImportDevice))
            throw;
          throw JQException(jq::kCommandFailed, dp::CommandFailedText(operation) + "\n" + e.what());
        }
      },
      dp::CommandFailedText(operation));
}

// ---- commands 19 and 20 ------------------------------------------------------------

dp::Step NrvThread::SaveVector_u() {
  return Once("SaveVector_u", [&] {
    ArchiveBase* relayed = relayed_ && command.Archive ? relayed_(command.Archive) : nullptr;
    if (!relayed) throw std::runtime_error("no archive");
    // The relayed archive is not owned here, and archive_ still points at it after the command.
    // The other handlers set archive_ back to the thread's own before they use it.
    archive_ = relayed;
    // The relayed archive carries the meter's identification.
    std::copy(relayed->Header(), relayed->Header() + 20, ident_.begin());
    MarkBusy("SaveVector_u");
    SaveInDB();
    return Step::Done;
  });
}

dp::Step NrvThread::SaveDecodeArch_u() {
  return Once("SaveDecodeArch_u", [&] {
    archive_ = own_.get();
    const auto* image = static_cast<const uint8_t*>(command.Data);
    // Values[2] is the image's length in bytes; the four values around it are the counts the
    // decoder needs. A missing image or a length of zero or less ends the command before anything
    // is decoded.
    const int32_t size = command.Values[2];
    if (!image || size <= 0) throw std::runtime_error("no image");
    ImageCounts n{command.Values[0], command.Values[1], command.Values[3], command.Values[4]};
    DecodedImage d = DecodeImage(family_, {image, static_cast<size_t>(size)}, n, *archive_);
    // Decoding has to come first: it fills the archive and the identification from which MarkBusy
    // takes the device number and model.
    ident_ = d.ident;
    MarkBusy("SaveDecodeArch_u");
    SaveInDB();
    return Step::Done;
  });
}

// ---- commands 23 and 24: the device file --------------------------------------------

namespace {

// The value of a column of the statement's current row (NULL when missing).
std::function<DbValue(const std::string&)> Columns(const TIBSQL& q) {
  // The returned function refers to the statement itself and reads whatever row it stands on, so
  // it must be used while the statement is open. Combined with FillFromRow, a column the table
  // lacks ends up as zero.
  return [&q](const std::string& name) {
    const int i = q.FieldIndex(Upper(name));
    return i < 0 ? DbValue::Null() : q.Field(i);
  };
}

void PutDate(uint8_t* record, TDateTime t, bool withHour) {
  // The year is stored as its distance from 2000: 5 March 2024, 14:00 gives the bytes 24, 3, 5,
  // 14. Without the hour, the fourth byte keeps what FillFromRow put there.
  const DateParts p = DecodeDateTime(t);
  record[0] = static_cast<uint8_t>(p.year - 2000);
  record[1] = static_cast<uint8_t>(p.month);
  record[2] = static_cast<uint8_t>(p.day);
  if (withHour) record[3] = static_cast<uint8_t>(p.hour);
}

void Write(std::FILE* f, const void* data, size_t n) {
  // A block of zero bytes succeeds without touching the file; a short write throws and ends the
  // export.
  if (n && std::fwrite(data, 1, n, f) != n) throw std::runtime_error("write");
}
// A block the file ends inside is a damaged file.
void Read(std::FILE* f, void* data, size_t n) {
  if (n && std::fread(data, 1, n, f) != n) throw dp::DeviceFileDamaged();
}

}  // namespace

dp::Step NrvThread::Export_u() {
  return Once("Export_u", [&] {
    auto* file = static_cast<std::FILE*>(command.Data);
    if (!file || !params.Database) throw std::runtime_error("no file");
    archive_ = own_.get();
    archive_->ClearDays();
    archive_->ClearHours();
    uint8_t* header = archive_->Header();
    std::fill(header, header + archive_->HeaderSize(), 0);
    // A read-only transaction that sees committed rows: the export changes nothing in the
    // database.
    TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
    TIBSQL q(t), days(t), hours(t);

    // The rows are read master to detail: each statement takes its
    // parameter from the row of the one before it.
    const ExportSql sql = ExportSqlOf(family_);
    q.SetSQL(sql.device + std::to_string(command.DevId));
    q.ExecQuery();
    const bool haveDevice = !q.Eof();
    const uint32_t number = haveDevice ? static_cast<uint32_t>(q.FieldByName("DEV_NUM").AsInt64()) : 0;
    const int32_t modelId = haveDevice ? q.FieldByName("MODEL_ID").AsInteger() : 0;
    // When the device is not found the id stays NULL. A comparison with NULL matches no row, so
    // the header, current and day queries all come back empty and the file is written without
    // pages.
    const DbValue deviceId = haveDevice ? q.FieldByName("DEV_ID") : DbValue::Null();
    q.Close();
    TDateTime clock = 0;
    int model = 0;
    q.SetSQL(sql.header);
    q.ParamByName("DEV_ID") = deviceId;
    q.ExecQuery();
    const bool haveHeader = !q.Eof();
    const DbValue hdr = haveHeader ? q.FieldByName("HDR_ID") : DbValue::Null();
    if (haveHeader) {
      // A header table without its version column cannot say the model.
      const DbValue ver = q.FieldByName("HDR_VER"), global = q.FieldByName("GLOBAL_VER");
      const int32_t v = ver.IsNull() ? 0 : static_cast<int32_t>(ver.AsInt64());
      // The stored version is one number holding two bytes, high byte first: 258 becomes 1 and 2.
      ident_[family_.ident.versionAt] = static_cast<uint8_t>(v >> 8);
      ident_[family_.ident.versionAt + 1u] = static_cast<uint8_t>(v & 0xFF);
      model = global.IsNull() ? 0 : static_cast<int>(global.AsInt64());
    }
    q.Close();
    // If the header row names no model, the device row's model id is looked up in the schema's id
    // list, and the family model at the same position gives the code. The loop stops at the first
    // match with a nonzero code.
    for (size_t i = 0; model == 0 && i < ids_->modelIds.size() && i < family_.models.size(); ++i)
      if (ids_->modelIds[i] == modelId) model = family_.models[i].code;
    PutU16(&ident_[family_.ident.modelAt], static_cast<uint16_t>(model));
    // The newest current row, with its settings.
    q.SetSQL(sql.current);
    q.ParamByName("HDR_ID") = hdr;
    q.ExecQuery();
    if (!q.Eof()) {
      FillFromRow(Expand(family_.current), header, Columns(q));
      clock = q.FieldByName("CURDATE").AsDateTime();
      const std::string blob = q.FieldByName("SETTINGS").AsString();
      // A blob longer than the settings block is cut, so it cannot run over the rest of the
      // header; a shorter one leaves zeros after it from the fill at the start.
      std::copy_n(blob.begin(), std::min(blob.size(), static_cast<size_t>(family_.settings.bytes)),
                  header + family_.settingsCopyAt);
    }
    q.Close();
    std::vector<uint8_t> rec(std::max(archive_->DayRecordSize(), archive_->HourRecordSize()));
    days.SetSQL(sql.day);
    days.ParamByName("HDR_ID") = hdr;
    for (days.ExecQuery(); !days.Eof(); days.Next()) {
      // The buffer is shared by day and hour records and holds the previous row. Columns of type
      // None are not written by FillFromRow, so without clearing they would carry old bytes into
      // this record. The day is pushed before its hours reuse the buffer.
      std::fill(rec.begin(), rec.end(), 0);
      const TDateTime d = days.FieldByName("CURDAY").AsDateTime();
      FillFromRow(Expand(family_.day), rec.data(), Columns(days));
      // The date goes in after the columns, so the record's leading bytes agree with CURDAY
      // whatever FillFromRow wrote there.
      PutDate(rec.data(), d, false);
      archive_->PushDay(d, rec.data(), days.FieldByName("UNFINISHED_DAY").AsInteger() != 0 ? 1 : 0);
      hours.SetSQL(sql.hour);
      hours.ParamByName("DAY_ID") = days.FieldByName("DAY_ID").AsInteger();
      for (hours.ExecQuery(); !hours.Eof(); hours.Next()) {
        std::fill(rec.begin(), rec.end(), 0);
        const TDateTime h = hours.FieldByName("CURDAY").AsDateTime();
        FillFromRow(Expand(family_.hour), rec.data(), Columns(hours));
        PutDate(rec.data(), h, true);
        archive_->PushHour(h, rec.data());
      }
      hours.Close();
    }
    days.Close();
    archive_->SetCurrent(number, clock);
    std::copy(ident_.begin(), ident_.end(), header);

    // The file holds the library id (4 bytes), the identification (20), the rest of the header,
    // then the day block and the hour block, each behind its length. The header is written from
    // byte 20 on because its first 20 bytes are the identification just written.
    uint8_t id[4];
    PutU32(id, static_cast<uint32_t>(family_.dllId));
    Write(file, id, 4);
    Write(file, ident_.data(), 20);
    Write(file, header + 20, archive_->HeaderSize() - 20);
    std::vector<uint8_t> page(std::max(DayPageSize(*archive_), HourPageSize(*archive_)));
    // The length is in bytes, not pages: three pages of 100 bytes give 300. Import_u divides by
    // the page size to check it, so both sides must agree on that size.
    PutU32(id, static_cast<uint32_t>(archive_->DayPages() * DayPageSize(*archive_)));
    Write(file, id, 4);
    for (size_t i = 0; i < archive_->DayPages(); ++i) {
      WriteDayPage(*archive_, i, page.data());
      Write(file, page.data(), DayPageSize(*archive_));
    }
    PutU32(id, static_cast<uint32_t>(archive_->HourPages() * HourPageSize(*archive_)));
    Write(file, id, 4);
    for (size_t i = 0; i < archive_->HourPages(); ++i) {
      WriteHourPage(*archive_, i, page.data());
      Write(file, page.data(), HourPageSize(*archive_));
    }
    if (t.InTransaction()) t.Commit();
    return Step::Done;
  });
}

// Reads what Export_u writes, starting at the identification, so the stream must already stand
// behind the 4-byte library id. The order of the reads is the file format: identification, header,
// days, hours.
dp::Step NrvThread::Import_u() {
  return Once("Import_u", [&] {
    auto* file = static_cast<std::FILE*>(command.Data);
    if (!file) throw std::runtime_error("no file");
    archive_ = own_.get();
    archive_->ClearDays();
    archive_->ClearHours();
    // Nothing is kept from a block that is not whole.
    std::array<uint8_t, 20> ident{};
    std::vector<uint8_t> header(archive_->HeaderSize());
    Read(file, ident.data(), 20);
    Read(file, header.data() + 20, header.size() - 20);
    // Serves both page blocks. The length is checked before any page of its block is pushed: 250
    // bytes of 100-byte pages leave 50 over and count as damage.
    auto pages = [&](size_t pageSize, auto push) {
      uint8_t n[4];
      Read(file, n, 4);
      const uint32_t bytes = GetU32(n);
      // A length of no whole number of pages, or longer than what the file
      // still holds, tells the block is damaged; nothing is made ready for
      // pages the file does not hold.
      std::vector<uint8_t> all;
      if (bytes % pageSize != 0 || !dortex::ReadStreamBytes(file, bytes, all)) throw dp::DeviceFileDamaged();
      for (size_t at = 0; at < bytes; at += pageSize) push(all.data() + at);
    };
    pages(DayPageSize(*archive_), [&](const uint8_t* p) { PushDayPage(*archive_, p); });
    pages(HourPageSize(*archive_), [&](const uint8_t* p) { PushHourPage(*archive_, p); });
    std::copy(ident.begin(), ident.end(), header.begin());
    // The header reaches the archive after both page blocks have been read whole. It and ident_
    // must be in place before MarkBusy and SaveInDB, which take the device and the current values
    // from them.
    std::copy(header.begin(), header.end(), archive_->Header());
    ident_ = ident;
    MarkBusy("Import_u");
    SaveInDB();
    return Step::Done;
  });
}

}  // namespace nrv
