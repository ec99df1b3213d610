/*
 * Drives one device's data window: period totals, single reads, day rows and hour rows, each from
 * its own query. The reads and days follow the header row, and the hours follow the current day.
 * The first opening of a grid query labels and orders its columns, and the model code then hides
 * those the device lacks. Totals come from running counters, the last day's value less the value
 * before the period, so the queries for the averages and the opening day must be open before the
 * calculated fields run. Grid cells, the decoded row and the fault query share the same flag
 * formatter.
 */
#include "devices/Wz03/window/Wz03Window.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QAction>
#include <QLineEdit>
#include <QToolBar>

#include "devices/NrvModbus/window/NrvFlags.h"
#include "common/ui/FormErr.h"
#include "devices/NrvModbus/window/NrvRowSettings.h"
#include "devices/Wz03/window/Wz03Grafik.h"
#include "devices/Wz03/window/Wz03Settings.h"
#include "plugin/excel/ExcelExport.h"
#include "plugin/datawin/DeviceBox.h"
#include "plugin/datawin/WindowParts.h"
#include "runtime/DateTime.h"

namespace wz03win {

// Matches on parts of the column name, so one rule covers every suffix: "3" catches V3_TOTAL,
// WORKCONTIME3_PER and NSTIME3_CALC alike. Code 260 is 0x0104, four channels and pressure value 1,
// and hides nothing. Code 258 is 0x0102 and hides everything of channels 3 and 4 plus VB and
// FUNCB, but keeps P1 and P2.
bool HiddenByModel(const std::string& name, int code) {
  auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
  const int channels = code & 0xFF, pressures = (code >> 8) & 0xFF;
  if ((has("V3") || has("V4") || has("VB")) && channels != 4) return true;
  if ((has("P1") || has("P2")) && pressures != 1) return true;
  if ((has("P3") || has("P4")) && code != 260) return true;
  if ((has("3") || has("4") || has("FUNCB")) && channels != 4) return true;
  return false;
}

std::string FunctionText(bool channelB, int64_t value) {
  static const char* const kA[] = {"Va=0", "Va=V1+V2", "Va=V1-V2"};
  static const char* const kB[] = {"Vb=0", "Vb=V3+V4", "Vb=V3-V4"};
  if (value < 0 || value > 2) return "? (" + std::to_string(value) + ")";
  return channelB ? kB[value] : kA[value];
}

// An empty optional means the column is not one of these; an empty string means it is, but its
// value is null. Times are matched by prefix because a channel number or suffix may follow, while
// flags and functions need the exact name.
std::optional<std::string> ColumnText(const std::string& name, const DbValue& v) {
  const bool time = name.rfind("WORKTIME", 0) == 0 || name.rfind("OFFPOWER", 0) == 0 ||
                    name.rfind("WORKCONTIME", 0) == 0 || name.rfind("NSTIME", 0) == 0;
  const bool flag = name == "SYSERR" || name == "SYSFLAG" || name == "NS_CHN" || name == "DOUT";
  if (!time && !flag && name != "FUNCA" && name != "FUNCB") return std::nullopt;
  if (v.IsNull()) return std::string();
  const int64_t x = v.AsInt64();
  // The formatter takes an unsigned count, so a negative number is shown as it is; cast, -1 would
  // become 4294967295 minutes.
  if (time) return x < 0 ? std::to_string(x) : nrvwin::MinutesText(static_cast<uint32_t>(x));
  if (name == "FUNCA" || name == "FUNCB") return FunctionText(name == "FUNCB", x);
  const uint32_t bits = static_cast<uint32_t>(x);
  if (name == "DOUT") return bits ? nrvwin::BitsToCharMask(bits, 3, '1') : std::string();
  // The widths 13, 6 and 32 are the bit counts FormatErrorFlags uses for the same words, and have
  // to change together with them.
  return nrvwin::BitsToCharList(bits, name == "SYSERR" ? 13 : name == "SYSFLAG" ? 6 : 32, '0');
}

namespace {

// Indexed by the bit number of SYSERR, so the order matters and the length has to agree with the
// count 13 passed in FormatErrorFlags.
const char* const kHardware[] = {"Сброс питания", "Системный сброс", "Отказ АЦП", "Отказ RTC",
                                 "Востановление данных в EEPROM", "Сбой данных в EEPROM",
                                 "Востановление данных в DATAFLASH", "Сбой данных в DATAFLASH",
                                 "Сбой данных во FLASH", "Режим \"ПОВЕРКА\"", "Режим \"НАСТРОЙКА\"",
                                 "Режим \"КАЛИБРОВКА\"", "Отсутствие питания"};

}  // namespace

// The channel texts, built once from their pattern of four channels.
const char* const* ChannelTexts() {
  // The bit number splits into a group, bit / 4, and a channel, bit % 4 + 1. Bit 9 is group 2,
  // channel 2, and reads "g_мин2 < g2 < g_нп2".
  static const std::array<std::string, 32> texts = [] {
    std::array<std::string, 32> t;
    for (int bit = 0; bit < 32; ++bit) {
      const std::string n = std::to_string(bit % 4 + 1);
      switch (bit / 4) {
        case 0: t[bit] = "Отказ ПР" + n; break;
        case 1: t[bit] = "g" + n + " > g_вп" + n; break;
        case 2: t[bit] = "g_мин" + n + " < g" + n + " < g_нп" + n; break;
        case 3: t[bit] = "g" + n + " < g_мин" + n; break;
        case 4: t[bit] = "Внешнее событие " + n; break;
        case 5: t[bit] = "P" + n + " > P_вп" + n + ", P" + n + " < P_нп" + n; break;
        case 6: t[bit] = "Событие " + n; break;
        default: t[bit] = "Останов V" + n;
      }
    }
    return t;
  }();
  // Holds plain pointers into the strings above. They stay valid because texts is static and
  // constant; a local array would leave them dangling.
  static const std::array<const char*, 32> view = [] {
    std::array<const char*, 32> v{};
    for (size_t i = 0; i < v.size(); ++i) v[i] = texts[i].c_str();
    return v;
  }();
  return view.data();
}

const char* const* ExternalTexts() {
  static const char* const kTexts[] = {"Сигнал на входе DIN1", "Сигнал на входе DIN2", "Сигнал на входе DIN3",
                                       "Сигнал на входе DIN4", "Сигнал на входе DIN5", "Сигнал на входе DIN6"};
  return kTexts;
}

namespace {

// Appends a blank line, the title and one line per set bit in ascending order. The count limits
// both the shift, which must stay below 32, and the index given to text, so it may not exceed the
// length of the text table.
void Section(std::vector<std::string>& out, const char* title, uint32_t bits, int count, const char* indent,
             const std::function<std::string(int)>& text) {
  out.push_back("");
  out.push_back(title);
  for (int n = 0; n < count; ++n)
    if ((bits >> n) & 1u) out.push_back(indent + std::string(1, nrvwin::FlagCodeChar(n, '0')) + " - " + text(n));
}

}  // namespace

// A zero word leaves out its whole section, so three zero words give an empty list. The event
// times hang on the channel word: with no channel flag set they are left out even when the minutes
// are not zero.
std::vector<std::string> FormatErrorFlags(uint32_t hardware, uint32_t external, uint32_t channel,
                                          const std::array<int64_t, 4>& minutes) {
  std::vector<std::string> out;
  if (hardware) Section(out, "Аппаратные НС:", hardware, 13, " ", [](int n) { return std::string(kHardware[n]); });
  if (external)
    Section(out, "Флаги внешних событий", external, 6, " ",
            [](int n) { return std::string(ExternalTexts()[n]); });
  if (channel) {
    Section(out, "Канальные НС:", channel, 32, "   ", [](int n) { return std::string(ChannelTexts()[n]); });
    for (int k = 0; k < 4; ++k)
      if (minutes[k] > 0)
        out.push_back(" Время НС" + std::to_string(k + 1) + ": " + nrvwin::MinutesText(static_cast<uint32_t>(minutes[k])));
  }
  return out;
}

}  // namespace wz03win

namespace {

// These three arrays run in parallel: Label finds the stem's position in the first and takes the
// volume or flow label at the same position.
const char* const kVolumes[] = {"V1", "V2", "V3", "V4", "VA", "VB"};
const char* const kVolumeLabels[] = {"V1, м3", "V2, м3", "V3, м3", "V4, м3", "Va, м3", "Vb, м3"};
const char* const kFlowLabels[] = {"g1, м3/ч", "g2, м3/ч", "g3, м3/ч", "g4, м3/ч", "ga, м3/ч", "gb, м3/ч"};

// The counters the totals take as differences (minutes and volumes).
std::vector<std::string> Counters() {
  // The constructor declares a _CALC field for each of these and qrCalcFields fills it from the
  // matching _TOTAL column, so a name added here needs that column in WZ03_DAY.
  std::vector<std::string> v = {"WORKTIME", "OFFPOWER"};
  for (const char* c : kVolumes) v.push_back(c);
  for (int n = 1; n <= 4; ++n) v.push_back("WORKCONTIME" + std::to_string(n));
  for (int n = 1; n <= 4; ++n) v.push_back("NSTIME" + std::to_string(n));
  return v;
}
// Holds only for names from Counters, where the volumes are the ones starting with V.
bool IsTime(const std::string& stem) { return stem.rfind("V", 0) != 0; }

// Column order of a grid: suffix "_TOTAL" (cur), "_PER" (day, hour) or "_CALC" (totals).
std::vector<std::string> Order(const std::string& suffix, bool current) {
  std::vector<std::string> v;
  v.push_back("WORKTIME" + suffix);
  v.push_back("OFFPOWER" + suffix);
  for (const char* c : kVolumes) v.push_back(c + suffix);
  if (current)
    for (const char* c : kVolumes) v.push_back(std::string(c) + "_CURR");
  // Pressures are not counters and their row columns carry no suffix; only the averages of the
  // totals are named P1_CALC to P4_CALC.
  for (int n = 1; n <= 4; ++n) v.push_back("P" + std::to_string(n) + (suffix == "_CALC" ? "_CALC" : ""));
  if (suffix != "_CALC") {
    v.push_back("FUNCA");
    v.push_back("FUNCB");
  }
  for (int n = 1; n <= 4; ++n) v.push_back("WORKCONTIME" + std::to_string(n) + suffix);
  for (int n = 1; n <= 4; ++n) v.push_back("NSTIME" + std::to_string(n) + suffix);
  if (suffix != "_CALC")
    for (const char* c : {"SYSERR", "SYSFLAG", "NS_CHN"}) v.push_back(c);
  if (current) v.push_back("DOUT");
  return v;
}

std::string Label(const std::string& name, bool current) {
  // The stem ends at the first underscore: V1_TOTAL and V1_CURR both give V1, and the whole name
  // then decides between volume and flow. NS_CHN would be cut to NS, which is why flag and
  // function columns are compared by full name. An unknown name becomes its own label.
  const std::string stem = name.substr(0, name.find('_'));
  for (int i = 0; i < 6; ++i)
    if (stem == kVolumes[i]) return name.find("_CURR") != std::string::npos ? kFlowLabels[i] : kVolumeLabels[i];
  if (stem == "WORKTIME") return "Тр общ, чч:мм";
  if (stem == "OFFPOWER") return "Tотс пит, чч:мм";
  if (stem.rfind("WORKCONTIME", 0) == 0) return "Тр " + stem.substr(11) + ", чч:мм";
  if (stem.rfind("NSTIME", 0) == 0) return "Tсоб." + stem.substr(6) + ", чч:мм";
  if (stem.size() == 2 && stem[0] == 'P') return stem + ", кг/см2";
  if (name == "FUNCA") return "Fa";
  if (name == "FUNCB") return "Fb";
  if (name == "SYSERR") return "Аппаратные НС";
  if (name == "SYSFLAG") return "Флаги внеш.соб.";
  if (name == "NS_CHN") return current ? "Канальные НС" : "НС";
  if (name == "DOUT") return "Флаги дискретных выходов";
  return name;
}

// Gives 0 for a closed or empty query, an unknown column and a null alike. Code that must tell a
// missing value from a real zero has to look at the field itself, as qrCalcFields does for the
// pressures.
double Num(TIBQuery& q, const std::string& name) {
  TField* f = q.Active() && !q.IsEmpty() ? q.FindField(name) : nullptr;
  return f && !f->IsNull() ? f->AsFloat() : 0.0;
}

}  // namespace

Td_Wz03::Td_Wz03() {
  qrCur = MakeQuery("select * from WZ03_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE");
  qrDay = MakeQuery("select * from WZ03_DAY\nwhere HDR_ID=:HDR_ID\norder by CURDAY");
  qrHour = MakeQuery("select * from WZ03_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR");
  // Pressures are averaged because, unlike the counters, they cannot be had as a difference
  // between two days.
  qrTotal = MakeQuery(
      "select AVG(P1) as P1, AVG(P2) as P2, AVG(P3) as P3, AVG(P4) as P4, SUM(NS_CHN + SYSERR) as ERR from WZ03_DAY "
      "where HDR_ID=:HDR_ID and CURDAY between :FIRSTDATE and :LASTDATE");
  // The counters of the day before the period and of its last day.
  qrTotalFirst = MakeQuery("select * from WZ03_DAY\nwhere HDR_ID=:HDR_ID and CURDAY = :FIRSTDATE");
  qrTotalLast = MakeQuery("select * from WZ03_DAY\nwhere HDR_ID=:HDR_ID and CURDAY = :LASTDATE", true);
  qrErr = MakeQuery(
      "select CURDAY, CURHOUR, SYSERR, SYSFLAG, NS_CHN, OFFPOWER_PER, WORKCONTIME1_PER, WORKCONTIME2_PER, "
      "WORKCONTIME3_PER, WORKCONTIME4_PER, NSTIME1_PER, NSTIME2_PER, NSTIME3_PER, NSTIME4_PER from WZ03_HOUR "
      "where HDR_ID=:HDR_ID and (CURDAY between :FIRSTDATE and :LASTDATE) and "
      "(SYSERR <> 0 or SYSFLAG <> 0 or NS_CHN <> 0) order by CURDAY, CURHOUR",
      true);
  for (int n = 1; n <= 4; ++n) qrErr->AddCalcField("STOPCONTIME" + std::to_string(n) + "_PER", DbFieldType::Integer);
  for (const char* w : {"SYSERR_STR", "SYSFLAG_STR", "NS_CHN_STR"}) qrErr->AddCalcField(w, DbFieldType::Text);
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);
  // The field types have to agree with what qrCalcFields stores: integers for minutes, floats for
  // volumes.
  for (const std::string& c : Counters())
    qrTotalLast->AddCalcField(c + "_CALC", IsTime(c) ? DbFieldType::Integer : DbFieldType::Float);
  for (int n = 1; n <= 4; ++n) qrTotalLast->AddCalcField("P" + std::to_string(n) + "_CALC", DbFieldType::Float);
  // Columns are set up once, at the first opening of each query. configured_ remembers the query,
  // so reopening it for another period does not run the setup again.
  for (TIBQuery* q : {qrCur, qrDay, qrHour, qrTotalLast})
    q->AddObserver([this, q](DataSetEvent e) {
      if (e == DataSetEvent::Opened && std::find(configured_.begin(), configured_.end(), q) == configured_.end()) {
        configured_.push_back(q);
        ConfigureFields(*q);
      }
    });

  const dortex::datawin::DeviceBox box = dortex::datawin::AddDeviceBox(Panel6, infoLayout, false);
  edModel = box.model;
  edNumber = box.number;
  edPtr = box.consumer;
  edPst = box.supplier;
  // The edit fields must be assigned before these observers are added, because ShowInfo passes
  // them on at the first event.
  for (TIBQuery* q : {qrDevices, qrModels})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowInfo();
    });

  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);

  actSettings = new QAction("Настройки прибора", this);
  actSettings->setToolTip("Настройки прибора");
  addAction(actSettings);
  // Puts the action in front of the existing ones. On an empty toolbar first() would have nothing
  // to return, hence the check.
  if (!tbActions->actions().isEmpty()) tbActions->insertAction(tbActions->actions().first(), actSettings);
  QObject::connect(actSettings, &QAction::triggered, this, [this] { actSettingsExecute(); });
  AddFileMenu();
}

Td_Wz03::~Td_Wz03() = default;

void Td_Wz03::ShowInfo() { dortex::datawin::ShowDeviceBox({edModel, edNumber, edPtr, edPst}, *qrModels, *qrDevices); }

// Serves four queries, told apart by their address. Visibility and labels are set first, then the
// order; hiding by model comes last because the loop assigns Visible anew and would bring hidden
// columns back.
void Td_Wz03::ConfigureFields(TIBQuery& q) {
  const bool current = &q == qrCur, totals = &q == qrTotalLast;
  std::vector<std::string> visible;
  if (!totals) visible.push_back(current ? "CURDATE" : &q == qrHour ? "CURHOUR" : "CURDAY");
  for (const std::string& c : Order(current ? "_TOTAL" : totals ? "_CALC" : "_PER", current)) visible.push_back(c);
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    const std::string& name = f.FieldName();
    f.Visible = std::find(visible.begin(), visible.end(), name) != visible.end();
    // The hours' day: hidden, first when the export shows it.
    if (&q == qrHour && name == "CURDAY") LabelDateField(f);
    if (!f.Visible) continue;
    // LabelDateField answers true when it has dealt with the field; the others are labelled here,
    // floating-point values with three decimals.
    if (!LabelDateField(f)) {
      f.DisplayLabel = Label(name, current);
      if (f.DataType() == DbFieldType::Float) f.DisplayFormat = "0.000";
    }
  }
  // Added only after the loop, so CURDAY takes the first place in the order yet stays hidden. Put
  // into the list earlier, it would show up in the hour grid.
  if (&q == qrHour) visible.insert(visible.begin(), "CURDAY");
  q.SetFieldOrder(visible);
  SetupColumns(q);
}

// Can only hide a column, so a second run with the same ModelCode changes nothing. A ModelCode of
// 0 hides P1 to P4 and everything of channels 3 and 4.
void Td_Wz03::SetupColumns(TIBQuery& q) {
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    if (f.Visible && wz03win::HiddenByModel(f.FieldName(), ModelCode)) f.Visible = false;
  }
}

// ---- opening and period -----------------------------------------------------------------------

void Td_Wz03::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, "WZ03_DAY", HeaderId(*qrHdr), period); }

void Td_Wz03::ClosePeriodQueries() {
  for (TIBQuery* q : {qrTotal, qrTotalFirst, qrTotalLast, qrErr}) q->Close();
}

// For a period from 5 to 10 March the opening query looks for 4 March and the closing one for 10
// March, so the counter difference covers all six days. The averages and the fault hours take the
// period itself.
void Td_Wz03::OpenPeriodQueries(TDateTime first, TDateTime last) {
  ClosePeriodQueries();
  const DbValue hdr = HeaderId(*qrHdr);
  for (TIBQuery* q : {qrTotal, qrErr}) {
    q->ParamByName("HDR_ID") = hdr;
    q->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::floor(first));
    q->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  }
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  qrTotalFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LASTDATE") = DbValue::Timestamp(std::trunc(last));
  // qrTotalLast is opened last because its calculated fields read the averages and the opening
  // counters. qrErr only gets its parameters and stays closed here.
  qrTotal->Open();
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

void Td_Wz03::DeviceOpened() {
  // The model code has to be known before SetupColumns. Queries opened earlier may have been
  // configured with the previous code, hence another pass over the grid queries before the reload.
  ModelCode = qrHdr->Active() && !qrHdr->IsEmpty() ? qrHdr->FieldByName("GLOBAL_VER").AsInteger() : 0;
  GridLayoutPath = "Wz03\\DataForm\\dbGrid";
  for (TIBQuery* q : {qrTotalLast, qrCur, qrDay, qrHour}) SetupColumns(*q);
  ReloadGrids();
  // Reads are sorted by date, so this lands on the newest one.
  if (qrCur->Active() && !qrCur->IsEmpty()) qrCur->Last();
}

// ---- calculated columns and texts ---------------------------------------------------------------

void Td_Wz03::qrCalcFields(TIBQuery& q) {
  if (&q == qrErr) {
    // An hour's stop time of a channel: the hour less its working minutes.
    for (int n = 1; n <= 4; ++n) {
      // Working 45 minutes gives a stop time of 15. A null counts as no work and gives 60, and
      // more than 60 minutes worked is held at 0 instead of going negative.
      const std::string k = std::to_string(n);
      q.FieldByName("STOPCONTIME" + k + "_PER").SetValue(
          static_cast<int64_t>(std::max(0.0, 60 - Num(q, "WORKCONTIME" + k + "_PER"))));
    }
    // ColumnText returns a text for each of these three names, an empty one for null, so the
    // optional can be dereferenced without a check.
    for (const char* w : {"SYSERR", "SYSFLAG", "NS_CHN"})
      q.FieldByName(std::string(w) + "_STR").SetValue(*wz03win::ColumnText(w, q.FieldByName(w).Value()));
    return;
  }
  if (&q != qrTotalLast) return;
  // With WORKTIME_TOTAL at 15000 on the last day and an opening value of 6360, the result is 8640
  // minutes, six full days.
  for (const std::string& c : Counters()) {
    const std::string total = c + "_TOTAL";
    const double opening = dortex::datawin::PeriodOpeningValue(*qrTotalFirst, *qrDay, total);
    const double value = Num(q, total) - opening;
    // The difference is worked out in floating point, so minutes are rounded; a plain cast would
    // turn 8639.9999 into 8639.
    if (IsTime(c))
      q.FieldByName(c + "_CALC").SetValue(static_cast<int64_t>(std::llround(value)));
    else
      q.FieldByName(c + "_CALC").SetValue(value);
  }
  for (int n = 1; n <= 4; ++n) {
    // Read from the field directly and not through Num, so that a period without pressure data
    // gives null and not a pressure of 0.
    const std::string p = "P" + std::to_string(n);
    TField* f = qrTotal->Active() && !qrTotal->IsEmpty() ? qrTotal->FindField(p) : nullptr;
    q.FieldByName(p + "_CALC").SetValue(f && !f->IsNull() ? DbValue(f->AsFloat()) : DbValue::Null());
  }
}

std::optional<std::string> Td_Wz03::CellText(TIBQuery& q, int row, TField& f) {
  std::string name = f.FieldName();
  // A suffix is cut only at the very end of the name: WORKCONTIME1_PER becomes WORKCONTIME1 and is
  // shown as time, while V1_TOTAL becomes V1, for which ColumnText returns nothing.
  for (const char* suffix : {"_TOTAL", "_PER", "_CALC"}) {
    const size_t at = name.rfind(suffix);
    if (at != std::string::npos && at + std::string(suffix).size() == name.size()) name.erase(at);
  }
  return wz03win::ColumnText(name, q.ValueAt(row, f.Index()));
}

QStringList Td_Wz03::DecodeRow(TIBQuery& q) {
  const bool cur = &q == qrCur, day = &q == qrDay, hour = &q == qrHour;
  if (!(cur || day || hour) || !q.Active() || q.IsEmpty()) return {};
  auto field = [&q](const std::string& name) -> TField* { return q.FindField(name); };
  auto null = [&](const char* name) { TField* f = field(name); return !f || f->IsNull(); };
  // Three nulls mean no flag words were stored, and the result is empty. Stored zeros are
  // different: they give the heading with no sections under it.
  if (null("SYSERR") && null("SYSFLAG") && null("NS_CHN")) return {};
  // Cutting to 32 bits keeps the pattern of a word that comes back negative: -2147483648 becomes
  // 0x80000000, bit 31, which is "Останов V4".
  auto word = [&](const std::string& name) {
    TField* f = field(name);
    return f && !f->IsNull() ? static_cast<uint32_t>(f->AsInt64()) : 0u;
  };
  std::string heading;
  if (cur)
    heading = "Текущие параметы на " + FormatDateTime(q.FieldByName("CURDATE").AsDateTime());
  else if (day)
    heading = "Среднесуточные параметы на " + FormatDateTime(q.FieldByName("CURDAY").AsDateTime());
  else
    heading = "Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " " +
              nrvwin::HourRangeText(q.FieldByName("CURHOUR").AsInteger());
  std::array<int64_t, 4> minutes{};
  // The reads carry these minutes as running counters, while day and hour rows have the minutes of
  // their own span.
  for (int k = 0; k < 4; ++k) minutes[k] = word("NSTIME" + std::to_string(k + 1) + (cur ? "_TOTAL" : "_PER"));
  QStringList lines;
  lines << QString::fromStdString(heading) << QString();
  for (const std::string& l : wz03win::FormatErrorFlags(word("SYSERR"), word("SYSFLAG"), word("NS_CHN"), minutes))
    lines << QString::fromStdString(l);
  return lines;
}

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Wz03::MakeChart() { return std::make_unique<TFormGrafik>(this); }

QStringList Td_Wz03::ChartTitles() { return {"ЩЮ-03 " + edModel->text() + ", зав. №" + edNumber->text()}; }

// ---- settings -------------------------------------------------------------------------------------

std::vector<uint8_t> Td_Wz03::CurrentSettings() { return nrvwin::RowSettings(*qrCur, wz03win::kSettingsSize); }

void Td_Wz03::actSettingsExecute() {
  // An empty block means the read keeps no settings, and then nothing is shown.
  const std::vector<uint8_t> block = CurrentSettings();
  if (block.empty()) return;
  ShowSettings("Настройки прибора", QString::fromStdString(wz03win::FormatDeviceSettings(block)));
}

void Td_Wz03::ShowSettings(const QString& caption, const QString& text) {
  TFormErr form(this);
  form.ShowHtml(caption, text);
}

// ---- Excel ----------------------------------------------------------------------------------------

dortex::excel::SheetOptions Td_Wz03::ExportSheetOptions() {
  dortex::excel::SheetOptions o;
  // Minutes of the power cut as numbers, like the other times; the
  // discrete outputs and the functions as the grid shows them.
  o.moreMinuteMarkers = {"OFFPOWER"};
  // Row 1 is the titles' row, written or not.
  o.recordsFromRow2 = true;
  // The widths go with the titles.
  o.widthsWithTitlesOnly = true;
  o.moreFlagMarkers = {"DOUT", "FUNC"};
  o.fills = false;
  o.afterRow = ExportRowProgress();
  return o;
}

// ---- reports ----------------------------------------------------------------------------------------

std::string Td_Wz03::CurrentSql(int skip) const {
  // The order is ascending, so the oldest reads are the ones skipped: 3 gives "select skip(3) *
  // from ...". Zero and negative counts select all reads.
  const std::string rest = "* from WZ03_CUR where HDR_ID=:HDR_ID order by CURDATE";
  return skip <= 0 ? "select " + rest : "select skip(" + std::to_string(skip) + ") " + rest;
}

std::vector<std::pair<std::string, TIBQuery*>> Td_Wz03::ReportDataSets() {
  auto sets = DataWindowBase::ReportDataSets();
  for (auto& [name, q] : std::vector<std::pair<std::string, TIBQuery*>>{
           {"dsTotal", qrTotal}, {"dsTotalFirst", qrTotalFirst}, {"dsTotalLast", qrTotalLast}, {"dsErr", qrErr}})
    sets.emplace_back(name, q);
  return sets;
}

std::string Td_Wz03::ReportSettingsText(const stReportOptions& o) {
  // Asked for and a block stored with the current read.
  if (!(o.Pages & 16)) return std::string();
  const std::vector<uint8_t> block = CurrentSettings();
  if (block.empty()) return std::string();
  // Each search below starts from the front again after an erase, so a loop ends only when its
  // mark no longer occurs.
  std::string text = wz03win::FormatDeviceSettings(block);
  // The bold marks are the HTML display's.
  for (const char* mark : {"<b>", "</b>"})
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, std::string(mark).size());
  return text;
}

std::vector<std::pair<std::string, bool>> Td_Wz03::ReportPages(const stReportOptions& o, bool settings) {
  // Pages is a set of bits, with 64 in the opposite sense. Pages 22 is 2 + 4 + 16: days and hours
  // are on, reads and faults off, and ShowFirstLast is true because 64 is clear. Bit 16 arrives
  // through the settings argument, since that page also needs a stored block.
  return {{"ShowFirstLast", !(o.Pages & 64)}, {"ShowCurPage", (o.Pages & 1) != 0},
          {"ShowDayPage", (o.Pages & 2) != 0},  {"ShowHourPage", (o.Pages & 4) != 0},
          {"ShowErrPage", (o.Pages & 8) != 0},  {"ShowSettingsPage", settings}};
}

// The variables are set for the designer as for the preview.
void Td_Wz03::ReportValues(std::vector<dortex::datawin::ReportVariable>& values, const stReportOptions& o) {
  using dortex::report::ReportValue;
  values.push_back({"ShowPageNums", ReportValue::Bool(o.PageNumbers != 0)});
  // The settings page counts as chosen only if there is text for it, so asking for it on a read
  // without a block does not leave an empty page.
  for (const auto& [name, shown] : ReportPages(o, !ReportSettingsText(o).empty()))
    values.push_back({name, ReportValue::Bool(shown)});
}

// The settings text only when it was asked for and a block is stored.
void Td_Wz03::AddReportVariables(dortex::report::Report& r, int, const stReportOptions& o) {
  if (const std::string settings = ReportSettingsText(o); !settings.empty()) r.SetVariableText("SettingsStr", settings);
}

void Td_Wz03::LayoutReport(dortex::report::Report& r, const stReportOptions& o, const stSettingsReport&, int) {
  // The engine draws every page, so the pages of a switched-off choice
  // (marked by an object of the variable's name) are left out here.
  std::vector<std::string> hidden;
  // Must build the list just as ReportValues does, or the variables and the pages left out would
  // disagree.
  for (const auto& [name, shown] : ReportPages(o, !ReportSettingsText(o).empty()))
    if (!shown) hidden.push_back(name);
  dortex::datawin::HidePagesOf(r, hidden);
}
