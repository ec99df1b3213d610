/*
 * Fits the shared Nrv data window to meters with two heat systems and an extra volume channel V5.
 * Opening a device takes the unit, the V5 mark and the two scheme codes from the newest current
 * row; the schemes then give the columns a tag, and the tag together with the system boxes decides
 * what is visible and in which colour. Calculated columns are filled row by row from the stored
 * ones, with heat scaled to the shown unit. Row decoding, settings text, chart and reports draw on
 * the same schemes and flag texts, so column names, tags and bit masks have to agree throughout.
 */
#include "devices/Nrv130/window/Nrv130Window.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>

#include <algorithm>

#include "devices/Nrv130/window/Nrv130Grafik.h"
#include "devices/Nrv130/window/Nrv130Texts.h"
#include "devices/NrvModbus/window/NrvFlags.h"
#include "devices/NrvModbus/window/NrvReportLayout.h"
#include "devices/NrvModbus/window/NrvSettings.h"
#include "platform/report/Report.h"
#include "plugin/datawin/ReportRun.h"
#include "plugin/excel/ExcelExport.h"
#include "plugin/report/FormCreateRep.h"

using dortex::datawin::UnitDef;
using nrv130win::Schemes;
using nrvwin::CalcField;
using nrvwin::FieldLook;
using nrvwin::Show;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

using namespace nrvwin::looks;

// ---- the field catalogue ----

constexpr FieldLook kTotal[] = {
    {"WORKTIME_CALC", "Тр общ, чч:мм", "", 10, M},
    {"OFFPOWER_CALC", "Tотс пит, чч:мм", "", 10, M},
    {"C1_Q1_CALC", "Q1, Гкал", "0.000"},
    {"C1_G1_CALC", "G1, т", "0.000"},
    {"C1_G2_CALC", "G2, т", "0.000"},
    {"C1_G12_CALC", "G1-G2, т", "0.000"},
    {"C1_V1_CALC", "V1, м3", "0.000"},
    {"C1_V2_CALC", "V2, м3", "0.000"},
    {"C1_V12_CALC", "V1-V2, м3", "0.000"},
    {"C1_T1_CALC", "t1, °C", "0.00"},
    {"C1_T2_CALC", "t2, °C", "0.00"},
    {"C1_DT1_CALC", "dt1, °C", "0.00"},
    {"C1_P1_CALC", "P1, кг/см2", "0.000"},
    {"C1_P2_CALC", "P2, кг/см2", "0.000"},
    {"C1_WORKCONTIME1_CALC", "Тр 1, чч:мм", "", 0, M},
    {"C1_Q2_CALC", "Q2, Гкал", "0.000"},
    {"C1_G3_CALC", "G3, т", "0.000"},
    {"C1_G4_CALC", "G4, т", "0.000"},
    {"C1_G34_CALC", "G3-G4, т", "0.000"},
    {"C1_V3_CALC", "V3, м3", "0.000"},
    {"C1_V4_CALC", "V4, м3", "0.000"},
    {"C1_V34_CALC", "V3-V4, м3", "0.000"},
    {"C1_T3_CALC", "t3, °C", "0.00"},
    {"C1_T4_CALC", "t4, °C", "0.00"},
    {"C1_DT2_CALC", "dt2, °C", "0.00"},
    {"C1_P3_CALC", "P3, кг/см2", "0.000"},
    {"C1_P4_CALC", "P4, кг/см2", "0.000"},
    {"C1_WORKCONTIME2_CALC", "Тр 2, чч:мм", "", 0, M},
    {"C1_V5_CALC", "V5, м3", "0.000"},
    {"C1_WORKV5TIME_CALC", "Тр V5, чч:мм", "", 0, M},
};

// The flag lists are sized for the longest list (32 codes, 63 characters).
constexpr FieldLook kCur[] = {
    {"CURDATE", "Дата", "dd.mm.yy hh:nn", 15},
    {"TOTALWORKTIME", "Тр общ, чч:мм", "", 10, M},
    {"TOTALOFFPOWERTIME", "Tотс пит, чч:мм", "", 10, M},
    {"T_COLDWATER", "tх, °C", "0.00"},
    {"P_COLDWATER", "Рх, кг/см2", "0.000"},
    {"SYSERR", "Аппаратные НС", "", 20, L, 13},
    {"SYSFLAG", "Флаги внеш. событий", "", 20, L, 8},
    {"C1_Q1_TOTAL_CALC", "Q1, ГДж", "0.000"},
    {"C1_W1_CURR_CALC", "W1, ГДж/ч", "0.000"},
    {"C1_G1_TOTAL", "G1, т", "0.000"},
    {"C1_G2_TOTAL", "G2, т", "0.000"},
    {"C1_G12_TOTAL_CALC", "G1-G2, т", "0.000"},
    {"C1_V1_TOTAL", "V1, м3", "0.000"},
    {"C1_V2_TOTAL", "V2, м3", "0.000"},
    {"C1_V12_TOTAL_CALC", "V1-V2, м3", "0.000"},
    {"C1_G1_CURR", "g1, т/ч", "0.000"},
    {"C1_G2_CURR", "g2, т/ч", "0.000"},
    {"C1_G12_CURR_CALC", "g1-g2, т/ч", "0.000"},
    {"C1_V1_CURR", "g1, м3/ч", "0.000"},
    {"C1_V2_CURR", "g2, м3/ч", "0.000"},
    {"C1_V12_CURR_CALC", "g1-g2, м3/ч", "0.000"},
    {"C1_T1", "t1, °C", "0.00"},
    {"C1_T2", "t2, °C", "0.00"},
    {"C1_DT1", "dt1, °C", "0.00"},
    {"C1_P1", "P1, кг/см2", "0.000"},
    {"C1_P2", "P2, кг/см2", "0.000"},
    {"C1_WORKCONTIME1_TOTAL", "Тр 1, чч:мм", "", 0, M},
    {"C1_Q2_TOTAL_CALC", "Q2, ГДж", "0.000"},
    {"C1_W2_CURR_CALC", "W2, ГДж/ч", "0.000"},
    {"C1_G3_TOTAL", "G3, т", "0.000"},
    {"C1_G4_TOTAL", "G4, т", "0.000"},
    {"C1_G34_TOTAL_CALC", "G3-G4, т", "0.000"},
    {"C1_V3_TOTAL", "V3, м3", "0.000"},
    {"C1_V4_TOTAL", "V4, м3", "0.000"},
    {"C1_V34_TOTAL_CALC", "V3-V4, м3", "0.000"},
    {"C1_G3_CURR", "g3, т/ч", "0.000"},
    {"C1_G4_CURR", "g4, т/ч", "0.000"},
    {"C1_G34_CURR_CALC", "g3-g4, т/ч", "0.000"},
    {"C1_V3_CURR", "g3, м3/ч", "0.000"},
    {"C1_V4_CURR", "g4, м3/ч", "0.000"},
    {"C1_V34_CURR_CALC", "g3-g4, м3/ч", "0.000"},
    {"C1_T3", "t3, °C", "0.00"},
    {"C1_T4", "t4, °C", "0.00"},
    {"C1_DT2", "dt2, °C", "0.00"},
    {"C1_P3", "P3, кг/см2", "0.000"},
    {"C1_P4", "P4, кг/см2", "0.000"},
    {"C1_WORKCONTIME2_TOTAL", "Тр 2, чч:мм", "", 0, M},
    {"C1_V5_TOTAL", "V5, м3", "0.000"},
    {"C1_V5_CURR", "g5, м3/ч", "0.000"},
    {"C1_WORKV5TIME_TOTAL", "Тр V5, чч:мм", "", 0, M},
    {"C1_NSTIME1_TOTAL", "Tсоб.1, чч:мм", "", 0, M},
    {"C1_NSTIME2_TOTAL", "Tсоб.2, чч:мм", "", 0, M},
    {"C1_NSTIME3_TOTAL", "Tсоб.3, чч:мм", "", 0, M},
    {"C1_NSTIME4_TOTAL", "Tсоб.4, чч:мм", "", 0, M},
    {"C1_NS_CHN", "Канальные НС", "", 35, L, 32},
    {"C1_NS_CON", "НС тепловой системы", "", 35, L, 32},
    {"DISCRETEOUTPUTS", "Флаги дискр. вых.", "", 5, K, 3, '1'},
};

// Day and hour rows share one catalogue and differ in the leading column: the date for a day, the
// hour number for an hour. Looks puts the two parts together.
constexpr FieldLook kDayLead[] = {{"CURDAY", "Дата", "dd.mm.yyyy", 15}};
constexpr FieldLook kHourLead[] = {{"CURHOUR", "Час", "", 5}};
// The SYSERR bit count of 13 is only a starting value, which the constructor replaces by the
// meter's own. The energy unit in the Q headings is likewise a default that SetUnitLabels
// overwrites.
constexpr FieldLook kRows[] = {
    {"WORKTIME_PER", "Тр общ, чч:мм", "", 10, M},
    {"OFFPOWER_PER", "Tотс пит, чч:мм", "", 10, M},
    {"TCW_MID", "tхв, °C", "0.00"},
    {"PCW_MID", "Pхв, кг/см2", "0.000"},
    {"SYSERR", "Аппаратные НС", "", 20, L, 13},
    {"SYSFLAG", "Флаги внеш. событий", "", 20, L, 8},
    {"C1_Q1_PER_CALC", "Q1, ГДж", "0.000"},
    {"C1_G1_PER", "G1, т", "0.000"},
    {"C1_G2_PER", "G2, т", "0.000"},
    {"C1_G12_PER_CALC", "G1-G2, т", "0.000"},
    {"C1_V1_PER", "V1, м3", "0.000"},
    {"C1_V2_PER", "V2, м3", "0.000"},
    {"C1_V12_PER_CALC", "V1-V2, м3", "0.000"},
    {"C1_T1", "t1, °C", "0.00"},
    {"C1_T2", "t2, °C", "0.00"},
    {"C1_DT1_CALC", "dt1, °C", "0.00"},
    {"C1_T1_W", "tсв1, °C", "0.00"},
    {"C1_T2_W", "tсв2, °C", "0.00"},
    {"C1_P1", "P1, кг/см2", "0.000"},
    {"C1_P2", "P2, кг/см2", "0.000"},
    {"C1_SHM1_CALC", "Схема 1"},
    {"C1_WORKCONTIME1_PER", "Тр 1, чч:мм", "", 0, M},
    {"C1_Q2_PER_CALC", "Q2, ГДж", "0.000"},
    {"C1_G3_PER", "G3, т", "0.000"},
    {"C1_G4_PER", "G4, т", "0.000"},
    {"C1_G34_PER_CALC", "G3-G4, т", "0.000"},
    {"C1_V3_PER", "V3, м3", "0.000"},
    {"C1_V4_PER", "V4, м3", "0.000"},
    {"C1_V34_PER_CALC", "V3-V4, м3", "0.000"},
    {"C1_T3", "t3, °C", "0.00"},
    {"C1_T4", "t4, °C", "0.00"},
    {"C1_DT2_CALC", "dt2, °C", "0.00"},
    {"C1_T3_W", "tсв3, °C", "0.00"},
    {"C1_T4_W", "tсв4, °C", "0.00"},
    {"C1_P3", "P3, кг/см2", "0.000"},
    {"C1_P4", "P4, кг/см2", "0.000"},
    {"C1_SHM2_CALC", "Схема 2"},
    {"C1_WORKCONTIME2_PER", "Тр 2, чч:мм", "", 0, M},
    {"C1_V5_PER", "V5, м3", "0.000"},
    {"C1_WORKV5TIME_PER", "Тр V5, чч:мм", "", 0, M},
    {"C1_NSTIME1_PER", "Tсоб.1, чч:мм", "", 0, M},
    {"C1_NSTIME2_PER", "Tсоб.2, чч:мм", "", 0, M},
    {"C1_NSTIME3_PER", "Tсоб.3, чч:мм", "", 0, M},
    {"C1_NSTIME4_PER", "Tсоб.4, чч:мм", "", 0, M},
    {"C1_NS_CHN", "Канальные НС", "", 35, L, 32},
    {"C1_NS_CON", "НС тепловой системы", "", 35, L, 32},
};

// ---- calculated columns ----

constexpr CalcField kSchemeCalc[] = {
    {"C1_SHM1_CALC", T, true},    {"C1_SHM2_CALC", T, true},    {"C1_NS_CHN1_CALC", T, true},
    {"C1_NS_CHN2_CALC", T, true}, {"C1_NS_CON1_CALC", T, true}, {"C1_NS_CON2_CALC", T, true},
    {"C1_NS_CON3_CALC", T, true}, {"C1_ERR_CALC", T, true},
};
// The current row's calculated numbers, filled in the `cur` branch of FamilyCalcFields. There is
// no temperature difference among them, because the current row's grid shows the stored C1_DT1 and
// C1_DT2, while day and hour rows have theirs calculated.
constexpr CalcField kCurCalc[] = {
    {"C1_Q1_TOTAL_CALC", F, true},  {"C1_Q2_TOTAL_CALC", F, true},  {"C1_W1_CURR_CALC", F, true},
    {"C1_W2_CURR_CALC", F, true},   {"C1_G12_TOTAL_CALC", F, true}, {"C1_G12_CURR_CALC", F, true},
    {"C1_G34_TOTAL_CALC", F, true}, {"C1_G34_CURR_CALC", F, true},  {"C1_V12_TOTAL_CALC", F, true},
    {"C1_V12_CURR_CALC", F, true},  {"C1_V34_TOTAL_CALC", F, true}, {"C1_V34_CURR_CALC", F, true},
};
// Used for both day and hour rows and filled in the `rows` branch of FamilyCalcFields, so a name
// added here needs its value set there.
constexpr CalcField kRowCalc[] = {
    {"C1_Q1_PER_CALC", F, true},  {"C1_Q2_PER_CALC", F, true},  {"C1_DT1_CALC", F, true},
    {"C1_DT2_CALC", F, true},     {"C1_G12_PER_CALC", F, true}, {"C1_G34_PER_CALC", F, true},
    {"C1_V12_PER_CALC", F, true}, {"C1_V34_PER_CALC", F, true},
};
// The hour rows' own (empty) error column.
constexpr CalcField kHourCalc[] = {{"SYS_ERR_CALC", T, true}};
// The totals over a period. Times are whole minutes, hence the integer type; the others are reals.
// FamilyCalcFields fills them from three sources: differences of running counters, averages held
// by qrTotal, and differences of those results.
constexpr CalcField kTotalCalc[] = {
    {"WORKTIME_CALC", I, true},        {"OFFPOWER_CALC", I, true},        {"C1_G1_CALC", F, true},
    {"C1_G2_CALC", F, true},           {"C1_G3_CALC", F, true},           {"C1_G4_CALC", F, true},
    {"C1_V1_CALC", F, true},           {"C1_V2_CALC", F, true},           {"C1_V3_CALC", F, true},
    {"C1_V4_CALC", F, true},           {"C1_V5_CALC", F, true},           {"C1_G12_CALC", F, true},
    {"C1_G34_CALC", F, true},          {"C1_V12_CALC", F, true},          {"C1_V34_CALC", F, true},
    {"C1_T1_CALC", F, true},           {"C1_T2_CALC", F, true},           {"C1_T3_CALC", F, true},
    {"C1_T4_CALC", F, true},           {"C1_P1_CALC", F, true},           {"C1_P2_CALC", F, true},
    {"C1_P3_CALC", F, true},           {"C1_P4_CALC", F, true},           {"C1_DT1_CALC", F, true},
    {"C1_DT2_CALC", F, true},          {"C1_WORKCONTIME1_CALC", I, true}, {"C1_WORKCONTIME2_CALC", I, true},
    {"C1_WORKV5TIME_CALC", I, true},   {"C1_Q1_CALC", F, true},           {"C1_Q2_CALC", F, true},
};

double Num(TIBQuery& q, const std::string& name) { return q.FieldByName(name).AsFloat(); }
// Keeps the low 32 bits, so a flag word with bit 31 set, which is stored as a negative number,
// comes back with its bits intact: -2147483648 gives 0x80000000.
uint32_t Word(TIBQuery& q, const std::string& name) { return static_cast<uint32_t>(q.FieldByName(name).AsInt64()); }
// Reads a minute counter as a signed 32-bit number by way of its bit pattern. The start value of a
// period is brought to the same form before the two are subtracted.
int32_t Minutes(TIBQuery& q, const std::string& name) { return static_cast<int32_t>(Word(q, name)); }
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { q.FieldByName(name).SetValue(v); }

// The colours of the boxes and of the grid columns they control, so a user can see which columns a
// box belongs to. TagColour mixes the first two for columns that serve both systems.
const QColor kSystem1(255, 182, 193), kSystem2(240, 230, 140), kV5(227, 209, 241);

// The averages keep the plain column names C1_T1 to C1_P4 as aliases. FamilyCalcFields looks them
// up in qrTotal under exactly these names and copies them to the matching _CALC columns, so the
// aliases and that list must stay in step.
std::string TotalsSql(const std::string& dayTable) {
  std::string s = "select ";
  for (const char* v : {"T1", "T2", "T3", "T4", "P1", "P2", "P3", "P4"})
    s += "AVG(C1_" + std::string(v) + ") as C1_" + v + ", ";
  return s + "SUM(C1_NS_CHN + C1_NS_CON + SYSERR) as C1_ERR, AVG(TCW_MID) as TCW, AVG(PCW_MID) as PCW from " +
         dayTable + " where (HDR_ID=:HDR_ID)";
}

// Collects what differs between meters for the base window. The form path and the block size come
// from the traits.
nrvwin::NrvWindowSpec SpecOf(const Nrv130Traits& t) {
  nrvwin::NrvWindowSpec s;
  s.stem = "Nrv130";
  s.formPath = std::string(t.windowStem) + "\\DataForm\\";
  s.systems = 1;
  s.settingsSize = static_cast<size_t>(t.settingsBytes);
  s.totalsSql = TotalsSql("NRV130_DAY");
  // ErrorQueryFields reads the two event words and the three worked times by these names, the
  // worked times to get the stop times. Keep the list in step with it.
  s.errChannelColumns =
      "C1_NS_CHN, C1_NS_CON, C1_WORKCONTIME1_PER, C1_WORKCONTIME2_PER, C1_WORKV5TIME_PER, C1_NSTIME1_PER, "
      "C1_NSTIME2_PER, C1_NSTIME3_PER, C1_NSTIME4_PER";
  s.errSysColumns = "SYSERR, SYSFLAG, OFFPOWER_PER, C1_NS_CON, C1_NSTIME1_PER, C1_NSTIME2_PER, C1_NSTIME3_PER, "
                    "C1_NSTIME4_PER";
  // The hardware and event words are 16 bits wide: an hour with a flag set
  // holds a word above 0.
  s.errSysCondition = "(SYSERR > 0) or (SYSFLAG > 0)";
  // A heat-system word with bit 31 set is stored negative: "> 0" would drop
  // the hour from the report's list.
  s.errChannelTest = "<> 0";
  // The form's client area is 771 x 506 within a least size of 779 x 540:
  // it opens at its least size.
  s.leastWidth = 779;
  s.leastHeight = 540;
  s.firstWidth = 771;
  s.firstHeight = 506;
  return s;
}

}  // namespace

// The order matters: the hour catalogue is copied after the SYSERR bit counts are set so that it
// inherits them, and the grids are bound last, when the catalogues, calculated fields and info
// boxes exist. The hardware text list is built from the traits before the body runs, as its size
// is needed at once.
Td_Nrv130::Td_Nrv130(const Nrv130Traits& traits)
    : NrvDataWindow(SpecOf(traits)), traits_(traits), hardwareTexts_(nrv130win::HardwareTexts(traits.sysErrExtraTexts)) {
  // The SYSERR lists cover the meter's own bits.
  for (auto [looks, table] : {std::pair{&cur_, std::span<const FieldLook>(kCur)}, {&rows_, kRows}}) {
    // The tables are constants shared by the meters, so each window works on its own copies, where
    // the SYSERR width can be changed.
    looks->assign(table.begin(), table.end());
    for (FieldLook& l : *looks)
      if (std::string(l.name) == "SYSERR") l.bits = static_cast<uint8_t>(hardwareTexts_.size());
  }
  // The hour rows: their total times carry no width of their own; their day
  // stays out of the grid under its own name.
  hourRows_ = rows_;
  // Applies to the copy only: the day rows keep the width of 10 from the table.
  for (FieldLook& l : hourRows_)
    if (std::string(l.name) == "WORKTIME_PER" || std::string(l.name) == "OFFPOWER_PER") l.width = 0;
  hourHidden_ = {{"CURDAY", "День", "dd.mm.yyyy", traits.hourDayWidth}};
  AddCalcFields(*qrCur, kSchemeCalc);
  AddCalcFields(*qrCur, kCurCalc);
  // Both row queries get the scheme columns and the row columns; the hour query also gets its own
  // error column between the two.
  for (TIBQuery* q : {qrDay, qrHour}) {
    AddCalcFields(*q, kSchemeCalc);
    if (q == qrHour) AddCalcFields(*q, kHourCalc);
    AddCalcFields(*q, kRowCalc);
  }
  AddCalcFields(*qrTotalLast, kTotalCalc);
  // Stop times are not stored. ErrorQueryFields derives them from the worked minutes, which is why
  // they are added as calculated integer fields.
  for (const char* f : {"C1_STOPCONTIME1_PER", "C1_STOPCONTIME2_PER", "C1_STOPV5TIME_PER"})
    qrErrC[0]->AddCalcField(f, I);
  // This column takes only the four configurable events out of the heat-system word, as
  // ErrorQueryFields masks it.
  qrErrSYS->AddCalcField("C1_NS_CON_CALC", T).DisplayWidth = 128;

  InfoBox info = AddInfoBox(" Информация о приборе ", 1);
  DBEdit1 = info.Add(0, 0, "Тип прибора");
  DBEdit2 = info.Add(1, 0, "Заводской номер");
  DBEdit4 = info.Add(0, 1, "Потребитель");
  DBEdit5 = info.Add(1, 1, "Поставщик");
  DBEdit6 = info.Add(0, 2, "Температура Тхв");
  DBEdit7 = info.Add(1, 2, "Давление Рхв");
  InfoBox systems = AddInfoBox(" Тепловые системы ", 0);
  systems.grid->setVerticalSpacing(0);
  // One handler serves the three boxes, since ApplyColumns reads the state of them all anyway.
  auto click = [this](QCheckBox* box) { chbSystemClick(box); };
  // The numbers 1, 2 and 5 are the same as the column tags of system 1, system 2 and channel V5.
  InputRow r1 = AddInputRow(systems, 0, kSystem1, "Система 1, схема:", 1, click);
  InputRow r2 = AddInputRow(systems, 1, kSystem2, "Система 2, схема:", 2, click);
  InputRow r5 = AddInputRow(systems, 2, kV5, "Дополнительный канал V5", 5, click);
  shpTS1 = r1.shape, chkTS1 = r1.check, edScheme1 = r1.edit;
  shpTS2 = r2.shape, chkTS2 = r2.check, edScheme2 = r2.edit;
  shpV5 = r5.shape, chkV5 = r5.check;
  // Channel V5 has no scheme to name, so only its colour and its box are kept from the row.
  r5.edit->hide();
  FollowInfo(qrCur, [this] { ShowInfo(); });

  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);
}

Td_Nrv130::~Td_Nrv130() = default;

// With no current row, or with a null value, a box is emptied, so nothing of a previously shown
// device stays behind. The texts are the fields' display texts, which for the schemes means the
// names that FamilyCalcFields has set.
void Td_Nrv130::ShowInfo() {
  ShowDeviceIdentity(DBEdit1, DBEdit2, DBEdit4, DBEdit5);
  const bool any = qrCur->Active() && !qrCur->IsEmpty();
  auto text = [&](const std::string& name) -> QString {
    TField* f = any ? qrCur->FindField(name) : nullptr;
    return f && !f->IsNull() ? Q(f->DisplayText()) : QString();
  };
  DBEdit6->setText(text("T_COLDWATER"));
  DBEdit7->setText(text("P_COLDWATER"));
  edScheme1->setText(text("C1_SHM1_CALC"));
  edScheme2->setText(text("C1_SHM2_CALC"));
}

// ---- columns ---------------------------------------------------------------------------------

nrvwin::GridLooks Td_Nrv130::Looks(TIBQuery& q) const {
  // Queries are told apart by address. One that belongs to none of the four grids gets an empty
  // look.
  if (&q == qrCur) return {{}, cur_, {}, {}};
  if (&q == qrDay) return {kDayLead, rows_, {}, {}};
  if (&q == qrHour) return {kHourLead, hourRows_, {}, {}, {}, hourHidden_};
  if (&q == qrTotalLast) return {{}, kTotal, {}, {}};
  return {};
}

void Td_Nrv130::FieldsConfigured(TIBQuery& q) {
  // Remembers which columns the catalogue shows before the schemes hide some of them. ApplyColumns
  // relies on this record: without it a column hidden by an unticked box could not be told from
  // one that was never meant to be seen, and would not return when the box is ticked again.
  auto& shown = shown_[&q];
  for (int i = 0; i < q.FieldCount(); ++i) shown[q.Fields(i).FieldName()] = q.Fields(i).Visible;
  SetupColumns();
}

Schemes Td_Nrv130::CurrentSchemes() {
  // Without a current row the answer is that for the codes 0 and 0, so callers need no check of
  // their own. A missing scheme field counts as code 0 as well.
  if (!qrCur->Active() || qrCur->IsEmpty() || qrCur->RecNo() < 0) return nrv130win::SchemesOf(0, 0);
  const int row = qrCur->RecNo();
  auto value = [&](const char* name) -> int64_t {
    TField* f = qrCur->FindField(name);
    return f ? qrCur->ValueAt(row, f->Index()).AsInt64() : 0;
  };
  // The values are read from the row that qrCur stands on, so the schemes follow the current row
  // rather than the newest one once the user moves.
  return nrv130win::SchemesOf(value("C1_SHM1"), value("C1_SHM2"));
}

int Td_Nrv130::ColumnTag(const std::string& field) const {
  // A field without a tag counts as 0, not bound to a scheme, which keeps it visible and
  // uncoloured.
  const auto it = tags_.find(field);
  return it == tags_.end() ? 0 : it->second;
}

void Td_Nrv130::SetupColumns() { ApplyColumns(true); }

// With `retag` the boxes, tags and difference labels are worked out anew from the schemes; without
// it only the visibility follows the boxes and the tags stay. The first form serves a newly opened
// device or newly configured fields, the second a click on a box.
void Td_Nrv130::ApplyColumns(bool retag) {
  // Stops a nested call while columns are being changed, for instance through FieldsConfigured.
  // The outer call finishes the work and reloads the grids.
  if (settingUp_) return;
  settingUp_ = true;
  try {
    const Schemes s = CurrentSchemes();
    auto box = [](QCheckBox* b, bool on) {
      // Signals are held back while the box is set from code, so the change is not taken for a
      // user's action and does not start another pass.
      const QSignalBlocker block(b);
      b->setChecked(on);
      // A box is enabled only when its system has a mask or V5 is present, so the user cannot tick
      // a system the meter does not use.
      b->setEnabled(on);
    };
    if (retag) {
      box(chkTS1, s.s1.mask != 0);
      box(chkTS2, s.s2.mask != 0);
      box(chkV5, V5Present);
    }
    // The catalogue's columns, each shown as its tag and the boxes say. A
    // column the schemes hid keeps out of the grid: another opening of the
    // window tags only the columns it still shows (the ones new schemes
    // need come when the window is opened anew).
    for (TIBQuery* q : {qrTotalLast, qrCur, qrDay, qrHour}) {
      // A query whose fields have not been configured yet has no record of its visible columns and
      // is passed over; FieldsConfigured starts a new pass once it has one.
      const auto shown = shown_.find(q);
      if (shown == shown_.end()) continue;
      for (int i = 0; i < q->FieldCount(); ++i) {
        TField& f = q->Fields(i);
        const auto base = shown->second.find(f.FieldName());
        // Columns the catalogue does not show, or does not know, are left alone, so a helper field
        // is not brought into the grid by a tag of 0.
        if (base == shown->second.end() || !base->second) continue;
        if (retag && ColumnTag(f.FieldName()) >= 0)
          tags_[f.FieldName()] = nrv130win::ColumnTag(f.FieldName(), s, V5Present);
        const int tag = ColumnTag(f.FieldName());
        // A column of both systems, tag 12, stays as long as either box is ticked and goes only
        // when both are cleared. Tag 0 depends on no box, and tag -1 hides the column whatever the
        // boxes say.
        const bool boxed = tag == 1 ? chkTS1->isChecked()
                           : tag == 2 ? chkTS2->isChecked()
                           : tag == 5 ? chkV5->isChecked()
                           : tag == 12 ? chkTS1->isChecked() || chkTS2->isChecked()
                                       : true;
        f.Visible = tag >= 0 && boxed;
        if (!retag) continue;
        // An empty label means that the schemes ask for no special name, and the column keeps the
        // one it has.
        if (const std::string label = nrv130win::DifferenceLabel(f.FieldName(), s); !label.empty())
          f.DisplayLabel = label;
      }
    }
  } catch (...) {
    // The columns handled keep what was done.
  }
  // This stands after the catch block, so the guard is released even when a column failed;
  // otherwise no later click or device could change the columns again. The reload comes once,
  // after the whole pass.
  settingUp_ = false;
  ReloadGrids();
}

// Which box was clicked does not matter, as the pass reads the state of all three. The tags are
// kept, since a click does not change the schemes.
void Td_Nrv130::chbSystemClick(QCheckBox*) { ApplyColumns(false); }

QColor Td_Nrv130::TagColour(int tag) const {
  switch (tag) {
    case 1: return kSystem1;
    case 2: return kSystem2;
    case 5: return kV5;
    case 12:
      // The mean of the two system colours, by whole-number division: (255, 182, 193) and (240,
      // 230, 140) give (247, 206, 166).
      return QColor((kSystem1.red() + kSystem2.red()) / 2, (kSystem1.green() + kSystem2.green()) / 2,
                    (kSystem1.blue() + kSystem2.blue()) / 2);
    default: return QColor();
  }
}

QColor Td_Nrv130::CellColour(TIBQuery&, TField& f) { return TagColour(ColumnTag(f.FieldName())); }

dortex::excel::SheetOptions Td_Nrv130::ExportSheetOptions() {
  dortex::excel::SheetOptions o = NrvDataWindow::ExportSheetOptions();
  // A real without a value goes into the sheet as 0.
  o.nullRealsAsZero = true;
  // The sheet takes the same fill as the grid, packed as red, green, blue from the high byte down:
  // system 1 becomes 0xFFB6C1. A column without a colour gives -1. The function holds `this`, so
  // the options must not be used after the window is gone.
  o.fillOf = [this](const std::string& field) -> int32_t {
    const QColor c = TagColour(ColumnTag(field));
    return c.isValid() ? static_cast<int32_t>((c.red() << 16) | (c.green() << 8) | c.blue()) : -1;
  };
  return o;
}

// ---- opening ---------------------------------------------------------------------------------

void Td_Nrv130::DeviceOpened() {
  // Reset first, so that a device without current rows does not take over the unit or the V5 mark
  // of the one opened before.
  DeviceHeatUnit = 0;
  V5Present = false;
  int64_t shm1 = 0, shm2 = 0;
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    // The newest current row, which the current values then stand on.
    if (qrCur->RecNo() != qrCur->RecordCount() - 1) qrCur->Last();
    // Read after the possible move to the last row, because the move changes the row number.
    const int row = qrCur->RecNo();
    auto value = [&](const char* name) -> int64_t {
      TField* f = qrCur->FindField(name);
      return f ? qrCur->ValueAt(row, f->Index()).AsInt64() : 0;
    };
    DeviceHeatUnit = static_cast<int16_t>(value("UNITOFMEASUREHEAT"));
    V5Present = value("V5VIS") != 0;
    shm1 = value("C1_SHM1");
    shm2 = value("C1_SHM2");
  }
  // The path names both schemes, so a grid layout goes with a pair of schemes rather than with a
  // device. SchemeCode drops the higher bits before the lookup: a stored 0x85 selects scheme 5.
  GridLayoutPath = std::string(traits_.windowStem) + "\\DataForm\\dbGrid\\" +
                   nrv130win::SchemeName1(nrv130win::SchemeCode(shm1)) + "-" +
                   nrv130win::SchemeName2(nrv130win::SchemeCode(shm2));
  // A unit code the window does not know keeps the values and names no unit.
  if (!DeviceUnit()) SetUnitLabels({-1, "?", "?", ""});
  // Comes after V5Present is set, because both the V5 box and the column tags depend on it.
  SetupColumns();
}

void Td_Nrv130::SetUnitLabels(const UnitDef& u) {
  // A query that lacks the field is simply skipped, so the function can be called whatever columns
  // the queries hold.
  auto label = [](TIBQuery* q, const char* name, const std::string& text) {
    if (TField* f = q->FindField(name)) f->DisplayLabel = text;
  };
  label(qrCur, "C1_Q1_TOTAL_CALC", "Q1, " + u.energy);
  label(qrCur, "C1_Q2_TOTAL_CALC", "Q2, " + u.energy);
  // Power is shown as the energy unit per hour, so the one unit text serves both the heat and the
  // power headings.
  label(qrCur, "C1_W1_CURR_CALC", "W1, " + u.energy + "/ч");
  label(qrCur, "C1_W2_CURR_CALC", "W2, " + u.energy + "/ч");
  for (TIBQuery* q : {qrDay, qrHour}) {
    label(q, "C1_Q1_PER_CALC", "Q1, " + u.energy);
    label(q, "C1_Q2_PER_CALC", "Q2, " + u.energy);
  }
  label(qrTotalLast, "C1_Q1_CALC", "Q1, " + u.energy);
  label(qrTotalLast, "C1_Q2_CALC", "Q2, " + u.energy);
}

// ---- calculated columns ------------------------------------------------------------------------

void Td_Nrv130::FamilyCalcFields(TIBQuery& q) {
  // One handler for four queries: the current, day and hour rows get the scheme names and split
  // fault lists, then each kind its own differences, and the period row its totals. Another query
  // matches no branch and is left as it is.
  const bool cur = &q == qrCur, rows = &q == qrDay || &q == qrHour;
  if (cur || rows) {
    const int64_t shm1 = q.FieldByName("C1_SHM1").AsInt64(), shm2 = q.FieldByName("C1_SHM2").AsInt64();
    const Schemes s = nrv130win::SchemesOf(shm1, shm2);
    const uint32_t chn = Word(q, "C1_NS_CHN"), con = Word(q, "C1_NS_CON");
    using nrvwin::BitsToCharList;
    // Splits one stored word into a list for each system by masking it with the bits its scheme
    // concerns. The schemes are taken from the row itself, so older rows are split by the scheme
    // that was in force then. A fault on a channel both systems use appears in both lists.
    Set(q, "C1_NS_CHN1_CALC", BitsToCharList(chn & nrv130win::ParamsMaskFromFlags(s.s1.mask), 32, '0'));
    Set(q, "C1_NS_CHN2_CALC", BitsToCharList(chn & nrv130win::ParamsMaskFromFlags(s.s2.mask), 32, '0'));
    Set(q, "C1_NS_CON1_CALC", BitsToCharList(con & nrv130win::SchemeParamsMask(0, s.s1.mask), 32, '0'));
    Set(q, "C1_NS_CON2_CALC", BitsToCharList(con & nrv130win::SchemeParamsMask(1, s.s2.mask), 32, '0'));
    // The bits of channel V5, which belong to neither system: 18 to 21 for its flow faults and 27
    // for its stop.
    Set(q, "C1_NS_CON3_CALC", BitsToCharList(con & 0x083C0000u, 32, '0'));
    Set(q, "C1_SHM1_CALC", nrv130win::SchemeName1(nrv130win::SchemeCode(shm1)));
    Set(q, "C1_SHM2_CALC", nrv130win::SchemeName2(nrv130win::SchemeCode(shm2)));
  }
  // Reads both sides from the row by name, so it also works on calculated columns, provided they
  // were set before.
  auto diff = [&](const std::string& to, const std::string& a, const std::string& b) {
    Set(q, to, Num(q, a) - Num(q, b));
  };
  // The factor from the stored heat to the shown unit. It is applied to heat and power only, and
  // the stored columns are never changed, so a row can be calculated again with another unit.
  const double k = HeatFactorNow();
  if (cur) {
    for (const char* w : {"TOTAL", "CURR"}) {
      const std::string s = w;
      diff("C1_G12_" + s + "_CALC", "C1_G1_" + s, "C1_G2_" + s);
      diff("C1_G34_" + s + "_CALC", "C1_G3_" + s, "C1_G4_" + s);
      diff("C1_V12_" + s + "_CALC", "C1_V1_" + s, "C1_V2_" + s);
      diff("C1_V34_" + s + "_CALC", "C1_V3_" + s, "C1_V4_" + s);
    }
    for (const char* v : {"C1_Q1_TOTAL", "C1_Q2_TOTAL", "C1_W1_CURR", "C1_W2_CURR"})
      Set(q, std::string(v) + "_CALC", Num(q, v) * k);
  }
  if (rows) {
    diff("C1_DT1_CALC", "C1_T1", "C1_T2");
    diff("C1_DT2_CALC", "C1_T3", "C1_T4");
    diff("C1_G12_PER_CALC", "C1_G1_PER", "C1_G2_PER");
    diff("C1_G34_PER_CALC", "C1_G3_PER", "C1_G4_PER");
    diff("C1_V12_PER_CALC", "C1_V1_PER", "C1_V2_PER");
    diff("C1_V34_PER_CALC", "C1_V3_PER", "C1_V4_PER");
    for (const char* v : {"C1_Q1_PER", "C1_Q2_PER"}) Set(q, std::string(v) + "_CALC", Num(q, v) * k);
  }
  if (&q != qrTotalLast) return;

  // The period: this row (its last day) less the day before the period.
  auto minutes = [&](const std::string& to, const std::string& total) {
    // The start value goes through the same 32-bit form that Minutes gives the end value, so the
    // two can be compared. A counter of 10500 minutes at the end and 9060 before the period gives
    // 1440, one full day.
    const int32_t start = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(StartValue(total))));
    Set(q, to, static_cast<int64_t>(Minutes(q, total) - start));
  };
  auto period = [&](const std::string& to, const std::string& total) {
    Set(q, to, Num(q, total) - StartValue(total));
  };
  minutes("WORKTIME_CALC", "WORKTIME_TOTAL");
  minutes("OFFPOWER_CALC", "OFFPOWER_TOTAL");
  // Channel 5 counts volume only, so the mass column is calculated for channels 1 to 4 and the
  // volume column for all five.
  for (int c = 1; c <= 5; ++c) {
    const std::string n = std::to_string(c);
    if (c <= 4) period("C1_G" + n + "_CALC", "C1_G" + n + "_TOTAL");
    period("C1_V" + n + "_CALC", "C1_V" + n + "_TOTAL");
  }
  // These differences read the _CALC columns just filled above and therefore have to follow the
  // loop.
  diff("C1_G12_CALC", "C1_G1_CALC", "C1_G2_CALC");
  diff("C1_G34_CALC", "C1_G3_CALC", "C1_G4_CALC");
  diff("C1_V12_CALC", "C1_V1_CALC", "C1_V2_CALC");
  diff("C1_V34_CALC", "C1_V3_CALC", "C1_V4_CALC");
  // Temperatures and pressures are not counters, so they cannot be had from two readings; their
  // averages come from the separate query qrTotal. If it is closed or empty they are written as 0.
  const bool averages = qrTotal->Active() && !qrTotal->IsEmpty();
  for (const char* v : {"C1_T1", "C1_T2", "C1_T3", "C1_T4", "C1_P1", "C1_P2", "C1_P3", "C1_P4"}) {
    TField* f = averages ? qrTotal->FindField(v) : nullptr;
    Set(q, std::string(v) + "_CALC", f ? f->AsFloat() : 0.0);
  }
  // The difference of the two averages, so it agrees with the temperatures shown beside it. It has
  // to come after the loop that sets them.
  diff("C1_DT1_CALC", "C1_T1_CALC", "C1_T2_CALC");
  diff("C1_DT2_CALC", "C1_T3_CALC", "C1_T4_CALC");
  minutes("C1_WORKCONTIME1_CALC", "C1_WORKCONTIME1_TOTAL");
  minutes("C1_WORKCONTIME2_CALC", "C1_WORKCONTIME2_TOTAL");
  minutes("C1_WORKV5TIME_CALC", "C1_WORKV5TIME_TOTAL");
  // The difference is taken in the stored unit and scaled once: a counter going from 10.0 to 12.5
  // gives 2.5 * k.
  for (const char* v : {"C1_Q1", "C1_Q2"}) {
    const std::string total = std::string(v) + "_TOTAL";
    Set(q, std::string(v) + "_CALC", (Num(q, total) - StartValue(total)) * k);
  }
}

void Td_Nrv130::ErrorQueryFields(TIBQuery& q) {
  using nrvwin::BitsToCharList;
  // The system error query has its own columns and ends here; the code below serves the channel
  // error rows, which have the stop times.
  if (&q == qrErrSYS) {
    q.FieldByName("SYSERR_STR").SetValue(
        BitsToCharList(Word(q, "SYSERR"), static_cast<uint8_t>(hardwareTexts_.size()), '0'));
    q.FieldByName("SYSFLAG_STR").SetValue(BitsToCharList(Word(q, "SYSFLAG"), 8, '0'));
    // Takes only bits 22 to 25, the four configurable events, out of the heat-system word; the
    // full word is listed in the channel error rows.
    q.FieldByName("C1_NS_CON_CALC").SetValue(BitsToCharList(Word(q, "C1_NS_CON") & 0x03C00000u, 32, '0'));
    return;
  }
  q.FieldByName("C1_NS_CHN_STR").SetValue(BitsToCharList(Word(q, "C1_NS_CHN"), 32, '0'));
  q.FieldByName("C1_NS_CON_STR").SetValue(BitsToCharList(Word(q, "C1_NS_CON"), 32, '0'));
  // Hour rows: the stop time of the hour.
  const struct {
    const char* to;
    const char* worked;
  } stops[] = {{"C1_STOPCONTIME1_PER", "C1_WORKCONTIME1_PER"},
               {"C1_STOPCONTIME2_PER", "C1_WORKCONTIME2_PER"},
               {"C1_STOPV5TIME_PER", "C1_WORKV5TIME_PER"}};
  // An hour with 45 worked minutes gives a stop of 15. The limits catch odd counters: 61 worked
  // minutes give 0 instead of -1, and a negative number gives no more than 60.
  for (const auto& s : stops)
    q.FieldByName(s.to).SetValue(std::clamp<int64_t>(60 - q.FieldByName(s.worked).AsInt64(), 0, 60));
}

// ---- decoding --------------------------------------------------------------------------------

QStringList Td_Nrv130::DecodeRow(TIBQuery& q) {
  // Keeps a missing or null word apart from a word that is 0, which the test below needs.
  auto word = [&](const char* name) -> std::optional<uint32_t> {
    TField* f = q.FindField(name);
    if (!f || f->IsNull()) return std::nullopt;
    return static_cast<uint32_t>(f->AsInt64());
  };
  const auto sysErr = word("SYSERR"), sysFlag = word("SYSFLAG"), chn = word("C1_NS_CHN"), con = word("C1_NS_CON");
  // A row with none of the four words has nothing to decode and gives no text at all. If at least
  // one is there, the missing ones count as 0, and a row whose words are all 0 still gets its
  // heading.
  if (!sysErr && !sysFlag && !chn && !con) return {};
  nrv130win::RowFlags f;
  f.sysErr = sysErr.value_or(0), f.sysFlag = sysFlag.value_or(0), f.nsChn = chn.value_or(0), f.nsCon = con.value_or(0);
  std::string heading;
  int length = 0;  // minutes of the row's period (0: lifetime counters)
  std::string times = "_PER";
  // The row's kind sets the heading, the ending of the event time columns and the length of the
  // period. For the current row the length stays 0, so no stop times are worked out from its
  // lifetime counters.
  if (&q == qrCur) {
    heading = "Текущие параметы на " + dortex::datawin::RowDateText(q.FieldByName("CURDATE").AsDateTime());
    times = "_TOTAL";
  } else if (&q == qrDay) {
    heading = "Среднесуточные параметы на " + dortex::datawin::RowDateText(q.FieldByName("CURDAY").AsDateTime());
    length = 1440;
  } else if (&q == qrHour) {
    heading = "Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " " +
              nrvwin::HourRangeText(q.FieldByName("CURHOUR").AsInteger());
    length = 60;
  } else {
    return {};
  }
  // Builds the names C1_NSTIME1_PER to C1_NSTIME4_PER, or the _TOTAL ones for the current row. A
  // missing or null time becomes 0, which FormatErrorFlags leaves out.
  for (int k = 0; k < 4; ++k) {
    TField* t = q.FindField("C1_NSTIME" + std::to_string(k + 1) + times);
    f.nsTime[static_cast<size_t>(k)] = t && !t->IsNull() ? static_cast<uint32_t>(t->AsInt64()) : 0;
  }
  if (length > 0) {
    // The stop time of a period never goes below 0.
    auto stop = [&](const char* worked) {
      // A day with 1380 worked minutes gives a stop of 60. A missing column counts as no work, so
      // the whole period is taken as stopped. The limits are applied before the conversion to
      // unsigned, where a negative result would turn into a huge number of minutes.
      TField* w = q.FindField(worked);
      return static_cast<uint32_t>(std::clamp<int64_t>(length - (w ? w->AsInt64() : 0), 0, length));
    };
    f.stop1 = stop("C1_WORKCONTIME1_PER");
    f.stop2 = stop("C1_WORKCONTIME2_PER");
  }
  std::vector<std::string> lines = {heading, ""};
  // No code strings are asked for here, only the lines; the meter's own hardware texts decide how
  // many SYSERR bits can appear.
  nrv130win::FormatErrorFlags(&lines, {}, f, hardwareTexts_);
  QStringList out;
  for (const std::string& l : lines) out << Q(l);
  return out;
}

// ---- settings, chart -------------------------------------------------------------------------

std::string Td_Nrv130::FormatSettings(const std::vector<uint8_t>& block) const {
  return nrv130win::FormatDeviceSettings(block, traits_.settingsShift);
}

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Nrv130::MakeChart() {
  // Without a known device unit the chart gets "?" as its energy unit, so its values are still
  // drawn but not given a wrong name.
  const UnitDef* u = DeviceUnit() ? Unit(ShownUnit()) : nullptr;
  return std::make_unique<nrv130win::Nrv130Grafik>(this, traits_.windowStem, u ? u->energy : "?");
}

QStringList Td_Nrv130::ChartTitles() {
  // The type and serial number are taken from the info boxes, so the title is right only after
  // ShowInfo has filled them for this device.
  return {Q(std::string(traits_.meterName) + " ") + DBEdit1->text() + ", зав. №" + DBEdit2->text()};
}

// ---- reports ---------------------------------------------------------------------------------

std::vector<std::string> Td_Nrv130::BuiltInReports() const {
  // LayoutReport accepts the indexes 0 to 2, one for each of these three names, so adding a report
  // means widening that check too.
  return {"Стандартный отчет", "Полный отчет по суточным данным", "Полный отчет по часовым данным"};
}

std::string Td_Nrv130::CurrentSql(int skip) const {
  // With skip = 5 the query begins "select skip(5) *" and leaves out the five oldest rows; 0 or
  // less reads the whole table. The ascending order by date makes the last record the newest,
  // which DeviceOpened relies on.
  const std::string rows = skip > 0 ? "skip(" + std::to_string(skip) + ") *" : "*";
  return "select " + rows + " from " + traits_.currentTable + " where HDR_ID=:HDR_ID order by CURDATE";
}

std::string Td_Nrv130::ReportShortModelName() const { return traits_.meterName; }

void Td_Nrv130::PrepareReportManager(TFormCreateRep& manager) {
  // The report starts with the heat systems the window shows.
  manager.chkTC1->setChecked(chkTS1->isChecked());
  // The number 5 stands for channel V5 here, as it does in the column tags. The states are copied
  // once and later clicks in the window do not reach the report form.
  manager.chkTC2->setChecked(chkTS2->isChecked());
  manager.chkTC5->setChecked(chkV5->isChecked());
}

void Td_Nrv130::SetSettingsVariables(dortex::report::Report& r, const std::vector<uint8_t>& block, int index,
                                     const stReportOptions& options) {
  using dortex::report::ReportValue;
  const nrvwin::SettingsBlock b(block);
  // The shift is added only to offsets from 0x116 on. The flow thresholds lie before that border
  // and are read without it.
  const size_t s = traits_.settingsShift;
  // The upper thresholds of the five channels, then the lower ones, then
  // the least flows.
  const struct {
    const char* suffix;
    size_t at;
  } flows[] = {{"_hi", 0x5E}, {"_lo", 0x72}, {"_min", 0x86}};
  // The five values of a group are 32-bit reals lying one after another, so g3_hi is read at 0x5E
  // + 8 = 0x66.
  for (const auto& f : flows)
    for (int k = 1; k <= 5; ++k)
      r.SetVariableValue("g" + std::to_string(k) + f.suffix,
                         ReportValue::Float(b.F32(f.at + 4 * static_cast<size_t>(k - 1))));
  // Stored in hundredths of a degree: 500 becomes 5.00.
  r.SetVariableValue("tcw_summer", ReportValue::Float(static_cast<float>(b.U16(0x118 + s) * 0.01)));
  r.SetVariableValue("tcw_winter", ReportValue::Float(static_cast<float>(b.U16(0x11A + s) * 0.01)));
  // The word at the higher offset goes before the dot, in the same order as in the settings text.
  r.SetVariableText("summerStart", nrvwin::Printf("%u.%02u", b.U16(0x12A + s), b.U16(0x128 + s)));
  r.SetVariableText("winterStart", nrvwin::Printf("%u.%02u", b.U16(0x12E + s), b.U16(0x12C + s)));
  // The schemes of the current row the current values stand on.
  const Schemes sc = CurrentSchemes();
  // Flags that concern the meter as a whole test the masks of both systems together; those for
  // cold-water differences test only the system that owns the bit, so the other system's scheme
  // cannot switch them on.
  const uint32_t all = sc.Combined();
  // Switches for the report's own parts. A mask of several bits, such as 0x600000, is met by any
  // one of them. The heat flags go by the formula number instead, as a system without a formula
  // has no heat to show.
  const struct {
    const char* name;
    bool shown;
  } flags[] = {
      {"DT1_T1_T2_vis", (all & 0x100000) != 0},
      {"DT2_T3_T4_vis", (all & 0x600000) != 0},
      {"DT2_T2_T3_vis", (all & 0x200000) != 0},
      {"Q1_vis", sc.s1.formula != 0},
      {"Q2_vis", sc.s2.formula != 0},
      {"G1_G2_vis", (all & 0x200) != 0},
      {"G3_G4_vis", (all & 0x800) != 0},
      {"DT1_T_COLD_vis", (sc.s1.mask & 0x10000) != 0},
      {"DT2_T_COLD_vis", (sc.s1.mask & 0x20000) != 0},
      {"DT3_T_COLD_vis", (sc.s2.mask & 0x40000) != 0},
      {"DT4_T_COLD_vis", (sc.s2.mask & 0x80000) != 0},
      {"V5_vis", V5Present},
  };
  for (const auto& f : flags) r.SetVariableBool(f.name, f.shown);
  // The settings text is produced for the standard report only, and only when its page is asked
  // for.
  if (index == 0 && (options.Pages & 16)) r.SetVariableText("Settings", FormatSettings(block));
}

void Td_Nrv130::LayoutColumns(dortex::report::Report& r, int index, const stSettingsReport& settings) {
  const Schemes s = CurrentSchemes();
  nrvwin::ColumnRules rules;
  // The channel number runs to 5 so that V5 is covered along with the four channels of the heat
  // systems.
  rules.channels = 5;
  // A channel number above 0 means a per-channel column, which is judged by that channel; for
  // other columns k is 0 and the column is judged by its system. Both functions here hold the
  // schemes by reference, so the rules must not be kept beyond this call.
  rules.shown = [&](const std::string& name, int n, int k) {
    return k > 0 ? nrv130win::ChannelColumnShown(name, n, k, s, V5Present)
                 : nrv130win::SchemeColumnShown(name, n, s, V5Present);
  };
  // Names the two temperature differences after the channels they are taken from, when the schemes
  // of either system use them. An empty text leaves the heading to the layout.
  rules.header = [&](const std::string& name, int, int k) -> std::string {
    if (name == "DT" && k == 1 && (s.Combined() & 0x100000)) return "t1-t2, °C";
    if (name == "DT" && k == 2 && (s.Combined() & 0x600000)) return "t3-t4, °C";
    return {};
  };
  // Systems 1 and 2, then V5 as number 3. The column rules use this numbering, not the tag 5 of
  // the grid.
  for (int n = 1; n <= 3; ++n) nrvwin::LayoutReportColumns(r, index, n, settings, rules);
}

void Td_Nrv130::LayoutReport(dortex::report::Report& r, const stReportOptions& o, const stSettingsReport& settings,
                             int index) {
  // An index outside the three built-in reports leaves the report untouched.
  if (index < 0 || index > 2) return;
  static constexpr uint8_t kSystemFlags[] = {1, 2, 16};  // systems 1, 2 and channel V5
  // The pages to hide are only chosen here and are hidden at the very end, after the columns have
  // been laid out. The option bits say which systems the user asked for: options with bits 1 and
  // 16 set ask for system 1 and channel V5.
  const std::vector<std::string> hidden =
      nrvwin::ChooseReportPages(r, index, o, kSystemFlags, settings, false);
  LayoutColumns(r, index, settings);
  dortex::datawin::HidePagesOf(r, hidden);
}
