#pragma once

// The SPT-941/943 archive container: everything one read of an SPT heat
// calculator yields, filled from the raw answers of the meter by its four
// decoders. The same container serves the SPT plug-in, the main program's
// relay (command 19) and the modem-adapter module, so its decoders live
// here, beside the protocol.
//
// Every value field is named after the database column it is stored in.
// The field tables below list the floating-point fields in column order;
// the storage and the data window walk them instead of naming each column.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/DateTime.h"

// Model codes of the identification answer.
inline constexpr uint16_t kSpt941Model = 10642;  // one heat input
inline constexpr uint16_t kSpt943Model = 11092;  // two heat inputs

// The scheme byte of an input whose record request got an error answer.
inline constexpr uint8_t kSptNoRecord = 99;

// Sizes of the raw buffers the decoders take.
inline constexpr size_t kSptRecordAnswer = 73;             // head, 68 data bytes, checksum, end
inline constexpr size_t kSptRecordPair = 2 * kSptRecordAnswer;  // input 1 at 0, input 2 at 73
inline constexpr size_t kSptValuesBuffer = 106;            // GetCurrentValues, two answers of 53
inline constexpr size_t kSptNsAnswer = 10;                 // GetCurrentNS: head, 5 data bytes, checksum, end

class archive_spt {
 public:
  // One record of the month, day or hour archive (zero-filled when made).
  struct arch_page {
    TDateTime CurDay = 0;
    int32_t SYS_NS = 0;
    int32_t C1_NS = 0;
    uint8_t C1_SHM = 0;
    double C1_T1 = 0, C1_T2 = 0, C1_T3 = 0, C1_TCW = 0, C1_TA = 0, C1_V1 = 0, C1_V2 = 0, C1_V3 = 0, C1_M1 = 0,
           C1_M2 = 0, C1_M3 = 0, C1_P1 = 0, C1_P2 = 0, C1_QO = 0, C1_QGVS = 0, C1_BHP = 0;
    int32_t C2_NS = 0;
    uint8_t C2_SHM = 0;
    double C2_T1 = 0, C2_T2 = 0, C2_T3 = 0, C2_TCW = 0, C2_TA = 0, C2_V1 = 0, C2_V2 = 0, C2_V3 = 0, C2_M1 = 0,
           C2_M2 = 0, C2_M3 = 0, C2_P1 = 0, C2_P2 = 0, C2_QO = 0, C2_QGVS = 0, C2_BHP = 0;
    uint8_t UNFINISHED_DAY = 0;

    bool operator==(const arch_page&) const = default;
  };

  archive_spt() = default;

  // Identity block (20 bytes): model code, version byte, 17 bytes the
  // reading leaves zero (the modem-adapter module keeps its model tag there).
  uint16_t Model = 0;
  uint8_t Version = 0;
  uint8_t Reserved[17] = {};

  // Current values.
  TDateTime CurDate = 0;
  int32_t DevNum = 0;
  int32_t SYS_NS = 0;
  int32_t C1_NS = 0;
  uint8_t C1_SHM = 0;
  double C1_T1 = 0, C1_T2 = 0, C1_T3 = 0, C1_DT = 0, C1_TCW = 0, C1_TA = 0, C1_G1 = 0, C1_G2 = 0, C1_G3 = 0,
         C1_P1 = 0, C1_P2 = 0;
  int32_t C2_NS = 0;
  uint8_t C2_SHM = 0;
  double C2_T1 = 0, C2_T2 = 0, C2_T3 = 0, C2_DT = 0, C2_TCW = 0, C2_TA = 0, C2_G1 = 0, C2_G2 = 0, C2_G3 = 0,
         C2_P1 = 0, C2_P2 = 0;

  // Records, newest first (the reading walks back in time).
  std::vector<arch_page> Months;
  std::vector<arch_page> Days;
  std::vector<arch_page> Hours;
  uint8_t first_record = 1;

  static constexpr size_t kIdentitySize = 20;
  // The identity block as bytes (model low byte first) and back.
  void WriteIdentity(uint8_t out[kIdentitySize]) const;
  void ReadIdentity(const uint8_t in[kIdentitySize]);

  // The current values: `values` the GetCurrentValues buffer (answer 1 at
  // byte 0, on the SPT-943 answer 2 at byte 53), `ns` the GetCurrentNS
  // answer (SPT-943), the device clock and number, the scheme byte of each
  // heat input. 0 when done; 1 when a buffer is too short for the model.
  int add_current(std::span<const uint8_t> values, std::span<const uint8_t> ns, TDateTime clock, int32_t devNum,
                  const uint8_t schemes[2]);
  // One record from a record pair (input 1 at byte 0, input 2 at byte 73;
  // scheme byte 99 marks an input without a record), appended to Months,
  // Days or Hours with CurDay = date. 0 when done; 1 when the pair is short.
  int add_month_record(std::span<const uint8_t> pair, TDateTime date);
  int add_day_record(std::span<const uint8_t> pair, TDateTime date);
  int add_hour_record(std::span<const uint8_t> pair, TDateTime date);

 private:
  int AddRecord(std::vector<arch_page>& to, std::span<const uint8_t> pair, TDateTime date) const;
};

// A relayed archive: what the modem-adapter module read for one meter,
// handed by the main program to the plug-in with command 19. Qdim carries
// the meter's units setting when the relay knows it (-1 when not: the
// current row then stores no units).
struct stArchiveSpt94x {
  int32_t RelayNumber = 0;
  archive_spt Archive;
  int32_t Qdim = -1;
};

// Floating-point fields in the column order of the tables.
struct SptPageField {
  const char* column;
  double archive_spt::arch_page::*member;
};
struct SptCurrentField {
  const char* column;
  double archive_spt::*member;
};
// C1_T1 .. C1_BHP, then C2_T1 .. C2_BHP (SPT_MONTH, SPT_DAY, SPT_HOUR).
std::span<const SptPageField> SptPageFloats();
// C1_T1 .. C1_P2, then C2_T1 .. C2_P2 (Spt_CUR).
std::span<const SptCurrentField> SptCurrentFloats();

// The device's 4-byte floating-point value (little-endian word): exponent
// in bits 31..24 (bias 127), sign in bit 23, mantissa bits 22..1; 0 is 0.0.
double SptFloatToDouble(uint32_t word);
// The word at buffer[at] as a value.
double SptFloatAt(std::span<const uint8_t> buffer, size_t at);

// The scheme number above which a heat input counts as not in use.
inline constexpr int SptSchemeLimit(uint16_t model) { return model == kSpt941Model ? 11 : 10; }
