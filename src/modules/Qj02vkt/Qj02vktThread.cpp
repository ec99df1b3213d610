/*
 * Reads one heat meter over an adapter session as a chain of numbered steps: version, properties,
 * units, clock, current values, archive depth, then day, month and hour records. GetArchive_u runs
 * once per turn and either sends the request of the current step or uses its answer, so a step
 * normally takes several turns. SingleStep serves steps of one request, and OnAnswer picks the
 * next step; RecordStep serves the archive steps, where selecting a record and reading its value
 * alternate. Decoded data collects in relay_. The database only narrows down which days and months
 * are asked for, and the device row marked busy for that is released in EndRead.
 */
#include "modules/Qj02vkt/Qj02vktThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "devices/Doz7/DeviceBlock.h"
#include "devices/Doz7/Doz7Family.h"
#include "platform/db/DataSet.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Modbus.h"
#include "runtime/ModuleResults.h"

namespace qj02vkt {

using dortex::qj::kNoAnswerText;
using dortex::qj::AnswerErrorTexts;
using dortex::qj::ModbusAnswerError;

namespace {

constexpr const char* kTag = "Qj02vkt";
// The request buffer: a selection of every element the meter lists (42 at
// most) fits it.
constexpr size_t kRequestBytes = 512;
// The units element is selected with a length of 7, the same number of bytes NeededData wants for
// step 8 under text format 0.
constexpr int kUnitElement = 53;
// Elements 57 to 76. The answer of step 6 must carry three bytes for each, so 60 in all.
constexpr int kFirstProperty = 57, kPropertyCount = 20;

// CONNECTIONS.STATE codes of the phases.
constexpr uint8_t kStateActivation = 4, kStateMonths = 6, kStateDays = 7, kStateHours = 8;

// Errors about the meter itself, such as an unsupported version, model or unit, use the
// foreign-device code; Failed covers a read that went wrong.
JQException Device(const char* text) { return JQException(jq::kForeignDevice, text); }
JQException Failed(const std::string& text) { return JQException(jq::kCommandFailed, text); }
// An answer too short for what it must carry.
JQException ShortAnswer() { return Failed("Невозможно выполнить команду RecvPacketEvent()"); }

// Throws when the meter's bytes form no valid date, so callers can calculate with the result
// unchecked.
TDateTime DateOf(const Doz7Date& d) {
  TDateTime t = 0;
  if (!d.ToDateTime(&t)) throw Failed("Невозможно считать архив с прибора");
  return t;
}

// Counts hours as whole numbers: day 45000 at 10:25 gives 45000 * 24 + 10 = 1080010, and the
// minutes drop out.
int64_t HourIndex(TDateTime t) {
  const DateParts p = DecodeDateTime(t);
  return static_cast<int64_t>(std::floor(t)) * 24 + p.hour;
}

}  // namespace

Doz7ElementList PropertyElements() {
  Doz7ElementList list;
  for (int n = kFirstProperty; n < kFirstProperty + kPropertyCount; ++n) {
    DOZ7_namespace::ACTIVE_ELEMENT e;
    e.number = static_cast<uint32_t>(n) | DOZ7_namespace::kElementFlag;
    e.length = 1;
    list.push_back(e);
  }
  return list;
}

// Newest first. The first moment is the clock itself with its minutes, the others are whole hours
// down to the hour of `oldest`. A clock of 10:25 and an oldest record at 08:00 give 10:25, 09:00
// and 08:00. A clock before the oldest record gives an empty list.
std::deque<TDateTime> HourMoments(TDateTime clock, TDateTime oldest) {
  std::deque<TDateTime> moments;
  if (clock < oldest) return moments;
  moments.push_back(clock);
  const int64_t last = HourIndex(oldest);
  // Whole hours by their index (day * 24 + hour): no sum of fractions drifts.
  for (int64_t i = HourIndex(clock) - 1; i >= last; --i) {
    // Division and remainder undo HourIndex, also across midnight: the index before hour 0 of day
    // 100 is 2399, which gives day 99, hour 23.
    const DateParts d = DecodeDateTime(static_cast<double>(i / 24));
    moments.push_back(EncodeDateTime(d.year, d.month, d.day, static_cast<int>(i % 24), 0, 0));
  }
  return moments;
}

int32_t SerialNumber(const uint8_t serial[8]) {
  const std::string text = DeviceNumberText(reinterpret_cast<const char*>(serial), 8);
  // The digits are checked before the conversion because stoi stops quietly at the first other
  // character: "12A4" would become 12 and pass for a different meter.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Device("Некорректный номер прибора");
  return std::stoi(text);
}

Qj02vktThread::Qj02vktThread() : QjPoll(kTag, kFailedAnswersLimit) { resultBlock = &items; }

Qj02vktThread::~Qj02vktThread() = default;

// ---- packet events -------------------------------------------------------------------

void Qj02vktThread::LostPacketEvent(uint32_t tag) {
  // A tag without a slot is ignored. Only the opening request is handled here; losses in the other
  // steps go to the base class.
  RequestSlot* s = SlotOf(tag);
  if (!s) return;
  if (s->phase != 1) {
    QjPoll::LostPacketEvent(tag);
    return;
  }
  // The opening request is not written again: the read ends at the next turn.
  if (Session()) ++attemptCount_;
  // With the flag set again, the next turn reaches BeforeSend(1), which throws the no-answer error
  // once attemptCount_ has moved past 1.
  FreeRequestSlot(false, s->packetId);
  send_[1] = true;
}

bool Qj02vktThread::CheckAnswer(RequestSlot& slot, const uint8_t* data, uint16_t length) {
  if (length == 0) {
    // The meter did not answer: as a lost packet.
    LostPacketEvent(static_cast<uint32_t>(slot.packetId));
    return false;
  }
  if (InterfaceMode() == kUncheckedMode) return true;
  if (length < 3) throw ShortAnswer();
  const uint8_t function = data[1];
  // Finds where the checksum starts, which depends on the kind of answer. Function 3 has three
  // leading bytes plus the data count in the third: 62 data bytes put the checksum at 65, so the
  // answer needs at least 67 bytes. The answer to a write has six bytes before it.
  int32_t crcAt = 0;
  if (function & 0x80)
    crcAt = 4;
  else if (function == 3)
    crcAt = data[2] + 3;
  else if (function == 16)
    crcAt = 6;
  else if (length > 3)
    throw ModbusAnswerError(data[3], AnswerErrorTexts::Joined);
  else
    throw ShortAnswer();
  if (length < crcAt + 2) throw ShortAnswer();
  PrepareDataAfterRead(data, crcAt);

  // A negative need accepts the answer as it is, exceptions included. The record steps depend on
  // this: RecordStep and OnValue must see codes 3 and 5 themselves, and throwing here would end
  // the read at the first missing record.
  const int need = NeededData(slot, data, length);
  if (need < 0) return true;
  if (function & 0x80) {
    const uint8_t code = data[2];
    if (slot.phase == 14 && code == 3) return true;  // an empty archive: the step says so
    throw ModbusAnswerError(code, AnswerErrorTexts::Joined);
  }
  if (function != 3 || data[2] < need) throw ShortAnswer();
  return true;
}

// Returns the least number of data bytes the answer must carry, or -1 for no demand. For step 8 in
// text format 1 the data starts with a two-byte length, low byte first: 05 00 means 2 + 5 = 7
// bytes. If that length cannot be read, 2 is returned, so that CheckAnswer rejects the answer.
int Qj02vktThread::NeededData(const RequestSlot& slot, const uint8_t* data, uint16_t length) const {
  switch (slot.phase) {
    case 2: return 62;
    case 3: return 16;
    case 6: return 3 * kPropertyCount;
    case 8:
      if (unitTextFormat_ == 0) return 7;
      if (unitTextFormat_ != 1) return -1;
      if (length < 5 || data[1] != 3 || data[2] < 2) return 2;
      return 2 + (data[3] | (data[4] << 8));
    case 9: return relay_.Archive.info.version >= 0x27 ? 6 : 4;
    case 14: return 12;
    case 15: return slot.recordCount == kValueRead && !noRecord_ ? 3 : -1;
    default: return -1;
  }
}

// Copies the answer out of its slot, cut to the size of Doz7Reply. Callers do this before they
// free the slot, as the slot may then serve another request.
Doz7Reply Qj02vktThread::TakeAnswer(int slot) {
  const RequestSlot& s = requestSlots[static_cast<size_t>(slot)];
  Doz7Reply r;
  const size_t n = std::min<size_t>(s.answerLength, Doz7Reply::kSize);
  std::memcpy(r.bytes, s.answer.data(), n);
  r.length = static_cast<int32_t>(n);
  return r;
}

// ---- progress ------------------------------------------------------------------------

void Qj02vktThread::Status(const std::string& text) {
  SetProgressText(text);
  if (!Scheduled()) ReportProgress();
}

// Remembers the state so that steps 11 and 12, when repeated in the middle of an archive stage, go
// on reporting that stage.
void Qj02vktThread::Report(uint8_t state) {
  lastState_ = state;
  ReportReadProgress(state);
}

// Days and hours show the number of records decoded so far. Months count requests instead, from
// the zero set when step 18 is answered.
void Qj02vktThread::SetProgressRange(int32_t phase) {
  switch (phase) {
    case dortex::plugin::kPhaseDays:
      progressMax = dayCount_;
      progressPos = static_cast<int32_t>(relay_.Archive.days.size());
      break;
    case dortex::plugin::kPhaseOther:
      progressMax = monthCount_;
      ++progressPos;
      break;
    case dortex::plugin::kPhaseHours:
      progressMax = hourCount_;
      progressPos = static_cast<int32_t>(relay_.Archive.hours.size());
      break;
    default: break;
  }
}

// ---- command 17 ----------------------------------------------------------------------

void Qj02vktThread::StartRead() {
  send_.fill(true);
  sendValue_.fill(false);
  attemptCount_ = 1;
  unitTextFormat_ = 0;
  resumeStep_ = 0;
  lastState_ = kStateActivation;
  awaitingValue_ = noRecord_ = false;
  activeElements_.clear();
  propertyElements_.clear();
  unitElements_.clear();
  monthDates_.clear();
  dayDates_.clear();
  hourDates_.clear();
  pendingDates_.clear();
  dayCount_ = hourCount_ = monthCount_ = 0;
  rowHeld_ = false;
  devId = 0;
  relay_ = stArchiveDoz7{};
  progressMax = progressPos = 0;
  step = 1;
}

void Qj02vktThread::GetArchive_u() {
  switch (step) {
    case 15:
    case 17:
    case 19:
    case 21: RecordStep(); break;
    case kEndStep: EndRead(); break;
    default:
      if (step < 1 || step > kEndStep) throw Failed("Невозможно считать архив с прибора");
      SingleStep();
  }
}

Doz7Frame Qj02vktThread::RequestOf(int s) const {
  switch (s) {
    case 1: return doz7req::GetVersionServer();
    case 2:
    case 6:
    case 8:
    case 13: return doz7req::GetData();
    case 3: return doz7req::GetVersion();
    case 4: return doz7req::SetActiveElements(propertyElements_, kRequestBytes);
    case 5: return doz7req::SetDataType(kDoz7Properties);
    case 7: return doz7req::SetActiveElements(unitElements_, kRequestBytes);
    case 9: return doz7req::GetCurrentDate();
    case 10: return doz7req::SetDataType(kDoz7Current);
    case 11: return doz7req::GetActiveElements();
    case 12: return doz7req::SetActiveElements(activeElements_, kRequestBytes);
    case 14: return doz7req::GetDateInterval();
    case 16: return doz7req::SetDataType(kDoz7Days);
    case 18: return doz7req::SetDataType(kDoz7Months);
    case 20: return doz7req::SetDataType(kDoz7Hours);
    default: throw Failed("Невозможно считать архив с прибора");
  }
}

// Sets texts and states before the request goes out. Because SingleStep comes here again when
// sending did not succeed, only repeatable assignments belong here; counting up is left to
// AfterSend.
bool Qj02vktThread::BeforeSend(int s) {
  switch (s) {
    case 1:
      progressMax = 50;
      progressPos = 0;
      showProgress = 1;
      SetProgressText("Чтение версии прибора");
      Meter().State = 4;
      if (attemptCount_ != 1) throw Failed(kNoAnswerText);
      return true;
    case 10: Meter().State = 5; return true;
    default: return true;
  }
}

void Qj02vktThread::AfterSend(int s) {
  switch (s) {
    case 1: Report(kStateActivation); break;
    case 16:
    case 18:
    case 20:
      if (!Scheduled()) ReportProgress();
      break;
    case 11:
    case 12:
      ++progressPos;
      Report(lastState_);
      break;
    default:
      ++progressPos;
      Report(kStateActivation);
  }
}

// Two halves on different turns: send while the flag is set, then wait for the answered slot. The
// flag is cleared only after SendRequest succeeds, so a refused request is tried again on the next
// turn.
void Qj02vktThread::SingleStep() {
  const int s = step;
  if (send_[static_cast<size_t>(s)]) {
    if (!BeforeSend(s)) return;
    const Doz7Frame frame = RequestOf(s);
    if (!SendRequest(frame.data(), static_cast<int32_t>(frame.size()), static_cast<uint8_t>(s), kSelect)) return;
    send_[static_cast<size_t>(s)] = false;
    AfterSend(s);
    return;
  }
  const int slot = FindAnsweredSlot(static_cast<uint8_t>(s));
  if (slot < 0) return;
  if (attemptCount_ != 1) throw Failed(kNoAnswerText);
  const Doz7Reply r = TakeAnswer(slot);
  if (!FreeRequestSlot(false, requestSlots[static_cast<size_t>(slot)].packetId)) return;
  OnAnswer(s, r);
}

// Uses the answer and moves to the step after it. Cases that jump elsewhere set `step` themselves
// and return, since falling out of the switch would overwrite it with s + 1.
void Qj02vktThread::OnAnswer(int s, const Doz7Reply& r) {
  switch (s) {
    case 2:
      unitTextFormat_ = Doz7TextFormat(r);
      break;
    case 3:
      Identify(r);
      break;
    case 6:
      Doz7Properties(r, propertyElements_);
      // Must be filled before step 7, which selects this list, and step 8, which stores the unit
      // text in its first element.
      unitElements_ = Doz7Elements({{kUnitElement, 7}});
      break;
    case 8: {
      const std::string unit = Doz7UnitText(r, unitTextFormat_);
      const int32_t code = Doz7UnitCode(unit);
      if (code < 0) throw Device("Не возможно определить единицы измерения");
      unitElements_.front().text = unit;
      relay_.Qdim = code;
      break;
    }
    case 9:
      // Minute and second come with the clock whenever the answer carries
      // them (the answer check wants them from firmware 2.7 on); a clock of
      // four bytes stands at its whole hour.
      clockBytes_ = Doz7DeviceClock(r, r.DataCount() >= 6 ? 0x27 : 0);
      clock_ = DateOf(clockBytes_);
      break;
    case 10:
      SetProgressText("Чтение текущих параметров");
      resumeStep_ = 0;
      break;
    case 11:
      activeElements_ = Doz7ActiveElements(r);
      break;
    case 12:
      // Step 11 delivers a fresh element list each time, so the decimals must be resolved again
      // even when an archive stage is only being resumed. Decoding uses this list.
      ResolvePrecision();
      if (resumeStep_ != 0) {
        ResumeStage();
        return;
      }
      break;
    case 13:
      if (DecodeDoz7CurrentParams(relay_.Archive, r.Frame(), activeElements_, clock_) != 0)
        throw Failed("Некорректные текущие параметры");
      if (!command.ReadDays) {
        step = kEndStep;
        return;
      }
      Status("Определение глубины архива");
      break;
    case 14:
      ArchiveDepth(r);
      return;
    case 16:
      CollectHours();
      // The counts are taken now because the lists shrink as records are requested; they serve as
      // the upper ends of the progress display.
      dayCount_ = static_cast<int32_t>(dayDates_.size());
      hourCount_ = static_cast<int32_t>(hourDates_.size());
      monthCount_ = static_cast<int32_t>(monthDates_.size());
      pendingDates_ = dayDates_;
      if (!command.ReadDays || dayDates_.empty()) {
        // Without a missing day neither months nor hours are read.
        step = kEndStep;
        return;
      }
      SetProgressText("Чтение суточного архива");
      Meter().State = 7;
      awaitingValue_ = false;
      break;
    case 18:
      progressPos = 0;
      awaitingValue_ = false;
      // No month to read: there is no record to select.
      if (monthDates_.empty()) {
        AfterMonths();
        return;
      }
      break;
    case 20:
      awaitingValue_ = false;
      break;
    default: break;
  }
  step = s + 1;
}

// Builds the identification page from the 16 version bytes plus the mark "DOZ7" and publishes it
// before the checks, so it is set even when the version or model is refused. The version byte
// holds one digit per half: 0x19 is 1.9, the lowest accepted. The serial starts at byte 5 and the
// model is byte 15.
void Qj02vktThread::Identify(const Doz7Reply& r) {
  const uint8_t* data = r.Data();
  if (r.DataCount() < 16) throw Failed("Невозможно выполнить команду GetVersion()");
  stBuffer page{};
  std::copy(data, data + 16, page.begin());
  std::memcpy(page.data() + 16, "DOZ7", 4);
  Meter().IdentPages.assign(1, page);
  Meter().Archive = &relay_;
  if (page[0] < 0x19) throw Device("Версия ПО прибора ниже 1.9 не поддерживается");
  relay_.Archive.info.Read(page.data());
  Meter().ModelCode = page[15];
  Meter().DevNum = SerialNumber(page.data() + 5);
  Status("Поиск библиотеки прибора");
  if (Doz7ModelIndex(page[15]) < 0) throw Device("Не найдена библиотека обслуживающая подключенный прибор");
  Status("Чтение свойств элементов");
  propertyElements_ = PropertyElements();
}

void Qj02vktThread::ResolvePrecision() {
  switch (ResolveDoz7Decimals(activeElements_, propertyElements_)) {
    case Doz7ScaleResult::Ok: return;
    case Doz7ScaleResult::UnknownElement: throw Device("Считан неизвестный параметр. Обновите дортекс.");
    case Doz7ScaleResult::NoProperty: throw Device("Не удалось определить размерность элемента архива");
  }
}

// ---- archives ------------------------------------------------------------------------

void Qj02vktThread::ArchiveDepth(const Doz7Reply& r) {
  // CheckAnswer lets exception 3 through for this step only so that the empty archive gets its own
  // message here.
  if (r.IsExceptionCode(3)) throw Failed("Архив прибора не содержит записей");
  Doz7Date hours, days;
  Doz7ArchiveStart(r, &hours, &days);
  hourStart_ = DateOf(hours);
  dayStart_ = DateOf(days);
  monthDates_.clear();
  dayDates_.clear();
  hourDates_.clear();
  // The device row comes first: CollectMissingDays, and later MonthRecordDate, filter by devId and
  // take everything when it is 0.
  FindDeviceRow();
  CollectMissingDays();
  monthIndex_ = kFirstMonthRecord;
  awaitingValue_ = false;
  step = 15;
}

// Looks up type and model, then finds the meter's row and marks it busy. An unknown type or model,
// or a failing database, leaves devId at 0 and the read goes on without a filter; only a meter in
// use elsewhere ends it. rowHeld_ records that ReleaseDeviceRow has something to undo.
void Qj02vktThread::FindDeviceRow() {
  devId = 0;
  rowHeld_ = false;
  const int model = Doz7ModelIndex(relay_.Archive.info.model);
  try {
    auto one = [&](const std::string& sql, const std::string& name) -> int32_t {
      TIBSQL q(Trn());
      q.SetSQL(sql);
      q.ParamByName("NAME") = name;
      q.ExecQuery();
      const int32_t id = q.Eof() || q.Field(0).IsNull() ? 0 : q.Field(0).AsInteger();
      q.Close();
      return id;
    };
    if (!Trn().InTransaction()) Trn().StartTransaction();
    const int32_t type = one("select Type_Id from DEVTYPES where Type_Name = :NAME", kDoz7DeviceType);
    const int32_t modelId =
        type && model >= 0 ? one("select Model_Id from DEVMODELS where Model_Name = :NAME", kDoz7Models[model].name)
                           : 0;
    if (!type || !modelId) return;
    dortex::plugin::DeviceKey key;
    key.number = DeviceNumberText(relay_.Archive.info.serial, 8);
    key.typeId = type;
    key.modelId = modelId;
    // A meter held by another transfer ends the read with 1021 alone: the
    // exchange log hears nothing of it.
    dortex::plugin::FindDeviceAndMarkBusy(*this, key);
    rowHeld_ = devId != 0;
  } catch (const dortex::plugin::EndCommand& e) {
    if (e.error.code == jq::kDeviceInUse) throw e.error;
    devId = 0;
  } catch (const dortex::plugin::StoreStepFailure&) {
    // The row's lookup failed (rolled back): read on without the filter.
    devId = 0;
  } catch (const std::exception&) {
    // Read on without the database filter.
    devId = 0;
    try {
      if (Trn().InTransaction()) Trn().Rollback();
    } catch (...) {
    }
  }
}

// Lists the days to read, newest first, leaving out stored ones. Days are compared by their whole
// part: with the clock at 45000.5, the oldest record at 44998.0 and day 44999 stored, the list is
// 45000.5 and 44998.5.
void Qj02vktThread::CollectMissingDays() {
  std::set<int64_t> stored;
  if (devId) {
    try {
      TIBSQL q(Trn());
      q.SetSQL("select CurDay from Doz7_DAY where Hdr_Id in (select Hdr_Id from NRV_HDR where Dev_Id = :DEV)");
      q.ParamByName("DEV") = devId;
      for (q.ExecQuery(); !q.Eof(); q.Next()) stored.insert(static_cast<int64_t>(std::floor(q.Field(0).AsDateTime())));
      q.Close();
    } catch (const std::exception&) {
      // Every day back to the oldest daily record is read (the row stays
      // held: the failed select undid nothing of the transaction).
      stored.clear();
    }
  }
  // From the clock back, each date carrying the clock's time of day.
  for (TDateTime c = clock_; c >= dayStart_; c -= 1.0)
    if (!stored.count(static_cast<int64_t>(std::floor(c)))) dayDates_.push_back(c);
}

void Qj02vktThread::CollectHours() {
  // Every hour the meter holds, stored or not.
  hourDates_ = qj02vkt::HourMoments(clock_, hourStart_);
}

// Step 15 learns month dates from the meter's own records, as they need not be calendar month
// ends. A date is kept unless the database has a month record on that day, tested from midnight up
// to but not including the next midnight.
void Qj02vktThread::MonthRecordDate(const Doz7Reply& r) {
  if (r.DataCount() < 3) return;
  const uint8_t* d = r.Data();
  TDateTime date = 0;
  if (!Doz7Date{d[0], d[1], d[2], 23, 0, 0}.ToDateTime(&date)) return;  // an empty record
  bool stored = false;
  if (devId) {
    try {
      TIBSQL q(Trn());
      q.SetSQL(
          "select Month_Id from Doz7_MONTH where (Hdr_Id in (select Hdr_Id from NRV_HDR where Dev_Id = :DEV)) "
          "and (CurDay >= :DAYSTART) and (CurDay < :DAYEND)");
      q.ParamByName("DEV") = devId;
      q.ParamByName("DAYSTART") = DbValue::Timestamp(std::floor(date));
      q.ParamByName("DAYEND") = DbValue::Timestamp(std::floor(date) + 1);
      q.ExecQuery();
      stored = !q.Eof();
      q.Close();
    } catch (const std::exception&) {
      // The month is read.
    }
  }
  if (!stored) monthDates_.push_back(date);
}

// Any step other than 17 and 19 gets the hour list, so step 15, which counts by monthIndex_, must
// be kept out by the caller.
std::deque<TDateTime>& Qj02vktThread::StageList(int s) {
  return s == 17 ? dayDates_ : s == 19 ? monthDates_ : hourDates_;
}

Doz7Frame Qj02vktThread::RecordRequest(int s, RequestKind kind) const {
  if (s == 15) return kind == kSelect ? doz7req::SetFlashSector(monthIndex_) : doz7req::GetFlashSector();
  if (kind == kValueRead) return doz7req::GetData();
  const std::deque<TDateTime>& list = s == 17 ? dayDates_ : s == 19 ? monthDates_ : hourDates_;
  Doz7Date d = Doz7Date::FromDateTime(list.front());
  // 0x17 is 23: day and month records are requested at hour 23 whatever time the listed date
  // carries. Only hour records use the hour of their own date.
  const uint8_t date[4] = {d.day, d.month, d.year, s == 21 ? d.hour : uint8_t{0x17}};
  return doz7req::SetCurrentDate(date);
}

// First uses an answer, then sends at most one request. awaitingValue_ tells whether the next
// answer belongs to a select or a value read, so the answers of a step must be taken in the order
// of their requests. send_ and sendValue_ alternate in the same way on the sending side.
void Qj02vktThread::RecordStep() {
  const int s = step;
  const auto at = static_cast<size_t>(s);
  const int slot = FindAnsweredSlot(static_cast<uint8_t>(s));
  if (slot >= 0) {
    const Doz7Reply r = TakeAnswer(slot);
    if (!FreeRequestSlot(false, requestSlots[static_cast<size_t>(slot)].packetId)) return;
    if (!awaitingValue_) {
      awaitingValue_ = true;
      noRecord_ = r.IsExceptionCode(3);
    } else {
      awaitingValue_ = false;
      OnValue(s, r);
      if (step != s || Ending()) return;
    }
  }
  if (send_[at]) {
    if (s != 15 && StageList(s).empty()) {
      send_[at] = sendValue_[at] = false;
      return;
    }
    const Doz7Frame frame = RecordRequest(s, kSelect);
    if (!SendRequest(frame.data(), static_cast<int32_t>(frame.size()), static_cast<uint8_t>(s), kSelect)) return;
    send_[at] = false;
    sendValue_[at] = true;
    if (s == 15) {
      ++progressPos;
      Report(kStateActivation);
    }
    return;
  }
  if (!sendValue_[at]) return;
  if (s == 15 ? monthIndex_ > kLastMonthRecord : StageList(s).empty()) {
    send_[at] = sendValue_[at] = false;
    return;
  }
  const Doz7Frame frame = RecordRequest(s, kValueRead);
  if (!SendRequest(frame.data(), static_cast<int32_t>(frame.size()), static_cast<uint8_t>(s), kValueRead)) return;
  sendValue_[at] = false;
  if (s == 15) {
    ++monthIndex_;
    send_[at] = monthIndex_ <= kLastMonthRecord;
    return;
  }
  // The date leaves the stage list once its value is requested but stays in pendingDates_ until
  // the answer is used. OnValue takes the record's date from there.
  StageList(s).pop_front();
  send_[at] = true;
  const int32_t phase = s == 17 ? dortex::plugin::kPhaseDays
                        : s == 19 ? dortex::plugin::kPhaseOther
                                  : dortex::plugin::kPhaseHours;
  SetProgressRange(phase);
  Report(s == 17 ? kStateDays : s == 19 ? kStateMonths : kStateHours);
}

void Qj02vktThread::OnValue(int s, const Doz7Reply& r) {
  if (s == 15) {
    if (!noRecord_) MonthRecordDate(r);
    // monthIndex_ moved on when the value was requested, so it is past the last record by the time
    // that record's answer arrives.
    if (monthIndex_ > kLastMonthRecord) step = 16;
    return;
  }
  if (noRecord_) {
    if (!pendingDates_.empty()) pendingDates_.pop_front();
  } else if (r.IsExceptionCode(5)) {
    // The meter lost its element list: read it again, then the same record.
    step = 11;
    send_[11] = send_[12] = true;
    // The date is not removed from pendingDates_, so the same record is requested again. A nonzero
    // resumeStep_ makes step 12 return to this stage instead of going on to the current values.
    resumeStep_ = static_cast<uint8_t>(s);
    return;
  } else {
    if (pendingDates_.empty()) throw Failed("Невозможно считать архив с прибора");
    const TDateTime recordDate = pendingDates_.front();
    pendingDates_.pop_front();
    archive_doz7& a = relay_.Archive;
    const std::span<const uint8_t> frame = r.Frame();
    if (s == 17 && add_day_record(a, frame, activeElements_, recordDate) != 0)
      throw Failed("Невозможно выполнить команду add_day_record()");
    if (s == 19 && add_month_record(a, frame, activeElements_, recordDate) != 0)
      throw Failed("Невозможно выполнить команду add_month_record()");
    if (s == 21 && add_hour_record(a, frame, activeElements_, recordDate) != 0)
      throw Failed("Невозможно выполнить команду add_hour_record()");
  }
  // An empty list means no date is left to request, so the next stage is chosen here.
  if (!StageList(s).empty()) return;
  if (s == 17)
    EnterMonths();
  else if (s == 19)
    AfterMonths();
  else
    step = kEndStep;
}

void Qj02vktThread::ResumeStage() {
  // Puts back dates already taken off the list but not answered: if 10 was requested out of 10, 9,
  // 8 and failed, the list holds 9, 8 while pendingDates_ still holds 10, 9, 8.
  StageList(resumeStep_) = pendingDates_;
  step = resumeStep_;
  send_[resumeStep_] = true;
  sendValue_[resumeStep_] = false;
  awaitingValue_ = false;
  resumeStep_ = 0;
}

// Step 18 follows even when no month is missing; its answer then leads straight to AfterMonths.
void Qj02vktThread::EnterMonths() {
  SetProgressText("Чтение месячного архива");
  awaitingValue_ = false;
  pendingDates_ = monthDates_;
  step = 18;
}

// Reached after the last month or directly from step 18. pendingDates_ must be loaded before step
// 21, or the first hour value would find no date and end the read.
void Qj02vktThread::AfterMonths() {
  if (!command.ReadHours || hourDates_.empty()) {
    step = kEndStep;
    return;
  }
  SetProgressText("Чтение часового архива");
  Meter().State = 8;
  awaitingValue_ = false;
  pendingDates_ = hourDates_;
  step = 20;
}

// Does nothing unless this read marked the row, and the flag is cleared first so that a second
// call has no effect. The commit makes the release visible to other transfers.
void Qj02vktThread::ReleaseDeviceRow() {
  if (!rowHeld_) return;
  rowHeld_ = false;
  try {
    TIBSQL q(Trn());
    q.SetSQL("update DEVICES set Dev_Busy = 0 where Dev_Id = :DEV");
    q.ParamByName("DEV") = devId;
    q.ExecQuery();
    q.Close();
    Trn().Commit();
  } catch (const std::exception&) {
    // The end of the command rolls the row back: it is not left busy.
  }
}

// The row is released before Finish, while the command is still running.
void Qj02vktThread::EndRead() {
  ReleaseDeviceRow();
  Finish();
  Meter().State = kMeterRead;
  PostModuleProgress();
}

}  // namespace qj02vkt
