/*
 * Fills in what the NRV3 tables' window leaves to this family: which columns a scheme shows, how
 * error bytes become codes and texts, and which legend a report takes. Td_Nrv3 reads the version
 * and the flow-comparing bit from its open datasets and hands them as VersionTraits to the nrv3win
 * functions, which keep no state of their own. DeviceOpened stores extendedVersion and globalVer
 * for the later hooks, while flow comparing is read afresh at each call.
 */
#include "devices/Nrv3/window/Nrv3Window.h"

#include "devices/Nrv3/Nrv3Family.h"
#include "devices/NrvTables/window/Nrv3Report.h"

const std::vector<nrvwin::SchemeRow>& Nrv3SchemeColumns() {
  // x: the column shows. By HDR_SHM:
  //   Q3c G1 G2 G3 G4 G12 G34 T2 T3 T4 T_CW DT12 DT13 DT23 DT34 P2 P3 P4
  static const char* const kText[] = {
      "-x-----x---x---x--",  // 1
      "--x----x---x---x--",  // 2
      "-xx--x-x---x---x--",  // 3
      "-xx--x-x---x---x--",  // 4
      "xx-x---xx-xx---xx-",  // 5
      "x-xx---xx-xx---xx-",  // 6
      "xxxx-x-xx-xx---xx-",  // 7
      "xxxx-x-xx-xx---xx-",  // 8
      "-x--------x-------",  // 9
      "xx-x----x-x-----x-",  // 10
      "xx-x---xxx-x--xxxx",  // 11
      "x-x-x--xxx-x--xxxx",  // 12
      "xxxxxxxxxx-x--xxxx",  // 13
      "xxxxxxxxxx-x--xxxx",  // 14
      "-xx--x-x--xx---x--",  // 15
      "-xx--x-x--xx---x--",  // 16
      "xxxx-x-xx-xx---xx-",  // 17
      "xxxx-x-xx-xx---xx-",  // 18
      "xx-x---xx-xx---xx-",  // 19
      "x-xx---xx-xx---xx-",  // 20
      "xxxx-x-xxxxx--xxxx",  // 21
      "xxx-xx-xxxxx--xxxx",  // 22
      "xxxxxxxxxxxx--xxxx",  // 23
      "xxxxxxxxxxxx--xxxx",  // 24
      "-xxx-x-xx--x-x-xx-",  // 25
      "-x-x---xx--x-x-xx-",  // 26
      "--xx---xx--xx--xx-",  // 27
      "xxxx-x-xx-xx---xx-",  // 28
      "------------------",  // 29
  };
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<nrvwin::SchemeRow> kRows = [] {
    std::vector<nrvwin::SchemeRow> rows;
    for (const char* t : kText) {
      nrvwin::SchemeRow r{};
      // Each text needs at least kSchemeColumnCount characters, or this reads past its end. Scheme
      // 1 has its x at places 1, 7, 11 and 15, which shows G1, T2, DT12 and P2.
      for (int c = 0; c < nrvwin::kSchemeColumnCount; ++c) r[c] = t[c] == 'x';
      rows.push_back(r);
    }
    return rows;
  }();
  return kRows;
}

namespace nrv3win {

namespace {

struct Condition {
  const char* code;
  const char* nrv5;   // the text of НРВ-Н5 versions
  // Empty for bit 2 and for the flow conditions: ChannelMask clears bit 2 for these versions, and
  // the flow conditions are chosen for НРВ-Н5 alone.
  const char* other;  // of the others
};

// By bit of the channel byte; bit 0 has none.
const Condition kConditions[8] = {
    {"", "", ""},
    {"7", "Разность температур теплоносителя между подающим и обратным трубопроводами меньше 3°C",
     "Разность температур меньше 3 °C"},
    {"6", "Значение расхода теплоносителя меньше порогового значения g<g_пор", ""},
    {"5", "Тепловая мощность меньше 0 (Err5)", "Тепловая мощность меньше 0"},
    {"4",
     "Температура теплоносителя в подающем (обратном) трубопроводе меньше температуры холодной воды, t<tх",
     "Температура теплоносителя меньше температуры Тхв"},
    {"3", "Разность температур теплоносителя между подающим и обратным трубопроводами меньше 0°C",
     "Разность температур меньше 0 °C"},
    {"2", "Температура теплоносителя не в допуске t<3°C или t>150°C",
     "Температура теплоносителя вне допустимого диапазона"},
    {"1", "Неработоспособность преобразователя расхода", "Обрыв или КЗ датчика расхода"},
};

// Bit 3 of an НРВ-Н5 comparing flows, by the heat's sign.
const Condition kFlowAbove{"5_1",
                           "Значение массового расхода теплоносителя в обратном трубопроводе превышает значение "
                           "массового расхода в подающем трубопроводе: 1,04g_пр>g_обр>g_пр",
                           ""};
// Also taken when the heat is exactly zero or its field is null, since Num gives 0.0 for null.
const Condition kFlowNotAbove{"5_2",
                              "Значение массового расхода теплоносителя в обратном трубопроводе превышает значение "
                              "массового расхода в подающем трубопроводе: g_обр>1,04g_пр",
                              ""};

void Add(std::vector<std::string>* lines, std::string* codes, const std::string& code, const std::string& text) {
  if (lines) lines->push_back(" " + code + " - " + text);
  if (codes) {
    if (!codes->empty()) *codes += ",";
    *codes += code;
  }
}

struct ChannelArgs {
  int err = 0;
  bool heat = false, pressure = false;
};
ChannelArgs ArgsOf(const nrvwin::RowErrors& r, int channel, double q1, double q3, bool nrv5) {
  ChannelArgs a;
  // Guards the err index and the shift below; a channel outside 1..5 yields no error at all.
  if (channel < 1 || channel > 5) return a;
  a.err = r.err[channel - 1] & ChannelMask(channel, nrv5);
  // Channel 5 belongs to no heat system, so its heat counts as not above zero.
  a.heat = channel <= 2 ? q1 > 0 : channel <= 4 ? q3 > 0 : false;
  // Channel n has bit n-1 of pError: channel 3 is bit 2. Channel 5 has no pressure bit.
  a.pressure = channel <= 4 && ((r.pError >> (channel - 1)) & 1);
  return a;
}

}  // namespace

// Bit 0 is dropped for every version. Versions other than НРВ-Н5 also lose bit 2, and keep bit 3,
// the negative heat, on channels 1 and 3 alone, so each heat system reports it once. A byte of
// 0x08 gives "5" on channel 1 and nothing on channel 2.
int ChannelMask(int channel, bool nrv5) {
  if (nrv5) return 0xFE;
  return channel == 1 || channel == 3 ? 0xFA : 0xF2;
}

// Bits run upwards while their codes run downwards, so 0x82 (bits 1 and 7) gives "7,1". The byte
// must be masked beforehand, because a bit without a text for the version would still print its
// code.
void FormatErrorConditions(std::vector<std::string>* lines, std::string* codes, int err, bool heatAboveZero,
                           bool pressure, VersionTraits v) {
  for (int bit = 0; bit < 8; ++bit) {
    if (!((err >> bit) & 1) || bit == 0) continue;
    // The heat's sign matters only here: on an НРВ-Н5 comparing flows, bit 3 becomes "5_1" or
    // "5_2" in place of "5".
    const Condition& c = bit == 3 && v.nrv5 && v.flowCompare ? (heatAboveZero ? kFlowAbove : kFlowNotAbove)
                                                             : kConditions[bit];
    Add(lines, codes, c.code, v.nrv5 ? c.nrv5 : c.other);
  }
  if (pressure) Add(lines, codes, "P", "Ошибка измерения давления");
}

std::string ChannelCodes(const nrvwin::RowErrors& r, int channel, double q1, double q3, VersionTraits v) {
  const ChannelArgs a = ArgsOf(r, channel, q1, q3, v.nrv5);
  std::string codes;
  FormatErrorConditions(nullptr, &codes, a.err, a.heat, a.pressure, v);
  return codes;
}

std::vector<std::string> DecodeConditions(const std::string& heading, const nrvwin::RowErrors& r, double q1,
                                          double q3, bool hasChannel5, VersionTraits v) {
  std::vector<std::string> lines = {heading, ""};
  for (const std::string& l : nrvwin::SystemLines(r)) lines.push_back(l);
  for (int n = 1; n <= 5; ++n) {
    const int raw = r.err[n - 1] & 0xFF;
    // The raw byte decides whether the heading appears, and the masked byte decides the lines
    // under it. A heading can therefore stand alone: 0x04 on channel 2 of a version other than
    // НРВ-Н5 passes here but is cleared by the mask. Channel 5 needs hasChannel5 as well.
    const bool block = n == 1   ? raw != 0 || (r.pError & 1)
                       : n <= 4 ? (raw & 0xFE) != 0 || ((r.pError >> (n - 1)) & 1)
                                : raw != 0 && hasChannel5;
    if (!block) continue;
    lines.push_back("");
    lines.push_back("Канал №" + std::to_string(n));
    const ChannelArgs a = ArgsOf(r, n, q1, q3, v.nrv5);
    FormatErrorConditions(&lines, nullptr, a.err, a.heat, a.pressure, v);
  }
  return lines;
}

}  // namespace nrv3win

namespace {

// The grids' columns heat system by heat system: system 1 (channels 1 and
// 2) with its codes, system 2 (channels 3 and 4) with its codes, channel 5,
// then the cold water.
nrvwin::NrvGridColumns Nrv3Grids() {
  // The heat must stay first in both system lists, because the current grid skips the first
  // element.
  const std::vector<std::string> system1 = {"Q1c", "G1", "G2", "G12", "T1", "T2", "DT12", "DT13", "DT23", "P1", "P2", "TAU1"};
  const std::vector<std::string> system2 = {"Q3c", "G3", "G4", "G34", "T3", "T4", "DT34", "P3", "P4", "TAU3"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  nrvwin::NrvGridColumns g;
  g.total = join({system1, system2, {"V5", "TAU5", "T_CW"}});
  g.rows = join({system1, {"SERR1", "SERR2"}, system2, {"SERR3", "SERR4", "V5", "TAU5", "SERR5", "T_CW", "SERR_SYS"}});
  // The current grid puts power, heat and the C columns ahead of each system, so begin() + 1
  // leaves out Q1c and Q3c, which would otherwise appear twice.
  g.current = join({{"W1c", "Q1c", "C1", "C2"}, {system1.begin() + 1, system1.end()}, {"SERR1", "SERR2", "W3c", "Q3c", "C3", "C4"},
                    {system2.begin() + 1, system2.end()},
                    {"SERR3", "SERR4", "C5", "V5", "TAU5", "SERR5", "T_CW", "P_CW", "SERR_SYS"}});
  return g;
}

// The designated initializers must follow the order in which Nrv3WindowSetup declares its members.
nrvwin::Nrv3WindowSetup Nrv3Setup(const uint32_t* procedures) {
  // Both models list, load and name their templates "Nrv3_" (kind 2).
  return {.tables = "NRV3",
          .family = "Nrv3",
          .totalsFirst = "NRV3_TOTAL_FIRST3",
          .totalsLast = "NRV3_TOTAL_LAST3",
          .procedures = procedures,
          .reportKind = 2,
          .schemes = Nrv3SchemeColumns(),
          .channel5Stat = "STAT5",
          .fullDayReport = true,
          .chartV5Always = true,
          .coldWaterVariable = true,
          .sensorGroups = false,
          .grids = Nrv3Grids(),
          .totalLooks = {{"T_CW", "tx, °C", 7, "0.0"}},
          .currentLooks = {{"SERR_SYS", "Системые НС", 12, ""}}};
}

// A missing or null field reads as zero, so callers needn't know which columns a dataset has.
double Num(TIBQuery& q, const char* name) {
  const TField* f = q.FindField(name);
  return f && !f->IsNull() ? f->AsFloat() : 0.0;
}
int Int(TIBQuery& q, const char* name) {
  const TField* f = q.FindField(name);
  return f && !f->IsNull() ? static_cast<int>(f->AsInt64()) : 0;
}

}  // namespace

Td_Nrv3::Td_Nrv3(const uint32_t* procedures) : Nrv3Window(Nrv3Setup(procedures)) {}

int Td_Nrv3::HeaderVersion() const {
  return qrHdr->Active() && !qrHdr->IsEmpty() ? Int(*qrHdr, "HDR_VER") : 0;
}

bool Td_Nrv3::IsFlowCompareScheme() const {
  // The current row of the current values: while a current row is being
  // calculated, that row itself.
  if (!IsNrv5Version(HeaderVersion()) || !qrCur->Active() || qrCur->IsEmpty()) return false;
  // A null STAT2 reads as 0 and so means no flow comparing.
  return (Int(*qrCur, "STAT2") & 0x10) != 0;
}

nrv3win::VersionTraits Td_Nrv3::Version() const {
  const bool nrv5 = IsNrv5Version(HeaderVersion());
  return {nrv5, nrv5 && IsFlowCompareScheme()};
}

// Without a header row both values are worked out from zero, so nothing of the device opened
// before remains.
void Td_Nrv3::ReadVersion() {
  const int ver = HeaderVersion();
  globalVer = qrHdr->Active() && !qrHdr->IsEmpty() ? Int(*qrHdr, "GLOBAL_VER") : 0;
  extendedVersion = IsNrv3ExtendedVersion(ver) || IsNrv5Version(ver);
}

// The version is read first, so that hooks run during the base's opening, such as the pressure
// format and the column visibility, already see this device's values.
void Td_Nrv3::DeviceOpened() {
  ReadVersion();
  Nrv3Window::DeviceOpened();
}

// Called with different datasets; a field that one of them lacks is passed over.
void Td_Nrv3::SchemeFieldsShown(TIBQuery& q, const nrvwin::SchemeRow&) {
  auto show = [&](const char* name, bool visible) {
    if (TField* f = q.FindField(name)) f->Visible = visible;
  };
  if (&q == qrCur) show("C5", hasChannel5 && extendedVersion);
  show("TAU5", hasChannel5 && globalVer == kNrv5Model);
  // The totals grid has no SERR5 column. Elsewhere an extended version shows it even without
  // channel 5.
  if (&q != qrTotal) show("SERR5", hasChannel5 || extendedVersion);
}

// The version traits are taken at the time of the call, so bit 3 follows whichever current row is
// active then.
std::string Td_Nrv3::ChannelCodesOf(TIBQuery& q, const nrvwin::RowErrors& r, int channel) {
  return nrv3win::ChannelCodes(r, channel, Num(q, "Q1"), Num(q, "Q3"), Version());
}

std::vector<std::string> Td_Nrv3::RowConditionLines(TIBQuery& q, const std::string& heading,
                                                    const nrvwin::RowErrors& r) {
  return nrv3win::DecodeConditions(heading, r, Num(q, "Q1c"), Num(q, "Q3c"), hasChannel5, Version());
}

std::string Td_Nrv3::SchemeText(int hdrShm) const {
  return (IsFlowCompareScheme() ? "F" : "") + std::to_string(hdrShm);
}

std::string Td_Nrv3::ReportLegend() const {
  if (!IsNrv5Version(HeaderVersion())) return "Legend1";
  return IsFlowCompareScheme() ? "Legend3" : "Legend2";
}

void Td_Nrv3::FullDayReportCells(dortex::report::Report& r) {
  // Relies on globalVer from ReadVersion; for НРВ-Н5 the cells keep what the report has put there.
  if (globalVer == kNrv5Model) return;
  nrvwin::BlankReportCells(r, {"TAUadd_Day_d", "TAUadd_avgDay_d", "TAUadd_totalDay_d", "Vadd_firstDay_d",
                               "Vadd_lastDay_d", "ed4TAU5"});
}
