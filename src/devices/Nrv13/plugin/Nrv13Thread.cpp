#include "devices/Nrv13/plugin/Nrv13Thread.h"

#include <cmath>
#include <stdexcept>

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
