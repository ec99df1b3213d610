#pragma once

// The transfer of a byte-protocol meter whose archive is an
// archive_nrv<Layout> read with whole records (native pages or the
// converter's indexed requests): the command-17 steps, the stop rules of
// the day and hour phases, the relayed archive (19) and the collector image
// (20). A family says which models it serves, their record sizes, the
// variant's DEVMODELS id, the texts' meter name, the newest stored day and
// how it stores:
//
//   class Nrv3Thread : public NrvArchiveThread<nrv3_layout> {
//     Nrv3Thread() : NrvArchiveThread(sizes, 4, 5) {}   // days, hours per converter request
//     bool ServesModel(uint8_t model) const override { return model == 9 || model == 10; }
//     ...
//     void Store() override;   // the family's tables
//   };

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "devices/NrvByte/ArchiveNrv.h"
#include "devices/NrvByte/NrvByteThread.h"
#include "plugin/store/DeviceFile.h"
#include "plugin/store/StoreSteps.h"
#include "runtime/Logging.h"

// Data bytes of each part of a collector image (the answers without their
// echo and sum): identification, current block, one hour, one day.
struct NrvImageSizes {
  size_t id = 11, current = 0, hour = 0, day = 0;
};

inline std::string NrvFailedText(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

template <class Layout>
class NrvArchiveThread : public NrvByteThread {
 public:
  using archive = archive_nrv<Layout>;

  static constexpr int kDays = 365;
  static constexpr int kHours = 1080;

  // Records to one converter request: days and hours.
  NrvArchiveThread(NrvAnswerSizes sizes, int daysPerRequest, int hoursPerRequest)
      : NrvByteThread(sizes), daysPerRequest_(daysPerRequest), hoursPerRequest_(hoursPerRequest) {
    Handle(kCmdStoreArchive, &NrvArchiveThread::SaveVector_u);
    Handle(kCmdStoreImage, &NrvArchiveThread::SaveDecodeArch_u);
  }

 protected:
  // ---- what the family says ---------------------------------------------
  virtual bool ServesModel(uint8_t model) const = 0;
  // Record sizes of a model (the exchange takes them after the identification).
  virtual NrvAnswerSizes SizesFor(uint8_t model) const = 0;
  // Image parts of a model; a model whose image the family cannot lay out
  // has none.
  virtual NrvImageSizes ImageFor(uint8_t model) const = 0;
  // The DEVMODELS id of the archive's variant; -1 when it has none.
  virtual int32_t ModelIdOf(const archive& a) const = 0;
  virtual int32_t TypeId() const = 0;
  // The meter's name in texts ("НРВ-Н3").
  virtual std::string MeterName(const archive& a) const = 0;
  // The select (parameter :Dev_Id) of the newest day stored.
  virtual std::string NewestStoredSelect() const = 0;
  // Stores the archive (the device row is held busy); ends the command on failure.
  virtual void Store() = 0;
  // ---- rules a family may change ----------------------------------------
  // The exchange-log text (after "[ExchangeThread::SaveDecodeArch_u] ") of a
  // collector image pass that its damaged records stop; empty: no line.
  virtual std::string DamageLimitText(const archive& a, bool day) const {
    (void)a;
    (void)day;
    return {};
  }
  // Whether a collector image pass that reaches the archive's end stops
  // there before its damaged-record limit is looked at (no limit line then);
  // by default the limit is looked at first.
  virtual bool ImageEndBeforeDamageLimit() const { return false; }
  // The text of a family that names the meter twice, its number last.
  std::string NamedDamageLimitText(const archive& a, bool day) const {
    return MeterName(a) + " : Превышено допустимое кол-во поврежденных " + (day ? "суточных" : "часовых") +
           " страниц " + MeterName(a) + " №" + std::to_string(a.device_number);
  }
  // Whether the running command decodes a full collector image (65535 days).
  bool FullImage() const { return fullImage_ && command.CommandCode == kCmdStoreImage; }
  // Whether a refused newest day record of a read is written to the exchange
  // log (with the damaged-record text).
  virtual bool LogsNewestDayDamage() const { return false; }

  archive& Archive() { return *archive_; }
  // A command that brings its own archive (a device file's block) stores it.
  void UseArchive(archive& a) {
    archive_ = &a;
    identifiedAt_ = 0;
    newestStored_ = 0;
  }
  // The device row of the archive's meter, found or registered and held busy
  // ("Не найдена модификация прибора." for a version of no variant).
  void FindDevice(const char* where) {
    const archive& a = *archive_;
    const int32_t model = ModelIdOf(a);
    if (model < 0) dortex::plugin::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
    MarkDevice(a.device_number, TypeId(), model, std::string("[ExchangeThread::") + where + "] " + BusyText(a));
  }
  // The family's log texts (after "[ExchangeThread::<step>] "): the device
  // row held by another transfer, a damaged record (empty: none, the record
  // is skipped quietly), and a refused identification (current false) or
  // current block (empty: no line).
  virtual std::string BusyText(const archive& a) const {
    return MeterName(a) + " : Прибор " + MeterName(a) + " №" + std::to_string(a.device_number) +
           " обрабатывается другим потоком обмена";
  }
  virtual std::string DamagedText(const archive& a, bool day, DCDResult r) const {
    return MeterName(a) + " : Поврежденная " + (day ? "суточная" : "часовая") + " страница " + MeterName(a) + " №" +
           std::to_string(a.device_number) + " ошибка " + std::to_string(r);
  }
  virtual std::string RefusedText(bool current, DCDResult r) const {
    (void)current;
    (void)r;
    return {};
  }
  const archive& Archive() const { return *archive_; }

  // Ends a store of the family's tables: a refusal ends the command with its
  // text; the operator's No ends it as it is, nothing stored; a store hands
  // the device back, runs the analyser and writes the journal line.
  template <class Result>
  void FinishTableStore(const Result& res) {
    if (!res.refused.empty()) dortex::plugin::EndWith(jq::kCommandFailed, res.refused);
    if (!res.stored) return;
    command.DevId = devId;
    dortex::plugin::FinishStore(*this, res.newDevice, res.journal, res.first, res.last);
  }

  // Commands 23 and 24 on a family's device block. Export: `load(transaction,
  // devId, archive)` fills an archive from the stored device (in a read-only
  // transaction), `write(file, archive)` appends its block to the file
  // (false: failed). Import: `read(file, archive)` takes a block from the
  // file (false: its lengths tell it is cut short, "Файл приборов
  // поврежден.", nothing stored); `known(version)` says whether the
  // block's version code is of a variant ("Не найдена модификация прибора."
  // when not, a block of a device never read too: its version code is 0);
  // the archive, its model code as the block holds it, is then stored as one
  // read from the meter.
  template <class Load, class Write>
  Step ExportBlock(Load load, Write write) {
    return dortex::plugin::OnceStep([&] {
      auto* file = static_cast<std::FILE*>(command.Data);
      if (!file || !params.Database) throw std::runtime_error("no file");
      TIBTransaction t(*params.Database, {"read", "read_committed", "rec_version"});
      archive a;
      load(t, command.DevId, a);
      if (!write(file, a)) dortex::plugin::EndWith(jq::kCommandFailed, NrvFailedText("Export_u"));
      if (t.InTransaction()) t.Commit();
      return Step::Done;
    }, NrvFailedText("Export_u"));
  }
  template <class Read, class Known>
  Step ImportBlock(Read read, Known known) {
    return dortex::plugin::OnceStep([&] {
      archive a;
      if (!read(static_cast<std::FILE*>(command.Data), a)) throw dortex::plugin::DeviceFileDamaged();
      if (!known(static_cast<int>(a.version))) dortex::plugin::EndWith(jq::kCommandFailed, "Не найдена модификация прибора.");
      imported_ = std::move(a);
      UseArchive(imported_);
      result.ModelId = imported_.model_code;
      FindDevice("Import_u");
      Store();
      return Step::Done;
    }, NrvFailedText("Import_u"));
  }
  // The computer's clock when the meter's clock was read (0: no read).
  TDateTime IdentifiedAt() const { return identifiedAt_; }

 private:
  // ---- command 17 ----------------------------------------------------------
  // A read broken off inside an archive phase leaves its flag in the result
  // (ResumeDays, ResumeHours); the command that continues it (Resume,
  // KeepHours) keeps what this transfer holds and goes on from the record
  // that failed, when the same meter answers.
  void MarkBroken(bool day, bool broken) {
    (day ? storedDevice.ResumeDays : storedDevice.ResumeHours) = broken ? 1 : 0;
  }

  Step Activate() override {
    bool resuming = (resume || keepHours) && archive_ == &own_ && own_.device_time != 0;
    if (resuming) {
      // Still resumable while the meter does not answer again.
      storedDevice.ResumeDays = resume ? 1 : 0;
      storedDevice.ResumeHours = keepHours ? 1 : 0;
    } else {
      own_ = archive{};
      archive_ = &own_;
    }
    NrvExchange& x = StartActivation();

    x.GetVersionTime(id_);
    identifiedAt_ = NowDateTime();
    result.ModelId = id_[11];
    SetProgressText("Поиск библиотеки прибора");
    if (!Scheduled()) ReportProgress();
    if (!ServesModel(id_[11]))
      dortex::plugin::EndWith(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
    x.SetSizes(SizesFor(id_[11]));
    if (resuming && std::memcmp(id_ + 6, heldId_ + 6, 6) == 0) return Resume(x);
    if (resuming) {
      // Another meter (or a meter set up anew) answers: read it afresh.
      storedDevice.ResumeDays = storedDevice.ResumeHours = 0;
      own_ = archive{};
    }
    std::memcpy(heldId_, id_, sizeof heldId_);
    if (const DCDResult r = own_.add_time_ver(id_); r != kDcdOk) {
      LogRefused(false, r);
      dortex::plugin::EndWith(jq::kCommandFailed, NrvFailedText("add_time_ver"));
    }
    if (command.ReadDays && std::floor(own_.device_time) - std::floor(own_.archive_start) < 1)
      dortex::plugin::EndWith(jq::kCommandFailed, "Архив прибора не содержит записей");

    if (Scheduled()) Report(kStateReadCurrent);
    x.SetSleepMode(command.ReadDays ? 0 : 1);
    x.GetCurrentParam(current_);
    if (const DCDResult r = own_.add_current(current_); r != kDcdOk) {
      LogRefused(true, r);
      dortex::plugin::EndWith(jq::kCommandFailed, "Некорректные текущие параметры");
    }

    FindDevice("GetDayArch_u");
    if (!command.ReadDays) {
      Store();
      step = -2;
      return Step::Done;
    }
    newestStored_ = NewestStoredDay(NewestStoredSelect());
    remaining_ = kDays;
    step = 0;
    SetProgressText("Чтение суточного архива");
    return Step::Next;
  }

  // The broken phase goes on with the page byte of the request that failed:
  // the meter's page pointer stays where its last delivered page left it.
  Step Resume(NrvExchange& x) {
    if (Scheduled()) Report(kStateReadCurrent);
    x.SetSleepMode(0);
    FindDevice("GetDayArch_u");
    step = keepHours ? 11 : 1;
    SetProgressText(keepHours ? "Чтение часового архива" : "Чтение суточного архива");
    return Step::Next;
  }

  void LogRefused(bool current, DCDResult r) const {
    const std::string text = RefusedText(current, r);
    if (!text.empty()) LogError("[ExchangeThread::GetDayArch_u] " + text);
  }

  // Counts a record's result; true when the phase of its kind ends.
  bool Judge(bool day, DCDResult r, const char* where) {
    const archive& a = *archive_;
    const bool finished = (day ? a.day_end : a.hour_end) != 0;
    const bool reachedStored = day && newestStored_ > 0 && !a.days.empty() && newestStored_ > a.days.back().date;
    if (finished || damaged_ >= 3 || reachedStored) return true;
    if (r == kDcdOk) {
      damaged_ = 1;
      return false;
    }
    ++damaged_;
    if (const std::string text = DamagedText(a, day, r); !text.empty())
      LogError(std::string("[ExchangeThread::") + where + "] " + text);
    return false;
  }

  Step FirstRecords(bool day) override {
    NrvExchange& x = Exchange();
    archive& a = *archive_;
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
    damaged_ = 1;
    const DCDResult r = day ? a.add_day_record(page_) : a.add_hour_record(page_);
    bool ended = false;
    if (day) {
      // The newest day is taken as it comes: a refused one does not count
      // towards the damaged records, and no stop rule looks at it.
      if (r != kDcdOk && LogsNewestDayDamage()) LogError("[ExchangeThread::GetDayArch_u] " + DamagedText(a, true, r));
    } else if (r != kDcdOk) {
      // A refused newest hour fails the step: it is asked again with the
      // step's next attempt.
      throw JQException(jq::kCommandFailed, NrvFailedText("add_hour_record"));
    }
    --remaining_;
    pageByte_ = kNrvPageB;
    step = ended || remaining_ <= 0 ? (day ? 2 : 12) : (day ? 1 : 11);
    MarkBroken(day, !(ended || remaining_ <= 0));
    return Step::Next;
  }

  Step NextRecords(bool day) override {
    NrvExchange& x = Exchange();
    archive& a = *archive_;
    const int total = day ? kDays : kHours;
    const int perRequest = day ? daysPerRequest_ : hoursPerRequest_;
    const int count = x.Link().adapterMode && remaining_ >= perRequest ? perRequest : 1;
    const int size = (day ? x.Sizes().day : x.Sizes().hour) + 3;
    x.GetArchPage(page_, pageByte_, day ? kNrvDayPage : kNrvHourPage, count, total - remaining_);
    bool ended = false;
    for (int i = 0; i < count && !ended; ++i) {
      uint8_t* raw = page_ + size * i;
      const DCDResult r = day ? a.add_day_record(raw) : a.add_hour_record(raw);
      ended = Judge(day, r, day ? "GetDayArch_u" : "GetHourArch_u");
    }
    ReportRecords(a, day, newestStored_);
    remaining_ -= count;
    pageByte_ = pageByte_ == kNrvPageA ? kNrvPageB : kNrvPageA;
    if (ended || remaining_ <= 0) {
      step = day ? 2 : 12;
      MarkBroken(day, false);
    }
    return Step::Next;
  }

  // Days asked for but none given: the read failed, and nothing of it is
  // stored (its device row neither).
  bool HoldsDays() const override { return !archive_->days.empty(); }
  bool StartHours() override {
    remaining_ = kHours;
    return true;
  }

  Step Finish() override {
    NrvExchange& x = Exchange();
    if (x.Link().adapterMode) {
      // Courtesy requests: the meter back to sleep. Their failure costs the
      // archive nothing: the records read are stored all the same.
      try {
        x.SetSleepMode(1);
        uint8_t spare[Layout::kCurrentSize + 8];
        x.GetCurrentParam(spare);
      } catch (const JQException&) {
      }
    }
    Store();
    step = -2;
    return Step::Done;
  }

  // ---- command 19 -----------------------------------------------------------
  Step SaveVector_u() {
    return dortex::plugin::OnceStep([&] {
      archive* relay = static_cast<archive*>(command.Archive);
      if (!relay) throw std::runtime_error("no archive");
      // A relayed archive is what another program built: it is stored as it
      // came.
      archive_ = relay;
      identifiedAt_ = 0;
      newestStored_ = 0;
      result.ModelId = relay->model_code;
      FindDevice("SaveVector_u");
      Store();
      return Step::Done;
    }, NrvFailedText("SaveVector_u"));
  }

  // ---- command 20 -----------------------------------------------------------
  // The identification and the current block as the meter's answers: echo
  // byte, data, sum.
  static void Frame(uint8_t* frame, uint8_t echo, const uint8_t* data, size_t length) {
    frame[0] = echo;
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += frame[1 + i] = data[i];
    frame[1 + length] = static_cast<uint8_t>(sum >> 8);
    frame[2 + length] = static_cast<uint8_t>(sum);
  }

  Step SaveDecodeArch_u() {
    return dortex::plugin::OnceStep([&] {
      // The image: its address in the record's data field, its length in
      // Values[2]; day and hour counts in Values[0] (65535: a full image) and
      // Values[1]; the shift words in Values[3] and Values[4].
      const size_t prefix = (command.Values[3] != 0 || command.Values[4] != 0) ? 256 : 0;
      const auto* start = static_cast<const uint8_t*>(command.Data);
      const size_t length = static_cast<uint32_t>(command.Values[2]);
      const bool full = (static_cast<uint32_t>(command.Values[0]) & 0xFFFF) == 0xFFFF;
      fullImage_ = full;
      const size_t days = full ? kDays : static_cast<uint32_t>(command.Values[0]) & 0xFFFF;
      const size_t hours = full ? kHours : static_cast<uint32_t>(command.Values[1]) & 0xFFFF;
      // An image shorter than its counts say is not read past its end.
      const std::string incomplete = NrvFailedText("SaveDecodeArch_u");
      if (!start || length < prefix + 11) dortex::plugin::EndWith(jq::kCommandFailed, incomplete);
      const uint8_t* image = start + prefix;
      const NrvImageSizes z = ImageFor(image[10]);
      // Another meter's image is not decoded: a model code the identification
      // does not know fails there, a known one at the current block.
      if (!ServesModel(image[10]) || z.current == 0)
        dortex::plugin::EndWith(jq::kCommandFailed,
                                NrvFailedText(NrvModelKnown(image[10]) ? "add_current" : "add_time_ver"));
      // Counts above 365 days or 1080 hours are read until the archive is
      // full (the passes stop there); the image must hold every record it
      // counts, as the passes may read each of them.
      if (length < prefix + z.id + z.current + hours * z.hour + days * z.day)
        dortex::plugin::EndWith(jq::kCommandFailed, incomplete);
      const uint8_t* imageEnd = start + length;

      own_ = archive{};
      archive_ = &own_;
      identifiedAt_ = 0;
      newestStored_ = 0;
      uint8_t frame[512];
      // A record goes to the archive as the image holds it: the byte before
      // its data in the echo's place, the two after them in the sum's (the
      // duplicate check compares those too); past the image's end the frame
      // holds zeros.
      auto raw = [&](const uint8_t* data, size_t n) {
        std::memset(frame, 0, n + 3);
        const uint8_t* from = data - 1;
        std::memcpy(frame, from, std::min(n + 3, static_cast<size_t>(imageEnd - from)));
      };
      Frame(frame, kNrvVersionTime, image, z.id);
      if (own_.add_time_ver(frame) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, NrvFailedText("add_time_ver"));
      Frame(frame, kNrvCurrent, image + z.id, z.current);
      if (own_.add_current(frame) != kDcdOk) dortex::plugin::EndWith(jq::kCommandFailed, NrvFailedText("add_current"));
      own_.reset_days();
      own_.reset_hours();
      result.ModelId = own_.model_code;
      FindDevice("SaveDecodeArch_u");

      const uint8_t* hourArea = image + z.id + z.current;
      const uint8_t* dayArea = hourArea + hours * z.hour;
      auto pass = [&](bool isDay) {
        const size_t n = isDay ? days : hours;
        damaged_ = 1;
        for (size_t i = 0; i < n; ++i) {
          DCDResult r;
          if (isDay) {
            raw(dayArea + i * z.day, z.day);
            r = own_.add_day_record(frame);
          } else {
            raw(hourArea + i * z.hour, z.hour);
            r = own_.add_hour_record(frame);
          }
          if (ImageEndBeforeDamageLimit() && (isDay ? own_.day_end : own_.hour_end) != 0) return;
          if (damaged_ >= 3) {
            const std::string limit = DamageLimitText(own_, isDay);
            if (!limit.empty()) {
              LogError("[ExchangeThread::SaveDecodeArch_u] " + limit);
              return;
            }
          }
          if (Judge(isDay, r, "SaveDecodeArch_u")) return;
        }
      };
      pass(true);
      pass(false);
      Store();
      return Step::Done;
    }, NrvFailedText("SaveDecodeArch_u"));
  }

  int daysPerRequest_, hoursPerRequest_;
  bool fullImage_ = false;
  archive own_;
  archive imported_;  // of a device file (command 24)
  archive* archive_ = &own_;
  uint8_t current_[Layout::kCurrentSize + 8] = {};
  uint8_t page_[512] = {};
  uint8_t heldId_[14] = {};  // the identification of the meter own_ holds
  int remaining_ = 0;
  uint8_t pageByte_ = kNrvPageB;
  int damaged_ = 1;
  TDateTime newestStored_ = 0;
  TDateTime identifiedAt_ = 0;
};
