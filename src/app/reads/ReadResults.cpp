// The end of the manual reads: device reads finish, reads through a module
// or a collector hand each meter to its plug-in one at a time, broken reads
// are continued, and a device of another plug-in is handed to that plug-in.
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/loader/ModuleLoader.h"
#include "app/reads/FormAdvanced.h"
#include "app/reads/FormConnect.h"
#include "app/reads/ModuleMeters.h"
#include "app/reads/Zln2Archives.h"
#include "platform/db/Database.h"
#include "platform/gui/GuiEvents.h"
#include "runtime/JQException.h"
#include "runtime/text/Codepage.h"

namespace dortex::app {

namespace {

constexpr const char* kBroken = "Связь с прибором прервана, попробовать дочитать архив?";

// Pads with leading zeros to at least the given width: 123 with width 5 gives "00123". A longer
// number is not cut.
std::string Padded(int64_t value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  return buf;
}

// A collector archive's plug-in and model by the table of the block's kind.
bool CollectorMeterKind(const stZlnArchives& b, int i, MeterKind& k, int32_t& serial) {
  serial = b.Serial[i];
  // The same split by bit 15 as for a meter behind an adapter. The family member keeps its default
  // throughout this function, because SaveDecodeArch uses just the plug-in, model and width.
  auto vaz = [&] {
    k = {4, serial >= 32768 ? "VA-Z" : "ZA-R1", 5};
    if (serial >= 32768) serial &= 0x7FFF;
  };
  if (b.Kind) {
    switch (b.FamilyCode[i]) {
      case 0: k = {1, "НРВ-Н1", 5}; return true;
      case 1: k = {2, "НРВ-Н2", 5}; return true;
      case 2: k = {3, "НРВ-Н3", 5}; return true;
      case 3: vaz(); return true;
      case 5: k = {10, "НРВ-Н13", 5}; return true;
      case 6: k = {11, "НРВ-Н12", 5}; return true;
      case 7: k = {12, "НРВ-Н100", 5}; return true;
      case 8: k = {8, "ЩЮ-02", 5}; return true;
      case 9: k = {14, "ZA-01.1.1", 5}; return true;
      case 10: k = {3, "НРВ-Н5", 5}; return true;
      case 14: k = {19, "НРВ-Н120", 5}; return true;
      case 15: k = {20, "НРВ-Н130", 5}; return true;
      case 16: k = {21, "НРВ-Н20", 5}; return true;
      case 17: k = {22, "НРВ-Н30", 5}; return true;
      case 18: k = {23, "ЩЮ-03", 5}; return true;
      default: return false;
    }
  }
  // Byte 1 of the directory is the archive count and the codes follow it, so archive 0 has its
  // code in byte 2.
  switch (b.Directory[2 + i]) {
    case 67:
    case 71: vaz(); return true;
    case 115: k = {14, "ZA-01.1.1", 5}; return true;
    case 119: k = {2, "НРВ-Н2", 5}; return true;
    case 124: k = {11, "НРВ-Н12", 5}; return true;
    case 212: k = {3, "НРВ-Н3", 5}; return true;
    case 219: k = {3, "НРВ-Н5", 5}; return true;
    case 230: k = {10, "НРВ-Н13", 5}; return true;
    case 244: k = {1, "НРВ-Н1", 5}; return true;
    default: return false;
  }
}

// The code of a collector archive in the table its block uses.
int CollectorCode(const stZlnArchives& b, int i) { return b.Kind ? b.FamilyCode[i] : b.Directory[2 + i]; }

}  // namespace

void TFormConnect::Dispatch(const Message& m) {
  if (m.msg == kMsgFinished) {
    OnTransferDone(m.wparam, reinterpret_cast<stTransferResult*>(m.lparam));
  } else if (m.msg == kMsgProgress || m.msg == kMsgModuleProgress) {
    CallProgress(m.msg, m.wparam, m.lparam);
  }
}

// Drives a read from one finished command to the next. A branch that starts another command on the
// channel clears finish, so the read entry and session survive; one that has ended the transfer
// itself, or still needs it, clears release. The remaining cases fall through to the common end
// below.
void TFormConnect::OnTransferDone(uintptr_t code, stTransferResult* r) {
  if (!r) return;
  bool finish = true, release = true;
  const uintptr_t key = r->ChannelKey;
  stUBP* module = r->UBP;
  const int32_t dll = module ? module->TypeId : 0;
  // r lives in the transfer: it is gone once the transfer has ended, so what
  // is needed after that is taken here, and the transfer ends once.
  const TransferHandle transfer = r->Transfer;
  bool ended = false;
  const std::function<void()> endTransfer = [&] {
    if (ended) return;
    ended = true;
    if (module && module->DeInitTransfer && transfer) module->DeInitTransfer(transfer);
  };
  // Reads the device out of r, so it has to run before endTransfer.
  auto newDevice = [this, r] {
    auto* dev = static_cast<stStoredDevice*>(r->Device);
    if (dev && dev->NewDevice) host_.EditNewDevice(dev->DevId);
  };
  try {
    switch (code) {
      case kCmdError: {
        const int32_t e = r->ErrorCode;
        const std::string text = r->ErrorText;
        stUBP* target = nullptr;
        ModuleLoader* loader = host_.Loader();
        // kForeignDevice leaves the plug-in to be found by model and family name; the higher codes
        // up to kForeignNrv30 carry the plug-in's type id themselves.
        if (e == jq::kForeignDevice || (e > jq::kForeignDevice && e <= jq::kForeignNrv30)) {
          if (loader)
            target = e == jq::kForeignDevice
                         ? loader->FindModuleByFamily(r->ModelId, module && module->FamilyName ? module->FamilyName : "")
                         : loader->FindModuleByDllId(jq::ForeignTypeId(e));
          ActiveRead* read = reads_.Find(key);
          // Never back to a plug-in the device was handed on from: two
          // plug-ins that each name the other would pass it on for ever.
          const bool back =
              read && std::find(read->handedFrom.begin(), read->handedFrom.end(), target) != read->handedFrom.end();
          if (!target || target == module || back) throw JQException(e, text);
          // release stays true: Redirect starts the new plug-in first, and the old transfer is
          // ended at the bottom of the try block.
          finish = false;
          Redirect(r, target);
        } else if (r->Command && r->Command->CommandCode == kCmdStoreImage) {
          // One archive that could not be stored does not stop the collector: the failure goes
          // into the result text, and SaveDecodeArch moves on to the next archive.
          finish = release = false;
          if (stHash* s = FindSession(key)) s->text += " Ошибка сохранения в БД";
          endTransfer();
          SaveDecodeArch(key);
        } else if (IsByteProtocolPlugin(dll) && ResumeFlags(r) && AskReadQuestion(kBroken)) {
          // The question is the last test in the condition, so it appears just for a device with
          // resume marks. A refusal ends in the throw below.
          finish = release = false;
          ContinueByteRead(r);
        } else if ((dll == 6 || dll == 7) && ModuleBroken(r) && AskReadQuestion(kBroken)) {
          // The link to an adapter broke off inside a meter's archive: the
          // module's transfer keeps what it read and goes on from there.
          finish = release = false;
          ContinueRead(r);
        } else {
          throw JQException(e, text);
        }
        break;
      }
      case 8: {
        auto* b = static_cast<stQJXQparams*>(r->Device);
        if (!b) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду ReadFromXQ()");
        // At most 254 adapters are walked, whatever count the search reports.
        lineAdapterCount_ = std::min<uint8_t>(b->FoundCount, 254);
        std::memcpy(lineAdapters_, b->FoundAddrs, sizeof lineAdapters_);
        std::memset(lineAdapterStates_, 0, sizeof lineAdapterStates_);
        // State 1 is waiting, 12 is being read and 13 is done. Three adapters found start as 1, 1,
        // 1 and become 12, 1, 1 once the first read has started.
        for (int i = 0; i < lineAdapterCount_; ++i) lineAdapterStates_[i] = 1;
        finish = release = ReadFromXQ(r, endTransfer);
        break;
      }
      case kCmdReadArchives: {
        // The session keeps a copy of the result and its command under the channel key. SaveVector
        // and SaveDecodeArch work from that copy, since they are called again after the stores of
        // other plug-ins.
        stHash next{key, *r, {}, {}};
        if (r->Command) next.command = *r->Command;
        // The lines of the line adapters read before this one stay.
        if (const stHash* old = FindSession(key); old && dll == 7 && LineAdapterWalk()) next.text = old->text;
        // Invalidates the pointer to the old session, so its text has to be copied before this.
        // Removing it first also leaves a single session for the key.
        RemoveSession(key);
        sessions_.push_back(std::move(next));
        if (dll == 5 || dll == 9) {
          auto* b = static_cast<stZlnArchives*>(r->Device);
          // With ModuleParam1 set, the result is a list to choose from. The same command is sent
          // again with the flag cleared and the selection in Text2; if the dialog is cancelled,
          // finish stays true and the read ends.
          if (dll == 9 && r->Command && r->Command->ModuleParam1) {
            stFunctionParams next = *r->Command;
            next.ModuleParam1 = 0;
            if (b && Archives) {
              Archives->FillArchiveList(*b);
              if (Archives->exec() == QDialog::Accepted) {
                Archives->GetSelection(reinterpret_cast<uint8_t*>(next.Text2), sizeof next.Text2);
                next.ModuleParam2 = Archives->HighSpeed();
                finish = release = false;
                // Runs on the same transfer, which is why release was cleared.
                module->ExecuteFunctionUBP(r->Transfer, &next);
              }
            }
          } else if (!b || b->Directory[1] == 0) {
            ShowReadBox(BoxKind::Information, "ЮЩ-Н не содержит архивов.");
          } else {
            finish = release = false;
            SaveDecodeArch(key);
          }
        } else if (dll == 6 || dll == 7) {
          finish = release = false;
          // Refusing to continue does not lose the meters already read: SaveVector stores them.
          if (ModuleBroken(r) && AskReadQuestion(kBroken))
            ContinueRead(r);
          else
            SaveVector(key);
        } else if (dll == 13 || dll == 16 || dll == 18) {
          finish = release = false;
          SaveVector(key);
        } else {
          newDevice();
        }
        break;
      }
      case kCmdStoreArchive:
      case kCmdStoreImage:
        finish = release = false;
        // The editor for a new device comes first because endTransfer takes r with it. The next
        // store starts after the finished one has ended.
        newDevice();
        endTransfer();
        if (code == kCmdStoreArchive)
          SaveVector(key);
        else
          SaveDecodeArch(key);
        break;
      case kCmdFinish:
        // A module's finish command closes its round of stores. For plug-in 7 the next waiting
        // line adapter follows; for the others finish is still true and the read ends here.
        if (dll == 7) finish = release = ReadFromXQ(r, endTransfer);
        break;
      default: break;
    }
    if (finish) {
      // FinishRead gets the handle so that it leaves this transfer alone; endTransfer below ends
      // it.
      FinishRead(key, dll, transfer);
      host_.RefreshDevices();
    }
    if (release) endTransfer();
  } catch (...) {
    // The text is taken before the transfer that may hold it ends: the
    // exception's own, or the system's for a failure that names none.
    std::string text;
    try {
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = std::strerror(errno);
    }
    // A failure while cleaning up is swallowed so that the user still sees the text of the first
    // error.
    try {
      FinishRead(key, dll, transfer);
      endTransfer();
    } catch (...) {
    }
    ShowReadBox(BoxKind::Error, text);
  }
}

// The transfer record of a command that follows a finished one on the same
// channel and database (a hand-over or a continuation), for `ubp`.
stTransferParams TFormConnect::FollowOnParams(const stTransferResult* r, stUBP* ubp) {
  stTransferParams p;
  p.Database = r->Database;
  p.ChannelKey = r->ChannelKey;
  p.Window = sink_;
  p.KS = r->KS;
  p.UBP = ubp;
  // CallerId points into the read entry, so the entry has to outlive the use of this record.
  // Without an entry, Link and CallerId keep their defaults.
  if (ActiveRead* read = reads_.Find(r->ChannelKey)) {
    p.Link = read->params.Link;
    p.CallerId = read->callerId.data();
  }
  return p;
}

void TFormConnect::Redirect(stTransferResult* r, stUBP* target) {
  ActiveRead* read = reads_.Find(r->ChannelKey);
  stTransferParams p = FollowOnParams(r, target);
  TransferHandle t = target->InitTransfer ? target->InitTransfer(&p) : nullptr;
  // Thrown before the read entry is changed, so on failure the entry still names the old plug-in
  // and transfer.
  if (!t) throw JQException(jq::kCommandFailed, "Библиотека прибора не начала обмен.");
  // The finished transfer's own command, not the last start's.
  stFunctionParams cmd = r->Command ? *r->Command : command_;
  cmd.SerialLine = 0;
  cmd.UseBif = 0;
  if (read) {
    // OnTransferDone checks this list. After A hands over to B it holds A, so B naming A ends in
    // an error message instead of another hand-over.
    read->handedFrom.push_back(r->UBP);
    read->ubp = target;
    read->transfer = t;
  }
  target->ExecuteFunctionUBP(t, &cmd);
}

bool TFormConnect::ModuleBroken(const stTransferResult* r) {
  const auto* b = static_cast<const stQJXQparams*>(r->Device);
  return b && ArchiveBrokenOff(*b);
}

bool TFormConnect::LineAdapterWalk() const {
  for (int i = 0; i < lineAdapterCount_; ++i)
    if (lineAdapterStates_[i] == 12) return true;
  return false;
}

// Takes up a broken module read. A channel opened by modem is closed and dialled again, which
// gives it a new key; another kind of channel is used as it stands.
void TFormConnect::ContinueRead(stTransferResult* r) {
  const uintptr_t key = r->ChannelKey;
  if (auto* b = static_cast<stQJXQparams*>(r->Device)) HandBackBrokenMeters(*b);
  stTransferParams p = FollowOnParams(r, r->UBP);
  ActiveRead* read = reads_.Find(key);
  stFunctionParams cmd = r->Command ? *r->Command : command_;
  if (const stLastModemParam* found = FindModemParams(key)) {
    // Copied because RemoveModemParams drops the entry that found points to, and the phone and
    // modem name are needed for dialling.
    const stLastModemParam old = *found;
    RemoveModemParams(key);
    if (r->KS && r->KS->CloseChannel) {
      // The link is already broken, so an error on closing must not prevent the new call.
      try {
        r->KS->CloseChannel(reinterpret_cast<ChannelHandle>(key));
      } catch (...) {
      }
    }
    // Cleared before dialling: if OpenChannel fails, the read entry must not keep a handle that
    // was just closed.
    if (read) read->channel = nullptr;
    stModemOpenParams mp;
    mp.PhoneNumber = old.phone.c_str();
    mp.Timeout = old.timeout;
    mp.ModemName = old.modemName.c_str();
    mp.OnlyThisModem = 0;
    if (!r->KS || !r->KS->OpenChannel) throw JQException(jq::kCommandFailed, "Связь с прибором прервана");
    ChannelHandle fresh = r->KS->OpenChannel(&mp);
    const uintptr_t newKey = reinterpret_cast<uintptr_t>(fresh);
    stLastModemParam again = old;
    again.channel = newKey;
    AddModemParams(again);
    // The record now carries both keys: ChannelKey is still the old one, NewKey the one of the
    // fresh channel.
    p.NewKey = newKey;
    if (read) {
      read->channel = fresh;
      // The read entry and the session move to the new key together; otherwise the next result,
      // which arrives under that key, would find neither its read nor its text.
      read->key = newKey;
    }
    if (stHash* s = FindSession(key)) s->key = newKey;
  } else if (key == 0) {
    // No modem parameters and a zero key mean there is no channel to go on with.
    throw JQException(jq::kCommandFailed, "Связь с прибором прервана");
  }
  TransferHandle t = r->UBP->InitTransfer(&p);
  if (!t) throw JQException(jq::kCommandFailed, "Связь с прибором прервана");
  r->UBP->ExecuteFunctionUBP(t, &cmd);
}

// The byte-protocol plug-ins: they flag a read broken off in an archive
// and can take it up again where it stopped.
bool TFormConnect::IsByteProtocolPlugin(int32_t dll) { return (dll > 0 && dll < 5) || dll == 10 || dll == 11; }

bool TFormConnect::ResumeFlags(const stTransferResult* r) {
  const auto* dev = static_cast<const stStoredDevice*>(r->Device);
  return dev && (dev->ResumeDays || dev->ResumeHours);
}

void TFormConnect::ContinueByteRead(stTransferResult* r) {
  auto* dev = static_cast<stStoredDevice*>(r->Device);
  stTransferParams p = FollowOnParams(r, r->UBP);
  // The broken read's own command, carrying on from where it stopped.
  stFunctionParams cmd = r->Command ? *r->Command : command_;
  cmd.Resume = dev->ResumeDays;
  cmd.KeepHours = dev->ResumeHours;
  // The marks have moved into the command. Clearing them keeps ResumeFlags from reporting this
  // same break again after the next result.
  dev->ResumeDays = dev->ResumeHours = 0;
  TransferHandle t = r->UBP && r->UBP->InitTransfer ? r->UBP->InitTransfer(&p) : nullptr;
  if (!t) throw JQException(jq::kCommandFailed, "Связь с прибором прервана");
  r->UBP->ExecuteFunctionUBP(t, &cmd);
}

// Starts one command for a plug-in on a channel that is already open. The command is copied
// because the plug-in takes a pointer it may write through, and a refused transfer throws.
TransferHandle TFormConnect::StartStore(uintptr_t key, stUBP* plugin, const stFunctionParams& cmd, TIBDatabase* db,
                                        stKS* ks) {
  stTransferParams p;
  p.Database = db;
  p.ChannelKey = key;
  p.Window = sink_;
  p.KS = ks;
  p.UBP = plugin;
  if (ActiveRead* read = reads_.Find(key)) p.CallerId = read->callerId.data();
  TransferHandle t = plugin->InitTransfer ? plugin->InitTransfer(&p) : nullptr;
  if (!t) throw JQException(jq::kCommandFailed, "Библиотека прибора не начала обмен.");
  stFunctionParams c = cmd;
  plugin->ExecuteFunctionUBP(t, &c);
  return t;
}

// Gives control back to the module once its meters are stored. The answer reaches OnTransferDone
// as kCmdFinish.
void TFormConnect::FinishModule(uintptr_t key, stUBP* module, TIBDatabase* db, stKS* ks) {
  stFunctionParams cmd{};
  cmd.CommandCode = kCmdFinish;
  cmd.Scheduled = 0;
  StartStore(key, module, cmd, db, ks);  // the module's own transfer comes back by its key
}

// Starts at most one store per call and is called again when that store has finished. The states
// in the block carry the progress between calls, and when no meter is open any more the module is
// finished.
void TFormConnect::SaveVector(uintptr_t key) {
  stHash* s = FindSession(key);
  auto* b = s ? static_cast<stQJXQparams*>(s->result.Device) : nullptr;
  try {
    if (!b) throw std::runtime_error("no block");
    const int32_t moduleDll = s->result.UBP ? s->result.UBP->TypeId : 0;
    const std::string adapter = Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(b->TypeLetters), 2)) + "-0" +
                                std::to_string(b->Model);
    // Undoes the marks of the previous call. Three meters go from Read, Read, Read to Storing,
    // Queued, Queued; on the next call that becomes Done, Read, Read, and the second meter is
    // stored.
    for (auto& e : b->DeviceParams) {
      if (e.State == kMeterStoring) e.State = kMeterDone;
      if (e.State == kMeterQueued) e.State = kMeterRead;
    }
    ModuleLoader* loader = host_.Loader();
    for (auto& e : b->DeviceParams) {
      if (e.State != kMeterRead) continue;
      MeterKind kind;
      int32_t serial = 0;
      if (!ModuleMeterKind(e, kind, serial)) {
        std::string ident;
        if (!e.IdentPages.empty()) {
          const auto& page = e.IdentPages.front();
          // The length is bounded by the page size because the identification text need not end in
          // a zero byte.
          ident.assign(reinterpret_cast<const char*>(page.data()), strnlen(reinterpret_cast<const char*>(page.data()), page.size()));
        }
        throw JQException(jq::kCommandFailed, "Невозможно найти библиотеку обслуживающую прибор " + Cp1251ToUtf8(ident));
      }
      stUBP* plugin = loader ? loader->FindModuleByDllId(kind.dll) : nullptr;
      if (!plugin) {
        // Without a plug-in, the meters waiting with the same model code are skipped along with
        // this one, and the loop goes on to the next code.
        for (auto& o : b->DeviceParams)
          if (o.State == kMeterRead && o.ModelCode == e.ModelCode) o.State = kMeterSkipped;
        continue;
      }
      e.State = kMeterStoring;
      // Queued meters no longer pass the test at the top of the loop, so no second store starts on
      // the channel while this one runs.
      for (auto& o : b->DeviceParams)
        if (o.State == kMeterRead) o.State = kMeterQueued;
      stFunctionParams cmd{};
      cmd.CommandCode = kCmdStoreArchive;
      cmd.Archive = e.Archive;
      StartStore(key, plugin, cmd, b->Database, b->Transport);
      s->text += "Считан прибор:  №" + Padded(serial, kind.width) + " " + kind.model;
      s->text += (moduleDll == 6 || moduleDll == 7) ? " (" + adapter + ")\r\n" : std::string("\r\n");
    }
    // A store is still running or meters wait behind it; its result leads back here. If every
    // meter was skipped, the module is finished at once.
    for (const auto& e : b->DeviceParams)
      if (e.State == kMeterRead || e.State == kMeterStoring || e.State == kMeterQueued) return;
    FinishModule(key, b->Module, b->Database, b->Transport);
  } catch (const JQException&) {
    // Errors that already carry a text for the user pass unchanged; others get the general message
    // below.
    throw;
  } catch (...) {
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду SaveVector()");
  }
}

// The counterpart of SaveVector for a collector: one archive image is stored per call, with the
// progress kept in the block's Status array.
void TFormConnect::SaveDecodeArch(uintptr_t key) {
  stHash* s = FindSession(key);
  auto* b = s ? static_cast<stZlnArchives*>(s->result.Device) : nullptr;
  try {
    if (!b) throw std::runtime_error("no block");
    // The count comes from the device, so it is capped at the number of archives the block is made
    // for.
    const int n = std::min<int>(b->Directory[1], kCollectorArchives);
    for (int i = 0; i < n; ++i) {
      if (b->Status[i] == kMeterStoring) b->Status[i] = kMeterDone;
      if (b->Status[i] == kMeterQueued) b->Status[i] = kMeterWaiting;
    }
    ModuleLoader* loader = host_.Loader();
    for (int i = 0; i < n; ++i) {
      // Reached for archives marked further down in this same loop: three of one unknown code give
      // three lines in the result text, one from the first and two from here.
      if (b->Status[i] == kMeterSkipped) {
        s->text += "Прибор пропущен (ЮЩ-Н)\r\n";
        b->Status[i] = kMeterDone;
        continue;
      }
      if (b->Status[i] != kMeterWaiting) continue;
      MeterKind kind;
      int32_t serial = 0;
      stUBP* plugin = CollectorMeterKind(*b, i, kind, serial) && loader ? loader->FindModuleByDllId(kind.dll) : nullptr;
      if (!plugin) {
        // Every archive of the same code is passed over with it.
        const int code = CollectorCode(*b, i);
        for (int j = 0; j < n; ++j)
          if (b->Status[j] == kMeterWaiting && CollectorCode(*b, j) == code) b->Status[j] = kMeterSkipped;
        // The code follows the line break: it begins the next line.
        s->text += "Прибор пропущен (ЮЩ-Н)\r\n" + std::to_string(code);
        b->Status[i] = kMeterDone;
        continue;
      }
      b->Status[i] = kMeterStoring;
      for (int j = 0; j < n; ++j)
        if (b->Status[j] == kMeterWaiting) b->Status[j] = kMeterQueued;
      stFunctionParams cmd{};
      cmd.CommandCode = kCmdStoreImage;
      cmd.Archive = b->Images[i];
      // The image is passed by pointer, not copied, so the collector's block has to stay alive
      // until the store has finished.
      cmd.Data = b->Images[i];
      cmd.Values[2] = static_cast<int32_t>(b->ImageLength[i]);
      cmd.Values[0] = b->Limit1[i];
      cmd.Values[1] = b->Limit2[i];
      cmd.Values[3] = b->Word4[i];
      cmd.Values[4] = b->Word5[i];
      StartStore(key, plugin, cmd, b->Database, b->Transport);
      s->text += "Считан прибор:  №" + Padded(serial, kind.width) + " " + kind.model + " (ЮЩ-Н)\r\n";
    }
    for (int i = 0; i < n; ++i)
      if (b->Status[i] == kMeterWaiting || b->Status[i] == kMeterStoring || b->Status[i] == kMeterQueued) return;
    FinishModule(key, b->Module, b->Database, b->Transport);
  } catch (const JQException&) {
    throw;
  } catch (...) {
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду SaveDecodeArch()");
  }
}

// Starts the read of the next waiting line adapter and returns false, or returns true when none is
// left and the caller may finish.
bool TFormConnect::ReadFromXQ(stTransferResult* r, const std::function<void()>& endTransfer) {
  int next = -1;
  for (int i = 0; i < lineAdapterCount_; ++i) {
    // States 12, 1, 1 become 13, 1, 1 with next = 1, and further down 13, 12, 1.
    if (lineAdapterStates_[i] == 12) lineAdapterStates_[i] = 13;
    if (next < 0 && lineAdapterStates_[i] == 1) next = i;
  }
  if (next < 0) return true;
  const uintptr_t key = r->ChannelKey;
  // The record goes with its transfer: what the next read needs is taken first.
  const TransferHandle transfer = r->Transfer;
  stKS* const ks = r->KS;
  stUBP* const module = r->UBP;
  std::unique_ptr<TIBDatabase> db;
  try {
    // The read options of the last command 17 on this channel (the result
    // of command 21 carries only that command).
    const stHash* s = FindSession(key);
    // Taken by value before endTransfer, because r->Command goes with the transfer.
    const stFunctionParams previous = s ? s->command : r->Command ? *r->Command : command_;
    endTransfer();
    ActiveRead* read = reads_.Find(key);
    // The handle has just been ended; clearing it keeps a later clean-up from ending it again.
    if (read && read->transfer == transfer) read->transfer = nullptr;
    lineAdapterStates_[next] = 12;
    db = OpenReadDatabase(host_);
    stFunctionParams cmd{};
    cmd.CommandCode = kCmdReadArchives;
    cmd.AdapterAddress = lineAdapters_[next];
    cmd.ReadNecessaryData = previous.ReadNecessaryData;
    cmd.ReadDays = previous.ReadDays;
    cmd.ReadHours = previous.ReadHours;
    cmd.ReadAllDevices = previous.ReadAllDevices;
    cmd.SoftRxTx = previous.SoftRxTx;
    // The plain pointer is kept because db is empty after the move into the read entry, while
    // StartStore still needs the connection.
    TIBDatabase* conn = db.get();
    if (!read) {
      // A search started elsewhere on this channel: its adapters are read
      // as one read of this dialog, which closes the channel at its end.
      auto fresh = std::make_unique<ActiveRead>();
      fresh->ks = ks;
      fresh->channel = reinterpret_cast<ChannelHandle>(key);
      fresh->ubp = module;
      fresh->key = key;
      read = &reads_.Add(std::move(fresh));
      host_.ReadStarted();
      // Pairs with ReadStarted: FinishRead reports the end just for counted reads, which keeps the
      // host's number of running reads right.
      read->counted = true;
    }
    // The previous adapter's connection is closed; the read goes on with the new one.
    if (read->db && read->db->Connected()) read->db->Close();
    read->db = std::move(db);
    read->ubp = module;
    read->transfer = StartStore(key, module, cmd, conn, ks);
    return false;
  } catch (...) {
    // Here db still holds the connection only if the failure came before it was handed to the read
    // entry.
    CloseReadDatabase(db);
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду ReadFromXQ()");
  }
}

void TFormConnect::FinishRead(uintptr_t key, int32_t dll, TransferHandle transfer) {
  RemoveModemParams(key);
  // Take removes the entry from the list, so a second call for the same key cannot count the read
  // down twice.
  if (auto read = reads_.Take(key)) {
    // A module whose meters were being stored still has its own transfer.
    ReleaseRead(*read, read->transfer && read->transfer != transfer);
    if (read->counted) host_.ReadEnded();
  }
  stHash* s = FindSession(key);
  // Copied because the session is removed before the text is shown.
  const std::string text = s ? s->text : std::string();
  RemoveSession(key);
  if (text.empty()) return;
  host_.ShowResultText("Считанные приборы", QString::fromStdString(text));
  // Asked after the results were shown, and just when the last transfer was the collector's own.
  // An error in a meter plug-in's store arrives with that plug-in's number, so the question does
  // not appear.
  if ((dll == 5 || dll == 9) && AskReadQuestion("Очистить память считывающего устройства?") && Advanced) Advanced->Execute();
}

}  // namespace dortex::app
