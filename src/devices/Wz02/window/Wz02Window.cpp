/*
 * Describes one device's tables to the shared Jz window and supplies its error texts, report data
 * sets and chart. The bytes ERR1 and SYSERR1 of a row drive the error output: CalcFields turns
 * them into short codes for the grids and DecodeRow into full lines of text, both through the same
 * two flag tables. For a report, ReportDataSets opens the error query over the chosen period and
 * EndReport closes it again. The chart switches one line between two columns of the same tables.
 */
#include "devices/Wz02/window/Wz02Window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>

#include <cstdio>

#include "runtime/DateTime.h"

namespace {

// A closed query, an empty result, a missing column and a NULL all come back as 0, which the
// callers read as no error bits set. The Active test stands first so that a closed query is asked
// nothing more.
int64_t Int(TIBQuery& q, const char* name) {
  TField* f = q.Active() && !q.IsEmpty() ? q.FindField(name) : nullptr;
  return f && !f->IsNull() ? f->AsInt64() : 0;
}

// The line list is null here and the string is given, so the codes alone are collected. DecodeRow
// passes them the other way round to get the texts.
std::string Codes(const JzFlagTable& t, uint8_t mask, uint8_t value) {
  std::string s;
  FormatErrorFlags(t, nullptr, &s, false, mask, value);
  return s;
}

}  // namespace

const JzFlagTable& Wz02SystemFlags() {
  // The position in the table is the bit number. The four blank entries fill it up to eight; both
  // users of the table pass the mask 0x0F with it, so bits 4-7 never select a blank entry.
  static const JzFlagTable t = {{
      {"A", "", "Сброс по питанию", ""},
      {"B", "", "Системный сброс", ""},
      {"C", "", "Востановление данных в EEPROM", ""},
      {"D", "", "Сбой данных в EEPROM", ""},
      {"", "", "", ""},
      {"", "", "", ""},
      {"", "", "", ""},
      {"", "", "", ""},
  }};
  return t;
}

const JzWindowFamily& Wz02WindowFamily() {
  // Built once, on the first call, and kept until the program ends, so the reference the
  // constructor hands to JzWindow stays valid.
  static const JzWindowFamily family = [] {
    JzWindowFamily f;
    f.prefix = "Wz02";
    f.dayTable = "Wz02_DAY";
    f.hourTable = "Wz02_HOUR";
    f.curTable = "Wz02_CUR";
    f.reportKind = 8;
    f.builtInReports = {"Стандартный отчет"};
    f.numberDigits = 8;
    f.flags = {{
        {"1", "", "К/з линии", ""},
        {"2", "", "Обрыв линии или отсутствие питания", ""},
        {"3", "", "Расход < g_кр1", ""},
        {"4", "", "Расход > g_кр2", ""},
        {"5", "", "Давление < P_кр1", ""},
        {"6", "", "Давление > P_кр2", ""},
        {"7", "", "Сигнал на входе 1", ""},
        {"8", "", "Сигнал на входе 2", ""},
    }};
    const char* v = "0.000";
    const char* p = "Давление, кгс/см2";
    f.total = {{"V1", "V1, м3", v, 15}, {"P1", p, nullptr}, {"TAU1", "Tp1, чч:мм", nullptr, 11}};
    // The pressure of a period is its mean, not its sum.
    f.totalSelect = "select SUM(V1) as V1, AVG(P1) as P1, SUM(TAU1) as TAU1, SUM(ERR1) as ERR1";
    // The totals grid shows the sums of the period; the report also gets
    // the sums of the days before its first and its last day.
    f.sumTotals = true;
    // The column list alone, without the leading select that totalSelect carries. The aliases
    // repeat the column names of f.total.
    f.firstLastSelect = "SUM(V1) as V1, \nAVG(P1) as P1, \nSUM(TAU1) as TAU1, \nSUM(ERR1) as ERR1";
    // The pressure keeps one decimal in the current values only.
    f.current = {{"CURDATE", "Дата", "dd.mm.yy hh:nn", 15},
                 {"C1", "g1, м3/ч", v},
                 {"V1", "V1, м3", v, 15},
                 {"P1", p, "0.0"},
                 {"TAU1", "Tp1, чч:мм", nullptr, 11},
                 {"SERR1", "НС1", nullptr, 12},
                 {"SERR_SYS", "Системные НС", nullptr, 12}};
    // SERR1 and SERR_SYS get their text from CalcFields, so a change of these names has to be made
    // there too.
    f.day = {{"CURDAY", "Дата", "dd.mm.yyyy", 13},  {"V1", "V1, м3", v, 15},
             {"P1", p, nullptr},                   {"TAU1", "Tp1, чч:мм", nullptr, 11},
             {"SERR1", "НС1", nullptr},             {"SERR_SYS", "Системные НС", nullptr}};
    f.hour = {{"CURHOUR", "Час", nullptr},       {"V1", "V1, м3", v},
              {"P1", p, nullptr},                {"TAU1", "Tp1, чч:мм", nullptr},
              {"SERR1", "НС1", nullptr},         {"SERR_SYS", "Системные НС", nullptr}};
    f.minutes = {"TAU1"};
    return f;
  }();
  return family;
}

// With err1 = 0x30, bits 4 and 5 are set and the result is "5,6".
std::string Wz02ChannelCodes(uint8_t err1) { return Codes(Wz02WindowFamily().flags, 0xFF, err1); }
// A syserr1 of 0x18 counts as 0x08 under this mask, which leaves bit 3 and gives "D".
std::string Wz02SystemCodes(uint8_t syserr1) { return Codes(Wz02SystemFlags(), 0x0F, syserr1); }

Td_Wz02::Td_Wz02() : JzWindow(Wz02WindowFamily()) {
  // The three parameters are set in ReportDataSets before the query is opened. Both ends of the
  // period are included, and one non-zero error column is enough for a row to appear, even if the
  // other is NULL.
  qrErr->SetSQL(
      "select * from Wz02_HOUR\nwhere  (HDR_ID=:HDR_ID) and\n(CURDAY between :FIRSTDATE and :LASTDATE) and \n((ERR1 "
      "> 0) or (SYSERR1 > 0))\norder by CURDAY, CURHOUR");
}

void Td_Wz02::CalcFields(TIBQuery& q) {
  // Other queries have no such text fields to fill; qrTotal, for one, does not even select
  // SYSERR1.
  if (&q != qrCur && &q != qrDay && &q != qrHour && &q != qrErr) return;
  q.FieldByName("SERR1").SetValue(Wz02ChannelCodes(static_cast<uint8_t>(Int(q, "ERR1"))));
  q.FieldByName("SERR_SYS").SetValue(Wz02SystemCodes(static_cast<uint8_t>(Int(q, "SYSERR1"))));
}

QStringList Td_Wz02::DecodeRow(TIBQuery& q) {
  QStringList out;
  const auto e1 = static_cast<uint8_t>(Int(q, "ERR1")), sys = static_cast<uint8_t>(Int(q, "SYSERR1"));
  // An empty list means the row has nothing to explain. The same answer is given below for a query
  // that is none of the three row grids, qrErr included.
  if (e1 == 0 && sys == 0) return out;
  std::vector<std::string> lines;
  if (&q == qrCur) {
    lines.push_back("Текущие параметы на " + FormatDateTime(q.FieldByName("CURDATE").AsDateTime()));
  } else if (&q == qrDay) {
    lines.push_back("Среднесуточные параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()));
  } else if (&q == qrHour) {
    const int h = static_cast<int>(Int(q, "CURHOUR"));
    char span[32];
    // CURHOUR names the end of the hour: 1 gives 00:00 to 01:00 and 24 gives 23:00 to 24:00. In
    // UTF-8 the Cyrillic letters take two bytes each, so with two-digit hours the text needs 21
    // bytes with its terminator.
    std::snprintf(span, sizeof span, " с %02d:00 до %02d:00", h - 1, h);
    lines.push_back("Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + span);
  } else {
    return out;
  }
  lines.push_back("");
  FormatErrorFlags(Wz02SystemFlags(), &lines, nullptr, false, 0x0F, sys);
  if (e1 != 0) {
    lines.push_back("");
    lines.push_back("Канал №1");
    FormatErrorFlags(Wz02WindowFamily().flags, &lines, nullptr, false, 0xFF, e1);
  }
  for (const std::string& l : lines) out << QString::fromStdString(l);
  return out;
}

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Wz02::MakeChart() { return std::make_unique<Wz02Grafik>(this); }

QStringList Td_Wz02::ChartTitles() { return {"Блок индикации " + edModel->text() + ", зав. №" + edNumber->text()}; }

std::vector<std::pair<std::string, TIBQuery*>> Td_Wz02::ReportDataSets() {
  // The report-only queries over the reported period (the sums before its
  // ends are opened by the report's beginning).
  const DbValue hdr = HeaderId(*qrHdr);
  // The query may still be open from an earlier report, so it is closed before the new header and
  // period are set and then run afresh.
  qrErr->Close();
  qrErr->ParamByName("HDR_ID") = hdr;
  qrErr->ParamByName("FIRSTDATE") = DbValue::Timestamp(FirstDate);
  qrErr->ParamByName("LASTDATE") = DbValue::Timestamp(LastDate);
  qrErr->Open();
  auto sets = DataWindowBase::ReportDataSets();
  for (auto& [name, q] : std::vector<std::pair<std::string, TIBQuery*>>{
           {"dsTotal", qrTotal}, {"dsTotalFirst", qrTotalFirst}, {"dsTotalLast", qrTotalLast}, {"dsErr", qrErr}})
    sets.emplace_back(name, q);
  return sets;
}

// qrTotal stays open because the totals grid goes on showing it after the report.
void Td_Wz02::EndReport() {
  // The report-only queries go with the report.
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast, qrErr}) q->Close();
}

// ---- the chart ----------------------------------------------------------------------------

Wz02Grafik::Wz02Grafik(QWidget* owner) : ChartWindowBase(owner, 2) {
  setWindowTitle("График");
  setMinimumSize(600, 406);
  SetTitleColour(Qt::blue);
  // The two lines of the water meters' chart, of which only the first
  // carries data: the second's check box is hidden (its colour square
  // stays) and its line is never shown.
  UseFixedLineBoxes(" Каналы ", {"Канал №1", "Канал №2"});
  chkK[1]->hide();
  SetParamItems({"Объем (V)", "Давление (P)"});
  PlaceParamBelowData();
}

void Wz02Grafik::rgParamClick() {
  // Without a radio group, or with no button checked (id -1), the volume is charted. The flag is
  // set first because the axis title and the column below depend on it, as does QuantityWords when
  // the title is printed.
  pressure_ = rgParamGroup && rgParamGroup->checkedId() == 1;
  ClearSeries();
  SetAxisTitle(pressure_ ? "кгс/см2" : "м3");
  ConfigureSeries(0, "Канал №1", pressure_ ? "P1" : "V1");
  chkK[0]->setChecked(true);
  chkKClick();
  Refill();
}
