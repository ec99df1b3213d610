#pragma once

// The transfer base of both collector modules: the result block handed to
// the host with command 17, the archive images it points at, the waiting
// caption while the operator switches the unit on, exact reads, and the
// exchanges of the two units (ЮЩ-Н2: Modbus transactions with the shared
// attempt counter; ЮЩ-Н1: one-byte commands and page frames).
//
// The attempt counter is the transfer's retryCount: 1 at the start of a
// command and after every good reply; a failing ЮЩ-Н2 transaction is tried
// again while it is below 5.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/ZlnCore/ZlnCodec.h"
#include "plugin/ExchangeThread.h"
#include "runtime/ModuleResults.h"

namespace zln {

inline constexpr int kAttempts = 5;

class ZlnThread : public dortex::plugin::ExchangeThread {
 public:
  ZlnThread();
  stZlnArchives& Block() { return *block_; }
  const std::vector<Bytes>& Images() const { return images_; }

  // ---- channel ---------------------------------------------------------------
  // Reads exactly n bytes; fewer is a failed exchange (1003 "Неполный ответ
  // прибора"), so stale bytes of a buffer are never checked.
  void ReadExact(void* buffer, int32_t n);
  void WriteAll(const Bytes& frame);
  bool Breaking() const { return state.load() == dortex::plugin::kStateBreaking; }

  // ---- ЮЩ-Н2 exchanges -------------------------------------------------------
  // One transaction with retries; the reply (kReplySize bytes) passed its CRC.
  void ExecuteCmd(const Bytes& request, uint8_t* reply);
  // The version request with five attempts; the eight data bytes go to
  // version_ and the execution word into the result.
  void Zln2GetVersion();
  int Zln2GetCountPages();
  void Zln2GetArchiveInfo(uint8_t directory[kDirectorySize]);
  int Zln2GetTypeArchive(uint8_t index);
  void Zln2GetArchivePage(int page, uint8_t data[256]);
  void Zln2GetPage(int page, uint8_t data[256]);
  void Zln2Clear(int firmware);
  // Raises the line to 460800 when the channel takes that rate; true when raised.
  bool SendSpeed();
  // A port at 460800: the unit and the port back to 115200 (failures swallowed).
  void RestoreSpeed();

  // ---- ЮЩ-Н1 exchanges -------------------------------------------------------
  int Zln1GetVersion();
  void Zln1Erase();
  void Zln1GetPage(uint8_t command, uint8_t frame[kZln1Frame]);

 protected:
  // "Включите считывающее устройство (" + (5 - counter) + ")", shown.
  void WaitingCaption();
  void Caption(const std::string& text);
  // The transfer's database, key, transport and module into the block.
  void FillTransferFields();
  void ReleaseImages();
  // The block's image pointers and lengths from images_ (archives < n).
  void PublishImages(int n);
  // The last step of a read: the images into the block, the window hidden.
  dortex::plugin::Step FinishRead(int n);
  // After a JQException of a step: true (counter + 1) when the step may run
  // again, that is while the counter is below 5 and no break was asked.
  bool MayRetry();
  void ResetBlock();

  std::unique_ptr<stZlnArchives> block_;
  std::vector<Bytes> images_;
  uint8_t version_[8] = {};

 private:
  // The raw transaction of ExecuteCmd (no retries).
  void Transact(const Bytes& request, uint8_t* reply);
  bool timeoutsSaved_ = false;  // savedTimeouts_ holds the channel's own
  COMMTIMEOUTS savedTimeouts_{};
};

// The unit-specific failure texts.
JQException Unsupported();  // "ЮЩ-Н2 не поддерживается. Обновите Дортекс с интернет сайта ..."

}  // namespace zln
