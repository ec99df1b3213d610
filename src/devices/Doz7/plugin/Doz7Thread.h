#pragma once

// The VKT-7 transfer: reading a meter (command 17), storing an archive a
// module read (19), writing a device to a device file (23) and reading it
// back (24).

#include <deque>
#include <memory>
#include <span>

#include "devices/Doz7/Archive.h"
#include "devices/Doz7/Protocol.h"
#include "devices/Doz7/Schema.h"
#include "plugin/ExchangeThread.h"

class Doz7Thread : public dortex::plugin::ExchangeThread {
 public:
  // ids: the type and model ids the schema check found (owned by the library).
  explicit Doz7Thread(const Doz7SchemaIds* ids);
  ~Doz7Thread() override;

 private:
  using Step = dortex::plugin::Step;

  Step GetArch_u();
  Step GetDayArch_u();
  Step GetHourArch_u();
  Step SaveVector_u();
  Step Export_u();
  Step Import_u();

  Step Prepare();
  Step DayStep();
  Step MonthStep();
  Step HourPrepare();
  Step HourStep();
  void BuildDateLists();
  void RefreshElements();
  // What became of asking for one archive record.
  enum class RecordRead {
    Done,             // decoded, or the device has no such record
    ElementsChanged,  // the device changed its element list (exception 5)
    DecodeFailed,     // the answer did not decode
  };
  using RecordDecoder = int (*)(archive_doz7&, std::span<const uint8_t>, const Doz7ElementList&, TDateTime);
  RecordRead ReadRecord(const uint8_t date[4], TDateTime d, RecordDecoder decode);
  void ResolveDecimals();
  // The device's row, found or registered, marked busy; logPrefix (when
  // set) starts the exchange-log line of a busy device.
  void FindDevice(const std::string& serialText, int modelIndex, const char* logPrefix);
  void Store();
  void Advance();
  void Report(uint8_t state);
  Doz7Protocol& Proto();
  std::vector<std::string> StoreTexts() override;

  const Doz7SchemaIds* ids_;
  std::unique_ptr<Doz7Protocol> proto_;
  Doz7Reply reply_;

  archive_doz7 own_;                  // the transfer's own archive
  archive_doz7* archive_ = &own_;     // the archive the store writes
  archive_doz7::version_block versionBlock_;
  int32_t qdim_ = 0;
  int32_t textFormat_ = 0;
  uint16_t currentDb_ = 0;
  TDateTime deviceClock_ = 0, hourArchiveStart_ = 0, dayArchiveStart_ = 0;
  Doz7ElementList activeElements_, propertyElements_;
  std::deque<TDateTime> monthDates_, dayDates_, hourDates_;
  int32_t monthCount_ = 0, dayCount_ = 0, hourCount_ = 0;
};
