#pragma once

// The meter families read behind the adapters, as table data: which model
// code selects which family, the answer lengths, the records one adapter
// request carries, the page budgets, the model variants and their names,
// and the names a meter is shown and looked up under. Both modules read
// the same tables.

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/DateTime.h"

namespace qjxq {

enum class Family : uint8_t { Nrv1, Nrv2, Nrv3, Nrv13, Nrv12, Jz1, Jz2 };

struct FamilyTable {
  Family family;
  int currentBytes;  // data bytes of the current values
  int dayBytes;      // of one day page
  int hourBytes;     // of one hour page
  int dayPages;      // pages that make one day record (Nrv1: 3)
  int hourPages;     // pages that make one hour record (Nrv1: 2)
  int batchGroup;    // row of the records-per-request table
  int dayBudget;     // pages of one read
  int hourBudget;
  int variantKind;   // kind of FindModelVariant
  const char* dayTable;
};

// The family of a model code (byte 10 of the identification), or null.
const FamilyTable* FindFamily(uint8_t modelCode);

// Records one request asks for: the table's count, or 1 when fewer pages
// are left than that.
int RecordsPerRequest(const FamilyTable& f, bool extended, bool days, int pagesLeft);

// Index of `key` in the code rows of `kind`, columns first, or -1.
int FindModelVariant(int kind, int key);
bool IsNrv5Version(int versionCode);

// The names a meter is shown and looked up under.
struct MeterNames {
  std::string rowName;     // progress row
  std::string deviceType;  // of the last-stored-day lookup
  std::string modelName;   // empty when the version code is in no row
  std::string query;       // the newest stored day
};
// `key` is the model code for Nrv1 and the version code of the current
// values for the other byte families; the Jz families ignore it.
MeterNames NamesFor(const FamilyTable& f, int key, uint16_t deviceNumber);

// The progress row of a slot: range and position of a phase.
struct RowProgress {
  int32_t position = 0;
  int32_t range = 0;
};
struct PhaseFacts {
  TDateTime clock = 0;        // the meter's date-time
  TDateTime start = 0;        // its archive start
  TDateTime lastStored = 0;   // newest stored day, 0 for none
  size_t records = 0;         // records of the phase held
  TDateTime newestDay = 0, oldestDay = 0;
};
RowProgress PhaseProgress(bool days, const PhaseFacts& f);
// The percent of a row for the scheduler.
int32_t RowPercent(int32_t position, int32_t range);

}  // namespace qjxq
