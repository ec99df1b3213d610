/*
 * Holds the default columns of the report kinds and turns column settings into the bytes of a
 * column file and back. LoadDefaultFields picks a constant table by kind and Fill copies it into
 * the pages. WriteSettingsReport and ReadSettingsReport mirror each other field by field, so a
 * change to the layout has to be made in both, and files already written would then read
 * differently. Reading goes through Reader, whose end mark, once set, stays set; that one flag
 * decides whether a page is replaced and what the caller is told.
 */
#include "plugin/report/ReportColumns.h"

#include <cstring>

#include "runtime/text/Codepage.h"

namespace dortex::reportui {

namespace {

// Indexed by the report kind, so the order is fixed: kind 2 gives "Nrv3_" and kind 10 gives
// "Nrv12_".
const char* const kPrefixes[kReportKindCount] = {
    "Nrv1_", "Nrv2_",  "Nrv3_",   "Nrv4_",   "Nrv5_",  "Jz1_",   "Yqi_",  "Wz01_", "Wz02_", "Nrv13_",
    "Nrv12_", "Nrv100_", "Jz2_", "Doz7_", "Spt941_", "Spt943_", "Nrv120_", "Nrv130_", "Wz03_"};

// One default column. The name is the key by which the dialog finds a column again, so it must be
// unique within a table; the caption need not be.
struct Entry {
  const char* name;
  const char* caption;
  // Copied into the column and its file; the dialog carries it along unchanged.
  int32_t group;
};

// The title page is the same for all kinds.
const Entry kTitle[] = {
    {"SetedTCW", "Установленное значение Tхв, °C", 0},
    {"SetedPCW", "Установленное значение Pхв, кг/см2", 0},
    {"Ptr", "Потребитель", 0},
    {"Pst", "Поставщик", 0},
};

const Entry kKind0[] = {
    {"Q", "Qi, ГДж(Гкал)", 0}, {"G", "Gi, т", 0},      {"T", "ti, °C", 0},
    {"P", "Pi, кгс/см2", 0},   {"DG", "Gi-Gi, т", 0},  {"DT", "dtij, °C", 0},
    {"TAU", "Ti, ч:мин", 0},   {"ERR", "НСi", 0},      {"Vadd", "Vхв, м3/ч", 1},
};

// Shared by kinds 1 to 4, 9 and 10, so an edit here changes the defaults of six kinds.
const Entry kKind1[] = {
    {"Q1", "Q1, ГДж(Гкал)", 0},  {"Q1avg", "Q1ср, ГДж(Гкал)", 0}, {"G1", "G1, т", 0},
    {"G1avg", "G1ср, т", 0},     {"T1", "t1, °C", 0},             {"P1", "P1, кгс/см2", 0},
    {"ERR1", "НС1", 0},          {"G2", "G2, т", 0},              {"G2avg", "G2ср, т", 0},
    {"T2", "t2, °C", 0},         {"P2", "P2, кгс/см2", 0},        {"ERR2", "НС2", 0},
    {"DG1", "G1-G2, т", 0},      {"DT1", "dt12, °C", 0},          {"TCW", "Tхв, °C", 0},
    {"PCW", "Pхв, кгс/см2", 0},  {"TAU1", "T1, ч:мин", 0},        {"Q3", "Q3, ГДж(Гкал)", 1},
    {"Q3avg", "Q3ср, ГДж(Гкал)", 1}, {"G3", "G3, т", 1},          {"G3avg", "G3ср, т", 1},
    {"T3", "t3, °C", 1},         {"P3", "P3, кгс/см2", 1},        {"ERR3", "НС3", 1},
    {"G4", "G4, т", 1},          {"G4avg", "G4ср, т", 1},         {"T4", "t4, °C", 1},
    {"P4", "P4, кгс/см2", 1},    {"ERR4", "НС4", 1},              {"DG2", "G3-G4, т", 1},
    {"DT2", "dt34, °C", 1},      {"TAU3", "T3, ч:мин", 1},        {"Vadd", "Vхв, м3/ч", 2},
    {"TAUadd", "Tхв, ч:мин", 2}, {"ERRadd", "НСхв", 2},
};

const Entry kKind11[] = {
    {"QO", "Qот, ГДж(Гкал)", 0},     {"QGVS", "Qгвс, ГДж(Гкал)", 0},
    {"G", "Gi, т", 0},               {"G12", "G1-G2, т", 0},
    {"V", "Vi, м3", 0},              {"Tp", "Tр прибора, ч:мин", 0},
    {"Tc", "Tр тепл. системы, ч:мин", 0}, {"_QO", "Wот, ГДж(Гкал)/ч", 1},
    {"_QGVS", "Wгвс, ГДж(Гкал)/ч", 1}, {"_G", "gi, т/ч", 1},
    {"_G12", "g1-g2, т/ч", 1},       {"_V", "vi, м3/ч", 1},
    {"T", "ti, °C", 0},              {"DT", "dtij, °C", 0},
    {"P", "Pi, кгс/см2", 0},         {"TCW", "tхв, °C", 0},
    {"PCW", "Pхв, кгс/см2", 0},      {"NSCHN", "Канальные НС", 0},
    {"NSCON", "НС ТС", 0},
};

// Close to kKind14 but not interchangeable: the column captioned "M1-M2, т" is named MG here and
// M12 there, and BOC and P3 exist in this table alone.
const Entry kKind13[] = {
    {"QO", "Qот, Гкал(ГДж,MWh)", 0}, {"QGVS", "Qгвс, ГДж(Гкал,MWh)", 0}, {"G1", "G1, м3/ч", 0},
    {"G2", "G2, м3/ч", 0},           {"G3", "G3, м3/ч", 0},              {"M1", "M1, т", 0},
    {"M2", "M2, т", 0},              {"M3", "M3, т", 0},                 {"MG", "M1-M2, т", 0},
    {"V1", "V1, м3", 0},             {"V2", "V2, м3", 0},                {"V3", "V3, м3", 0},
    {"BHP", "BHP, ч", 0},            {"BOC", "BOC, ч", 0},               {"T1", "t1, °C", 0},
    {"T2", "t2, °C", 0},             {"T3", "t3, °C", 0},                {"DT", "dt, °C", 0},
    {"P1", "P1, кгс/см2(МПа,bar)", 0}, {"P2", "P2, кгс/см2(МПа,bar)", 0}, {"P3", "P3, кгс/см2(МПа,bar)", 0},
    {"TCW", "tхв, °C", 0},           {"TA", "tа, °C", 0},
};

const Entry kKind14[] = {
    {"QO", "Qот, Гкал(ГДж,MWh)", 0}, {"QGVS", "Qгвс, ГДж(Гкал,MWh)", 0}, {"G1", "G1, м3/ч", 0},
    {"G2", "G2, м3/ч", 0},           {"G3", "G3, м3/ч", 0},              {"M1", "M1, т", 0},
    {"M2", "M2, т", 0},              {"M3", "M3, т", 0},                 {"M12", "M1-M2, т", 0},
    {"V1", "V1, м3", 0},             {"V2", "V2, м3", 0},                {"V3", "V3, м3", 0},
    {"BHP", "Ти, ч", 0},             {"T1", "t1, °C", 0},                {"T2", "t2, °C", 0},
    {"T3", "t3, °C", 0},             {"DT", "dt, °C", 0},                {"P1", "P1, кгс/см2(МПа,bar)", 0},
    {"P2", "P2, кгс/см2(МПа,bar)", 0}, {"TCW", "tхв, °C", 0},            {"TA", "tа, °C", 0},
};

const Entry kKind16[] = {
    {"QO", "Qот, ГДж(Гкал)", 0},   {"G", "Gi, т", 0},          {"G12", "G1-G2, т", 0},
    {"V", "Vi, м3", 0},            {"V3", "V3, м3", 0},         {"Tp", "Tр прибора, ч:мин", 0},
    {"Tv3", "Tр V3, ч:мин", 0},    {"Tc", "Tр тепл. системы, ч:мин", 0}, {"_QO", "Wот, ГДж(Гкал)/ч", 1},
    {"_G", "gi, т/ч", 1},          {"_G12", "g1-g2, т/ч", 1},   {"_V", "vi, м3/ч", 1},
    {"_V3", "v3, м3/ч", 1},        {"T", "ti, °C", 0},          {"DT", "t1-t2, °C", 0},
    {"P", "Pi, кгс/см2", 0},       {"TCW", "tхв, °C", 0},       {"PCW", "Pхв, кгс/см2", 0},
    {"NSCHN", "Канальные НС", 0},  {"NSCON", "НС ТС", 0},
};

// _Q1 and _Q2 carry the same caption, so on these pages just the name tells the two columns apart.
const Entry kKind17[] = {
    {"Q1", "Q1, ГДж(Гкал)", 0},    {"Q2", "Q2, ГДж(Гкал)", 0},  {"G", "Gi, т", 0},
    {"G12", "G1-G2, т", 0},        {"G34", "G3-G4, т", 0},       {"V", "Vi, м3", 0},
    {"V12", "V1-V2, м3", 0},       {"V34", "V3-V4, м3", 0},      {"Tp", "Tр прибора, ч:мин", 0},
    {"Tp1", "Tр 1, ч:мин", 0},     {"Tp2", "Tр 2, ч:мин", 0},    {"Tv5", "Tр V5, ч:мин", 0},
    {"_Q1", "Wот, ГДж(Гкал)/ч", 1}, {"_Q2", "Wот, ГДж(Гкал)/ч", 1}, {"_G", "gi, т/ч", 1},
    {"_G12", "g1-g2, т/ч", 1},     {"_G34", "g3-g4, т/ч", 1},    {"_V", "vi, м3/ч", 1},
    {"_V12", "g1-g2, м3/ч", 1},    {"_V34", "g3-g4, м3/ч", 1},   {"T", "ti, °C", 0},
    {"DT", "ti-tj, °C", 0},        {"P", "Pi, кгс/см2", 0},      {"TCW", "tхв, °C", 0},
    {"PCW", "Pхв, кгс/см2", 0},    {"NSCHN", "Канальные НС", 0}, {"NSCON", "НС ТС", 0},
};

// The table's length is deduced from the array, so a row added to a table needs no count changed.
// Clearing first means that a second fill does not double the columns.
template <size_t N>
void Fill(TFieldList& list, const Entry (&entries)[N]) {
  list.clear();
  for (const Entry& e : entries) list.push_back({e.name, e.caption, 1, e.group});
}

// Little-endian reader that never runs past the end.
// Reads the bytes in order; a read that finds too few bytes takes what there
// is and marks the end as passed, which stays so.
class Reader {
 public:
  explicit Reader(const std::string& b) : b_(b) {}
  bool Byte(uint8_t& v) {
    // The sum is compared with the size rather than a difference with pos_, because the size is
    // unsigned: for 2 bytes, size() - 4 in U32 would wrap round to a huge number.
    if (pos_ + 1 > b_.size()) return Passed();
    v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool U32(uint32_t& v) {
    if (pos_ + 4 > b_.size()) return Passed();
    v = 0;
    // The inner cast to uint8_t matters where char is signed: a byte such as 0x90 would otherwise
    // be widened with ones and spoil the higher bytes.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  // Up to a NUL byte or the end of the bytes.
  bool Text(std::string& s) {
    // Once the end is passed, pos_ equals the size, so the search finds nothing and the text comes
    // out empty.
    const size_t z = b_.find('\0', pos_);
    s = Cp1251ToUtf8(std::string_view(b_).substr(pos_, z == std::string::npos ? std::string::npos : z - pos_));
    if (z == std::string::npos) return Passed();
    pos_ = z + 1;
    return true;
  }
  bool PastEnd() const { return past_; }

 private:
  // Moving to the end makes later reads fail as well, even a one-byte read after a four-byte one
  // that found two bytes left.
  bool Passed() {
    pos_ = b_.size();
    past_ = true;
    return false;
  }
  // Held by reference, so the string must outlive the reader; a temporary must not be passed.
  const std::string& b_;
  size_t pos_ = 0;
  bool past_ = false;
};

// Lowest byte first, as Reader::U32 expects: 300 is 0x12C and goes out as 2C 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string ReportPrefix(int kind) {
  return kind >= 0 && kind < kReportKindCount ? kPrefixes[kind] : std::string();
}

// The kinds listed are those of 0 to 18 for which LoadDefaultFields has no table; keep the two
// switches in step. A number outside that range gets true, so the caller has to pass a known kind.
bool KindHasColumnTemplates(int kind) {
  switch (kind) {
    case 5: case 6: case 7: case 8: case 12: case 18: return false;
    default: return true;
  }
}

void LoadDefaultFields(int kind, stSettingsReport& s) {
  Fill(s.Title, kTitle);
  // The four pages after the title start from the same table. A kind without a table ends with
  // these pages empty and the title filled.
  for (int p = 1; p < kReportPageCount; ++p) {
    TFieldList& l = *s.Page(p);
    l.clear();
    switch (kind) {
      case 0: Fill(l, kKind0); break;
      case 1: case 2: case 3: case 4: case 9: case 10: Fill(l, kKind1); break;
      case 11: Fill(l, kKind11); break;
      case 13: Fill(l, kKind13); break;
      case 14: case 15: Fill(l, kKind14); break;
      case 16: Fill(l, kKind16); break;
      case 17: Fill(l, kKind17); break;
      default: break;
    }
  }
}

// An entry takes the two texts, their two NUL bytes, one byte for Shown and four for Group. Name
// "P1" with caption "P1, кгс/см2" makes 2 + 1 + 11 + 1 + 1 + 4 = 20 bytes, as Windows-1251 spends
// one byte on a Cyrillic letter. Five empty pages make 21 bytes. A NUL inside a text would end it
// early on reading.
std::string WriteSettingsReport(const stSettingsReport& s) {
  std::string out;
  out += static_cast<char>(s.Kind);
  for (int p = 0; p < kReportPageCount; ++p) {
    const TFieldList& l = *s.Page(p);
    PutU32(out, static_cast<uint32_t>(l.size()));
    for (const auto& f : l) {
      out += Utf8ToCp1251(f.Name);
      out += '\0';
      out += Utf8ToCp1251(f.Caption);
      out += '\0';
      out += static_cast<char>(f.Shown);
      // A negative Group survives the trip: it is written as its unsigned bit pattern and cast
      // back when read.
      PutU32(out, static_cast<uint32_t>(f.Group));
    }
  }
  return out;
}

bool ReadSettingsReport(const std::string& bytes, stSettingsReport& settings) {
  Reader r(bytes);
  // Taken at once, unlike the pages: a file cut short later on has still changed Kind, while an
  // empty file leaves it alone.
  r.Byte(settings.Kind);
  for (int p = 0; p < kReportPageCount; ++p) {
    uint32_t count = 0;
    // A count that cannot be read stays 0, which looks like an empty list; the PastEnd check below
    // tells it from a real count of 0, which does empty the page.
    r.U32(count);
    TFieldList fresh;
    // Entries are read only while bytes remain, so a count larger than the
    // file holds reads no more than the file.
    for (uint32_t i = 0; i < count && !r.PastEnd(); ++i) {
      stFieldProperty f;
      uint32_t group = 0;
      // The chain stops at the first read that fails. The half-filled entry is still added, but
      // the end mark is then set and the whole list is dropped.
      r.Text(f.Name) && r.Text(f.Caption) && r.Byte(f.Shown) && r.U32(group);
      f.Group = static_cast<int32_t>(group);
      fresh.push_back(std::move(f));
    }
    // Ending exactly on the last byte of an entry does not count as past the end. With a count of
    // 3 and the bytes of two entries, the third read sets the mark and the page keeps its old
    // list.
    if (!r.PastEnd()) *settings.Page(p) = std::move(fresh);
  }
  // Whatever follows the hour list is not read.
  return !r.PastEnd();
}

}  // namespace dortex::reportui
