/*
 * Runs the device commands registered in the constructor. Command 17 is a state machine on step:
 * -1 prepares, 0 reads days, 1 months and totals, 2 turns to hours, 10 reads hours and 11 stores,
 * with one unit of work for each call. Prepare fills the date queues, newest first, and the
 * reading steps empty them while the decoders collect records in own_. Commands 19 and 24 take a
 * finished archive instead, and both set archive_, versionBlock_ and qdim_ before FindDevice and
 * Store. Command 23 goes the other way, from database rows to a file block.
 */
#include "devices/Doz7/plugin/Doz7Thread.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>

#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "devices/Doz7/DeviceBlock.h"
#include "devices/Doz7/Doz7Family.h"
#include "devices/Doz7/Store.h"
#include "platform/db/DbHelpers.h"
#include "plugin/store/StoreSteps.h"

namespace {

using dortex::plugin::Step;

using dortex::plugin::EndCommand;

// The monthly step logs under this prefix too, because GetDayArch_u dispatches it.
constexpr const char* kDayPrefix = "[ExchangeThread::GetDayArch_u] [ВКТ-7] ";

// As these two never return, code after a failed check can rely on the checked value, such as a
// model index that is not negative.
[[noreturn]] void End(int32_t code, const std::string& text) { dortex::plugin::EndWith(code, text); }
[[noreturn]] void EndLogged(int32_t code, const std::string& text) {
  LogError(kDayPrefix + text);
  End(code, text);
}

// Minutes since 1899-12-30: dates read back from the database compare by it.
long long MinuteKey(TDateTime t) { return std::llround(t * 1440.0); }

// Fills day, month, year and hour in that order. The hour comes separately because the queued days
// are midnights while their records are asked for at hour 23.
void DateBytes(TDateTime t, int hour, uint8_t out[4]) {
  Doz7Date d = Doz7Date::FromDateTime(t);
  out[0] = d.day;
  out[1] = d.month;
  out[2] = d.year;
  out[3] = static_cast<uint8_t>(hour);
}

// A date that does not convert throws, so no caller goes on with the zero t and builds date lists
// from it.
TDateTime ToDate(const Doz7Date& d) {
  TDateTime t = 0;
  if (!d.ToDateTime(&t)) throw std::runtime_error("date");
  return t;
}

}  // namespace

// Only the pointer is kept, so ids must outlive the thread.
Doz7Thread::Doz7Thread(const Doz7SchemaIds* ids) : ids_(ids) {
  Handle(kCmdReadArchives, &Doz7Thread::GetArch_u);
  Handle(kCmdStoreArchive, &Doz7Thread::SaveVector_u);
  Handle(kCmdExportDevice, &Doz7Thread::Export_u);
  Handle(kCmdImportDevice, &Doz7Thread::Import_u);
}

Doz7Thread::~Doz7Thread() = default;

// Built on first use and kept for the later steps. Commands 19, 23 and 24 do not call it. The
// callback may hold this because the protocol object is a member and dies with the thread.
Doz7Protocol& Doz7Thread::Proto() {
  if (!proto_) {
    proto_ = std::make_unique<Doz7Protocol>(KS(), Channel());
    // The store's statements are prepared while the meter answers.
    proto_->SetWhileAnswering([this] { WhileAnswerComes(); });
  }
  return *proto_;
}

std::vector<std::string> Doz7Thread::StoreTexts() { return Doz7StoreTexts(); }

// Counts in scheduled runs as well; only the report is left out there.
void Doz7Thread::Advance() {
  ++progressDone;
  if (!Scheduled()) ReportProgress();
}

// Unlike Advance, this reports in scheduled runs too.
void Doz7Thread::Report(uint8_t state) {
  progressState = state;
  ReportProgress();
}

// ---- command 17 --------------------------------------------------------------

Step Doz7Thread::GetArch_u() {
  // Steps 10 and 11 belong to the hourly half, everything else to the daily one. A failed step can
  // run again, so a step changes its number or removes its date only after the exchange with the
  // meter has succeeded.
  const bool hours = step >= 10;
  return dortex::plugin::AttemptStep(
      *this, [&] { return hours ? GetHourArch_u() : GetDayArch_u(); },
      std::string("Невозможно выполнить команду ") + (hours ? "GetHourArch_u()" : "GetDayArch_u()"));
}

// Any number without a case, such as the -2 set after storing, gives Done.
Step Doz7Thread::GetDayArch_u() {
  switch (step) {
    case -1: return Prepare();
    case 0: return DayStep();
    case 1: return MonthStep();
    case 2: return HourPrepare();
    default: return Step::Done;
  }
}

Step Doz7Thread::GetHourArch_u() {
  switch (step) {
    case 10: return HourStep();
    case 11:
      Store();
      // With -2 a further call lands in the default case of GetDayArch_u and does not store a
      // second time.
      step = -2;
      return Step::Done;
    default: return Step::Done;
  }
}

// Reads all that the archive steps depend on: firmware version, model, element scales, heat unit,
// device clock and active elements. It also reads the current values, finds the device row and
// picks the first archive step. The version comes first because the clock decoding needs it.
Step Doz7Thread::Prepare() {
  Doz7Protocol& p = Proto();
  Doz7Reply& r = reply_;
  // Command 19 leaves archive_ pointing at the relay's archive, so it is turned back to the
  // thread's own one.
  archive_ = &own_;
  // A full pass advances 43 times, 13 here and 30 in BuildDateLists, which stays below the 50.
  progressTotal = 50;
  progressDone = 0;
  showProgress = Scheduled() ? 0 : 1;
  cancelEnabled = 1;
  SetProgressText("Чтение версии прибора");
  if (!Scheduled()) ReportProgress();

  p.GetVersionServer(r);
  p.GetData(r);
  // Kept for the unit text, which is decoded further down in this format.
  textFormat_ = Doz7TextFormat(r);
  Advance();

  uint8_t model = p.GetVersion(r);
  result.ModelId = model;
  uint8_t vb[archive_doz7::version_block::kSize] = {};
  // Sixteen bytes are copied, so the reply must hold at least that many and kSize must not be
  // smaller.
  std::copy(r.Data(), r.Data() + 16, vb);
  versionBlock_.Read(vb);
  Advance();
  // The byte holds the version as two hex digits: 0x19 is 1.9, so 0x18 is turned away and 0x20
  // passes.
  if (versionBlock_.version < 0x19) EndLogged(jq::kForeignDevice, "Версия ПО прибора ниже 1.9 не поддерживается");
  own_.info = versionBlock_;
  if (Scheduled()) {
    // The read has begun: its first report stands at 0 percent.
    const int32_t total = progressTotal;
    progressTotal = 0;
    Report(kStateReadCurrent);
    progressTotal = total;
  }

  SetProgressText("Поиск библиотеки прибора");
  if (!Scheduled()) ReportProgress();
  const int modelIndex = Doz7ModelIndex(model);
  // The index later selects an entry of ids_->modelIds, so a negative one must not get past this
  // point.
  if (modelIndex < 0) EndLogged(jq::kForeignDevice, "Не найдена библиотека обслуживающая прибор");

  SetProgressText("Чтение свойств элементов");
  if (!Scheduled()) ReportProgress();
  propertyElements_.clear();
  // Gives 20 one-element lists, numbers 57 to 76, and takes the single entry of each.
  for (uint32_t n = 57; n <= 76; ++n) propertyElements_.push_back(Doz7Elements({{n, 1}})[0]);
  p.SetActiveElements(r, propertyElements_);
  Advance();
  p.SetDataType(r, kDoz7Properties);
  Advance();
  p.GetData(r);
  Advance();
  // ResolveDecimals works from this list, here and again in RefreshElements, which does not read
  // the properties anew.
  Doz7Properties(r, propertyElements_);

  Doz7ElementList unit = Doz7Elements({{53, 7}});
  p.SetActiveElements(r, unit);
  Advance();
  p.GetData(r);
  Advance();
  qdim_ = Doz7UnitCode(Doz7UnitText(r, textFormat_));
  if (qdim_ < 0) EndLogged(jq::kForeignDevice, "Невозможно определить единицы измерения");

  p.GetCurrentDate(r);
  Advance();
  // The meter's clock, not the computer's, dates the current values and is the upper end of the
  // date lists.
  deviceClock_ = ToDate(Doz7DeviceClock(r, versionBlock_.version));

  p.GetActiveElements(r);
  Advance();
  activeElements_ = Doz7ActiveElements(r);
  // Elements 15 and 16 are added to those the meter reports. The decimals of element 15 scale the
  // cold-water temperature below.
  for (auto& e : Doz7Elements({{15, 2}, {16, 2}})) activeElements_.push_back(e);
  // The meter must be given the same list that the decoders get, since they read the answer frame
  // by it.
  p.SetActiveElements(r, activeElements_);
  Advance();
  ResolveDecimals();

  SetProgressText("Чтение текущих параметров");
  Advance();
  p.SetDataType(r, kDoz7Current);
  currentDb_ = p.GetCurrentDB(r);
  p.GetData(r);
  if (DecodeDoz7CurrentParams(own_, r.Frame(), activeElements_, deviceClock_) != 0)
    EndLogged(jq::kCommandFailed, "Некорректные текущие параметры");

  // The cold-water temperature lives in flash sector 1320. A sector the
  // meter refuses, or an exception answer, holds no temperature: the value
  // the decoder left stays.
  own_.current.C1_TCW_Q = 0;
  // The sector is read even after a refusal, but the answer counts only if the refusal did not
  // happen and no exception came back.
  const bool sector = p.SetFlashSector(r, 1320);
  p.GetFlashSector(r);
  if (sector && !r.IsException()) {
    for (const auto& e : activeElements_) {
      // The XOR takes the flag off a flagged number, leaving the plain element number to compare.
      if ((e.number ^ DOZ7_namespace::kElementFlag) != 15) continue;
      // With two decimals a raw 512 becomes 5.12.
      own_.current.C1_TCW =
          static_cast<double>(Doz7FlashColdWater(r) / std::pow(10.0L, static_cast<long double>(e.decimals)));
      break;
    }
  }

  SetProgressText("Чтение итоговых текущих параметров");
  Advance();
  p.SetDataType(r, kDoz7CurrentTotals);
  p.GetData(r);
  if (DecodeDoz7CurrentTotals(own_, r.Frame(), activeElements_, deviceClock_) != 0)
    EndLogged(jq::kCommandFailed, "Некорректные итоговые текущие параметры");

  const std::string serial = DeviceNumberText(versionBlock_.serial, 8);
  // Has to come before BuildDateLists and Store, which both work with devId.
  FindDevice(serial, modelIndex, "[ExchangeThread::GetDayArch_u] ");

  // Without days the command stores the current values and ends. ReadHours is not looked at in
  // that case, since the hourly step is reached only through the monthly one.
  if (!command.ReadDays) {
    Store();
    step = -2;
    return Step::Done;
  }

  SetProgressText("Определение глубины архива");
  if (!Scheduled()) ReportProgress();
  // An empty archive ends the command before Store, so the current values read above are not
  // stored either.
  if (!p.GetDateInterval(r)) {
    LogWarning(std::string(kDayPrefix) + "Архив прибора не содержит записей");
    End(jq::kCommandFailed, "Архив прибора не содержит записей");
  }
  Advance();
  Doz7Date hourStart, dayStart;
  Doz7ArchiveStart(r, &hourStart, &dayStart);
  hourArchiveStart_ = ToDate(hourStart);
  dayArchiveStart_ = ToDate(dayStart);
  BuildDateLists();

  // The daily type first: a refusal repeats this step, never reads days
  // under the type the meter kept.
  p.SetDataType(r, kDoz7Days);
  // With keepHours the daily step is passed over, and HourPrepare leaves the hours already held in
  // own_ alone.
  step = keepHours ? 1 : 0;
  SetProgressText("Чтение суточного архива");
  return Step::Next;
}

// Gives the active elements their decimals from the property elements. Both failures end the
// command, whether met in Prepare or in the middle of an archive after RefreshElements.
void Doz7Thread::ResolveDecimals() {
  switch (ResolveDoz7Decimals(activeElements_, propertyElements_)) {
    case Doz7ScaleResult::Ok: return;
    case Doz7ScaleResult::UnknownElement: End(jq::kForeignDevice, "Считан неизвестный параметр. Обновите дортекс.");
    case Doz7ScaleResult::NoProperty: End(jq::kForeignDevice, "Не удалось определить размерность элемента архива");
  }
}

// modelIndex must be one that Doz7ModelIndex accepted; it is used as an array index without a
// check here.
void Doz7Thread::FindDevice(const std::string& serialText, int modelIndex, const char* logPrefix) {
  dortex::plugin::DeviceKey key;
  key.number = serialText;
  key.typeId = ids_->typeId;
  key.modelId = ids_->modelIds[modelIndex];
  if (logPrefix)
    key.busyLog = std::string(logPrefix) + "[ВКТ-7] Прибор №" + serialText + " обрабатывается другим потоком обмена";
  dortex::plugin::FindDeviceAndMarkBusy(*this, key);
}

// Queues the dates still absent from the database, newest first. Days compare by whole day, months
// by the latest stored total and hours by the minute. The device row must be known by now.
void Doz7Thread::BuildDateLists() {
  monthDates_.clear();
  dayDates_.clear();
  hourDates_.clear();
  TIBSQL q(Trn());

  std::set<long long> storedDays;
  q.SetSQL("select CurDay from Doz7_DAY where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))");
  q.SetParams({{"Dev_Id", devId}});
  // The floor drops the time of day, so a stored day matches its midnight in the loop below.
  for (q.ExecQuery(); !q.Eof(); q.Next()) storedDays.insert(static_cast<long long>(std::floor(q.Field(0).AsDateTime())));
  q.Close();
  // Both ends are included: a clock at 14:20 on the 10th and an archive start on the 8th give the
  // 10th, 9th and 8th, less the stored ones.
  for (double k = std::floor(deviceClock_); k >= std::floor(dayArchiveStart_); k -= 1)
    if (!storedDays.count(static_cast<long long>(k))) dayDates_.push_back(k);

  TDateTime maxTotal = 0;
  // A failure here counts as no totals stored, which means that all 30 months are asked for.
  try {
    q.SetSQL("select MAX(CurDay) from doz7_total where Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :DEV_ID)");
    q.SetParams({{"DEV_ID", devId}});
    q.ExecQuery();
    if (!q.Eof() && !q.Field(0).IsNull()) maxTotal = q.Field(0).AsDateTime();
    q.Close();
  } catch (...) {
    maxTotal = 0;
  }
  DateParts now = DecodeDateTime(deviceClock_);
  int y = now.year, m = now.month;
  // Goes back 30 months, the current one included. Its date may still lie ahead of the clock, as
  // with report day 25 on the 10th; ReadRecord passes over a record the meter does not have.
  for (int i = 0; i < 30; ++i) {
    int day = versionBlock_.report_day;
    // A report day the month does not have becomes its last day: 31 gives 30 in April, and 0 gives
    // the last day of any month.
    if (day < 1 || day > DaysInMonth(y, m)) day = std::min(31, DaysInMonth(y, m));
    TDateTime d = EncodeDateTime(y, m, day, 23, 0, 0);
    // Strictly later, so the month of the newest stored total is not read again.
    if (std::floor(maxTotal) == 0 || d > maxTotal) monthDates_.push_back(d);
    Advance();
    if (--m == 0) m = 12, --y;
  }

  std::set<long long> storedHours;
  q.SetSQL("select CURDAY from Doz7_HOUR where (Hdr_Id = (select HDR_ID from NRV_HDR where DEV_ID = :DEV_ID))");
  q.SetParams({{"DEV_ID", devId}});
  for (q.ExecQuery(); !q.Eof(); q.Next()) storedHours.insert(MinuteKey(q.Field(0).AsDateTime()));
  q.Close();
  DateParts c = DecodeDateTime(deviceClock_);
  // Starts with the last full hour: 14:20 gives 13:00. At 00:20 the hour term is -1, which gives
  // 23:00 of the day before.
  TDateTime k = std::floor(deviceClock_) + (c.hour - 1) / 24.0;
  // Taking off 1/24 again and again builds up a rounding error. Comparing whole minutes keeps that
  // error from losing the oldest hour.
  for (; MinuteKey(k) >= MinuteKey(hourArchiveStart_); k -= 1.0 / 24.0) {
    // The queue gets the value rounded to the minute, because HourStep decodes the hour from it
    // and a hair under 13:00 would read as 12.
    TDateTime rounded = static_cast<double>(MinuteKey(k)) / 1440.0;
    if (!storedHours.count(MinuteKey(rounded))) hourDates_.push_back(rounded);
  }
  // The queues shrink while reading, so their full lengths are kept as progress totals.
  monthCount_ = static_cast<int32_t>(monthDates_.size());
  dayCount_ = static_cast<int32_t>(dayDates_.size());
  hourCount_ = static_cast<int32_t>(hourDates_.size());
}

// Follows exception 5: takes the meter's new element list, confirms it to the meter and scales it
// again. Callers then return without removing the date, so the same record is asked for under the
// new list.
void Doz7Thread::RefreshElements() {
  Doz7Protocol& p = Proto();
  p.GetActiveElements(reply_);
  activeElements_ = Doz7ActiveElements(reply_);
  p.SetActiveElements(reply_, activeElements_);
  ResolveDecimals();
}

// Done does not promise a new record: a refused date and an exception other than 5 also give it,
// with own_ unchanged. The decoder gets d as the date of the record.
Doz7Thread::RecordRead Doz7Thread::ReadRecord(const uint8_t date[4], TDateTime d, RecordDecoder decode) {
  Doz7Protocol& p = Proto();
  if (!p.SetCurrentDate(reply_, date)) return RecordRead::Done;
  p.GetData(reply_);
  // Tested before the general exception check, which would otherwise take a changed element list
  // for an absent record.
  if (reply_.IsExceptionCode(5)) return RecordRead::ElementsChanged;
  if (!reply_.IsException() && decode(own_, reply_.Frame(), activeElements_, d) != 0) return RecordRead::DecodeFailed;
  return RecordRead::Done;
}

// Handles one date per call and moves on to the monthly step when the queue is empty.
Step Doz7Thread::DayStep() {
  if (dayDates_.empty()) {
    step = 1;
    SetProgressText("Чтение месячного и итогового архива");
  } else {
    TDateTime d = dayDates_.front();
    uint8_t date[4];
    DateBytes(d, 23, date);
    switch (ReadRecord(date, d, DecodeDoz7DayRecord)) {
      case RecordRead::Done: break;
      case RecordRead::ElementsChanged:
        RefreshElements();
        return Step::Next;
      case RecordRead::DecodeFailed:
        LogError(std::string(kDayPrefix) + "Ошибка декодирования суточной записи");
        throw JQException(jq::kCommandFailed, "Ошибка декодирования суточной записи");
    }
    // Reached only when the date is settled. The returns and throws above leave it at the front,
    // to be asked for again.
    dayDates_.pop_front();
  }
  progressTotal = dayCount_;
  // Counts the records held, not the dates asked for, so a day the meter lacks does not move the
  // bar.
  progressDone = static_cast<int32_t>(own_.days.size());
  Report(kStateReadDays);
  return Step::Next;
}

// Reads two records for each date, the monthly one and the totals, and removes the date only after
// both.
Step Doz7Thread::MonthStep() {
  Doz7Protocol& p = Proto();
  if (monthDates_.empty()) {
    step = 2;
  } else {
    TDateTime d = monthDates_.front();
    uint8_t date[4];
    DateBytes(d, 23, date);
    const size_t months = own_.months.size();
    // A failure after the monthly record (the totals refused, say) repeats
    // the whole step: the monthly record read so far is dropped.
    struct KeepMonths {
      std::vector<archive_doz7::arch_page>& pages;
      size_t size;
      ~KeepMonths() {
        // Acts only when the step is left by an exception. A normal exit keeps the new page.
        if (std::uncaught_exceptions() > 0) pages.resize(size);
      }
    } keep{own_.months, months};
    // Set on every pass, because the pass before left the meter on the totals type.
    p.SetDataType(reply_, kDoz7Months);
    switch (ReadRecord(date, d, DecodeDoz7MonthRecord)) {
      case RecordRead::Done: break;
      case RecordRead::ElementsChanged:
        RefreshElements();
        return Step::Next;
      case RecordRead::DecodeFailed:
        LogError(std::string(kDayPrefix) + "Ошибка декодирования месячной записи");
        throw JQException(jq::kCommandFailed, "Ошибка декодирования месячной записи");
    }
    p.SetDataType(reply_, kDoz7Totals);
    switch (ReadRecord(date, d, DecodeDoz7TotalRecord)) {
      case RecordRead::Done: break;
      case RecordRead::ElementsChanged:
        // KeepMonths does not act on a plain return, so the page is dropped by hand; otherwise the
        // repeat would add the month twice.
        own_.months.resize(months);  // the whole step runs again
        RefreshElements();
        return Step::Next;
      case RecordRead::DecodeFailed:
        own_.months.resize(months);
        LogError(std::string(kDayPrefix) + "Ошибка декодирования итоговой записи");
        throw JQException(jq::kCommandFailed, "Ошибка декодирования итоговой записи");
    }
    monthDates_.pop_front();
  }
  progressTotal = monthCount_;
  progressDone = monthCount_ - static_cast<int32_t>(monthDates_.size());
  Report(kStateReadDays);
  return Step::Next;
}

Step Doz7Thread::HourPrepare() {
  if (!keepHours) own_.hours.clear();
  // Without hours the archive goes straight to storing.
  if (!command.ReadHours) {
    step = 11;
  } else {
    progressTotal = 0;
    progressDone = 0;
    SetProgressText("Чтение часового архива");
    // The hourly steps begin once the meter has taken the hourly archive's
    // type: a refusal repeats this step, never reads hours under the type of
    // the totals.
    Proto().SetDataType(reply_, kDoz7Hours);
    step = 10;
  }
  return Step::Next;
}

Step Doz7Thread::HourStep() {
  if (hourDates_.empty()) {
    step = 11;
  } else {
    TDateTime k = hourDates_.front();
    uint8_t date[4];
    // Here the hour is the record's own, where days and months pass a fixed 23.
    DateBytes(k, DecodeDateTime(k).hour, date);
    switch (ReadRecord(date, k, DecodeDoz7HourRecord)) {
      case RecordRead::Done: break;
      case RecordRead::ElementsChanged:
        RefreshElements();
        return Step::Next;
      case RecordRead::DecodeFailed:
        throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_hour_record()");
    }
    hourDates_.pop_front();
  }
  progressTotal = hourCount_;
  progressDone = static_cast<int32_t>(own_.hours.size());
  Report(kStateReadHours);
  return Step::Next;
}

// ---- the store shared by 17, 19 and 24 -------------------------------------

void Doz7Thread::Store() {
  // Works on what the command has set before: devId, archive_, versionBlock_, the model in result,
  // qdim_ and currentDb_.
  dortex::plugin::ShowStoreProgress(*this);
  Doz7StoreInput in;
  in.devId = devId;
  in.archive = archive_;
  in.firmware = versionBlock_.version;
  in.model = result.ModelId;
  in.qdim = qdim_;
  in.currentDb = currentDb_;
  in.command = command.CommandCode;
  in.scheduled = Scheduled();
  // One bar per section (months, totals, days, hours).
  in.progress = [this](int done, int total) { dortex::plugin::StepStoreProgress(*this, done, total); };
  in.window = dortex::plugin::StoreWindow(*this);
  Doz7StoreResult res;
  try {
    res = SaveDoz7Archive(Trn(), in);
  } catch (const JQException& e) {
    // The store rolled its transaction back (busy mark and new device row
    // included): repeating it could only store half. The command ends.
    throw EndCommand{e};
  }
  if (!res.stored) return;
  // The analyser runs from the last stored day (the reading time when no
  // day came) to the reading time.
  const TDateTime last = archive_->current.CURDATE;
  // Days from the meter are appended newest first, so back() is the earliest of them and the span
  // runs forward to last.
  const TDateTime first = archive_->days.empty() ? last : archive_->days.back().CURDAY;
  dortex::plugin::FinishStore(*this, res.newDevice, res.journal, first, last);
}

// ---- command 19 --------------------------------------------------------------

Step Doz7Thread::SaveVector_u() {
  return dortex::plugin::OnceStep([&] {
    // The pointer comes untyped from the command, so the caller must have passed an stArchiveDoz7.
    auto* relay = static_cast<stArchiveDoz7*>(command.Archive);
    if (!relay) throw std::runtime_error("no archive");
    archive_doz7& a = relay->Archive;
    const int modelIndex = Doz7ModelIndex(a.info.model);
    if (modelIndex < 0) throw JQException(jq::kCommandFailed, "Не найдена модификация прибора.");
    // Points into the relay without copying, so the relay must live until Store has returned.
    archive_ = &a;
    versionBlock_ = a.info;
    result.ModelId = a.info.model;
    qdim_ = relay->Qdim;  // the relay carries the meter's heat unit
    currentDb_ = 0;
    const std::string serial = DeviceNumberText(a.info.serial, 8);
    // No prefix, so no busy line is prepared for the exchange log.
    FindDevice(serial, modelIndex, nullptr);
    Store();
    return Step::Done;
  }, "Невозможно выполнить команду SaveVector_u()");
}

// ---- commands 23 and 24 ------------------------------------------------------

namespace {

// Fills a page from the current row of a select * of its table.
void FillPage(void* page, std::span<const Doz7Field> fields, const TIBSQL& q, Doz7Table table, bool late) {
  // Goes by the schema's column list. A column is passed over when it has no field, belongs to the
  // other late group, or is absent from the page or the row; the page field then keeps its value.
  for (const Doz7Column& c : Doz7TableColumns(table)) {
    if (c.field.empty() || c.late != late) continue;
    const Doz7Field* f = FindDoz7Field(fields, c.field.c_str());
    int i = q.FieldIndex(c.name);
    if (!f || i < 0) continue;
    const DbValue& v = q.Field(i);
    // A null becomes 0, and a date goes in as its day number.
    double x = v.IsNull() ? 0.0 : f->kind == Doz7FieldKind::Date ? v.AsDateTime() : v.AsDouble();
    if (std::strcmp(f->name, "UNFINISHED_DAY") == 0) x = x != 0 ? 1 : 0;
    SetDoz7FieldFromDouble(page, *f, x);
  }
}

}  // namespace

// Collects the device in memory and writes the block only after every query has succeeded. A
// device without a header row still yields a block, holding its serial number alone.
Step Doz7Thread::Export_u() {
  try {
    auto* file = static_cast<std::FILE*>(command.Data);
    if (!file || !params.Database) throw std::runtime_error("no file");
    // Under read committed with rec_version a read takes the latest committed row version instead
    // of failing on one being changed.
    TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
    // The hours query runs inside the loop over days, so each needs a cursor of its own.
    TIBSQL q(t), days(t), hours(t);
    Doz7DeviceBlock b;
    archive_doz7& a = b.archive;

    q.SetSQL("select * from DEVICES where DEV_ID = :ID");
    q.ParamByName("ID") = command.DevId;
    q.ExecQuery();
    std::string devNum = q.Eof() ? std::string() : q.FieldByName("DEV_NUM").AsString();
    q.Close();
    Doz7SerialFromNumber(devNum, b.serial);
    std::memcpy(a.info.serial, b.serial, 8);

    q.SetSQL("select * from NRV_HDR where DEV_ID = :ID");
    q.ParamByName("ID") = command.DevId;
    q.ExecQuery();
    if (!q.Eof()) {
      // Taken before the close, because q is used again for the next queries.
      const int32_t hdr = q.FieldByName("HDR_ID").AsInteger();
      a.info.version = static_cast<uint8_t>(q.FieldByName("HDR_VER").AsInteger());
      b.model = q.FieldByName("GLOBAL_VER").AsInteger();
      q.Close();
      q.SetSQL("select * from DOZ7_CUR where HDR_ID = :H order by CURDATE desc");
      q.ParamByName("H") = hdr;
      q.ExecQuery();
      // Newest first, and only this one row is used.
      if (!q.Eof()) {
        a.info.scheme1 = static_cast<uint16_t>(q.FieldByName("C1_SHM").AsInteger());
        a.info.scheme2 = static_cast<uint16_t>(q.FieldByName("C2_SHM").AsInteger());
        b.qdim = q.FieldByName("QDIM").AsInteger();
        FillPage(&a.current, Doz7CurrentFields(), q, Doz7Table::Cur, false);
        // One row of DOZ7_CUR feeds two pages: its late columns go to the current totals, the
        // others to the current values.
        FillPage(&a.current_total, Doz7TotalFields(), q, Doz7Table::Cur, true);
        a.current_total.CURDAY = 0;
      }
      q.Close();
      q.SetSQL("select * from DOZ7_MONTH where HDR_ID = :H order by CURDAY desc");
      q.ParamByName("H") = hdr;
      for (q.ExecQuery(); !q.Eof(); q.Next()) {
        a.months.emplace_back();
        FillPage(&a.months.back(), Doz7ArchFields(), q, Doz7Table::Month, false);
      }
      q.SetSQL("select * from DOZ7_TOTAL where HDR_ID = :H order by CURDAY desc");
      q.ParamByName("H") = hdr;
      for (q.ExecQuery(); !q.Eof(); q.Next()) {
        a.totals.emplace_back();
        FillPage(&a.totals.back(), Doz7TotalFields(), q, Doz7Table::Total, false);
      }
      days.SetSQL("select * from DOZ7_DAY where (HDR_ID = :H) order by CURDAY desc");
      days.ParamByName("H") = hdr;
      for (days.ExecQuery(); !days.Eof(); days.Next()) {
        a.days.emplace_back();
        FillPage(&a.days.back(), Doz7ArchFields(), days, Doz7Table::Day, false);
        // Hours hang on their day row, but all go into one flat list, newest first.
        hours.SetSQL("select * from DOZ7_HOUR where DAY_ID = :D order by CURHOUR desc");
        hours.ParamByName("D") = days.FieldByName("DAY_ID").AsInteger();
        for (hours.ExecQuery(); !hours.Eof(); hours.Next()) {
          a.hours.emplace_back();
          FillPage(&a.hours.back(), Doz7ArchFields(), hours, Doz7Table::Hour, false);
        }
        hours.Close();
      }
    }
    q.Close();
    versionBlock_ = a.info;
    qdim_ = b.qdim;
    if (!WriteDoz7DeviceBlock(file, b)) throw std::runtime_error("write");
    if (t.InTransaction()) t.Commit();
    return Step::Done;
  } catch (const JQException&) {
    // Passed on as it is; the last handler would replace its code and text with the general ones.
    throw;
  } catch (const EIBError& e) {
    throw JQException(jq::kCommandFailed, std::string("Невозможно выполнить команду Export_u()\n") + e.what());
  } catch (...) {
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду Export_u()");
  }
}

Step Doz7Thread::Import_u() {
  return dortex::plugin::OnceStep([&] {
    auto* file = static_cast<std::FILE*>(command.Data);
    Doz7DeviceBlock b;
    ReadDoz7DeviceBlock(file, b);  // nothing is kept from a bad block
    result.ModelId = b.model;
    const int modelIndex = Doz7ModelIndex(b.model);
    if (modelIndex < 0) throw JQException(jq::kCommandFailed, "Не найдена модификация прибора.");
    // own_ is replaced only once the block has been read and its model is known. The serial and
    // unit are separate fields of b and stay readable after the move.
    own_ = std::move(b.archive);
    archive_ = &own_;
    versionBlock_ = own_.info;
    // The block carries the serial outside the archive as well, and that copy decides which device
    // is looked up.
    std::memcpy(versionBlock_.serial, b.serial, 8);
    qdim_ = b.qdim;
    currentDb_ = 0;
    const std::string serial = DeviceNumberText(versionBlock_.serial, 8);
    FindDevice(serial, modelIndex, "[ExchangeThread::Import_u] ");
    Store();
    return Step::Done;
  }, "Невозможно выполнить команду Import_u()");
}
