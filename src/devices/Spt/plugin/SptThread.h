#pragma once

// The SPT-941/943 transfer: reading a meter (command 17) and storing an
// archive a module read (19). The family has no device-file block:
// commands 23 and 24 finish at once without touching the file.

#include <memory>

#include "devices/Spt/SptSchema.h"
#include "devices/SptProto/SptArchive.h"
#include "devices/SptProto/SptProtocol.h"
#include "plugin/ExchangeThread.h"

class SptThread : public dortex::plugin::ExchangeThread {
 public:
  // ids: the type and model ids the schema check found (owned by the library).
  explicit SptThread(const SptSchemaIds* ids);
  ~SptThread() override;

  // What the progress bar of the day and month phases counts to; the
  // phases themselves end where the meter has no record.
  static constexpr int kDaysScale = 365;
  static constexpr int kMonthsScale = 48;

 private:
  using Step = dortex::plugin::Step;

  Step GetArch_u();
  Step GetDayArch_u();
  Step GetHourArch_u();
  Step SaveVector_u();
  Step Export_u();
  Step Import_u();

  Step StartStep();
  Step DayStep();
  Step MonthStep();
  Step HourStart();
  Step HourStep();
  Step EndOfMonths();
  enum class Kind { Hour, Day, Month };
  // Reads one record of both inputs into pair_; true when an input answered.
  bool ReadPair(Kind kind, TDateTime date);
  void Store();
  void Report(uint8_t state);
  void Announce(const char* text);
  spt::SptProtocol& Proto();
  uint16_t Model() const;

  const SptSchemaIds* ids_;
  std::unique_ptr<spt::SptProtocol> proto_;
  uint8_t buf_[spt::kAnswerBuffer] = {};
  uint8_t values_[spt::kAnswerBuffer] = {};
  uint8_t pair_[kSptRecordPair] = {};

  archive_spt own_;                // the transfer's own archive
  archive_spt* archive_ = &own_;   // the archive the store writes
  DbValue qdim_;                   // the units setting stored with the current values
  int32_t daysRead_ = 0;
  int32_t monthsRead_ = 0;
  int32_t hoursRead_ = 0;
};
