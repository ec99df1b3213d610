#include "modules/Qj02/ByteReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modules/Qj02/Qj02Thread.h"

namespace qj02 {

namespace {

constexpr const char* kUnsupported = "Неподдерживаемый тип прибора";
constexpr size_t kFlagCurrent = 3, kFlagDays = 4, kFlagHours = 6;

void Pair(OpList& l, uint8_t op, uint8_t arg) {
  l.push_back(op);
  l.push_back(arg);
}

}  // namespace

OpList CurrentList(int currentBytes) {
  OpList l;
  Pair(l, 1, 0);
  Pair(l, 2, 3);
  Pair(l, 3, 8);
  Pair(l, 7, static_cast<uint8_t>(currentBytes));
  Pair(l, 3, 13);
  return l;
}

OpList IndexedList(bool days, int first, int n, int recordBytes) {
  OpList l;
  Pair(l, 1, 0);
  Pair(l, 2, days ? 3 : 1);
  for (int j = first; j < first + n; ++j) {
    Pair(l, 3, days ? 5 : 3);
    Pair(l, 3, static_cast<uint8_t>(0x40 + j % 64));
    Pair(l, 3, static_cast<uint8_t>(0x40 + (j / 64) % 64));
    Pair(l, 3, 13);
    Pair(l, 3, days ? 4 : 2);
    Pair(l, 7, static_cast<uint8_t>(recordBytes));
    Pair(l, 3, 13);
  }
  return l;
}

bool ByteReaderBase::PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) {
  if (Device::PrepareDataAfterReadMB(answer, length)) return true;
  if (length < 3) return CheckCrcAt(answer, length, 0);
  return CheckCrcAt(answer, length, answer[2] + 3);
}

const uint8_t* ByteReaderBase::Data(int slot, int& count) const {
  const RequestSlot& s = thread_->requestSlots[static_cast<size_t>(slot)];
  count = s.answer[2] | (s.answer[3] << 8);
  return s.answer.data() + 4;
}

void ByteReaderBase::IdentifyFrom(int slot, void* relay) {
  thread_->Meter().Archive = relay;
  dayRecordsLeft_ = 365;
  hourRecordsLeft_ = 1080;
  ResetArchive();
  int count = 0;
  const uint8_t* data = Data(slot, count);
  uint8_t image[14] = {6};
  std::memcpy(image + 1, data, static_cast<size_t>(std::clamp(count, 0, 11)));
  if (count < 11 || AddTimeVer(image) != 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Невозможно выполнить команду add_time_ver()"));
    return;
  }
  thread_->Meter().ModelCode = ModelCode();
  if (thread_->command.ReadDays && std::floor(Clock()) - std::floor(Start()) < 1)
    thread_->PostResult(JQException(jq::kCommandFailed, "Архив прибора не содержит записей"));
}

void ByteReaderBase::SetProgressRangeFrom(bool days) {
  try {
    const TDateTime ref = thread_->lastStoredDay > 0 ? thread_->lastStoredDay : Start();
    if (days) {
      thread_->progressMax = std::min(365, static_cast<int32_t>(std::floor(Clock() - ref)));
    } else {
      thread_->progressMax = std::min(1080, static_cast<int32_t>(std::floor((Clock() - ref) + 1) * 24));
    }
    thread_->progressPos = static_cast<int32_t>(Records(days));
  } catch (...) {
    thread_->progressMax = thread_->progressPos = 0;
  }
}

void ByteReaderBase::ReadCurrentStep() {
  // These meters need no preparation writes on the A/B line.
  thread_->step = 4;
}

void ByteReaderBase::ReadCurrentAndLastDay() {
  if (thread_->InterfaceMode() != kInterfaceNrv) {
    thread_->PostResult(JQException(jq::kCommandFailed, kUnsupported));
    return;
  }
  auto& pending = thread_->stepRequestPending;
  if (pending[kFlagCurrent]) {
    thread_->Meter().State = 5;
    thread_->SetProgressText("Чтение текущих параметров");
    const OpList l = CurrentList(t_.currentBytes);
    if (thread_->SendRequest(l.data(), static_cast<int32_t>(l.size()), 4, 0)) pending[kFlagCurrent] = false;
    return;
  }
  const int slot = thread_->FindAnsweredSlot(4);
  if (slot < 0) return;
  int count = 0;
  const uint8_t* data = Data(slot, count);
  std::vector<uint8_t> image(static_cast<size_t>(t_.currentBytes) + 3, 0);
  image[0] = 8;
  if (count == t_.currentBytes) std::memcpy(image.data() + 1, data, static_cast<size_t>(count));
  if (count != t_.currentBytes || AddCurrent(image.data()) != 0) {
    thread_->PostResult(JQException(jq::kCommandFailed, "Некорректные текущие параметры"));
    return;
  }
  thread_->repeatLostAnswers = t_.repeatLostAfterCurrent;
  thread_->Meter().DevNum = DeviceNumber();
  const uint32_t packet = static_cast<uint32_t>(thread_->requestSlots[static_cast<size_t>(slot)].packetId);
  if (!thread_->command.ReadDays) {
    thread_->FreeRequestSlot(false, static_cast<int32_t>(packet));
    thread_->step = 7;
    return;
  }
  thread_->lastStoredDay = 0;
  if (thread_->command.ReadNecessaryData)
    thread_->LookupLastStoredDay(t_.deviceType, t_.modelName,
                                 std::string("select MAX(CurDay) as CurDay from ") + t_.dayTable +
                                     " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))",
                                 DeviceNumber());
  if (thread_->FreeRequestSlot(false, static_cast<int32_t>(packet))) thread_->step = 5;
}

void ByteReaderBase::ArchiveStep(bool days) {
  const uint8_t phase = days ? 5 : 6;
  const size_t flag = days ? kFlagDays : kFlagHours;
  const int total = days ? 365 : 1080;
  const int batch = days ? t_.dayBatch : t_.hourBatch;
  const int size = days ? t_.dayBytes : t_.hourBytes;
  int32_t& left = days ? dayRecordsLeft_ : hourRecordsLeft_;
  int32_t& bad = days ? thread_->badDayRecords : thread_->badHourRecords;
  auto& pending = thread_->stepRequestPending;
  const bool readHours = thread_->command.ReadHours != 0;
  auto stepAfter = [&] { return days && readHours && Records(true) > 0 ? 6 : 7; };

  if (pending[flag]) {
    if (left <= 0) {
      pending[flag] = false;
    } else {
      const int n = std::min(batch, left);
      const OpList l = IndexedList(days, total - left, n, size);
      if (thread_->SendRequest(l.data(), static_cast<int32_t>(l.size()), phase, n)) left -= n;
    }
  }
  for (;;) {
    const int slot = thread_->FindAnsweredSlot(phase);
    if (slot < 0) break;
    int count = 0;
    const uint8_t* data = Data(slot, count);
    if (count % size != 0) {
      thread_->PostResult(JQException(jq::kCommandFailed, days ? "Некорректное количество считанных суточных страниц архива"
                                                                : "Некорректное количество считанных часовых страниц архива"));
      return;
    }
    std::vector<uint8_t> image(static_cast<size_t>(size) + 3, 0);
    image[0] = days ? 12 : 7;
    for (int k = 0; k < count / size; ++k) {
      std::memcpy(image.data() + 1, data + k * size, static_cast<size_t>(size));
      int result = 0;
      try {
        result = AddRecord(days, image.data());
      } catch (...) {
        result = 100;
      }
      const TDateTime last = LastDayDate();
      const bool older = days && Records(true) > 0 && thread_->lastStoredDay > last;
      if (thread_->step == phase && (ArchiveEnded(days) || bad > 2 || older)) thread_->step = stepAfter();
      bad = result != 0 ? bad + 1 : 0;
    }
    thread_->FreeRequestSlot(false, thread_->requestSlots[static_cast<size_t>(slot)].packetId);
    SetProgressRange(days);
    thread_->ReportReadProgress(days ? 7 : 8);
  }
  // Every request answered and none left to send: the step is over.
  if (thread_->step == phase && !pending[flag] && !thread_->PhaseInUse(phase)) thread_->step = stepAfter();
}

}  // namespace qj02
