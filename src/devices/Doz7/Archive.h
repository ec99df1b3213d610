#pragma once

// The VKT-7 archive container: everything one read of a VKT-7 heat
// calculator yields. The container is an ordinary class shared by the main
// program, the VKT-7 plug-in and the modem-adapter modules (same definition
// everywhere); its version block and pages have fixed byte layouts where
// they leave the process (device files), written and read explicitly
// through the field tables below.
//
// The field tables are the one declaration of every page member: its name
// (the DOZ7_* column of the same name), its kind and its byte offset in the
// page as it is written to a file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/DateTime.h"

// Kinds of page members and their widths in the written page.
enum class Doz7FieldKind : uint8_t {
  Date,     // f64 days since 1899-12-30
  F64,      // double value
  F32,      // float value
  Quality,  // quality byte as the device gave it
  Byte,     // other byte (UNFINISHED_DAY)
  NsWord,   // 32-bit abnormal-situation word
  I32,      // operating-time counter
  U16,      // abnormal-situation duration
};

constexpr size_t Doz7FieldWidth(Doz7FieldKind k) {
  switch (k) {
    case Doz7FieldKind::Date:
    case Doz7FieldKind::F64: return 8;
    case Doz7FieldKind::F32:
    case Doz7FieldKind::NsWord:
    case Doz7FieldKind::I32: return 4;
    case Doz7FieldKind::U16: return 2;
    default: return 1;
  }
}

struct Doz7Field {
  const char* name;    // member and column name
  Doz7FieldKind kind;
  uint16_t wire;       // offset in the written page
  size_t member;       // offset of the member in the in-memory page
};

class archive_doz7 {
 public:
  // The 16 data bytes of the device's version answer and 4 bytes no read fills.
  struct version_block {
    uint8_t version = 0;   // firmware version, two BCD digits (0x19 = 1.9)
    uint16_t scheme1 = 0;  // measuring scheme of input 1 (C1_SHM)
    uint16_t scheme2 = 0;  // measuring scheme of input 2 (C2_SHM)
    char serial[8] = {};   // serial number, ASCII, right-aligned, "0"-padded
    uint8_t reply13 = 0;
    uint8_t report_day = 0;  // reporting day of the month
    uint8_t model = 0;       // model code 1..5
    uint8_t reserved[4] = {};

    static constexpr size_t kSize = 20;
    void Write(uint8_t* out) const;
    void Read(const uint8_t* in);
    bool operator==(const version_block&) const = default;
  };

  struct current_page {
    TDateTime CURDATE = 0;
    double C1_T1 = 0, C1_T2 = 0, C1_T3 = 0, C1_DT = 0, C1_TCW = 0, C1_TA = 0;
    uint8_t C1_T1_Q = 0, C1_T2_Q = 0, C1_T3_Q = 0, C1_DT_Q = 0, C1_TCW_Q = 0, C1_TA_Q = 0;
    uint32_t C1_NS_T = 0;
    float C1_G1 = 0, C1_G2 = 0, C1_G3 = 0;
    uint8_t C1_G1_Q = 0, C1_G2_Q = 0, C1_G3_Q = 0;
    uint32_t C1_NS_G = 0;
    double C1_P1 = 0, C1_P2 = 0, C1_P3 = 0;
    uint8_t C1_P1_Q = 0, C1_P2_Q = 0, C1_P3_Q = 0;
    uint32_t C1_NS_P = 0;
    double C2_T1 = 0, C2_T2 = 0, C2_T3 = 0, C2_DT = 0;
    uint8_t C2_T1_Q = 0, C2_T2_Q = 0, C2_T3_Q = 0, C2_DT_Q = 0;
    uint32_t C2_NS_T = 0;
    float C2_G1 = 0, C2_G2 = 0, C2_G3 = 0;
    uint8_t C2_G1_Q = 0, C2_G2_Q = 0, C2_G3_Q = 0;
    uint32_t C2_NS_G = 0;
    double C2_P1 = 0, C2_P2 = 0, C2_P3 = 0;
    uint8_t C2_P1_Q = 0, C2_P2_Q = 0, C2_P3_Q = 0;
    uint32_t C2_NS_P = 0;
    float DI = 0;
    uint8_t DI_Q = 0;
    uint32_t NS_DI = 0;

    static constexpr size_t kSize = 215;
  };

  struct total_page {
    TDateTime CURDAY = 0;
    double C1_V1 = 0, C1_V2 = 0, C1_V3 = 0;
    uint8_t C1_V1_Q = 0, C1_V2_Q = 0, C1_V3_Q = 0;
    uint32_t C1_NS_V = 0;
    double C1_M1 = 0, C1_M2 = 0, C1_M3 = 0, C1_MG = 0;
    uint8_t C1_M1_Q = 0, C1_M2_Q = 0, C1_M3_Q = 0, C1_MG_Q = 0;
    uint32_t C1_NS_M = 0;
    double C1_QO = 0, C1_QGVS = 0;
    uint8_t C1_QO_Q = 0, C1_QGVS_Q = 0;
    uint32_t C1_NS_Q = 0;
    int32_t C1_BHP = 0, C1_BOC = 0;
    uint8_t C1_BHP_Q = 0, C1_BOC_Q = 0;
    double C2_V1 = 0, C2_V2 = 0, C2_V3 = 0;
    uint8_t C2_V1_Q = 0, C2_V2_Q = 0, C2_V3_Q = 0;
    uint32_t C2_NS_V = 0;
    double C2_M1 = 0, C2_M2 = 0, C2_M3 = 0, C2_MG = 0;
    uint8_t C2_M1_Q = 0, C2_M2_Q = 0, C2_M3_Q = 0, C2_MG_Q = 0;
    uint32_t C2_NS_M = 0;
    double C2_QO = 0, C2_QGVS = 0;
    uint8_t C2_QO_Q = 0, C2_QGVS_Q = 0;
    uint32_t C2_NS_Q = 0;
    int32_t C2_BHP = 0, C2_BOC = 0;
    uint8_t C2_BHP_Q = 0, C2_BOC_Q = 0;
    float DI = 0;
    uint8_t DI_Q = 0;
    uint32_t NS_DI = 0;

    static constexpr size_t kSize = 223;
  };

  struct arch_page {
    TDateTime CURDAY = 0;
    double C1_T1 = 0, C1_T2 = 0, C1_T3 = 0, C1_DT = 0, C1_TCW = 0, C1_TA = 0;
    uint8_t C1_T1_Q = 0, C1_T2_Q = 0, C1_T3_Q = 0, C1_DT_Q = 0, C1_TCW_Q = 0, C1_TA_Q = 0;
    uint32_t C1_NS_T = 0;
    double C1_V1 = 0, C1_V2 = 0, C1_V3 = 0;
    uint8_t C1_V1_Q = 0, C1_V2_Q = 0, C1_V3_Q = 0;
    uint32_t C1_NS_V = 0;
    double C1_M1 = 0, C1_M2 = 0, C1_M3 = 0, C1_MG = 0;
    uint8_t C1_M1_Q = 0, C1_M2_Q = 0, C1_M3_Q = 0, C1_MG_Q = 0;
    uint32_t C1_NS_M = 0;
    double C1_P1 = 0, C1_P2 = 0, C1_P3 = 0;
    uint8_t C1_P1_Q = 0, C1_P2_Q = 0, C1_P3_Q = 0;
    uint32_t C1_NS_P = 0;
    double C1_QO = 0, C1_QGVS = 0;
    uint8_t C1_QO_Q = 0, C1_QGVS_Q = 0;
    uint32_t C1_NS_Q = 0;
    int32_t C1_BHP = 0, C1_BOC = 0;
    uint8_t C1_BHP_Q = 0, C1_BOC_Q = 0;
    uint16_t C1_NSTIME1 = 0, C1_NSTIME2 = 0, C1_NSTIME3 = 0, C1_NSTIME4 = 0, C1_NSTIME5 = 0;
    double C2_T1 = 0, C2_T2 = 0, C2_T3 = 0, C2_DT = 0;
    uint8_t C2_T1_Q = 0, C2_T2_Q = 0, C2_T3_Q = 0, C2_DT_Q = 0;
    uint32_t C2_NS_T = 0;
    double C2_V1 = 0, C2_V2 = 0, C2_V3 = 0;
    uint8_t C2_V1_Q = 0, C2_V2_Q = 0, C2_V3_Q = 0;
    uint32_t C2_NS_V = 0;
    double C2_M1 = 0, C2_M2 = 0, C2_M3 = 0, C2_MG = 0;
    uint8_t C2_M1_Q = 0, C2_M2_Q = 0, C2_M3_Q = 0, C2_MG_Q = 0;
    uint32_t C2_NS_M = 0;
    double C2_P1 = 0, C2_P2 = 0, C2_P3 = 0;
    uint8_t C2_P1_Q = 0, C2_P2_Q = 0, C2_P3_Q = 0;
    uint32_t C2_NS_P = 0;
    double C2_QO = 0, C2_QGVS = 0;
    uint8_t C2_QO_Q = 0, C2_QGVS_Q = 0;
    uint32_t C2_NS_Q = 0;
    int32_t C2_BHP = 0, C2_BOC = 0;
    uint8_t C2_BHP_Q = 0, C2_BOC_Q = 0;
    uint16_t C2_NSTIME1 = 0, C2_NSTIME2 = 0, C2_NSTIME3 = 0, C2_NSTIME4 = 0, C2_NSTIME5 = 0;
    float DI = 0;
    uint8_t DI_Q = 0;
    uint32_t NS_DI = 0;
    uint8_t UNFINISHED_DAY = 0;

    static constexpr size_t kSize = 404;
  };

  archive_doz7() = default;

  version_block info;
  current_page current;
  total_page current_total;  // running totals at the time of reading; CURDAY unused
  std::vector<total_page> totals;
  std::vector<arch_page> months;
  std::vector<arch_page> days;
  std::vector<arch_page> hours;
  uint8_t first_record = 1;
};

// The field tables of the three page kinds, in written order.
std::span<const Doz7Field> Doz7CurrentFields();
std::span<const Doz7Field> Doz7TotalFields();
std::span<const Doz7Field> Doz7ArchFields();

// The field of a table by name (exact), or null.
const Doz7Field* FindDoz7Field(std::span<const Doz7Field> fields, const char* name);

// Page <-> written bytes (little-endian, packed). `out` and `in` hold kSize bytes.
void WriteDoz7Page(const archive_doz7::current_page& page, uint8_t* out);
void WriteDoz7Page(const archive_doz7::total_page& page, uint8_t* out);
void WriteDoz7Page(const archive_doz7::arch_page& page, uint8_t* out);
void ReadDoz7Page(archive_doz7::current_page& page, const uint8_t* in);
void ReadDoz7Page(archive_doz7::total_page& page, const uint8_t* in);
void ReadDoz7Page(archive_doz7::arch_page& page, const uint8_t* in);

// Member access by field (for code that walks a table: storage, export).
double Doz7FieldAsDouble(const void* page, const Doz7Field& f);
void SetDoz7FieldFromDouble(void* page, const Doz7Field& f, double value);

// A relayed archive: what a modem-adapter module read for one meter, handed
// by the main program to the plug-in with command 19. Qdim carries the
// meter's heat unit (0 Гкал, 1 ГДж, 2 MWh), which the archive itself lacks;
// a relay that does not know it leaves 0.
struct stArchiveDoz7 {
  int32_t RelayNumber = 0;
  archive_doz7 Archive;
  int32_t Qdim = 0;
};
