// Command 17 of both adapter modules: every selected meter behind the
// adapter is identified and its current values, daily and hourly archives
// are read into a container of its family, one adapter request per step.
// The containers go back to the host with the meters' states in the result
// block; the host hands each read meter to its family's plug-in.

#include <algorithm>
#include <cstring>

#include "modules/QjXqCore/QjXqThread.h"
#include "plugin/LastStoredDay.h"

namespace qjxq {

using dortex::plugin::Step;

namespace {

constexpr uint8_t kCurrentCommand = 8;
constexpr uint8_t kIdentCommand = 6;
constexpr size_t kIdentBytes = 11;

bool EmptyEntry(uint16_t entry) { return entry == 0 || entry == 0xFFFF; }

// The phase state a scheduled read reports for a meter state.
uint8_t PhaseOf(int8_t state, uint8_t last) {
  switch (state) {
    case kMeterActivating:
    case kMeterCurrent:
    case kMeterDays:
    case kMeterHours: return static_cast<uint8_t>(state);
    default: return last;
  }
}

}  // namespace

std::string QjXqThread::ReadText(bool reading) const {
  const char* adapter = adapter_ == Adapter::Qj ? "ЯЖ" : "ЦЯ";
  return std::string(reading ? "Считывание данных через " : "Чтение через ") + adapter;
}

void QjXqThread::SetMeterState(int slot, int8_t state) {
  block_.DeviceParams[slot].State = state;
  if (static_cast<size_t>(slot) < rows_.size()) rows_[static_cast<size_t>(slot)].state = static_cast<uint8_t>(state);
}

void QjXqThread::PostMeterProgress(int slot) {
  const int8_t state = block_.DeviceParams[slot].State;
  lastPhase_ = PhaseOf(state, lastPhase_);
  progressState = lastPhase_;
  if (static_cast<size_t>(slot) < rows_.size()) {
    progressTotal = rows_[static_cast<size_t>(slot)].range;
    progressDone = rows_[static_cast<size_t>(slot)].position;
  }
  if (Scheduled())
    ReportProgress();
  else
    ReportRows();
}

void QjXqThread::ReportRows() {
  IMessageSink* window = params.Window;
  if (Scheduled() || !window) return;
  shown_.Publish(rows_);
  TSyncroFunc sync = params.UBP ? params.UBP->SyncroFunc : nullptr;
  window->Post(kMsgModuleProgress, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(sync));
}

void QjXqThread::AskSkip() {
  std::lock_guard<std::mutex> lock(skipLock_);
  skipAsked_ = true;
  // Only a running command waits in the channel; afterwards the caller may
  // have closed it.
  stKS* ks = params.KS;
  if (state.load() == dortex::plugin::kStateIdleTransfer || !ks || !ks->CancelOn || params.ChannelKey == 0) return;
  try {
    ks->CancelOn(Channel());
  } catch (...) {
  }
}

void QjXqThread::ForgetSkip() {
  std::lock_guard<std::mutex> lock(skipLock_);
  if (!skipAsked_.exchange(false)) return;
  stKS* ks = params.KS;
  if (!ks || !ks->CancelOff || params.ChannelKey == 0) return;
  try {
    ks->CancelOff(Channel());
  } catch (...) {
  }
}

bool QjXqThread::SkipMeter() {
  if (!skipAsked_.load()) return false;
  ForgetSkip();
  const int8_t state = device_ >= 0 && device_ < 5 ? block_.DeviceParams[device_].State : kMeterNew;
  if (state == kMeterActivating || state == kMeterCurrent || state == kMeterDays || state == kMeterHours) {
    SetMeterState(device_, kMeterSkipped);
    PostMeterProgress(device_);
    step = 0;
  }
  retries_ = 0;
  return true;
}

void QjXqThread::UpdateDeviceProgress(int slot, bool days) {
  if (static_cast<size_t>(slot) >= rows_.size()) return;
  MeterRow& row = rows_[static_cast<size_t>(slot)];
  const SlotArchive* a = archives_[slot].get();
  if (!a) {
    row.position = row.range = 0;
    return;
  }
  PhaseFacts f;
  f.clock = a->Clock();
  f.start = a->Start();
  f.lastStored = meters_[slot].lastStoredDay;
  f.records = a->Records(days);
  f.newestDay = a->NewestDay();
  f.oldestDay = a->OldestDay();
  const RowProgress p = PhaseProgress(days, f);
  row.position = p.position;
  row.range = p.range;
}

// ---- steps -----------------------------------------------------------------------------------

void QjXqThread::WalkAgain(bool days) {
  PhaseRead& p = Phase(days);
  // The pages of a record not yet whole are asked again with it.
  p.pagesLeft += p.page;
  p.page = 0;
  p.command = days ? 12 : 7;
  p.walk.restart = true;
  p.walk.dropping = p.walk.handed > 0;
  p.walk.seen = 0;
}

bool QjXqThread::DropWalked(PhaseWalk& walk, const Bytes& data) {
  // A record that came to the front of the meter's archive meanwhile moves
  // the held ones back; a few such records are allowed for.
  constexpr int kNewRecords = 2;
  const int at = walk.seen++;
  if (at < walk.handed - 1) return true;
  if (data == walk.last) {
    walk.dropping = false;
    return true;
  }
  if (at < walk.handed - 1 + kNewRecords) return true;
  meterEnds_ = true;
  throw JQException(jq::kCommandFailed, "При повторном чтении архив прибора не совпал с уже считанными записями");
}

template <class Send, class Failed>
Bytes QjXqThread::SendScript(Send&& send, Failed&& failed) {
  // A meter script is sent again at once while the command's counter stays
  // below kMaxRetries (four sends from a fresh step); the transport's 107
  // leaves no attempt. A break or a skip ends the sends.
  for (;;) {
    try {
      return send();
    } catch (const JQException&) {
      failed();
      retries_ = noRetry_ ? kMaxRetries : retries_ + 1;
      if (retries_ >= kMaxRetries || skipAsked_.load() || state.load() == dortex::plugin::kStateBreaking) throw;
    }
  }
}

Step QjXqThread::GetArch_u() {
  FillTransferFields();
  if (step == -1) {
    step = 0;
    retries_ = 0;
    device_ = -1;
    ForgetSkip();
  }
  noRetry_ = false;
  meterEnds_ = false;
  if (SkipMeter()) return Step::Next;
  try {
    // The counter runs on across steps and meters: failures add up until a
    // meter is given up.
    return ReadStep();
  } catch (const JQException& e) {
    // A read cancelled by the window's skip is no failure of the meter.
    if (SkipMeter()) return Step::Next;
    // The modem adapter's line is given half a second before a failure of
    // the line is judged (the read's own ends are not waited for).
    const bool ownEnd = noRetry_ && !link_.NoRetry();
    if (adapter_ == Adapter::Qj && !ownEnd) {
      ++failurePauses_;
      if (PauseUnlessBroken(kQjFailurePauseMs) && SkipMeter()) return Step::Next;
    }
    const bool lostLink = e.code == 107 || e.code == 108 || e.code == jq::kNoChannel;
    const bool breaking = state.load() == dortex::plugin::kStateBreaking;
    if (noRetry_ || breaking || lostLink) throw;
    // The adapter itself is given three attempts.
    if (step == 0 && retries_ >= kAdapterCheckRetries) throw;
    // Any other request is given five attempts; a busy adapter or meter is
    // asked again until the read is broken off. A meter script comes here
    // with its attempts used up (SendScript).
    if (retries_ < kMaxRetries && !meterEnds_) {
      retries_ = e.code == jq::kModbusBusy ? 1 : retries_ + 1;
      return Step::Next;
    }
    if (step == 0 || step == 1 || device_ < 0) throw;
    // This meter does not answer, or its archive cannot be read on without
    // a hole: it keeps what it had, is not handed on as read (state 11), and
    // the read goes on with the next one.
    SetMeterState(device_, kMeterSilent);
    ReportRows();
    step = 0;
    retries_ = 1;
    return Step::Next;
  } catch (...) {
    throw JQException(jq::kCommandFailed, dortex::plugin::CommandFailedText("GetArch_u"));
  }
}

Step QjXqThread::ReadStep() {
  switch (step) {
    case 0:
      if (CheckAdapterForRead()) step = 1;
      return Step::Next;
    case 1: SelectMeters(); step = 3; return Step::Next;
    case 3: IdentifyNextMeter(); return Step::Next;
    case 4: ReadCurrentValues(); return Step::Next;
    case 5: ReadArchiveBatch(true); return Step::Next;
    case 6: ReadArchiveBatch(false); return Step::Next;
    default: break;
  }
  // Step 7: the read is over.
  showProgress = 0;
  ReportRows();
  step = 0;
  // The read ends well even when no meter could be read: each entry's
  // state tells the host what to store.
  return Step::Done;
}

bool QjXqThread::CheckAdapterForRead() {
  showProgress = 1;
  SetProgressText(ReadText(false));
  ReportRows();
  // The adapter is given a second before it is asked; a break or a skip
  // ends the wait.
  if (PauseUnlessBroken(kReadStartPauseMs)) return false;
  RefuseBroadcast();
  if (adapter_ == Adapter::Qj) ReqConnect();
  CheckAdapter();
  extended_ = block_.Version > 1;
  return true;
}

void QjXqThread::SelectMeters() {
  const int32_t wanted = command.ReadAllDevices;
  rows_.clear();
  auto select = [&](int slot) {
    stDeviceParams& d = block_.DeviceParams[slot];
    d.IdentPages.clear();
    d.CurrentPages.clear();
    d.State = kMeterWaiting;
    d.DayPhaseFlag = d.HourPhaseFlag = 0;
  };
  if (wanted != 0) {
    SetProgressText("Получение списка подключенных приборов");
    ReqParam(Role::DeviceList, false);
    for (int slot = 0; slot < 5; ++slot) {
      const uint16_t entry = block_.DeviceList[slot];
      if (EmptyEntry(entry)) continue;
      const int address = entry & 0x7F;
      stDeviceParams& d = block_.DeviceParams[slot];
      if (d.State == kMeterNew) {
        // A scheduled read takes no "every meter": it names the one it reads.
        if (address == wanted || (wanted == -1 && !Scheduled()))
          select(slot);
        else
          d.State = kMeterSkipped;
      }
      MeterRow row{"Сетевой адрес " + std::to_string(address), static_cast<uint8_t>(d.State), 0, 1};
      rows_.resize(static_cast<size_t>(slot));
      rows_.push_back(row);
    }
  } else {
    SetProgressText("Будет считан прибор с сетевым адресом 0");
    block_.DeviceList[0] = 0;
    if (block_.DeviceParams[0].State == kMeterNew) select(0);
    for (int slot = 1; slot < 5; ++slot)
      if (block_.DeviceParams[slot].State == kMeterNew) block_.DeviceParams[slot].State = kMeterSkipped;
    rows_.push_back({"Сетевой адрес 0", static_cast<uint8_t>(block_.DeviceParams[0].State), 0, 1});
  }
  ReportRows();
}

void QjXqThread::IdentifyNextMeter() {
  SetProgressText(ReadText(true));
  device_ = -1;
  int slot = 0;
  while (slot < 5 && block_.DeviceParams[slot].State != kMeterWaiting &&
         block_.DeviceParams[slot].State != kMeterActivating)
    ++slot;
  if (slot == 5) {
    step = 7;
    return;
  }
  device_ = slot;
  stDeviceParams& d = block_.DeviceParams[slot];
  SetMeterState(slot, kMeterActivating);
  if (static_cast<size_t>(slot) < rows_.size()) rows_[static_cast<size_t>(slot)].position = 0, rows_[static_cast<size_t>(slot)].range = 1;
  PostMeterProgress(slot);
  const uint16_t entry = block_.DeviceList[slot];
  ReqConnect();
  const Bytes ident = ReqActivateMeter(static_cast<uint8_t>(entry & 0x7F), static_cast<uint8_t>(entry >> 7 & 1));
  if (d.IdentPages.empty()) {
    if (ident.size() < kIdentBytes) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_time_ver()");
    stBuffer page{};
    std::copy_n(ident.begin(), std::min(ident.size(), page.size()), page.begin());
    d.IdentPages.push_back(page);
    meters_[slot] = MeterRead{};
    meters_[slot].days.command = 12;
    meters_[slot].hours.command = 7;
    d.ModelCode = page[10];
    families_[slot] = FindFamily(page[10]);
    archives_[slot] = families_[slot] ? MakeSlotArchive(families_[slot]->family) : nullptr;
    d.Archive = archives_[slot] ? archives_[slot]->Relay() : nullptr;
    if (!archives_[slot]) {
      // A meter this module cannot read: nothing is asked of it.
      SetMeterState(slot, kMeterSkipped);
      PostMeterProgress(slot);
      step = 0;
      return;
    }
    meters_[slot].days.pagesLeft = families_[slot]->dayBudget;
    meters_[slot].hours.pagesLeft = families_[slot]->hourBudget;
    uint8_t record[kIdentBytes + 3] = {kIdentCommand};
    std::copy_n(page.begin(), kIdentBytes, record + 1);
    if (archives_[slot]->AddTimeVer(record) != 0)
      throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_time_ver()");
  } else if (d.HourPhaseFlag || d.DayPhaseFlag) {
    // A meter broken off and taken up again: the activation and whatever
    // was asked of it since may have moved its record pointer, so the
    // phase it stopped in is walked again from its newest record.
    WalkAgain(!d.HourPhaseFlag);
  }
  step = d.HourPhaseFlag ? 6 : d.DayPhaseFlag ? 5 : 4;
}

void QjXqThread::ReadCurrentValues() {
  const int slot = device_;
  stDeviceParams& d = block_.DeviceParams[slot];
  const FamilyTable& f = *families_[slot];
  SlotArchive& a = *archives_[slot];
  SetMeterState(slot, kMeterCurrent);
  const Bytes script = MeterCurrentScript(static_cast<uint8_t>(f.currentBytes));
  const Bytes data = SendScript([&] { return ReqMeterScript(script); }, [] {});
  if (data.size() < static_cast<size_t>(f.currentBytes)) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_current()");
  stBuffer page{};
  std::copy_n(data.begin(), std::min(data.size(), page.size()), page.begin());
  d.CurrentPages.push_back(page);
  Bytes record(static_cast<size_t>(f.currentBytes) + 3, 0);
  record[0] = kCurrentCommand;
  std::copy_n(page.begin(), f.currentBytes, record.begin() + 1);
  if (a.AddCurrent(record.data()) != 0) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду add_current()");
  d.DevNum = a.Number();
  if (!d.DayPhaseFlag && !d.HourPhaseFlag) a.Reset(true);
  if (!d.HourPhaseFlag) a.Reset(false);
  const MeterNames names = NamesFor(f, a.VariantKey(), a.Number());
  if (static_cast<size_t>(slot) < rows_.size()) rows_[static_cast<size_t>(slot)].name = names.rowName;
  MeterRead& m = meters_[slot];
  m.lastStoredDay = command.ReadNecessaryData
                        ? dortex::plugin::LookUpLastStoredDay(*this, names.deviceType, names.modelName, names.query,
                                                              a.Number())
                        : 0;
  PostMeterProgress(slot);
  for (PhaseRead* p : {&m.days, &m.hours}) {
    p->page = p->failures = 0;
    p->walk = PhaseWalk{};
    p->end = false;
  }
  Request(Role::EndExchange, kFnRead);
  if (command.ReadDays) {
    step = 5;
  } else {
    SetMeterState(slot, kMeterRead);
    step = 0;
  }
}

void QjXqThread::ReadArchiveBatch(bool days) {
  const int slot = device_;
  stDeviceParams& d = block_.DeviceParams[slot];
  const FamilyTable& f = *families_[slot];
  SlotArchive& a = *archives_[slot];
  MeterRead& m = meters_[slot];
  PhaseRead& p = Phase(days);
  uint8_t& phaseFlag = days ? d.DayPhaseFlag : d.HourPhaseFlag;
  if (p.end) {
    phaseFlag = 0;
    Request(Role::EndExchange, kFnRead);
    if (days && command.ReadHours) {
      step = 6;
    } else {
      // Shown with the rows of the next adapter check.
      SetMeterState(slot, kMeterRead);
      step = 0;
    }
    return;
  }
  SetMeterState(slot, days ? kMeterDays : kMeterHours);
  const int size = days ? f.dayBytes : f.hourBytes;
  const int pages = days ? f.dayPages : f.hourPages;
  PhaseWalk& walk = p.walk;
  int b = 0;
  const Bytes data = SendScript(
      [&] {
        b = RecordsPerRequest(f, extended_, days, p.pagesLeft);
        // The first record of a phase broken off earlier is asked again; a
        // phase walked anew starts with its newest record.
        uint8_t first = p.command;
        if (!walk.restart && phaseFlag && p.command == 12) first = 4;
        if (!walk.restart && phaseFlag && p.command == 7) first = 2;
        Bytes d = ReqMeterScript(
            MeterRecordsScript(static_cast<uint8_t>(size), first, p.command, static_cast<uint8_t>(b), extended_));
        if (d.size() < static_cast<size_t>(size * b))
          throw JQException(jq::kCommandFailed, dortex::plugin::CommandFailedText("GetArch_u"));
        return d;
      },
      [&] { WalkAgain(days); });
  walk.restart = false;
  bool reached = false;
  int dropped = 0;  // pages of records held already
  const size_t slotBytes = static_cast<size_t>(size) + 3;
  Bytes& record = m.record;
  record.resize(slotBytes * static_cast<size_t>(pages));
  for (int k = 0; k < b; ++k) {
    if (a.Ended(days) || p.failures > 2 || reached) break;
    if (p.page == 0) std::fill(record.begin(), record.end(), 0);
    record[slotBytes * static_cast<size_t>(p.page)] = p.command;
    std::copy_n(data.begin() + k * size, size, record.begin() + static_cast<ptrdiff_t>(slotBytes * p.page + 1));
    p.command = NextRecordCommand(p.command);
    if (++p.page < pages) continue;
    p.page = 0;
    // The record's data without the command bytes in front of its pages
    // (the same record may come with another command in a new walk).
    Bytes data = record;
    for (int j = 0; j < pages; ++j) data[slotBytes * static_cast<size_t>(j)] = 0;
    if (walk.dropping && DropWalked(walk, data)) {
      dropped += pages;
      continue;
    }
    const int result = a.AddRecord(days, record.data());
    ++walk.handed;
    walk.last = std::move(data);
    p.failures = result != 0 ? p.failures + 1 : 0;
    if (days) reached = a.Records(true) > 0 && m.lastStoredDay > a.OldestDay();
  }
  p.pagesLeft -= b - dropped;
  phaseFlag = 1;
  UpdateDeviceProgress(slot, days);
  PostMeterProgress(slot);
  if (a.Ended(days) || p.failures > 2 || reached || p.pagesLeft <= 0) p.end = true;
}

}  // namespace qjxq
