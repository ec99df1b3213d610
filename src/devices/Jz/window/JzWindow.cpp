/*
 * Runs a device's data window: queries bring in the header's current, daily and hourly rows, and
 * calculated fields turn flag bytes into short codes and pairs of boundary rows into period
 * differences. The constructor builds the SQL from the family's table names and options, and
 * nearly every later choice also reads that family, which the window and its chart hold by
 * reference, so it must outlive both. Grid columns are set up when a query first opens. Queries
 * that supply a period's start must open before those for its end, because the end query's
 * calculated fields subtract the start values.
 */
#include "devices/Jz/window/JzWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/NrvModbus/window/NrvFlags.h"
#include "plugin/PluginLibrary.h"
#include "plugin/report/ReportColumns.h"
#include "runtime/DateTime.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A closed or empty query, a missing column and a null all read as 0, so callers can subtract or
// test bits without checking first. Num follows the same rule for fractions.
int64_t Int(TIBQuery& q, const char* name) {
  TField* f = q.Active() && !q.IsEmpty() ? q.FindField(name) : nullptr;
  return f && !f->IsNull() ? f->AsInt64() : 0;
}
double Num(TIBQuery& q, const char* name) {
  TField* f = q.Active() && !q.IsEmpty() ? q.FindField(name) : nullptr;
  return f && !f->IsNull() ? f->AsFloat() : 0.0;
}
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { q.FieldByName(name).SetValue(v); }

// Pads to at least two digits: 5 gives "05" and 24 gives "24".
std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

// The table index is the bit number in the whole byte, not its position within the mask. With mask
// 0xF0 and value 0x25 only bit 5 is left, so entry 5 is used; with mask 0x0F the same value gives
// entries 0 and 2. Either output may be null, which lets Codes and Lines share this one walk.
void FormatErrorFlags(const JzFlagTable& table, std::vector<std::string>* lines, std::string* codes, bool channel2,
                      uint8_t mask, uint8_t value) {
  for (int i = 0; i < 8; ++i) {
    if (!((value & mask) >> i & 1)) continue;
    const JzFlagBit& b = table[static_cast<size_t>(i)];
    const char* code = channel2 ? b.code2 : b.code1;
    if (lines) lines->push_back(std::string(code) + " - " + (channel2 ? b.text2 : b.text1));
    if (codes) {
      // The comma depends on what the string already holds, not on this call's first hit, so
      // several calls can add to one list without a doubled or leading comma.
      if (!codes->empty()) *codes += ",";
      *codes += code;
    }
  }
}

// Replaces the current, day and hour lists but leaves the total list alone, which the family has
// to fill itself. The columns keep bare pointers to their texts, so these must be string literals
// or live as long as the family.
void SetJzGridColumns(JzWindowFamily& f, bool workTime, bool archiveWidths) {
  const char* v = "0.000";
  // Display widths in characters (0: the field's own); the Excel export
  // gives its columns the same widths.
  const int wide = archiveWidths ? 15 : 0, minutes = archiveWidths ? 11 : 0;
  f.current = {{"CURDATE", "Дата", "dd.mm.yy hh:nn", 15},
               {"C1", "g1, м3/ч", v},
               {"C2", "g2, м3/ч", v},
               {"V1", "V1, м3", v, 15},
               {"V2", "V2, м3", v, 15}};
  // Goes in before the per-channel times are appended, because the order of this list is the order
  // handed on to the grid setup.
  if (workTime) f.current.push_back({"TAU_WORK", "Тр общ, чч:мм", nullptr, 11});
  const std::vector<JzColumn> current = {{"TAU1", "Tp1, чч:мм", nullptr, 11}, {"TAU2", "Tp2, чч:мм", nullptr, 11},
                                         {"SERR1", "НС1", nullptr, 12},        {"SERR2", "НС2", nullptr, 12},
                                         {"SERR_SYS", "Системные НС", nullptr, 12}};
  f.current.insert(f.current.end(), current.begin(), current.end());
  // Days and hours share this tail and differ only in their leading date or hour column.
  const std::vector<JzColumn> archive = {{"V1", "V1, м3", v, wide},
                                         {"V2", "V2, м3", v, wide},
                                         {"TAU1", "Tp1, чч:мм", nullptr, minutes},
                                         {"TAU2", "Tp2, чч:мм", nullptr, minutes},
                                         {"SERR1", "НС1", nullptr},
                                         {"SERR2", "НС2", nullptr},
                                         {"SERR_SYS", "Системные НС", nullptr}};
  f.day = {{"CURDAY", "Дата", "dd.mm.yyyy", 13}};
  f.day.insert(f.day.end(), archive.begin(), archive.end());
  f.hour = {{"CURHOUR", "Час", nullptr, 13}};
  f.hour.insert(f.hour.end(), archive.begin(), archive.end());
}

// The queries made with true are exactly those given calculated fields further down, and
// qrCalcFields has a branch for each of them. A new calculated query needs both.
JzWindow::JzWindow(const JzWindowFamily& family) : family_(family) {
  const std::string& day = family.dayTable;
  qrCur = MakeQuery("select * from " + family.curTable + "\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from " + day + "\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from " + family.hourTable + "\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  qrTotal = MakeQuery(TotalSql(false));
  // With sums, the pair adds up the day rows before each boundary; otherwise it fetches the single
  // day row at each boundary. The parameter names are the same in both forms, but the dates are
  // set in different places: BeginReport for sums, OpenPeriodQueries for rows.
  if (family.sumTotals) {
    const std::string sums = "select \n" + family.firstLastSelect + "\nfrom " + day + "\nwhere (HDR_ID=:HDR_ID) and ";
    qrTotalFirst = MakeQuery(sums + "(CURDAY < :FirstDate)");
    qrTotalLast = MakeQuery(sums + "(CURDAY < :LastDate)", true);
  } else {
    qrTotalFirst = MakeQuery("select *\nfrom " + day + "\nwhere (HDR_ID = :HDR_ID) and (CURDAY = :FirstDate)");
    qrTotalLast = MakeQuery("select *\nfrom " + day + "\nwhere (HDR_ID = :HDR_ID) and (CURDAY = :LastDate)", true);
  }
  qrErr = MakeQuery("select * from " + family.hourTable +
                        "\nwhere  (HDR_ID=:HDR_ID) and\n(CURDAY between :FIRSTDATE and :LASTDATE) and \n(" +
                        family.errCondition + ")\norder by CURDAY, CURHOUR",
                    true);
  // The optional condition brings its own trailing "and", so an empty one leaves valid SQL. The
  // two queries differ only in the date they stop before, and their difference is the idle time
  // between the dates.
  const std::string hc = "select \n" + family.idleSelect + "\nfrom " + day + "\nwhere (HDR_ID=:HDR_ID) and " +
                         (family.idleCondition.empty() ? std::string() : family.idleCondition + " and ");
  qrTF_HC = MakeQuery(hc + "(CURDAY < :FIRSTDATE)");
  qrTL_HC = MakeQuery(hc + "(CURDAY < :LASTDATE)", true);
  qrJournal = MakeQuery("select * from " + family.journalTable + "\nwhere HDR_ID=:HDR_ID\norder by CURDATE");
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  // The hours hang on the day query, not on the header, so they belong to the day row that is
  // current.
  qrHour->SetMaster(qrDay);
  qrTotal->SetMaster(qrHdr);

  for (TIBQuery* q : {qrCur, qrDay, qrHour, qrErr})
    for (const char* f : {"SERR1", "SERR2", "SERR_SYS"}) q->AddCalcField(f, DbFieldType::Text).DisplayLabel = "НС";
  // These exist in both modes, but qrCalcFields fills them only when the totals are not sums.
  for (const char* f : {"V1_CALC", "V2_CALC"}) qrTotalLast->AddCalcField(f, DbFieldType::Float).DisplayFormat = "0.000";
  for (const char* f : {"TAU1_CALC", "TAU2_CALC"}) qrTotalLast->AddCalcField(f, DbFieldType::Integer);
  for (const char* f : {"TAU_HC1_TOTAL_CALC", "TAU_HC2_TOTAL_CALC", "TAU1_TOTAL_CALC", "TAU2_TOTAL_CALC"})
    qrTL_HC->AddCalcField(f, DbFieldType::Integer);

  // The totals grid shows the summed query or the end row with its calculated differences,
  // depending on the family. ConfigureFields recognises neither by name and gives whatever is not
  // current, day or hour the total columns.
  TIBQuery* totals = family.sumTotals ? qrTotal : qrTotalLast;
  ConfigureOnFirstOpen({qrCur, qrDay, qrHour, totals}, [this](TIBQuery& q) { ConfigureFields(q); });

  actDatePeriod->setToolTip("Отчетный период потребления воды");

  InfoBox info = AddInfoBox(" Информация о приборе ", 1);
  edModel = info.Add(0, 0, "Тип прибора");
  edNumber = info.Add(1, 0, "Заводской номер");
  edPtr = info.Add(0, 1, "Потребитель");
  edPst = info.Add(1, 1, "Поставщик");
  // Device and model rows come from separate queries, so a change in either one refreshes the
  // boxes.
  for (TIBQuery* q : {qrDevices, qrModels})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowInfo();
    });

  BindGrids(totals, qrCur, qrDay, qrHour);
  dbgCur->verticalHeader()->setVisible(family.currentIndicator);
  if (family.dayHourOnLastRow)
    for (TIBQuery* q : {qrDay, qrHour})
      q->AddObserver([q](DataSetEvent e) {
        // Record numbers count from 0 here, so the last of 10 rows is 9. The test skips the move
        // when the query already stands there.
        if (e == DataSetEvent::Opened && !q->IsEmpty() && q->RecNo() != q->RecordCount() - 1) q->Last();
      });
}

JzWindow::~JzWindow() = default;

void JzWindow::ShowInfo() {
  edModel->setText(Q(qrModels->Active() && !qrModels->IsEmpty() ? qrModels->FieldByName("MODEL_NAME").AsString()
                                                                  : std::string()));
  if (qrDevices->Active() && !qrDevices->IsEmpty()) {
    char num[32];
    // The family's digit count is a minimum width filled with zeros: 1234 with 5 digits shows as
    // "01234", and a longer number is not cut.
    std::snprintf(num, sizeof num, "%0*lld", family_.numberDigits, static_cast<long long>(ShownNumber()));
    edNumber->setText(num);
    edPtr->setText(Q(qrDevices->FieldByName("DEV_PTR").AsString()));
    edPst->setText(Q(qrDevices->FieldByName("DEV_PST").AsString()));
  }
}

// Dropping bit 15 turns a stored 32769 (0x8001) into 1. Families without the marker bit show the
// stored number unchanged. The device query must be open on a row, which both callers check first.
int64_t JzWindow::ShownNumber() const {
  const int64_t number = qrDevices->FieldByName("DEV_NUM").AsInt64();
  return family_.oneChannelBit ? number & 0x7FFF : number;
}

// The base class must run first, since the caption is rebuilt from the device, model and infobase
// rows that are open afterwards. Families without the marker bit keep the caption the base class
// made.
void JzWindow::OpenDevice(TIBDatabase* mainDb, int32_t devId) {
  DataWindowBase::OpenDevice(mainDb, devId);
  if (!family_.oneChannelBit || !qrDevices->Active() || qrDevices->IsEmpty()) return;
  // The model bit is no part of the number the caption shows.
  std::string infobase;
  if (TField* f = qrInfoBase->Active() ? qrInfoBase->FindField("NAME") : nullptr) infobase = f->AsString();
  const std::string model =
      qrModels->Active() && !qrModels->IsEmpty() ? qrModels->FieldByName("MODEL_NAME").AsString() : std::string();
  setWindowTitle(Q(dortex::plugin::DataWindowCaption(std::to_string(ShownNumber()), NumberDigits(), model, infobase)));
}

std::string JzWindow::BuiltInReportPrefix(const std::string& prefix) const {
  return family_.builtInReportKindOf ? dortex::reportui::ReportPrefix(family_.builtInReportKindOf(ReportKind())) : prefix;
}

// The query's address picks the column list. The one-channel hiding comes last because ShowOnly
// and SetField have by then set up the full list, channel 2 included. OneChannel answers false
// while no device row is open, and the channel-2 columns would then stay visible.
void JzWindow::ConfigureFields(TIBQuery& q) {
  const std::vector<JzColumn>& cols = &q == qrCur ? family_.current
                                      : &q == qrDay ? family_.day
                                      : &q == qrHour ? family_.hour
                                                     : family_.total;
  std::vector<std::string> names;
  for (const JzColumn& c : cols) names.push_back(c.name);
  ShowOnly(q, names);
  for (const JzColumn& c : cols) {
    SetField(q, c.name, c.label, c.format ? c.format : "");
    if (TField* f = c.width > 0 ? q.FindField(c.name) : nullptr) f->DisplayWidth = c.width;
  }
  if (&q == qrHour && family_.hourDayLabelled) SetField(q, "CURDAY", "Дата", "dd.mm.yyyy", false);
  if (OneChannel())
    for (const std::string& name : family_.oneChannelHidden)
      if (TField* f = q.FindField(name)) f->Visible = false;
}

// Tests the raw DEV_NUM, not ShownNumber, which has already lost the bit.
bool JzWindow::OneChannel() const {
  return family_.oneChannelBit && qrDevices->Active() && !qrDevices->IsEmpty() &&
         (qrDevices->FieldByName("DEV_NUM").AsInt64() >> 15) != 0;
}

// A family with a callback picks the kind from the channel count and model name; the name is empty
// when no model row is open. Without a callback the fixed number holds.
int JzWindow::ReportKind() const {
  if (!family_.reportKindOf) return family_.reportKind;
  const std::string model =
      qrModels->Active() && !qrModels->IsEmpty() ? qrModels->FieldByName("MODEL_NAME").AsString() : std::string();
  return family_.reportKindOf(OneChannel(), model);
}

// All parts add to one string. With the family's default system parts, ERR1 = 0x21 and ERR2 = 0x10
// give the channel-1 code of bit 5, a comma, then the channel-2 code of bit 4; bit 0 of ERR1 is
// left to SERR1.
std::string JzWindow::Codes(TIBQuery& q, const std::vector<JzFlagPart>& parts) const {
  std::string codes;
  for (const JzFlagPart& p : parts)
    FormatErrorFlags(Flags(), nullptr, &codes, p.channel2, p.mask, static_cast<uint8_t>(Int(q, p.column)));
  return codes;
}

void JzWindow::Lines(TIBQuery& q, const std::vector<JzFlagPart>& parts, std::vector<std::string>& lines) const {
  for (const JzFlagPart& p : parts)
    FormatErrorFlags(Flags(), &lines, nullptr, p.channel2, p.mask, static_cast<uint8_t>(Int(q, p.column)));
}

// An aggregate without grouping returns one row even when no day matches, with null sums, so the
// totals query is not empty for a period without data.
std::string JzWindow::TotalSql(bool period) const {
  std::string s = (family_.totalSelect.empty() ? std::string("select SUM(TAU1) as TAU1, SUM(TAU2) as TAU2, SUM(TAU1_ERR) "
                                                              "as TAU1_ERR, SUM(TAU2_ERR) as TAU2_ERR, SUM(ERR) as ERR")
                                                : family_.totalSelect) +
                  " from " + family_.dayTable + " where (HDR_ID=:HDR_ID)";
  // Both ends are included in the period.
  if (period) s += " and (CURDAY between :FIRSTDATE and :LASTDATE)";
  return s;
}

void JzWindow::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, family_.dayTable, HdrId(), period); }

void JzWindow::ClosePeriodQueries() {
  qrTotal->Close();
  // With sums, the boundary pair belongs to the report and is closed by EndReport.
  if (family_.sumTotals) return;
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast}) q->Close();
}

// Either date above 0 makes this a limited period; otherwise the totals cover all days of the
// header. The queries are closed before their SQL and parameters change.
void JzWindow::OpenPeriodQueries(TDateTime first, TDateTime last) {
  const DbValue hdr = HdrId();
  ClosePeriodQueries();
  const bool period = first > 0 || last > 0;
  // Detached from the header query, so HDR_ID has to be set by hand below.
  qrTotal->SetMaster(nullptr);
  qrTotal->SetSQL(TotalSql(period));
  qrTotal->ParamByName("HDR_ID") = hdr;
  if (period) {
    qrTotal->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
    qrTotal->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  }
  qrTotal->Open();
  // The sums before the period's ends are the report's (BeginReport).
  if (family_.sumTotals) return;
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  // The start reading is the row of the day before the period, and trunc removes the time of day:
  // a start of 45292.0 asks for 45291, while an end of 45322.9 asks for 45322.
  qrTotalFirst->ParamByName("FirstDate") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LastDate") = DbValue::Timestamp(std::trunc(last));
  // The start row opens first because the calculated fields of qrTotalLast read it; a closed start
  // query would count as 0 and the difference would become the whole meter reading.
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

// Only families with sums need this, since the others already have their boundary rows from
// OpenPeriodQueries. Any earlier result is closed first so that the new dates take effect.
void JzWindow::BeginReport() {
  if (!family_.sumTotals) return;
  const DbValue hdr = HdrId();
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast}) q->Close();
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  qrTotalFirst->ParamByName("FirstDate") = DbValue::Timestamp(FirstDate);
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LastDate") = DbValue::Timestamp(LastDate);
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

// Closes what ReportDataSets opened and, with sums, what BeginReport opened. The boundary rows of
// the other families stay open because their totals grid still shows them.
void JzWindow::EndReport() {
  for (TIBQuery* q : {qrTF_HC, qrTL_HC, qrErr}) q->Close();
  if (family_.sumTotals)
    for (TIBQuery* q : {qrTotalFirst, qrTotalLast}) q->Close();
}

std::optional<Qt::Alignment> JzWindow::CellAlignment(TIBQuery&, TField& f) {
  const std::string& n = f.FieldName();
  if (n == "SERR1" || n == "SERR2" || n == "SERR_SYS") return Qt::AlignHCenter | Qt::AlignVCenter;
  return std::nullopt;
}

// The code fields use the row's own flag bytes, while the differences combine the row with the
// current row of the matching start query. If a meter reads 150.5 at the end and 120.0 at the
// start, V1_CALC is 30.5.
void JzWindow::qrCalcFields(TIBQuery& q) {
  if (&q == qrCur || &q == qrDay || &q == qrHour || &q == qrErr) {
    Set(q, "SERR1", Codes(q, family_.serr1));
    Set(q, "SERR2", Codes(q, family_.serr2));
    Set(q, "SERR_SYS", Codes(q, family_.serrSys));
  } else if (&q == qrTotalLast && !family_.sumTotals) {
    // An empty start row counts as 0.
    Set(q, "V1_CALC", Num(q, "VF1") - Num(*qrTotalFirst, "VF1"));
    Set(q, "V2_CALC", Num(q, "VF2") - Num(*qrTotalFirst, "VF2"));
    Set(q, "TAU1_CALC", Int(q, "TAU1") - Int(*qrTotalFirst, "TAU1"));
    Set(q, "TAU2_CALC", Int(q, "TAU2") - Int(*qrTotalFirst, "TAU2"));
  } else if (&q == qrTL_HC) {
    Set(q, "TAU_HC1_TOTAL_CALC", Int(q, "TAU_HC1") - Int(*qrTF_HC, "TAU_HC1"));
    Set(q, "TAU_HC2_TOTAL_CALC", Int(q, "TAU_HC2") - Int(*qrTF_HC, "TAU_HC2"));
    Set(q, "TAU1_TOTAL_CALC", Int(q, "TAU1") - Int(*qrTF_HC, "TAU1"));
    Set(q, "TAU2_TOTAL_CALC", Int(q, "TAU2") - Int(*qrTF_HC, "TAU2"));
  }
}

// No value means the field is not one of the family's minute fields and gets no special text here;
// a null minute field gives an empty string. The value is taken by row number, so the query's
// current record does not matter.
std::optional<std::string> JzWindow::FieldText(TIBQuery& q, int row, TField& f) {
  const std::string& name = f.FieldName();
  if (std::find(family_.minutes.begin(), family_.minutes.end(), name) == family_.minutes.end()) return std::nullopt;
  const DbValue& v = q.ValueAt(row, f.Index());
  if (v.IsNull()) return std::string();
  // Negative minutes are raised to 0 before the unsigned cast, which would turn -1 into
  // 4294967295.
  return nrvwin::MinutesText(static_cast<uint32_t>(std::max<int64_t>(0, v.AsInt64())));
}

// Works on the query's current record. An empty list means there is nothing to show: either no
// decodeWhen bit is set or the query is not one of the three row queries.
QStringList JzWindow::DecodeRow(TIBQuery& q) {
  QStringList out;
  auto any = [&](const std::vector<JzFlagPart>& parts) {
    for (const JzFlagPart& p : parts)
      if (Int(q, p.column) & p.mask) return true;
    return false;
  };
  if (!any(family_.decodeWhen)) return out;
  std::vector<std::string> lines;
  if (&q == qrCur) {
    // The moment as DateTimeToStr gives it: the time left out at midnight.
    lines.push_back("Текущие параметы на " + DateTimeText(q.FieldByName("CURDATE").AsDateTime()));
  } else if (&q == qrDay) {
    lines.push_back("Среднесуточные параметы на " + DateTimeText(q.FieldByName("CURDAY").AsDateTime()));
  } else if (&q == qrHour) {
    // CURHOUR names the end of the hour, so 5 is written as 04:00 to 05:00.
    const int h = static_cast<int>(Int(q, "CURHOUR"));
    lines.push_back("Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " с " +
                    Two(h - 1) + ":00 до " + Two(h) + ":00");
  } else {
    return out;
  }
  lines.push_back("");
  // System texts come first without a heading; each channel section is added only when one of its
  // own bits is set.
  Lines(q, family_.serrSys, lines);
  if (any(family_.serr1)) {
    lines.push_back("");
    lines.push_back("Канал №1");
    Lines(q, family_.serr1, lines);
  }
  if (!OneChannel() && any(family_.serr2)) {
    lines.push_back("");
    lines.push_back("Канал №2");
    Lines(q, family_.serr2, lines);
  }
  for (const std::string& l : lines) out << Q(l);
  return out;
}

std::unique_ptr<dortex::datawin::ChartWindowBase> JzWindow::MakeChart() {
  return std::make_unique<JzGrafik>(this, family_);
}

QStringList JzWindow::ChartTitles() { return {"Вычислитель " + edModel->text() + ", зав. №" + edNumber->text()}; }

// Rows are sorted by date, so skipping drops the oldest: 100 gives "select skip(100) * from ...",
// while 0 or less reads them all.
std::string JzWindow::CurrentSql(int skip) const {
  const std::string rest = "* from " + family_.curTable + " where HDR_ID=:HDR_ID order by CURDATE";
  return skip <= 0 ? "select " + rest : "select skip(" + std::to_string(skip) + ") " + rest;
}

void JzWindow::AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                                  const stSettingsReport& settings) {
  dortex::datawin::AdaptStandardReport(r, options, settings, ReportInputs(), false);
}

std::vector<std::pair<std::string, TIBQuery*>> JzWindow::ReportDataSets() {
  // The report-only queries over the reported period.
  const DbValue hdr = HdrId();
  for (TIBQuery* q : {qrTF_HC, qrTL_HC, qrErr}) q->Close();
  qrTF_HC->ParamByName("HDR_ID") = hdr;
  qrTF_HC->ParamByName("FIRSTDATE") = DbValue::Timestamp(FirstDate);
  qrTL_HC->ParamByName("HDR_ID") = hdr;
  qrTL_HC->ParamByName("LASTDATE") = DbValue::Timestamp(LastDate);
  qrErr->ParamByName("HDR_ID") = hdr;
  qrErr->ParamByName("FIRSTDATE") = DbValue::Timestamp(FirstDate);
  qrErr->ParamByName("LASTDATE") = DbValue::Timestamp(LastDate);
  // The start sums open before the end sums, whose calculated idle times subtract them.
  qrTF_HC->Open();
  qrTL_HC->Open();
  qrErr->Open();
  // The base class's sets come first; report templates find the added ones by these names, so
  // renaming one breaks its bands.
  auto sets = DataWindowBase::ReportDataSets();
  for (auto& [name, q] : std::vector<std::pair<std::string, TIBQuery*>>{{"dsTotal", qrTotal},
                                                                      {"dsTotalFirst", qrTotalFirst},
                                                                      {"dsTotalLast", qrTotalLast},
                                                                      {"dsErr", qrErr},
                                                                      {"dsTF_HC", qrTF_HC},
                                                                      {"dsTL_HC", qrTL_HC}})
    sets.emplace_back(name, q);
  return sets;
}

// ---- the chart ------------------------------------------------------------------------

JzGrafik::JzGrafik(QWidget* owner, const JzWindowFamily& family) : ChartWindowBase(owner, 2), family_(family) {
  setWindowTitle("График");
  setMinimumSize(family.chartMinWidth, family.chartMinHeight);
  // The two channels always: no choice of input or parameter.
  UseFixedLineBoxes(" Каналы ", {"Канал №1", "Канал №2"});
  rgParam->hide();
  SetTitleColour(Qt::blue);
  // Stops at the shorter of the two lists, so actions without a family caption keep their default
  // text.
  for (size_t k = 0; k < family.chartLineCaptions.size() && k < actLine.size(); ++k)
    actLine[k]->setText(Q(family.chartLineCaptions[k]));
}

// With the parameter box hidden, the chart has this one layout: series 0 draws V1 and series 1
// draws V2. Both are set up and checked before Refill loads the points.
void JzGrafik::rgParamClick() {
  ClearSeries();
  SetAxisTitle("м3");
  ConfigureSeries(0, "Канал №1", "V1");
  ConfigureSeries(1, "Канал №2", "V2");
  for (QCheckBox* c : chkK) c->setChecked(true);
  chkKClick();
  Refill();
}
