/*
 * Runs the settings, search and cold water commands of the two adapter modules and supplies the
 * requests the archive read is built on. The constructor maps each command to a handler that is
 * called again while it returns Step::Next, with `step` carrying the position between calls. A
 * handler calls Starting, then does most of its work inside Attempt, which decides whether a
 * failure repeats the step. Data goes from `command` through WriteData into a request, and answers
 * come back through Execute into `answer_` and are merged into `block_`, the result the host sees.
 * The next request reuses `answer_`, so it must be consumed first.
 */
#include "modules/QjXqCore/QjXqThread.h"

#include <algorithm>
#include <cstring>

namespace qjxq {

using dortex::plugin::Step;

namespace {

// Stops at the first zero byte or at `size`, so a text filling its whole buffer needs no
// terminator; the terminator itself is not copied.
Bytes TextBytes(const char* text, size_t size) { return Bytes(text, text + strnlen(text, size)); }

// Adds no terminator and leaves the tail of the field as it was when `bytes` is shorter than the
// field.
void PutText(char (&field)[kTextSize], const Bytes& bytes) {
  std::memcpy(field, bytes.data(), std::min(bytes.size(), kTextSize));
}

// Low byte first for both words: 0x1234 and 0x0005 give 34 12 05 00.
Bytes Le16(uint16_t a, uint16_t b) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8)};
}

// Reads `at` and `at + 1` unchecked; the caller must make sure both exist.
uint16_t GetLe16(const Bytes& v, size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }

// Returns a pointer to the whole array, so its size stays part of the type. Null marks a role that
// is not a text, which the default branches of FieldBytes and PutFieldBytes rely on.
char (*TextField(stQJXQparams& b, Role role))[kTextSize] {
  switch (role) {
    case Role::InitString: return &b.InitString;
    case Role::OkString: return &b.OkString;
    case Role::AnswerString: return &b.AnswerString;
    case Role::RingString: return &b.RingString;
    default: return nullptr;
  }
}

// The command's side of the same mapping as TextField; the two must pair the same roles, or a text
// would be written to one setting and read back as another.
const char* CommandText(const stFunctionParams& cmd, Role role) {
  switch (role) {
    case Role::InitString: return cmd.Text1;
    case Role::OkString: return cmd.Text2;
    case Role::AnswerString: return cmd.Text3;
    case Role::RingString: return cmd.Text4;
    default: return nullptr;
  }
}

constexpr Role kModemTexts[] = {Role::InitString, Role::OkString, Role::AnswerString, Role::RingString};

}  // namespace

// Must agree with the Handle calls in the constructor: apart from kCmdBreak and kCmdFinish, each
// command listed for an adapter has its handler registered there.
std::vector<int32_t> ServedCommands(Adapter adapter) {
  if (adapter == Adapter::Qj)
    return {kCmdBreak, kCmdQjParams, kCmdGeneral, kCmdDeviceList, kCmdModem, kCmdSetClock, kCmdSetGeneral,
            kCmdSetDeviceList, kCmdSetModem, kCmdReadArchives, kCmdWriteColdWater, kCmdFinish};
  return {kCmdBreak, kCmdXqParams, kCmdDeviceList, kCmdSearch, kCmdSetGeneral, kCmdSetDeviceList,
          kCmdReadArchives, kCmdWriteColdWater, kCmdFinish};
}

dortex::plugin::PluginDescriptor ModuleDescriptor(Adapter adapter, dortex::plugin::PluginLibrary& (*library)()) {
  const bool qj = adapter == Adapter::Qj;
  dortex::plugin::PluginDescriptor d;
  d.typeId = qj ? 6 : 7;
  d.familyName = "НРВ-Н, ZA-R1, VA-Z, ZA-01";
  d.deviceName = qj ? "ЯЖ-01" : "ЦЯ-01";
  d.models = qj ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{1};
  d.methods = qj ? 7 : 5;  // COM port, modem (ЯЖ-01 only), Ethernet
  d.baudWord = 0x0D01EA00;
  d.adapters = qj ? 4 : 2;
  d.commands = ServedCommands(adapter);
  d.makeTransfer = [adapter] { return std::make_unique<QjXqThread>(adapter); };
  // The handle is the transfer's own address, as ReportRows posts it. It is looked up in the
  // library rather than cast and used directly, and a result that is null or of another type is
  // ignored.
  d.moduleProgress = [library](intptr_t handle) {
    auto* t = dynamic_cast<QjXqThread*>(library().FindTransfer(reinterpret_cast<TransferHandle>(handle)));
    if (t) t->RefreshRows();
  };
  return d;
}

// Gives a field in the byte layout of an answer, so its size also tells how many bytes the role
// can hold: 11 for General, 4 for LineTimes, 10 for DeviceList. Empty means the block keeps
// nothing for the role.
Bytes FieldBytes(const stQJXQparams& b, Role role) {
  switch (role) {
    case Role::General: {
      Bytes v{b.TypeLetters[0], b.TypeLetters[1], b.Model, b.Version};
      v.insert(v.end(), b.Clock, b.Clock + 7);
      return v;
    }
    case Role::LineTimes: return Le16(b.LineSeizeTime, b.LineReleaseTime);
    case Role::RtcCorrection:
    // Both roles use the same byte of the block, so an answered address write replaces the
    // correction held there.
    case Role::NewAddress: return {b.RtcCorrection};
    case Role::Clock: return Bytes(b.Clock, b.Clock + 7);
    case Role::DeviceList: {
      Bytes v;
      for (uint16_t w : b.DeviceList) v.insert(v.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
      return v;
    }
    default:
      if (auto* f = TextField(const_cast<stQJXQparams&>(b), role)) return Bytes(*f, *f + kTextSize);
      return {};
  }
}

// The inverse of FieldBytes. It checks no lengths: `v` must be at least as long as what FieldBytes
// returns for the role, which MergeAnswerData ensures by starting from that very image.
void PutFieldBytes(stQJXQparams& b, Role role, const Bytes& v) {
  switch (role) {
    case Role::General:
      b.TypeLetters[0] = v[0];
      b.TypeLetters[1] = v[1];
      b.Model = v[2];
      b.Version = v[3];
      std::memcpy(b.Clock, v.data() + 4, 7);
      break;
    case Role::LineTimes:
      b.LineSeizeTime = GetLe16(v, 0);
      b.LineReleaseTime = GetLe16(v, 2);
      break;
    case Role::RtcCorrection:
    case Role::NewAddress: b.RtcCorrection = v[0]; break;
    case Role::Clock: std::memcpy(b.Clock, v.data(), 7); break;
    case Role::DeviceList:
      for (size_t i = 0; i < 5; ++i) b.DeviceList[i] = GetLe16(v, 2 * i);
      break;
    default:
      if (auto* f = TextField(b, role)) PutText(*f, v);
  }
}

// Lays the answer over the present field, so a short answer changes only its leading bytes and a
// long one is cut. Four bytes for General renew the letters, model and version and keep the old
// clock.
void MergeAnswerData(stQJXQparams& b, Role role, const uint8_t* data, size_t n) {
  Bytes field = FieldBytes(b, role);
  if (field.empty()) return;
  std::copy_n(data, std::min(n, field.size()), field.begin());
  PutFieldBytes(b, role, field);
}

// Takes the values from the command, not from the block, which changes only once an answer is
// merged. A role without a writable value yields no data.
Bytes WriteData(const stFunctionParams& cmd, Role role) {
  switch (role) {
    case Role::LineTimes: return Le16(cmd.LineTime1, cmd.LineTime2);
    case Role::RtcCorrection: return {cmd.ClockCorrection};
    case Role::NewAddress: return {cmd.NewAdapterAddress};
    case Role::Clock: return Bytes(cmd.ClockBcd, cmd.ClockBcd + 7);
    case Role::DeviceList: {
      Bytes v;
      for (int16_t w : cmd.AdapterDevices) {
        const auto u = static_cast<uint16_t>(w);
        v.insert(v.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
      }
      return v;
    }
    default:
      // Sent without padding, so the data length follows the text, and an empty text sends no data
      // bytes.
      if (const char* t = CommandText(cmd, role)) return TextBytes(t, kCommandTextSize);
      return {};
  }
}

// Needs room for two bytes after the text: one of kCommandTextSize - 2 characters still gets its
// '\r', one character more and it is left unchanged. A second call would add a second '\r', so it
// must run once per command.
void AppendCarriageReturn(char (&text)[kCommandTextSize]) {
  const size_t n = strnlen(text, kCommandTextSize);
  if (n + 2 > kCommandTextSize) return;
  text[n] = '\r';
  text[n + 1] = '\0';
}

// ---- the transfer -------------------------------------------------------------------------

QjXqThread::QjXqThread(Adapter adapter) : adapter_(adapter), link_(nullptr, nullptr, adapter) {
  // The host reads the results straight from this member, so they live no longer than the
  // transfer. `link_` has no transport yet; Execute binds it before each request.
  resultBlock = &block_;
  models_ = adapter == Adapter::Qj ? std::vector<int16_t>{1, 2} : std::vector<int16_t>{1};
  for (stDeviceParams& d : block_.DeviceParams) d.State = 0;
  Handle(kCmdDeviceList, &QjXqThread::GetDeviceArray_u);
  Handle(kCmdSetGeneral, &QjXqThread::SetGeneralParam_u);
  Handle(kCmdSetDeviceList, &QjXqThread::SetDeviceArray_u);
  Handle(kCmdWriteColdWater, &QjXqThread::SetTCW_u);
  Handle(kCmdReadArchives, &QjXqThread::GetArch_u);
  if (adapter == Adapter::Qj) {
    Handle(kCmdQjParams, &QjXqThread::GetQJparams_u);
    Handle(kCmdGeneral, &QjXqThread::GetQJGeneralParam_u);
    Handle(kCmdModem, &QjXqThread::GetQJModemParam_u);
    Handle(kCmdSetClock, &QjXqThread::SetQJCurrentTime_u);
    Handle(kCmdSetModem, &QjXqThread::SetQJModemParam_u);
  } else {
    Handle(kCmdXqParams, &QjXqThread::GetXQparams_u);
    Handle(kCmdSearch, &QjXqThread::GetXQNetAddr_u);
  }
}

// Repeated on each step, since both Starting and GetArch_u call it before looking at `step`.
void QjXqThread::FillTransferFields() {
  block_.Database = params.Database;
  block_.ChannelKey = params.ChannelKey;
  block_.Transport = params.KS;
  block_.Module = params.UBP;
}

// The text is stored in either case, but a scheduled run sends no report from here.
void QjXqThread::Caption(const std::string& text) {
  SetProgressText(text);
  if (!Scheduled()) ReportProgress();
}

// Returns whether there is an answer to read. False is not a failure, as after a broadcast, and
// the callers must then leave `answer_` alone.
bool QjXqThread::Execute(const Bytes& frame) {
  link_.Bind(params.KS, Channel());
  link_.SetSoftRxTx(command.SoftRxTx != 0);
  try {
    // The last two bytes of the built frame are not passed on. The frame must have at least two,
    // or the unsigned size would wrap.
    return link_.ExecuteCmd(std::span<const uint8_t>(frame.data(), frame.size() - 2), answer_);
  } catch (const JQException&) {
    // Kept in a member before the rethrow, because Attempt, SendScript and GetArch_u judge the
    // failure by `noRetry_`.
    if (link_.NoRetry()) noRetry_ = true;
    throw;
  }
}

// The address is read from the command at each call; the search relies on this to move from
// adapter to adapter.
bool QjXqThread::Request(Role role, uint8_t function, const Bytes& data) {
  return Execute(BuildRoleRequest(adapter_, command.AdapterAddress, role, function, data));
}

void QjXqThread::ReqConnect() { Request(Role::Connect, kFnConnect); }

void QjXqThread::ReqGeneralParams() {
  if (Request(Role::General, kFnRead)) MergeAnswerData(block_, Role::General, answer_ + 5, answer_[4]);
}

// A write's answer is merged just like a read's, so the block then shows what the adapter
// returned. The data length is in `answer_[4]` and the data starts at `answer_ + 5`.
void QjXqThread::ReqParam(Role role, bool write) {
  const bool answered = write ? Request(role, kFnWrite, WriteData(command, role)) : Request(role, kFnRead);
  if (answered) MergeAnswerData(block_, role, answer_ + 5, answer_[4]);
}

// Activation runs with its own timeout, and the old one is put back on success and on failure
// alike, or later requests would inherit it. The link is bound here already because the timeouts
// are changed before Execute binds it. No answer gives an empty result.
Bytes QjXqThread::ReqActivateMeter(uint8_t meterAddress, uint8_t speedFlag) {
  link_.Bind(params.KS, Channel());
  const int32_t old = link_.SetTimeouts(kActivateTimeoutMs);
  bool answered = false;
  try {
    answered = Request(Role::Activate, kFnRead, {meterAddress, speedFlag});
  } catch (...) {
    link_.RestoreTimeouts(old);
    throw;
  }
  link_.RestoreTimeouts(old);
  if (!answered) return {};
  return Bytes(answer_ + 5, answer_ + 5 + answer_[4]);
}

// Copies the data out, so it outlives the next request. Without an answer the result is empty, and
// a caller that needs data must check its size.
Bytes QjXqThread::ReqMeterScript(const Bytes& script) {
  if (!Request(Role::Script, kFnRead, script)) return {};
  return Bytes(answer_ + 5, answer_ + 5 + answer_[4]);
}

void QjXqThread::ReqMeterTcw() { ReqMeterScript(MeterTcwScript(command.ColdWaterTemp[0], command.ColdWaterTemp[1])); }

// The model is judged from `block_`, which an unanswered request leaves unchanged; callers
// therefore skip this check for a broadcast. With `final` set, a wrong model ends the command at
// once instead of using up the retries.
void QjXqThread::CheckAdapter(bool final) {
  ReqGeneralParams();
  if (std::find(models_.begin(), models_.end(), block_.Model) == models_.end()) {
    if (final) noRetry_ = true;
    throw JQException(kErrAdapterModel, "Не найдена библиотека обслуживающая подключенный прибор");
  }
}

// Must be called inside Attempt or after GetArch_u clears `noRetry_`, since both reset the flag on
// entry.
void QjXqThread::RefuseBroadcast() {
  if (!Broadcast()) return;
  noRetry_ = true;
  throw JQException(kErrBroadcast, "Адрес ЦЯ не должен быть равен 255");
}

// True only on the first call of a command, when `step` is still -1. It clears the retry counter,
// which Attempt does not, so failures add up over all steps of the command.
bool QjXqThread::Starting() {
  FillTransferFields();
  if (step != -1) return false;
  ForgetSkip();
  retries_ = 0;
  step = 0;
  return true;
}

// Runs one step and turns a failure into a repeat of that step from its start, so `f` must bear
// being run again. With the counter at 0, kMaxRetries failures are repeated and the next one is
// thrown. A break, `noRetry_` or, unless `retryLostLink` is set, a lost link is thrown at once.
template <class F>
Step QjXqThread::Attempt(const char* name, bool retryLostLink, F&& f) {
  noRetry_ = false;
  try {
    return f();
  } catch (const JQException& e) {
    const bool lostLink = e.code == 107 || e.code == 108 || e.code == jq::kNoChannel;
    const bool breaking = state.load() == dortex::plugin::kStateBreaking;
    if (noRetry_ || breaking || (lostLink && !retryLostLink) || retries_ >= kMaxRetries) throw;
    ++retries_;
    return Step::Next;  // the same step again
  } catch (...) {
    // Other exception types are not retried and leave as a JQException naming the command.
    throw JQException(jq::kCommandFailed, dortex::plugin::CommandFailedText(name));
  }
}

// ---- ЯЖ-01 --------------------------------------------------------------------------------

Step QjXqThread::GetQJparams_u() {
  if (Starting()) {
    showProgress = 1;
    progressTotal = 3;
    progressDone = 0;
  }
  return Attempt("GetQJparams_u", false, [&] {
    switch (step) {
      case 0:
        Caption("Подключение");
        ReqConnect();
        CheckAdapter();
        ReqParam(Role::RtcCorrection, false);
        ReqParam(Role::LineTimes, false);
        // Counted only after the step's requests have succeeded, so a repeated step is not counted
        // twice.
        ++progressDone;
        step = 1;
        return Step::Next;
      case 1:
        Caption("Список подключенных приборов");
        ReqParam(Role::DeviceList, false);
        ++progressDone;
        step = 2;
        return Step::Next;
      default:
        Caption("Настройки модема");
        for (Role r : kModemTexts) ReqParam(r, false);
        ++progressDone;
        // Cleared before the last caption, so the report that caption sends already shows the
        // progress as finished.
        showProgress = 0;
        Caption("Настройки модема");
        return Step::Done;
    }
  });
}

Step QjXqThread::GetQJGeneralParam_u() {
  Starting();
  return Attempt("GetQJGeneralParam_u", false, [&] {
    // Also fetches what this command is for: the check reads the General field into the block on
    // its way.
    CheckAdapter();
    ReqParam(Role::RtcCorrection, false);
    return Step::Done;
  });
}

Step QjXqThread::GetQJModemParam_u() {
  Starting();
  return Attempt("GetQJModemParam_u", false, [&] {
    CheckAdapter();
    ReqParam(Role::LineTimes, false);
    for (Role r : kModemTexts) ReqParam(r, false);
    return Step::Done;
  });
}

Step QjXqThread::SetQJCurrentTime_u() {
  Starting();
  return Attempt("SetQJCurrentTime_u", false, [&] {
    CheckAdapter();
    ReqParam(Role::Clock, true);
    return Step::Done;
  });
}

Step QjXqThread::SetQJModemParam_u() {
  if (Starting()) {
    // Done only on the first call; a retry would otherwise lengthen both texts by another '\r'.
    AppendCarriageReturn(command.Text1);
    AppendCarriageReturn(command.Text3);
  }
  return Attempt("SetQJModemParam_u", false, [&] {
    CheckAdapter();
    ReqParam(Role::LineTimes, true);
    for (Role r : kModemTexts) ReqParam(r, true);
    return Step::Done;
  });
}

// ---- both adapters --------------------------------------------------------------------------

Step QjXqThread::GetDeviceArray_u() {
  Starting();
  // A lost link is retried for the ЦЯ only; for the ЯЖ it ends the command at once.
  return Attempt("GetDeviceArray_u", adapter_ == Adapter::Xq, [&] {
    RefuseBroadcast();
    CheckAdapter();
    ReqParam(Role::DeviceList, false);
    return Step::Done;
  });
}

// The same command means different things: the ЯЖ gets a clock correction, the ЦЯ a new network
// address.
Step QjXqThread::SetGeneralParam_u() {
  Starting();
  return Attempt("SetGeneralParam_u", adapter_ == Adapter::Xq, [&] {
    if (adapter_ == Adapter::Qj) {
      CheckAdapter();
      ReqParam(Role::RtcCorrection, true);
    } else {
      // To every adapter at once: the one adapter of a line whose address
      // is not known takes the new one; nothing answers.
      if (!Broadcast()) CheckAdapter();
      ReqParam(Role::NewAddress, true);
    }
    return Step::Done;
  });
}

Step QjXqThread::SetDeviceArray_u() {
  Starting();
  return Attempt("SetDeviceArray_u", adapter_ == Adapter::Xq, [&] {
    // A list for every adapter at once makes no sense: nothing is sent.
    if (Broadcast()) return Step::Done;
    CheckAdapter();
    ReqParam(Role::DeviceList, true);
    return Step::Done;
  });
}

// ---- ЦЯ-01 ----------------------------------------------------------------------------------

Step QjXqThread::GetXQparams_u() {
  if (Starting()) {
    showProgress = 1;
    progressTotal = 4;
    progressDone = 0;
  }
  return Attempt("GetXQparams_u", false, [&] {
    if (step == 0) {
      Caption("Подключение");
      ReqConnect();
      // A broadcast brings no answer, so the check would judge a model left in the block from
      // before.
      if (!Broadcast()) CheckAdapter();
      ++progressDone;
      if (Broadcast()) {
        // Nobody answers a list request to every adapter.
        showProgress = 0;
        Caption("Подключение");
        return Step::Done;
      }
      step = 1;
      return Step::Next;
    }
    Caption("Список подключенных приборов");
    ReqParam(Role::DeviceList, false);
    ++progressDone;
    showProgress = 0;
    Caption("Список подключенных приборов");
    return Step::Done;
  });
}

// Tries addresses 0 to 254, one per call, with `progressDone` serving as both the progress and the
// next address. The first call only prepares the search. It does not use Attempt: a silent address
// is passed over after a single request.
Step QjXqThread::GetXQNetAddr_u() {
  if (Starting()) {
    showProgress = 1;
    progressTotal = 255;
    progressDone = 0;
    block_.FoundCount = 0;
    Caption("Поиск адаптеров линии в сети");
    return Step::Next;
  }
  try {
    const int position = progressDone.load();
    if (position >= 255) {
      showProgress = 0;
      Caption("Поиск адаптеров линии в сети");
      return Step::Done;
    }
    // Overwrites the address given with the command, which Request then uses as its target.
    command.AdapterAddress = static_cast<uint8_t>(position);
    try {
      if (Request(Role::General, kFnRead)) {
        MergeAnswerData(block_, Role::General, answer_ + 5, answer_[4]);
        // Addresses beyond the array's capacity are not recorded, though the search goes on to the
        // end.
        if (block_.FoundCount < sizeof block_.FoundAddrs)
          block_.FoundAddrs[block_.FoundCount++] = static_cast<uint8_t>(position);
      }
    } catch (const JQException&) {
      // Nobody (or nothing sound) at this address.
    }
    ++progressDone;
    ReportProgress();
    return Step::Next;
  } catch (...) {
    throw JQException(jq::kCommandFailed, dortex::plugin::CommandFailedText("GetXQNetAddr_u"));
  }
}

// ---- cold water -----------------------------------------------------------------------------

Step QjXqThread::SetTCW_u() {
  Starting();
  return Attempt("SetTCW_u", adapter_ == Adapter::Xq, [&] {
    showProgress = 1;
    Caption("Запись Тхв в прибор");
    // The whole command is one attempt: a refused adapter model is tried
    // again like any failure.
    if (!Broadcast()) CheckAdapter(false);
    // With no answer the result is empty, which the size test below turns into a refusal unless
    // this is a broadcast.
    const Bytes ident = ReqActivateMeter(static_cast<uint8_t>(command.MeterAddress), 0);
    // A broadcast gets no answer and so no model code: the write goes out
    // to the meter at that address behind every adapter of the line.
    const bool takesIt = Broadcast() || (ident.size() > 10 && ident[10] >= 8 && ident[10] <= 12);
    if (!takesIt) {
      throw JQException(jq::kCommandFailed, adapter_ == Adapter::Qj
                                                ? "Прибор не поддерживает установку температуры холодной воды"
                                                : "Выбранный прибор не поддерживает установку температуры холодной воды");
    }
    // The answer is not examined; only an exception from the request counts as a failure.
    ReqMeterTcw();
    showProgress = 0;
    Caption("Запись Тхв в прибор");
    return Step::Done;
  });
}

}  // namespace qjxq
