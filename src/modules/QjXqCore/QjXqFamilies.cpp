/*
 * Constant tables describe the meter families, and the functions turn a row of them into answers.
 * FindFamily picks the row by model code; that row then gives RecordsPerRequest its batch size and
 * NamesFor its names, with FindModelVariant finding the place in the name lists. PhaseProgress and
 * RowPercent use no table, just the figures passed in. The rows are constants, so pointers to them
 * stay valid for the whole run.
 */
#include "modules/QjXqCore/QjXqFamilies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/NrvByte/Nrv23Layout.h"

namespace qjxq {

namespace {

// Budgets count pages, not records: 1095 day pages at 3 per record are 365 days, and 2160 hour
// pages at 2 per record are 1080 hours, the limits PhaseProgress also applies.
const FamilyTable kNrv1 = {Family::Nrv1, 81, 23, 18, 3, 2, 0, 1095, 2160, 0, "NRV1_DAY"};
const FamilyTable kNrv2 = {Family::Nrv2, 57, 26, 20, 1, 1, 1, 365, 1080, 1, "NRV2_DAY"};
const FamilyTable kNrv3a = {Family::Nrv3, 99, 46, 36, 1, 1, 2, 365, 1080, 2, "NRV3_DAY"};
const FamilyTable kNrv3b = {Family::Nrv3, 103, 48, 37, 1, 1, 2, 365, 1080, 2, "NRV3_DAY"};
const FamilyTable kNrv13 = {Family::Nrv13, 112, 50, 39, 1, 1, 2, 365, 1080, 2, "NRV3_DAY"};
const FamilyTable kNrv12 = {Family::Nrv12, 67, 27, 21, 1, 1, 1, 365, 1080, 1, "NRV2_DAY"};
const FamilyTable kJz1 = {Family::Jz1, 29, 21, 10, 1, 1, 3, 365, 1080, 3, "JZ1_DAY"};
const FamilyTable kJz2 = {Family::Jz2, 77, 35, 16, 1, 1, 4, 365, 1080, 9, "JZ1_DAY"};

// [form: basic, extended][batch group][phase: days, hours]
constexpr int32_t kBatches[2][5][2] = {
    {{3, 6}, {4, 5}, {2, 3}, {4, 4}, {4, 4}},
    {{9, 12}, {9, 12}, {5, 6}, {11, 25}, {6, 14}},
};

// Indexed by the model code itself, 0 to 7, so the second half repeats the first: codes 1 and 5
// give the same name.
const char* const kNrv1Names[8] = {"НРВ-Н1-1.1", "НРВ-Н1-2.1", "НРВ-Н1-1.2", "НРВ-Н1-2.2",
                                   "НРВ-Н1-1.1", "НРВ-Н1-2.1", "НРВ-Н1-1.2", "НРВ-Н1-2.2"};
const char* const kNrv2Names[6] = {"НРВ-Н2-1.0", "НРВ-Н2-1.1", "НРВ-Н2-1.2", "НРВ-Н2-2.0", "НРВ-Н2-2.1", "НРВ-Н2-2.2"};
const char* const kNrv3Names[6] = {"НРВ-Н3-1.0", "НРВ-Н3-1.1", "НРВ-Н3-1.2", "НРВ-Н3-2.0", "НРВ-Н3-2.1", "НРВ-Н3-2.2"};
const char* const kNrv5Names[6] = {"НРВ-Н5-1.0", "НРВ-Н5-1.1", "НРВ-Н5-1.2", "НРВ-Н5-2.0", "НРВ-Н5-2.1", "НРВ-Н5-2.2"};
const char* const kNrv12Names[6] = {"НРВ-Н12-1.0", "НРВ-Н12-1.1", "НРВ-Н12-1.2",
                                    "НРВ-Н12-2.0", "НРВ-Н12-2.1", "НРВ-Н12-2.2"};
const char* const kNrv13Names[6] = {"НРВ-Н13-1.0", "НРВ-Н13-1.1", "НРВ-Н13-1.2",
                                    "НРВ-Н13-2.0", "НРВ-Н13-2.1", "НРВ-Н13-2.2"};

// The list (A..E) of a version code limited to the first `lists` lists.
int VariantIn(int lists, int code) {
  // Lists count from 0, and a code from a later list is refused as well: with two lists allowed, a
  // code of list 2 gives -1.
  const int list = Nrv23VersionList(code);
  return list >= 0 && list < lists ? FindModelIndex(code) : -1;
}

std::string Number(const char* prefix, unsigned number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05u", number);
  return std::string(prefix) + digits;
}

std::string Pick(const char* const* names, int index) { return index < 0 ? std::string() : names[index]; }

}  // namespace

// Codes 0 to 7 reach the default branch and share one row. Codes 9 and 10 are one family with
// different answer lengths, 99 and 103 bytes of current values, so the family alone does not
// identify the row.
const FamilyTable* FindFamily(uint8_t modelCode) {
  switch (modelCode) {
    case 8: return &kNrv2;
    case 9: return &kNrv3a;
    case 10: return &kNrv3b;
    case 11: return &kNrv13;
    case 12: return &kNrv12;
    case 240: return &kJz1;
    case 241: return &kJz2;
    default: return modelCode <= 7 ? &kNrv1 : nullptr;
  }
}

int RecordsPerRequest(const FamilyTable& f, bool extended, bool days, int pagesLeft) {
  // Group 1 in the basic form takes 4 day records or 5 hour records; with 3 pages left a day
  // request falls to 1.
  const int b = kBatches[extended ? 1 : 0][f.batchGroup][days ? 0 : 1];
  return pagesLeft < b ? 1 : b;
}

int FindModelVariant(int kind, int key) {
  switch (kind) {
    case 0: return key >= 0 && key <= 7 ? key : -1;
    case 1: return VariantIn(2, key);
    case 2: return VariantIn(5, key);
    case 3: return key == 240 ? 0 : -1;
    case 9: return key == 241 ? 0 : -1;
    default: return -1;
  }
}

bool IsNrv5Version(int versionCode) { return Nrv23VersionList(versionCode) >= 3; }

MeterNames NamesFor(const FamilyTable& f, int key, uint16_t deviceNumber) {
  MeterNames n;
  n.deviceType = "Тепловычислители";
  n.query = std::string("select MAX(CurDay) as CurDay from ") + f.dayTable +
            " where (Hdr_Id = (select Hdr_Id from NRV_HDR where Dev_Id = :Dev_Id))";
  const int index = FindModelVariant(f.variantKind, key);
  switch (f.family) {
    case Family::Nrv1:
      n.rowName = Number("НРВ-Н1 №", deviceNumber);
      n.modelName = Pick(kNrv1Names, index);
      break;
    case Family::Nrv2:
      n.rowName = Number("НРВ-Н2 №", deviceNumber);
      n.modelName = Pick(kNrv2Names, index);
      break;
    case Family::Nrv3:
      if (IsNrv5Version(key)) {
        n.rowName = Number("НРВ-Н5 №", deviceNumber);
        n.modelName = Pick(kNrv5Names, index);
      } else {
        n.rowName = Number("НРВ-Н3 №", deviceNumber);
        n.modelName = Pick(kNrv3Names, index);
      }
      break;
    case Family::Nrv13:
      n.rowName = Number("НРВ-Н13 №", deviceNumber);
      n.modelName = Pick(kNrv13Names, index);
      break;
    case Family::Nrv12:
      n.rowName = Number("НРВ-Н12 №", deviceNumber);
      n.modelName = Pick(kNrv12Names, index);
      break;
    case Family::Jz1:
      // Bit 15 tells the two devices apart and is removed before printing: 0x8005 is shown as
      // 00005 under VA-Z.
      if (deviceNumber & 0x8000) {
        n.rowName = Number("VA-Z №", deviceNumber & 0x7FFFu);
        n.deviceType = "Преобразователи расхода";
        n.modelName = "VA-Z";
      } else {
        n.rowName = Number("ZA-R1 №", deviceNumber);
        n.deviceType = "Вычислители";
        n.modelName = "ZA-R1";
      }
      break;
    case Family::Jz2:
      n.rowName = Number("ZA-01.1.1 №", deviceNumber);
      n.deviceType = "Блоки индикации";
      n.modelName = "ZA-01.1.1";
      break;
  }
  return n;
}

RowProgress PhaseProgress(bool days, const PhaseFacts& f) {
  RowProgress p;
  const TDateTime start = f.lastStored > 0 ? f.lastStored : f.start;
  // With the clock two days after start, the day range is 2 and the hour range is (2 + 1) * 24 =
  // 72.
  const double span = days ? std::min(365.0, f.clock - start) : std::min(1080.0, (f.clock - start + 1) * 24);
  // A hugely negative span would not fit int32_t, and converting it is undefined, so the row stays
  // 0 of 0. Smaller negative spans go through, and RowPercent gives 0 for them.
  if (!std::isfinite(span) || span < -1e9) return p;
  p.range = static_cast<int32_t>(span);
  if (days)
    p.position = f.records > 0 ? static_cast<int32_t>(f.newestDay - f.oldestDay) : 0;
  else
    p.position = static_cast<int32_t>(f.records);
  return p;
}

// Division drops the fraction, so 50 of 365 gives 13; a position beyond the range gives more than
// 100.
int32_t RowPercent(int32_t position, int32_t range) { return range < 1 ? 0 : position * 100 / range; }

}  // namespace qjxq
