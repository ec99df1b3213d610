/*
 * Fits the shared archive thread to the Nrv12. The constructor sets request sizes, options and the
 * handlers of commands 23 and 24; the overrides supply image sizes, model ids and message texts.
 * Store saves the thread's archive through SaveNrv12Archive in the thread's transaction. For
 * device files, LoadStoredArchive rebuilds an archive from the stored rows so that Export_u can
 * write it as a block, and Import_u takes a block back if its version is known.
 */
#include "devices/Nrv12/plugin/Nrv12Thread.h"

#include "devices/Nrv12/Nrv12Family.h"
#include "devices/Nrv12/Nrv12Store.h"
#include "devices/NrvByte/Nrv12DeviceBlock.h"
#include "runtime/Logging.h"

namespace {

// Days seven and hours nine to a converter request (210 and 216 bytes).
constexpr int kDaysPerRequest = 7;
// By the byte counts above, a day takes 210 / 7 = 30 bytes and an hour 216 / 9 = 24; a change of
// record size changes the length of these requests too.
constexpr int kHoursPerRequest = 9;

}  // namespace

Nrv12Thread::Nrv12Thread(const dortex::plugin::FamilySchemaIds* ids)
    : NrvArchiveThread(kNrv12Sizes, kDaysPerRequest, kHoursPerRequest), ids_(ids) {
  // These are members of the base class, so they are set in the body; an initializer list here
  // cannot name them.
  failurePrefix_ = kNrv12LogPrefix;
  drainOnModem_ = true;
  channelFailuresPass_ = true;
  Handle(kCmdExportDevice, &Nrv12Thread::Export_u);
  Handle(kCmdImportDevice, &Nrv12Thread::Import_u);
}

Nrv12Thread::~Nrv12Thread() = default;

NrvImageSizes Nrv12Thread::ImageFor(uint8_t model) const {
  // A model the family does not serve gets a default-made result instead of the Nrv12's sizes.
  if (!ServesModel(model)) return {};
  return {11, static_cast<size_t>(kNrv12Sizes.current), static_cast<size_t>(kNrv12Sizes.hour),
          static_cast<size_t>(kNrv12Sizes.day)};
}

// The id is chosen by the archive's version, not by its model_code. ids_ is dereferenced without a
// test, so the pointer given to the constructor must be non-null and outlive the thread.
int32_t Nrv12Thread::ModelIdOf(const archive& a) const { return Nrv12ModelId(*ids_, a.version); }

std::string Nrv12Thread::MeterName(const archive&) const { return kNrv12Meter; }

std::string Nrv12Thread::NewestStoredSelect() const { return NrvNewestStoredSelect("NRV2_DAY"); }

std::string Nrv12Thread::BusyText(const archive&) const {
  // A relayed archive's line says it with a colon.
  return std::string(kNrv12LogPrefix) + (command.CommandCode == kCmdStoreArchive ? ": " : "") +
         "Прибор обрабатывается другим потоком обмена";
}

// Computed on every call because FullImage() depends on the pass in progress; a prefix fixed in
// the constructor could not follow it.
std::string Nrv12Thread::LogMark() const { return FullImage() ? "[НРВ-Н12_] " : kNrv12LogPrefix; }

// The decoder's result is appended as a number: a day page refused with 3 ends in "суточная
// страница, ошибка - 3".
std::string Nrv12Thread::DamagedText(const archive&, bool day, DCDResult r) const {
  return LogMark() + "Поврежденная " + (day ? "суточная" : "часовая") + " страница, ошибка - " + std::to_string(r);
}

std::string Nrv12Thread::DamageLimitText(const archive&, bool day) const {
  return LogMark() + "Превышено допустимое кол-во поврежденных " + (day ? "суточных" : "часовых") + " страниц";
}

// Takes the plain prefix even in a full image, unlike the damage texts, which go through LogMark.
std::string Nrv12Thread::RefusedText(bool current, DCDResult r) const {
  return std::string(kNrv12LogPrefix) +
         (current ? "Некорректные текущие параметры, ошибка - " : "Поврежденные данные о версии и времени, ошибка - ") +
         std::to_string(r);
}

// Fills the request, saves and finishes, in that order; FinishTableStore is reached only when the
// save did not throw.
void Nrv12Thread::Store() {
  Nrv12StoreInput in;
  StartStore(in);
  const archive_nrv12& a = Archive();
  // Only the address is handed over, so the thread's archive must stay in place until
  // SaveNrv12Archive returns.
  in.archive = &a;
  in.meter = kNrv12Meter;
  // Zero means there is no identification time; `now` then keeps the value it already has.
  if (IdentifiedAt() != 0) in.now = IdentifiedAt();
  Nrv3TableStoreResult res;
  try {
    res = SaveNrv12Archive(Trn(), in);
  } catch (const JQException& e) {
    // The store has rolled the transaction back before throwing, so nothing is left open to try
    // again and the command ends.
    throw dortex::plugin::EndCommand{e};
  }
  FinishTableStore(res);
}

// ---- commands 23 and 24 -----------------------------------------------------------

namespace {

// The columns day and hour rows share.
template <class R>
void FillRecord(const Nrv2StoredRow& row, R& r) {
  using Tau = decltype(r.TAU1);
  r.date = row.Date("CURDAY");
  r.Q1 = row.Real("Q1");
  r.G[0] = row.Real("G1");
  r.G[1] = row.Real("G2");
  // The third slot of G is column V3; there is no G3 here.
  r.G[2] = row.Real("V3");
  r.T[0] = static_cast<float>(row.Real("T1"));
  r.T[1] = static_cast<float>(row.Real("T2"));
  r.P[0] = static_cast<float>(row.Real("P1"));
  r.P[1] = static_cast<float>(row.Real("P2"));
  r.T_CW = static_cast<float>(row.Real("T_CW"));
  // Tau is the record's own field type, which lets one template serve day and hour records; a
  // stored value wider than that type is narrowed by the cast.
  r.TAU1 = static_cast<Tau>(row.Whole("TAU1"));
  r.TAU3 = static_cast<Tau>(row.Whole("TAU3"));
  r.Err1 = row.Byte("ERR1");
  r.Err2 = row.Byte("ERR2");
  r.Err3 = row.Byte("ERR3");
  r.P_Error = row.Byte("P_ERROR");
  r.ZG_Error = row.Byte("ZG_ERROR");
  r.GG_Error = row.Byte("GG_ERROR");
  r.Keyb = row.Flag("KEYB");
}

// The device's archive as stored: header, the newest current row, the day
// rows newest first, each followed by its hours newest first. What no
// column holds stays zero.
void LoadStoredArchive(TIBTransaction& t, int32_t devId, archive_nrv12& a) {
  // The default model code, kept unless the load at the end succeeds and reports a model other
  // than zero.
  a.model_code = kNrv12Model;
  int model = 0;
  // The three callbacks write into `a` and capture locals by reference, so they may be used only
  // while this function runs.
  auto current = [&](const Nrv2StoredRow& row) {
    a.device_time = row.Date("CURDATE");
    a.W1 = row.Real("W1");
    a.C[0] = row.Real("C1");
    a.C[1] = row.Real("C2");
    a.C[2] = row.Real("C3");  // travels with the others
    a.Q1 = row.Real("Q1");
    a.G[0] = row.Real("G1");
    a.G[1] = row.Real("G2");
    a.G[2] = row.Real("V3");
    a.P[0] = static_cast<float>(row.Real("P1"));
    a.P[1] = static_cast<float>(row.Real("P2"));
    a.T[0] = static_cast<float>(row.Real("T1"));
    a.T[1] = static_cast<float>(row.Real("T2"));
    a.P_CW = static_cast<float>(row.Real("P_CW"));
    a.T_CW = static_cast<float>(row.Real("T_CW"));
    a.TAU[0] = static_cast<int32_t>(row.Whole("TAU1"));
    // Must mirror Nrv12Columns::Current, which stores this same slot under TAU3; otherwise an
    // exported archive would differ from the one saved.
    a.TAU[1] = static_cast<int32_t>(row.Whole("TAU3"));
    a.Err[0] = row.Byte("ERR1");
    a.Err[1] = row.Byte("ERR2");
    a.Err[2] = row.Byte("ERR3");
    a.P_Error = row.Byte("P_ERROR");
    a.Stat[0] = row.Byte("STAT1");
    a.Stat[1] = row.Byte("STAT2");
    a.Stat[2] = row.Byte("STAT3");
    a.StatTP = row.Byte("STATTP");
    a.ZG_Error = row.Byte("ZG_ERROR");
    a.GG_Error = row.Byte("GG_ERROR");
    a.ST_ERR_AF = row.Byte("ST_ERR_AF");
    a.ST_ERR_14 = row.Byte("ST_ERR_14");
  };
  auto day = [&](const Nrv2StoredRow& row) {
    nrv12_layout::day_record d;
    FillRecord(row, d);
    d.Unfinished_Day = row.Flag("UNFINISHED_DAY");
    a.days.push_back(d);
  };
  // The hours of all days go into one flat list. Their grouping by day rests on the order in which
  // the rows arrive, so nothing is sorted here.
  auto hour = [&](const Nrv2StoredRow& row) {
    nrv12_layout::hour_record h;
    FillRecord(row, h);
    a.hours.push_back(h);
  };
  // The callbacks have run by the time `model` is tested, as the call stands left of the &&. The
  // cast keeps the low 8 bits of the model.
  if (LoadNrv2Stored(t, devId, a, &model, current, day, hour) && model != 0)
    a.model_code = static_cast<uint8_t>(model);
}

}  // namespace

Nrv12Thread::Step Nrv12Thread::Export_u() {
  // The lambda adds the type id, the one argument of the block writer that ExportBlock does not
  // pass.
  return ExportBlock(LoadStoredArchive,
                     [](std::FILE* file, const archive_nrv12& a) { return WriteNrv12DeviceBlock(file, a, kNrv12DllId); });
}

Nrv12Thread::Step Nrv12Thread::Import_u() {
  // A negative index marks a version outside the Nrv12's models, and the predicate turns it down.
  return ImportBlock(ReadNrv12DeviceBlock,
                     [](int version) { return Nrv12ModelIndex(version) >= 0; });
}
