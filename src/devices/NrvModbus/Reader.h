#pragma once

// The meter side of command 17 for every Nrv Modbus family: identification
// and the choice of plug-in by the device tag, the settings and input
// blocks into the archive header, the ring counts, then one day or hour
// record per step, newest first, until the meter's ring or the newest
// stored day is reached. The database side (device row, busy mark, the
// newest stored day, the store) and the repetition of failed steps belong
// to the plug-in's transfer.
//
// A failure of a meter request passes as its JQException (the step may be
// tried again); a verdict that no attempt can change is an EndCommand.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Link.h"
#include "runtime/JQException.h"

namespace nrv {

// Ends the command at once, without another attempt of the step.
struct EndCommand {
  JQException error;
};
[[noreturn]] void End(int32_t code, const std::string& text);

class Reader {
 public:
  Reader(const Family& family, Link& link, ArchiveBase& archive);

  // Identification, tag check, blocks, header and rings. readDays: a meter
  // without day records ends the command. keepDays/skipDays keep the day
  // pages the archive holds. identified runs once the meter has named
  // itself, before its tag is judged and its blocks are read.
  void Start(bool readDays, bool keepDays, bool skipDays, const std::function<void()>& identified = {});

  // Days not to read again: records older than this end the phases (0:
  // everything the meter holds).
  void SetLastStored(TDateTime day) { lastStored_ = day; }

  // One day record; false when the day phase is over.
  bool DayStep();
  // Prepares the hour phase (clearHours: empty the hour pages and build the
  // unfinished day anew); false when no hour is to be read.
  bool HourStart(bool readHours, bool clearHours);
  // One hour record; false when the hour phase is over.
  bool HourStep();

  const std::array<uint8_t, 20>& Ident() const { return ident_; }
  uint16_t ModelCode() const { return family_.ident.Model(ident_.data()); }
  int ModelIndex() const { return family_.ModelIndex(ModelCode()); }
  const std::vector<uint8_t>& Input() const { return input_; }
  const std::vector<uint8_t>& Settings() const { return settings_; }
  const Ring& Days() const { return days_; }
  const Ring& Hours() const { return hours_; }
  // The computer's clock when the settings block (and with it the meter's
  // clock) arrived: the clock question compares the two as they were then.
  TDateTime SettingsReadAt() const { return settingsReadAt_; }
  // Records the meter sent with a date that is no date (skipped).
  int BadDates() const { return badDates_; }

 private:
  bool RecordStep(uint8_t type);
  std::vector<uint8_t> ReadBlock(const Block& block);

  const Family& family_;
  Link& link_;
  ArchiveBase& archive_;
  std::array<uint8_t, 20> ident_{};
  std::vector<uint8_t> input_, settings_;
  Ring days_, hours_;
  uint16_t dayIndex_ = 0, hourIndex_ = 0;
  int dayRequests_ = 0, hourRequests_ = 0;
  TDateTime lastStored_ = 0;
  TDateTime settingsReadAt_ = 0;
  int badDates_ = 0;
};

}  // namespace nrv
