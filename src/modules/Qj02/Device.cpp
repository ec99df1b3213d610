/*
 * Decides whether a received frame is whole before its bytes are used. The checks work out how
 * many bytes the checksum covers and hand that number to one comparison, which returns true or
 * throws. The base check settles write echoes and exception answers and returns false for the
 * rest, so the derived checks call it first and measure only what it leaves. The last-day lookup
 * stands apart and only fills a field of the thread.
 */
#include "modules/Qj02/Device.h"

#include "modules/Qj02/Qj02Thread.h"
#include "runtime/Extfunctions.h"
#include "devices/NrvModbus/Frames.h"
#include "runtime/JQException.h"

namespace qj02 {

// Callers pass 0 for a frame that is too short or answers no request; that fails here before a
// byte is read.
bool Device::CheckCrcAt(const uint8_t* answer, int32_t length, int32_t covered) {
  if (covered < 1 || length < covered + 2) {
    thread_->lastFailureWasCrc = true;
    throw jq::Make(jq::kChecksumMismatch);
  }
  const uint16_t stored = static_cast<uint16_t>(answer[covered] | (answer[covered + 1] << 8));
  if (stored == 0 || stored != CalcCrc16(answer, covered)) {
    thread_->lastFailureWasCrc = true;
    throw jq::Make(jq::kChecksumMismatch);
  }
  return true;
}

bool Device::PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) {
  if (length < 2) return CheckCrcAt(answer, length, 0);
  if (answer[1] == 6) return CheckCrcAt(answer, length, 6);
  // Address, function with its top bit set and one code byte make 3, so the frame needs at least 5
  // bytes with its checksum.
  if (answer[1] & 0x80) return CheckCrcAt(answer, length, 3);
  return false;
}

bool Device::CheckModbusAnswer(const uint8_t* answer, int32_t length,
                               const std::function<int32_t(const uint8_t*)>& archiveBytes,
                               const std::function<int32_t(uint8_t)>& readBytes) {
  constexpr int32_t kRecordHead = 7;
  try {
    if (Device::PrepareDataAfterReadMB(answer, length)) return true;
    if (length < 3) return CheckCrcAt(answer, length, 0);
    if (answer[1] == nrv::kFnArchive) {
      if (length < kRecordHead) return CheckCrcAt(answer, length, kRecordHead);
      const int32_t bytes = archiveBytes(answer);
      return CheckCrcAt(answer, length, bytes < 0 ? 0 : kRecordHead + bytes);
    }
    // A register read of another size would leave the block with bytes of
    // an earlier answer, or zeros, where its values belong.
    if ((answer[1] == nrv::kFnReadHolding || answer[1] == nrv::kFnReadInput) && answer[2] != readBytes(answer[1])) {
      thread_->lastFailureWasCrc = false;
      throw JQException(jq::kCommandFailed, "Некорректная длина ответа прибора");
    }
    // Three head bytes plus the count: 254 data bytes give 257 covered, and the frame needs 259.
    return CheckCrcAt(answer, length, answer[2] + 3);
  } catch (const JQException&) {
    throw;
  } catch (...) {
    // Whatever else a callback throws leaves as a JQException too.
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду PrepareDataAfterReadMB()");
  }
}

void LookUpLastDay(Qj02Thread* thread, const std::string& model, const char* deviceType, const char* dayTable,
                   int32_t number) {
  thread->lastStoredDay = 0;
  if (model.empty()) return;
  thread->LookupLastStoredDay(deviceType, model,
                              std::string("select MAX(CurDay) as CurDay from ") + dayTable +
                                  " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))",
                              number);
}

bool ActivationChecker::PrepareDataAfterReadMB(const uint8_t* answer, int32_t length) {
  if (Device::PrepareDataAfterReadMB(answer, length)) return true;
  if (length < 3) return CheckCrcAt(answer, length, 0);
  return CheckCrcAt(answer, length, answer[2] + 3);
}

}  // namespace qj02
