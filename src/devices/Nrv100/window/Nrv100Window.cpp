/*
 * Shows an Nrv100's current, daily, hourly and total rows and lays out its built-in reports. The
 * constructor registers the calculated columns and builds the info boxes; DeviceOpened then
 * settles the heat unit and the layout path and calls SetupColumns. FamilyCalcFields fills the
 * calculated columns row by row, in steps that build on each other for the totals. What a system
 * shows hangs on Parameters(n), which reads the row the current grid stands on, so grids, chart
 * and reports follow that row's scheme.
 */
#include "devices/Nrv100/window/Nrv100Window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>

#include <algorithm>
#include <array>

#include "devices/Nrv100/window/Nrv100Grafik.h"
#include "devices/Nrv100/window/Nrv100Settings.h"
#include "devices/NrvModbus/window/NrvReportLayout.h"
#include "devices/NrvModbus/window/NrvSettings.h"
#include "plugin/datawin/DeviceBox.h"
#include "plugin/datawin/ReportRun.h"
#include "plugin/report/FormCreateRep.h"
#include "platform/report/Report.h"
#include "runtime/settings/SettingsStore.h"

using dortex::datawin::UnitDef;
using nrvwin::CalcField;
using nrvwin::FieldLook;
using nrvwin::Show;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

using namespace nrvwin::looks;

// ---- the field catalogue: labels, formats, widths and how a column shows ----

constexpr FieldLook kCurCommon[] = {
    {"CURDATE", "Дата", "dd.mm.yy hh:nn", 15},
    {"TOTALWORKTIME", "Тр общ, чч:мм", "", 10, M},
    {"TOTALOFFPOWERTIME", "Tотс пит, чч:мм", "", 10, M},
    {"T_COLDWATER", "tх, °C", "0.00"},
    {"P_COLDWATER", "Рх, кг/см2", "0.000"},
    {"T_AIR", "tвозд, °C", "0.00"},
    {"SYSERR", "Аппаратные НС", "", 20, L, 16},
    {"SYSFLAG", "Флаги внеш. событий", "", 20, L, 16},
    {"NS_TOTAL", "Флаги событий ТС", "", 20, L, 16},
    {"DISCRETEOUTPUTS", "Флаги дискр. вых.", "", 20, L, 6, '1'},
};
// Names stand without their "Cn_" prefix. The captions of DT1 and DT2 are replaced in SetupColumns
// once the mask tells which difference they hold, and those of energy and power in SetUnitLabels.
constexpr FieldLook kCurSystem[] = {
    {"QO_TOTAL_CALC", "Qот, ГДж", "0.000"},     {"QGVS_TOTAL_CALC", "Qгвс, ГДж", "0.000"},
    {"G1_TOTAL", "G1, т", "0.000"},             {"G2_TOTAL", "G2, т", "0.000"},
    {"G3_TOTAL", "G3, т", "0.000"},             {"G12_TOTAL_CALC", "G1-G2, т", "0.000"},
    {"V1_TOTAL", "V1, м3", "0.000"},            {"V2_TOTAL", "V2, м3", "0.000"},
    {"V3_TOTAL", "V3, м3", "0.000"},            {"WO_CURR_CALC", "Wот, ГДж/ч", "0.000"},
    {"WGVS_CURR_CALC", "Wгвс, ГДж/ч", "0.000"}, {"G1_CURR", "g1, т/ч", "0.000"},
    {"G2_CURR", "g2, т/ч", "0.000"},            {"G3_CURR", "g3, т/ч", "0.000"},
    {"G12_CURR_CALC", "g1-g2, т/ч", "0.000"},   {"V1_CURR", "v1, м3/ч", "0.000"},
    {"V2_CURR", "v2, м3/ч", "0.000"},           {"V3_CURR", "v3, м3/ч", "0.000"},
    {"T1", "t1, °C", "0.00"},                   {"T2", "t2, °C", "0.00"},
    {"T3", "t3, °C", "0.00"},                   {"DT1", "C%d_DT1", "0.00"},
    {"DT2", "C%d_DT2", "0.00"},                 {"P1", "P1, кг/см2", "0.000"},
    {"P2", "P2, кг/см2", "0.000"},              {"P3", "P3, кг/см2", "0.000"},
    {"NS_CHN", "Канальные НС", "", 30, L, 30},  {"NS_CON", "НС тепловой системы", "", 20, L, 16},
    {"WORKTIME_CALC", "Tраб. ТС, чч:мм", "", 0, M},
    {"NSTIME1_TOTAL", "Tсоб.1, чч:мм", "", 10, M},
    {"NSTIME2_TOTAL", "Tсоб.2, чч:мм", "", 10, M},
    {"NSTIME3_TOTAL", "Tсоб.3, чч:мм", "", 10, M},
};

constexpr FieldLook kDayLead[] = {{"CURDAY", "Дата", "dd.mm.yyyy", 13}};
// Columns out of the grids that keep their names for the column chooser.
constexpr FieldLook kCurHidden[] = {{"CUR_ID", "CUR_ID"}, {"HDR_ID", "HDR_ID"}};
constexpr FieldLook kDayHidden[] = {{"DAY_ID", "DAY_ID"}, {"HDR_ID", "HDR_ID"}};
constexpr FieldLook kHourHidden[] = {
    {"HOUR_ID", "HOUR_ID"}, {"HDR_ID", "HDR_ID"}, {"DAY_ID", "DAY_ID"}, {"CURDAY", "День", "dd.mm.yyyy"}};
constexpr FieldLook kHourLead[] = {{"CURHOUR", "Час"}};
constexpr FieldLook kRowCommon[] = {
    {"WORKTIME_PER", "Тр общ, чч:мм", "", 0, M},
    {"OFFPOWER_PER", "Tотс пит, чч:мм", "", 0, M},
    {"TCW_MID", "tхв, °C", "0.00"},
    {"PCW_MID", "Pхв, кг/см2", "0.000"},
    {"TAIR_MID", "tвозд, °C", "0.00"},
    {"SYSERR", "Аппаратные НС", "", 20, L, 16},
    {"SYSFLAG", "Флаги внеш. соб.", "", 20, L, 16},
    {"NS_TOTAL", "Флаги событий ТС", "", 20, L, 16},
};
constexpr FieldLook kDaySystem[] = {
    {"QO_PER_CALC", "Qот, ГДж", "0.000"}, {"QGVS_PER_CALC", "Qгвс, ГДж", "0.000"},
    {"G1_PER", "G1, т", "0.000"},         {"G2_PER", "G2, т", "0.000"},
    {"G3_PER", "G3, т", "0.000"},         {"G12_PER_CALC", "G1-G2, т", "0.000"},
    {"V1_PER", "V1, м3", "0.000"},        {"V2_PER", "V2, м3", "0.000"},
    {"V3_PER", "V3, м3", "0.000"},        {"T1", "t1, °C", "0.00"},
    {"T2", "t2, °C", "0.00"},             {"T3", "t3, °C", "0.00"},
    {"DT1", "t1-t2, °C", "0.00"},         {"DT2", "t1-t3, °C", "0.00"},
    {"DT3", "t2-t3, °C", "0.00"},         {"P1", "P1, кг/см2", "0.000"},
    {"P2", "P2, кг/см2", "0.000"},        {"P3", "P3, кг/см2", "0.000"},
    {"SHM_CALC", "Схема %d"},
    {"NS_CHN", "Канальные НС", "", 30, L, 30},
    {"NS_CON", "НС тепловой системы", "", 20, L, 16},
    {"WORKTIME_CALC", "Tраб. ТС, чч:мм", "", 0, M},
    {"NSTIME1_PER", "Tсоб.1, чч:мм", "", 0, M},
    {"NSTIME2_PER", "Tсоб.2, чч:мм", "", 0, M},
    {"NSTIME3_PER", "Tсоб.3, чч:мм", "", 0, M},
};

// The hour grid shows system 1's differences as t1-t2, t2-t3, t1-t3.
const std::array<FieldLook, std::size(kDaySystem)>& HourSystem1() {
  static const auto block = [] {
    std::array<FieldLook, std::size(kDaySystem)> b{};
    std::copy(std::begin(kDaySystem), std::end(kDaySystem), b.begin());
    const auto at = [&](const char* name) {
      return std::find_if(b.begin(), b.end(), [&](const FieldLook& l) { return std::string(l.name) == name; });
    };
    // Whole entries change places, so each column keeps its own caption and format and only the
    // order differs from the day grid. Both names must exist in kDaySystem: otherwise find_if
    // returns the end and the swap would touch an element that is not there.
    std::iter_swap(at("DT2"), at("DT3"));
    return b;
  }();
  return block;
}

constexpr FieldLook kTotalCommon[] = {
    {"WORKTIME_CALC", "Тр общ, чч:мм", "", 10, M},
    {"OFFPOWER_CALC", "Tотс пит, чч:мм", "", 10, M},
};
constexpr FieldLook kTotalSystem[] = {
    {"QO_CALC", "Qот, Гкал", "0.000"},   {"QGVS_CALC", "Qгвс, Гкал", "0.000"},
    {"G1_CALC", "G1, т", "0.000"},       {"G2_CALC", "G2, т", "0.000"},
    {"G3_CALC", "G3, т", "0.000"},       {"G12_CALC", "G1-G2, т", "0.000"},
    {"V1_CALC", "V1, м3", "0.000"},      {"V2_CALC", "V2, м3", "0.000"},
    {"V3_CALC", "V3, м3", "0.000"},      {"T1_CALC", "t1, °C", "0.00"},
    {"T2_CALC", "t2, °C", "0.00"},       {"T3_CALC", "t3, °C", "0.00"},
    {"DT1_CALC", "t1-t2, °C", "0.00"},   {"DT2_CALC", "t1-t3, °C", "0.00"},
    {"DT3_CALC", "t2-t3, °C", "0.00"},   {"P1_CALC", "P1, кг/см2", "0.000"},
    {"P2_CALC", "P2, кг/см2", "0.000"},  {"P3_CALC", "P3, кг/см2", "0.000"},
};

// ---- calculated columns ----

constexpr CalcField kCurCalc[] = {
    {"SHM_CALC", T},      {"QO_TOTAL_CALC", F},  {"QGVS_TOTAL_CALC", F}, {"G12_TOTAL_CALC", F},
    {"WO_CURR_CALC", F},  {"WGVS_CURR_CALC", F}, {"G12_CURR_CALC", F},   {"WORKTIME_CALC", I},
    {"ERR_CALC", T},
};
// Serves both qrDay and qrHour, because FamilyCalcFields computes the same columns for the two.
constexpr CalcField kDayCalc[] = {
    {"SYS_ERR_CALC", T, true}, {"QO_PER_CALC", F}, {"QGVS_PER_CALC", F}, {"G12_PER_CALC", F}, {"DT1", F},
    {"DT2", F},          {"DT3", F},         {"SHM_CALC", T},      {"NS_CHN_CALC", T},  {"NS_CON_CALC", T},
    {"WORKTIME_CALC", I}, {"ERR_CALC", T},
};
// WORKTIME_CALC stands here twice on purpose: FamilyCalcFields writes one column without a prefix
// for the whole meter and one with "Cn_" for each system.
constexpr CalcField kTotalLastCalc[] = {
    {"WORKTIME_CALC", I, true}, {"OFFPOWER_CALC", I, true}, {"QO_CALC", F},  {"QGVS_CALC", F}, {"G1_CALC", F},
    {"G2_CALC", F},       {"G3_CALC", F},       {"G12_CALC", F}, {"V1_CALC", F},   {"V2_CALC", F},
    {"V3_CALC", F},       {"T1_CALC", F},       {"T2_CALC", F},  {"T3_CALC", F},   {"DT1_CALC", F},
    {"DT2_CALC", F},      {"DT3_CALC", F},      {"P1_CALC", F},  {"P2_CALC", F},   {"P3_CALC", F},
    {"WORKTIME_CALC", I}, {"WORKTIME_TOTAL_CALC", I},
};
constexpr CalcField kTotalFirstCalc[] = {{"WORKTIME_TOTAL_CALC", I}};

double Num(TIBQuery& q, const std::string& name) { return q.FieldByName(name).AsFloat(); }
// Minutes from the low 32 bits of a counter.
int32_t Minutes(TIBQuery& q, const std::string& name) {
  // Cutting to 32 bits drops whatever stands above them: a stored 4294967300 reads as 4. The start
  // values in FamilyCalcFields are cut the same way, so that differences compare like with like.
  return static_cast<int32_t>(static_cast<uint32_t>(q.FieldByName(name).AsInt64()));
}
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { q.FieldByName(name).SetValue(v); }
std::string C(int n) { return "C" + std::to_string(n) + "_"; }

nrvwin::NrvWindowSpec Nrv100Spec() {
  nrvwin::NrvWindowSpec s;
  s.stem = "Nrv100";
  s.formPath = "Nrv100\\DataForm\\";
  s.systems = 4;
  s.settingsSize = nrv100win::kSettingsSize;
  s.formVersion = 3;
  s.leastWidth = 779;
  s.leastHeight = 550;
  s.firstWidth = 771;
  s.firstHeight = 516;
  return s;
}

}  // namespace

// Sets up the queries' calculated columns first, then the two info boxes, and binds the grids
// last. Slot n - 1 of shpS, chkS and edScheme belongs to system n, which SetupColumns, ShowInfo
// and PrepareReportManager rely on. Nothing here depends on a meter's data; that part waits for
// DeviceOpened.
Td_Nrv100::Td_Nrv100()
    : NrvDataWindow(Nrv100Spec()) {
  // Calculated columns.
  AddCalcFields(*qrCur, kCurCalc);
  AddCalcFields(*qrDay, kDayCalc);
  AddCalcFields(*qrHour, kDayCalc);
  AddCalcFields(*qrTotalLast, kTotalLastCalc);
  AddCalcFields(*qrTotalFirst, kTotalFirstCalc);

  InfoBox info = AddInfoBox(" Информация о приборе ", 1);
  DBEdit1 = info.Add(0, 0, "Тип прибора");
  dortex::datawin::KeepTextWhole(DBEdit1);
  DBEdit2 = info.Add(1, 0, "Заводской номер");
  DBEdit4 = info.Add(0, 1, "Потребитель");
  DBEdit5 = info.Add(1, 1, "Поставщик");
  DBEdit3 = info.Add(0, 2, "Температура воздуха");
  DBEdit6 = info.Add(1, 2, "Температура Тхв");
  DBEdit7 = info.Add(2, 2, "Давление Рхв");
  InfoBox systems = AddInfoBox("Тепловые системы", 0);
  systems.grid->setVerticalSpacing(0);
  for (int n = 1; n <= 4; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    const InputRow r = AddInputRow(systems, n - 1, SystemColours()[i].second,
                                   Q("Система " + std::to_string(n) + ", схема:"), n,
                                   [this](QCheckBox* box) { chbSystemClick(box); });
    shpS[i] = r.shape;
    chkS[i] = r.check;
    edScheme[i] = r.edit;
    dortex::datawin::KeepTextWhole(r.edit);
  }
  FollowInfo(qrCur, [this] { ShowInfo(); });
  actDatePeriod->setToolTip("Отчетный период потребления воды");

  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);
}

Td_Nrv100::~Td_Nrv100() = default;

void Td_Nrv100::ShowInfo() {
  ShowDeviceIdentity(DBEdit1, DBEdit2, DBEdit4, DBEdit5);
  // Gives an empty text when the query is closed or has no rows, or when the field is missing or
  // null, so values of an earlier row do not linger in the boxes.
  auto text = [this](const std::string& name) -> QString {
    TField* f = qrCur->Active() && !qrCur->IsEmpty() ? qrCur->FindField(name) : nullptr;
    return f && !f->IsNull() ? Q(f->DisplayText()) : QString();
  };
  DBEdit3->setText(text("T_AIR"));
  DBEdit6->setText(text("T_COLDWATER"));
  DBEdit7->setText(text("P_COLDWATER"));
  for (int n = 1; n <= 4; ++n) edScheme[static_cast<size_t>(n - 1)]->setText(text(C(n) + "SHM_CALC"));
}

// ---- fields ------------------------------------------------------------------------------------

nrvwin::GridLooks Td_Nrv100::Looks(TIBQuery& q) const {
  // The query is told apart by its address. Day and hour share their column looks, apart from the
  // lead column, the hidden ones and the order of system 1's differences. A query not listed gets
  // empty looks.
  if (&q == qrCur) return {{}, kCurCommon, kCurSystem, {}, {}, kCurHidden};
  if (&q == qrDay) return {kDayLead, kRowCommon, kDaySystem, {}, {}, kDayHidden};
  if (&q == qrHour) return {kHourLead, kRowCommon, kDaySystem, {}, HourSystem1(), kHourHidden};
  if (&q == qrTotalLast) return {{}, kTotalCommon, kTotalSystem, {}};
  return {};
}

// Setting up the fields can undo what the schemes hid or renamed, so the scheme rules are applied
// again afterwards.
void Td_Nrv100::FieldsConfigured(TIBQuery&) { SetupColumns(); }

// Works out system n's mask and formulas from the current row. With no row, or with the four
// fields missing, the inputs stay 0 and ParameterMask reports the system as unused; callers that
// must tell "no data" from "unused" check qrCur themselves, as MakeChart does.
nrv100win::SystemParameters Td_Nrv100::Parameters(int n) {
  nrv100win::SystemScheme s;
  // The row the current grid stands on: an older row of another scheme
  // shows the columns of its own scheme.
  if (qrCur->Active() && !qrCur->IsEmpty() && qrCur->RecNo() >= 0) {
    const int row = qrCur->RecNo();
    auto value = [&](const std::string& name) -> int64_t {
      TField* f = qrCur->FindField(C(n) + name);
      return f ? qrCur->ValueAt(row, f->Index()).AsInt64() : 0;
    };
    s = {value("SHM"), value("PARAMSMASK"), value("QO_FORMULA"), value("QGVS_FORMULA")};
  }
  return nrv100win::ParameterMask(s);
}

// Applies the scheme of each system to the grids: it hides columns, sets the captions of the
// differences and switches off unused systems. chbSystemClick ends in this method too, so
// settingUp_ turns away a call that arrives while the loop is changing the boxes. Without a
// current row there is no scheme to go by and the grids stay as they are.
void Td_Nrv100::SetupColumns() {
  if (settingUp_ || !qrCur->Active() || qrCur->IsEmpty()) return;
  settingUp_ = true;
  try {
    for (int n = 1; n <= 4; ++n) {
      const nrv100win::SystemParameters p = Parameters(n);
      QCheckBox* box = chkS[static_cast<size_t>(n - 1)];
      // An unused system loses its tick along with its columns, so box and grids agree. Its box is
      // then disabled, and nothing in this method enables it again.
      if (p.unused && box->isChecked()) {
        box->setChecked(false);
        ShowInputColumns(C(n), false);
      }
      if (p.unused) box->setEnabled(false);
      // This loop only hides and never sets Visible back to true. After a change to a scheme with
      // more columns, they must be made visible elsewhere before this runs.
      for (const nrv100win::HiddenColumn& h : nrv100win::HiddenColumns(n, p)) {
        TIBQuery* q = h.grid == nrv100win::Grid::Cur   ? qrCur
                      : h.grid == nrv100win::Grid::Day ? qrDay
                      : h.grid == nrv100win::Grid::Hour ? qrHour
                                                         : qrTotalLast;
        if (TField* f = q->FindField(h.field)) f->Visible = false;
      }
      const nrv100win::DtCaptions dt = nrv100win::CurrentDtCaptions(p.mask);
      if (TField* f = qrCur->FindField(C(n) + "DT1"); f && !dt.dt1.empty()) f->DisplayLabel = dt.dt1;
      if (TField* f = qrCur->FindField(C(n) + "DT2"); f && !dt.dt2.empty()) f->DisplayLabel = dt.dt2;
    }
  } catch (...) {
    // The systems handled keep what was done.
  }
  // Reached after an exception as well, since the catch above swallows it; otherwise the flag
  // would stay set and later calls would return at once. The grids reload only now, with the
  // hiding finished.
  settingUp_ = false;
  ReloadGrids();
}

void Td_Nrv100::chbSystemClick(QCheckBox* box) {
  // The order matters: the whole system is switched by its prefix first, then SetupColumns hides
  // again what its scheme does not have. The other way round, ticking a box would bring those
  // columns back.
  ShowInputColumns("C" + std::to_string(box->property("Tag").toInt()) + "_", box->isChecked());
  SetupColumns();
}

// ---- opening -------------------------------------------------------------------------------------

void Td_Nrv100::DeviceOpened() {
  DeviceHeatUnit = 0;
  std::string path = "Nrv100\\DataForm\\dbGrid\\";
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    // The unit and the layout path come from the last row, whereas Parameters reads the row the
    // grid stands on. Moving through the rows therefore does not change the layout path.
    const int row = qrCur->RecordCount() - 1;
    if (TField* f = qrCur->FindField("UNITOFMEASUREHEAT"))
      DeviceHeatUnit = static_cast<int16_t>(qrCur->ValueAt(row, f->Index()).AsInteger());
    // One layout per combination of schemes; the numbers are separated so
    // that no two combinations share a path.
    for (int n = 1; n <= 4; ++n) {
      // Schemes 3, 21, 34 and 0 give "3-21-34-0". Without the dashes, 1 followed by 11 would read
      // the same as 11 followed by 1. A missing field counts as 0, like the path used when there
      // are no rows.
      TField* f = qrCur->FindField(C(n) + "SHM");
      path += (n > 1 ? "-" : "") + std::to_string(f ? qrCur->ValueAt(row, f->Index()).AsInt64() : 0);
    }
  } else {
    path += "0-0-0-0";
  }
  GridLayoutPath = path;
  // A unit code the window does not know keeps the values and names no unit.
  if (!DeviceUnit()) SetUnitLabels({-1, "?", "?", ""});
  SetupColumns();
}

void Td_Nrv100::DropOldGridLayouts(int) {
  // The grid layouts of every combination of schemes carry their own
  // version: an older one drops them all. The grids' keys beside the form's
  // layout are left over from an earlier form and go on every show.
  auto& s = dortex::SettingsStore::Instance();
  const std::string grids = FormKey() + "\\dbGrid";
  // A missing version reads as 0 and so counts as old for any version above 0. The delete must
  // come before the write, because "Version" lies under the deleted key. A stored number higher
  // than the form's keeps the layouts and is only set back to the form's version.
  const int version = s.ReadInteger(grids, "Version", 0);
  if (version < FormVersion()) s.DeleteKey(grids);
  if (version != FormVersion()) s.WriteInteger(grids, "Version", FormVersion());
  for (const char* g : {"dbgCur", "dbgDay", "dbgHour", "dbgTotal"}) s.DeleteKey(FormKey() + "\\" + g);
}

// ---- units ---------------------------------------------------------------------------------------

void Td_Nrv100::SetUnitLabels(const UnitDef& u) {
  // Changes captions only, and skips a column its query lacks; the values are scaled by
  // HeatFactorNow in FamilyCalcFields. For the unit "Гкал" the columns read "Qот, Гкал" and "Wот,
  // Гкал/ч".
  auto label = [](TIBQuery* q, const std::string& name, const std::string& text) {
    if (TField* f = q->FindField(name)) f->DisplayLabel = text;
  };
  for (int n = 1; n <= 4; ++n) {
    const std::string c = C(n);
    label(qrCur, c + "QO_TOTAL_CALC", "Qот, " + u.energy);
    label(qrCur, c + "QGVS_TOTAL_CALC", "Qгвс, " + u.energy);
    label(qrCur, c + "WO_CURR_CALC", "Wот, " + u.energy + "/ч");
    label(qrCur, c + "WGVS_CURR_CALC", "Wгвс, " + u.energy + "/ч");
    for (TIBQuery* q : {qrDay, qrHour}) {
      label(q, c + "QO_PER_CALC", "Qот, " + u.energy);
      label(q, c + "QGVS_PER_CALC", "Qгвс, " + u.energy);
    }
    label(qrTotalLast, c + "QO_CALC", "Qот, " + u.energy);
    label(qrTotalLast, c + "QGVS_CALC", "Qгвс, " + u.energy);
  }
}

// ---- calculated columns --------------------------------------------------------------------------

void Td_Nrv100::FamilyCalcFields(TIBQuery& q) {
  // Runs for one row of whichever query is passed, and the flags pick the blocks that apply: the
  // current, day and hour rows also get their scheme names, and only the last total row goes past
  // the early return into the period differences.
  const bool cur = &q == qrCur, rows = &q == qrDay || &q == qrHour;
  const bool last = &q == qrTotalLast, first = &q == qrTotalFirst;
  if (cur || rows)
    for (int n = 1; n <= 4; ++n) {
      // A scheme field that is missing or cannot be read costs only its own name, which becomes
      // "?"; the rest of the row is still computed.
      try {
        Set(q, C(n) + "SHM_CALC", nrv100win::SchemeName(q.FieldByName(C(n) + "SHM").AsInt64()));
      } catch (...) {
        Set(q, C(n) + "SHM_CALC", std::string("?"));
      }
    }
  // One factor for all energies and powers in the row, so changing the shown unit scales them
  // alike. Masses, volumes and temperatures are left out of it.
  const double k = HeatFactorNow();
  if (cur)
    for (int n = 1; n <= 4; ++n) {
      const std::string c = C(n);
      Set(q, c + "G12_TOTAL_CALC", Num(q, c + "G1_TOTAL") - Num(q, c + "G2_TOTAL"));
      Set(q, c + "G12_CURR_CALC", Num(q, c + "G1_CURR") - Num(q, c + "G2_CURR"));
      Set(q, c + "WORKTIME_CALC", static_cast<int64_t>(Minutes(q, c + "WORKCONTIME_TOTAL")));
      for (const char* v : {"QO_TOTAL", "QGVS_TOTAL", "WO_CURR", "WGVS_CURR"})
        Set(q, c + v + "_CALC", Num(q, c + v) * k);
    }
  if (rows)
    for (int n = 1; n <= 4; ++n) {
      const std::string c = C(n);
      // Computed for every system whatever its scheme, so a sensor the system lacks gives a
      // meaningless difference. HiddenColumns keeps these out of sight by the bits 0x2000, 0x4000
      // and 0x8000.
      Set(q, c + "DT1", Num(q, c + "T1") - Num(q, c + "T2"));
      Set(q, c + "DT2", Num(q, c + "T1") - Num(q, c + "T3"));
      Set(q, c + "DT3", Num(q, c + "T2") - Num(q, c + "T3"));
      Set(q, c + "G12_PER_CALC", Num(q, c + "G1_PER") - Num(q, c + "G2_PER"));
      Set(q, c + "WORKTIME_CALC", static_cast<int64_t>(Minutes(q, c + "WORKCONTIME_PER")));
      Set(q, c + "NS_CHN_CALC",
          nrvwin::BitsToCharList(static_cast<uint32_t>(q.FieldByName(c + "NS_CHN").AsInt64()), 30, '0'));
      Set(q, c + "NS_CON_CALC",
          nrvwin::BitsToCharList(static_cast<uint32_t>(q.FieldByName(c + "NS_CON").AsInt64()), 16, '0'));
      for (const char* v : {"QO_PER", "QGVS_PER"}) Set(q, c + v + "_CALC", Num(q, c + v) * k);
    }
  if (first)
    for (int n = 1; n <= 4; ++n)
      Set(q, C(n) + "WORKTIME_TOTAL_CALC", static_cast<int64_t>(Minutes(q, C(n) + "WORKCONTIME_TOTAL")));
  if (!last) return;

  // The period: this row (the last day) less the day before the period.
  auto minutesOf = [&](const std::string& name) {
    // The start value passes through int64 before the cut to 32 bits, because converting a real
    // directly to a 32-bit type is undefined when it does not fit. After that it matches what
    // Minutes returns for the end of the period.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(StartValue(name))));
  };
  // Counters at the end less those at the start: 14400 - 12960 gives 1440 minutes, one full day of
  // work.
  const int32_t work = Minutes(q, "WORKTIME_TOTAL") - minutesOf("WORKTIME_TOTAL");
  Set(q, "WORKTIME_CALC", static_cast<int64_t>(work));
  Set(q, "OFFPOWER_CALC", static_cast<int64_t>(Minutes(q, "OFFPOWER_TOTAL") - minutesOf("OFFPOWER_TOTAL")));
  const bool averages = qrTotal->Active() && !qrTotal->IsEmpty();
  // Temperatures and pressures cannot be had from the difference of two counters, so they come
  // ready from qrTotal. Without a row or a field there the average is 0, not empty.
  auto average = [&](const std::string& name) {
    TField* f = averages ? qrTotal->FindField(name) : nullptr;
    return f ? f->AsFloat() : 0.0;
  };
  for (int n = 1; n <= 4; ++n) {
    const std::string c = C(n);
    for (const char* v : {"G1", "G2", "G3", "V1", "V2", "V3"})
      Set(q, c + v + "_CALC", Num(q, c + v + "_TOTAL") - StartValue(c + v + "_TOTAL"));
    // Reads back the G1_CALC and G2_CALC just set by the loop above, so it must stay after it.
    // DT1_CALC to DT3_CALC below depend on the averages in the same way.
    Set(q, c + "G12_CALC", Num(q, c + "G1_CALC") - Num(q, c + "G2_CALC"));
    for (const char* v : {"T1", "T2", "T3", "P1", "P2", "P3"}) Set(q, c + v + "_CALC", average(c + v));
    Set(q, c + "DT1_CALC", Num(q, c + "T1_CALC") - Num(q, c + "T2_CALC"));
    Set(q, c + "DT2_CALC", Num(q, c + "T1_CALC") - Num(q, c + "T3_CALC"));
    Set(q, c + "DT3_CALC", Num(q, c + "T2_CALC") - Num(q, c + "T3_CALC"));
    // How much the system's stopped time grew over the period. With the meter going from 12960 to
    // 14400 and the system from 10000 to 11340, this is (14400 - 11340) - (12960 - 10000) = 100,
    // and the work time below is 1440 - 100 = 1340 minutes.
    const int32_t stop = (Minutes(q, "WORKTIME_TOTAL") - Minutes(q, c + "WORKCONTIME_TOTAL")) -
                         (minutesOf("WORKTIME_TOTAL") - minutesOf(c + "WORKCONTIME_TOTAL"));
    Set(q, c + "WORKTIME_CALC", static_cast<int64_t>(work - stop));
    Set(q, c + "WORKTIME_TOTAL_CALC", static_cast<int64_t>(Minutes(q, c + "WORKCONTIME_TOTAL")));
    for (const char* v : {"QO", "QGVS"})
      Set(q, c + v + "_CALC", (Num(q, c + v + "_TOTAL") - StartValue(c + v + "_TOTAL")) * k);
  }
}

// ---- settings, chart, reports ----------------------------------------------------------------------

std::string Td_Nrv100::FormatSettings(const std::vector<uint8_t>& block) const {
  return nrv100win::FormatDeviceSettings(block);
}

// Offers the chart only systems in use, and none at all without a current row. The energy unit is
// handed over as text when the chart is made, so a chart made earlier keeps the unit it had; it is
// "?" when the meter's unit code is not known.
std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Nrv100::MakeChart() {
  std::vector<int> systems;
  for (int n = 1; n <= 4; ++n)
    if (!Parameters(n).unused && qrCur->Active() && !qrCur->IsEmpty()) systems.push_back(n);
  const UnitDef* u = DeviceUnit() ? Unit(ShownUnit()) : nullptr;
  return std::make_unique<nrv100win::Nrv100Grafik>(this, systems, u ? u->energy : "?");
}

QStringList Td_Nrv100::ChartTitles() {
  return {"НРВ-Н100 " + DBEdit1->text() + ", зав. №" + DBEdit2->text()};
}

// The position in this list is the index LayoutBuiltInReport works by: 0 standard, 1 daily, 2
// hourly. Reordering the titles would attach them to the wrong layouts.
std::vector<std::string> Td_Nrv100::BuiltInReports() const {
  return {"Стандартный отчет", "Полный отчет по суточным данным", "Полный отчет по часовым данным"};
}

void Td_Nrv100::SetSettingsVariables(dortex::report::Report& r, const std::vector<uint8_t>& block, int index,
                                     const stReportOptions& options) {
  using dortex::report::ReportValue;
  const nrvwin::SettingsBlock b(block);
  for (int n = 1; n <= 4; ++n) {
    // Same bases and offsets as in FormatDeviceSettings, and the two must change together. For
    // system 2 the base is 474, so C2_g1_hi is read at 520 and C2_g1_lo at 532.
    const size_t base = 238 + 236 * static_cast<size_t>(n - 1);
    const std::string c = C(n);
    for (int k = 1; k <= 3; ++k) {
      r.SetVariableValue(c + "g" + std::to_string(k) + "_hi", ReportValue::Float(b.F32(base + 46 + 4 * (k - 1))));
      r.SetVariableValue(c + "g" + std::to_string(k) + "_lo", ReportValue::Float(b.F32(base + 58 + 4 * (k - 1))));
    }
    // The flags follow the scheme of the current row, not the scheme stored in this block, so they
    // agree with the columns the window shows.
    const nrv100win::SystemParameters p = Parameters(n);
    const struct {
      const char* name;
      bool shown;
    } flags[] = {{"V1_vis", (p.mask & 0x0001) != 0},       {"V2_vis", (p.mask & 0x0002) != 0},
                 {"V3_vis", (p.mask & 0x0104) == 0x0104}, {"TP1_vis", (p.mask & 0x0008) != 0},
                 {"TP2_vis", (p.mask & 0x0010) != 0},      {"TP3_vis", (p.mask & 0x0020) != 0},
                 {"DT1_T1_T2_vis", (p.mask & 0x2000) != 0}, {"DT2_T1_T3_vis", (p.mask & 0x4000) != 0},
                 {"DT2_T2_T3_vis", (p.mask & 0x8000) != 0}, {"Qo_vis", p.heating != 0},
                 {"Qgvs_vis", p.hotWater != 0},            {"G1_G2_vis", (p.mask & 0x0040) != 0}};
    for (const auto& f : flags) r.SetVariableBool(c + f.name, f.shown);
  }
  for (int k = 1; k <= 6; ++k) {
    r.SetVariableValue("weightImpulse" + std::to_string(k), ReportValue::Float(b.F32(54 + 4 * (k - 1))));
    r.SetVariableValue("expenceSerialNum" + std::to_string(k), ReportValue::Int(b.U32(106 + 4 * (k - 1))));
  }
  r.SetVariableValue("monthArchiveDay", ReportValue::Int(b.U16(222)));
  // Single-precision values, as the meter's other reals.
  r.SetVariableValue("tcw_summer", ReportValue::Float(static_cast<float>(b.U16(212) * 0.01)));
  r.SetVariableValue("tcw_winter", ReportValue::Float(static_cast<float>(b.U16(214) * 0.01)));
  // The word at the higher offset goes first, as in the settings text: 15 at 232 and 4 at 230 give
  // "15.04".
  r.SetVariableText("summerStart", nrvwin::Printf("%u.%02u", b.U16(232), b.U16(230)));
  r.SetVariableText("winterStart", nrvwin::Printf("%u.%02u", b.U16(236), b.U16(234)));
  r.SetVariableBool("usePeriodIsWinter", b.U16(226) != 0);
  // The full settings text is made only for the standard report and only when bit 16 of its page
  // options is set.
  if (index == 0 && (options.Pages & 16)) r.SetVariableText("Settings", nrv100win::FormatDeviceSettings(block));
}

// ---- built-in reports ------------------------------------------------------------------------------

// The scheme number of system n in the row the current values stand on
// (-1 without such a row).
int64_t Td_Nrv100::CurrentScheme(int n) {
  if (!qrCur->Active() || qrCur->IsEmpty() || qrCur->RecNo() < 0) return -1;
  TField* f = qrCur->FindField(C(n) + "SHM");
  return f ? qrCur->ValueAt(qrCur->RecNo(), f->Index()).AsInt64() : -1;
}

// CurrentScheme gives -1 without a row; raised to 0 it prints the name of scheme 0 where
// SchemeName would answer "?".
std::string Td_Nrv100::SchemeNameOf(int n) { return nrv100win::SchemeName(std::max<int64_t>(CurrentScheme(n), 0)); }

// Names the system by which of its two formulas is set; with neither it counts as "ХВС". The
// exception below asks for scheme numbers 3, 21, 34 and 0 in systems 1 to 4, which are the rows
// 1.3, 3.1, 6.1 and "Конф.". Row 3.1 has a heating formula and no hot-water one, so without the
// exception system 2 would be called "Отопление".
std::string Td_Nrv100::SystemKind(int n) {
  const nrv100win::SystemParameters p = Parameters(n);
  std::string kind = p.heating && p.hotWater ? "Отопление+ГВС" : p.heating ? "Отопление" : p.hotWater ? "ГВС" : "ХВС";
  // One combination of schemes gives system 2 hot water only.
  if (n == 2 && kind != "ХВС" && CurrentScheme(2) == 21 && CurrentScheme(1) == 3 && CurrentScheme(3) == 34 &&
      CurrentScheme(4) == 0)
    kind = "ГВС";
  return kind;
}

void Td_Nrv100::PrepareReportManager(TFormCreateRep& manager) {
  // The report starts with the heat systems the window shows.
  QCheckBox* boxes[] = {manager.chkTC1, manager.chkTC2, manager.chkTC3, manager.chkTC4};
  for (size_t i = 0; i < 4; ++i) boxes[i]->setChecked(chkS[i]->isChecked());
}

void Td_Nrv100::LayoutReport(dortex::report::Report& r, const stReportOptions& options,
                             const stSettingsReport& settings, int index) {
  LayoutBuiltInReport(r, index, options, settings);
}

void Td_Nrv100::LayoutBuiltInReport(dortex::report::Report& r, int index, const stReportOptions& o,
                                    const stSettingsReport& settings) {
  // Only the three built-in layouts are handled; any other index leaves the report untouched.
  if (index < 0 || index > 2) return;
  // One option bit per system, in the order of systems 1 to 4.
  static constexpr uint8_t kSystemFlags[] = {1, 2, 4, 8};
  // The systems chosen in the dialog (preset from the window's boxes).
  const std::vector<std::string> hidden = nrvwin::ChooseReportPages(r, index, o, kSystemFlags, settings);
  for (int n = 1; n <= 4; ++n) {
    const nrv100win::SystemParameters p = Parameters(n);
    const std::string kind = SystemKind(n), c = C(n);
    if (index == 0) {
      for (const nrvwin::ColumnGroup& g : nrvwin::ReportGroups(0)) {
        dortex::report::ReportObject* t = r.FindObject(c + "rt" + g.title);
        if (!t) continue;
        // The first line of the title stays, line break included, and all after it is replaced. A
        // title without a line break is left as it is.
        const size_t lf = t->text.find('\n');
        if (lf == std::string::npos) continue;
        // The scheme's name itself, of the row the current values stand on
        // now: by the time the title prints, the report may have read the
        // current rows through and would print no name.
        t->text = t->text.substr(0, lf + 1) + "Тепловая система " + std::to_string(n) + " (" + kind +
                  "). Схема теплопотребления №" + SchemeNameOf(n);
      }
    } else if (dortex::report::ReportObject* t = r.FindObject(c + (index == 1 ? "Title_Day_t" : "Title_Hour_t"))) {
      t->text = "Тепловая система " + std::to_string(n) + " (" + kind + ")";
    }
    nrvwin::ColumnRules rules;
    rules.channels = 3;
    // k is 0 for a column without a channel and 1 to 3 for a channel, which shifts the first bit
    // of its kind: G2 tests 0x0002, T3 tests 0x0020 and DT2 tests 0x4000. Names this function does
    // not know stay shown. It holds p by reference, so the rules may be used only within this pass
    // of the loop, where p still exists.
    rules.shown = [&p](const std::string& name, int, int k) {
      const bool flow = name == "G" || name == "_G", volume = name == "V" || name == "_V";
      if (k == 0) {
        if (name == "QO" || name == "_QO") return p.heating != 0;
        if (name == "QGVS" || name == "_QGVS") return p.hotWater != 0;
        if (name == "G12" || name == "_G12") return (p.mask & 0x0040) != 0;
        return true;
      }
      if (flow || volume) {
        // Mass 3 also shows when it is only computed as G1-G2 (0x0100). Volume 3 has no such
        // source and falls to the next line, which tests 0x0004.
        if (k == 3 && flow) return (p.mask & 0x0104) != 0;
        return (p.mask & (1u << (k - 1))) != 0;
      }
      if (name == "T" || name == "P") return (p.mask & (0x0008u << (k - 1))) != 0;
      if (name == "DT") return (p.mask & (0x2000u << (k - 1))) != 0;
      return true;
    };
    // Column widths of the standard report: 50, 40 or 60 screen points, in
    // the report's millimetres.
    rules.width = [](const std::string& name, bool channel) -> double {
      // Millimetres per point at 96 points to the inch: 50 points come to about 13.23 mm, 40 to
      // 10.58 mm and 60 to 15.88 mm.
      constexpr double kPoint = 25.4 / 96;
      const bool gq = name.find('G') != std::string::npos;
      if (channel) return (gq || name.find('V') != std::string::npos ? 50 : 40) * kPoint;
      // For columns without a channel the letters G and Q decide before the flag names are tried,
      // so a name with either letter gets 50 points.
      if (gq || name.find('Q') != std::string::npos) return 50 * kPoint;
      if (name.find("NSCHN") != std::string::npos || name.find("NSCON") != std::string::npos) return 60 * kPoint;
      return 40 * kPoint;
    };
    nrvwin::LayoutReportColumns(r, index, n, settings, rules);
  }
  // The list made by ChooseReportPages before the loop is applied only here, once the columns of
  // all four systems are laid out.
  dortex::datawin::HidePagesOf(r, hidden);
}
