/*
 * Runs the data window of a meter family from the table stem, system count and SQL pieces in its
 * NrvWindowSpec. The constructor builds the queries and links them to their master rows; the first
 * opening of a grid query sets up its fields, and FieldText later uses the looks remembered then.
 * The period queries are opened for a date range, while the error lists are opened by BeginReport
 * and closed by EndReport. Settings and flag decoding read the row on which a query stands, so
 * moving that row changes what they show.
 */
#include "devices/NrvModbus/window/NrvWindow.h"

#include <QAction>
#include <QToolBar>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/ui/FormErr.h"
#include "devices/NrvModbus/window/NrvRowSettings.h"
#include "plugin/datawin/HeatUnits.h"
#include "plugin/datawin/WindowParts.h"
#include "plugin/excel/ExcelExport.h"
#include "runtime/DateTime.h"

namespace nrvwin {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Only the first %d is replaced; a text without one comes back unchanged.
std::string Replace(std::string s, int n) {
  const size_t at = s.find("%d");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(n));
  return s;
}

// The brackets around the condition matter: it may contain "or", which binds weaker than "and",
// and without them rows of other headers and dates would come in.
std::string ErrorQuerySql(const std::string& hourTable, const std::string& columns, const std::string& condition) {
  return "select CURDAY, CURHOUR, " + columns + " from " + hourTable +
         " where (HDR_ID=:HDR_ID) and (CURDAY between :FIRSTDATE and :LASTDATE) and (" + condition +
         ") order by CURDAY, CURHOUR";
}

// A flag word of a field as the 32 bits the texts read (null: 0).
uint32_t Word(const DbValue& v) { return v.IsNull() ? 0u : static_cast<uint32_t>(v.AsInt64()); }

}  // namespace

// The number can enter twice: "T%d" for system 2 gives C2_T2, while a plain "NS_CHN" gives
// C2_NS_CHN.
std::string SystemName(const char* name, int n) { return "C" + std::to_string(n) + "_" + Replace(name, n); }

// The text ends in an open where clause because OpenPeriodQueries appends " and (CURDAY between
// ...)" to it. In the ERR sum a row with a null among its three words adds nothing, since null
// plus a number is null in SQL and SUM skips it.
std::string TotalsSelect(const std::string& dayTable, int systems) {
  std::string s = "select ";
  for (int n = 1; n <= systems; ++n) {
    const std::string c = "C" + std::to_string(n) + "_";
    for (const char* v : {"T1", "T2", "T3", "P1", "P2", "P3"}) s += "AVG(" + c + v + ") as " + c + v + ", ";
    s += "SUM(" + c + "NS_CHN + " + c + "NS_CON + SYSERR) as " + c + "ERR, ";
  }
  return s + "AVG(TCW_MID) as TCW, AVG(PCW_MID) as PCW, AVG(TAIR_MID) as TAIR from " + dayTable +
         " where (HDR_ID=:HDR_ID)";
}

// The factor is the result of converting 1 from the stored to the shown unit. Equal units, or a
// number other than 0 and 1, give 1 and leave values as they are; this check also keeps unknown
// units from reaching the dereferenced result.
double HeatFactor(int stored, int shown) {
  if (stored == shown || stored < 0 || stored > 1 || shown < 0 || shown > 1) return 1;
  return *dortex::datawin::ConvertHeatEnergy(1, stored, shown);
}

// The order of the steps matters: the specification is moved in first, as the table names and
// loops below read it from spec_, and the queries must exist before they are linked and observed.
NrvDataWindow::NrvDataWindow(NrvWindowSpec spec) : spec_(std::move(spec)) {
  setMinimumSize(LeastSize());
  const std::string& t = spec_.stem;
  qrCur = MakeQuery("select * from " + t + "_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from " + t + "_DAY\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from " + t + "_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  // The default is stored back into spec_, since OpenPeriodQueries builds its SQL from there on
  // each opening. A family's own text must also end in a where clause that can be extended.
  if (spec_.totalsSql.empty()) spec_.totalsSql = TotalsSelect(t + "_DAY", spec_.systems);
  qrTotal = MakeQuery(spec_.totalsSql);
  qrTotalFirst = MakeQuery("select *\nfrom " + t + "_DAY\nwhere (HDR_ID=:HDR_ID) and \n(CURDAY = :FIRSTDATE)", true);
  qrTotalLast = MakeQuery("select *\nfrom " + t + "_DAY\nwhere (HDR_ID=:HDR_ID) and\n(CURDAY = :LASTDATE)", true);
  for (int n = 1; n <= spec_.systems; ++n) {
    const std::string c = "C" + std::to_string(n) + "_";
    const std::string columns = !spec_.errChannelColumns.empty()
                                    ? spec_.errChannelColumns
                                    : c + "NS_CHN, " + c + "NS_CON, " + c + "WORKCONTIME_PER, " + c + "NSTIME1_PER, " +
                                          c + "NSTIME2_PER, " + c + "NSTIME3_PER";
    // This text is put directly behind each flag column, so it must be a complete SQL comparison.
    const std::string& set = spec_.errChannelTest;
    TIBQuery* q = MakeQuery(
        ErrorQuerySql(t + "_HOUR", columns, "(" + c + "NS_CHN " + set + ") or (" + c + "NS_CON " + set + ")"), true);
    // The lists of 30 bits reach 59 characters.
    q->AddCalcField(c + "NS_CHN_STR", DbFieldType::Text).DisplayWidth = 128;
    q->AddCalcField(c + "NS_CON_STR", DbFieldType::Text).DisplayWidth = 128;
    // The stop time is worked out from WORKCONTIME_PER, which is certain to be selected only with
    // the default columns.
    if (spec_.errChannelColumns.empty()) q->AddCalcField(c + "STOPCONTIME_PER", DbFieldType::Integer);
    qrErrC[static_cast<size_t>(n - 1)] = q;
  }
  qrErrSYS = MakeQuery(
      ErrorQuerySql(t + "_HOUR", spec_.errSysColumns.empty() ? "SYSERR, SYSFLAG, NS_TOTAL, OFFPOWER_PER" : spec_.errSysColumns,
                    spec_.errSysCondition.empty() ? "(SYSERR > 0) or (SYSFLAG > 0) or (NS_TOTAL > 0)"
                                                  : spec_.errSysCondition),
      true);
  for (const char* f : {"SYSERR_STR", "SYSFLAG_STR", "NS_TOTAL_STR"})
    if (spec_.errSysColumns.empty() || std::string(f) != "NS_TOTAL_STR")
      qrErrSYS->AddCalcField(f, DbFieldType::Text).DisplayWidth = 128;

  // Current and day rows belong to the header row, hour rows to the day row, which supplies their
  // DAY_ID.
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);
  for (TIBQuery* q : {qrCur, qrDay, qrHour, qrTotalLast})
    q->AddObserver([this, q](DataSetEvent e) {
      // Fields are set up once per query, at its first opening; later openings keep the setup. The
      // query is entered in configured_ before the call, so an Opened event raised during the
      // setup does not start it again.
      if (e == DataSetEvent::Opened && std::find(configured_.begin(), configured_.end(), q) == configured_.end()) {
        configured_.push_back(q);
        ConfigureFields(*q);
      }
    });

  actSettings = new QAction("Настройки прибора", this);
  actSettings->setToolTip("Настройки прибора");
  addAction(actSettings);
  if (!tbActions->actions().isEmpty()) tbActions->insertAction(tbActions->actions().first(), actSettings);
  connect(actSettings, &QAction::triggered, this, [this] { actSettingsExecute(); });

  // Colours are keyed by column prefix; the export looks them up by the same prefixes.
  SetSystemColours({{"C1_", QColor(255, 182, 193)},
                    {"C2_", QColor(240, 230, 140)},
                    {"C3_", QColor(144, 238, 144)},
                    {"C4_", QColor(175, 238, 238)}});
}

NrvDataWindow::~NrvDataWindow() = default;

// ---- fields ----------------------------------------------------------------------------------

void NrvDataWindow::AddCalcFields(TIBQuery& q, std::span<const CalcField> fields) {
  // Fields that exist once are added first, then the full set for system 1, system 2 and so on.
  for (const CalcField& c : fields)
    if (c.once) q.AddCalcField(c.name, c.type);
  for (int n = 1; n <= spec_.systems; ++n)
    for (const CalcField& c : fields)
      if (!c.once) q.AddCalcField(SystemName(c.name, n), c.type);
}

// Applies the family's looks to an open query: labels, formats, widths, visibility and column
// order. The order is lead, common, the systems by number, trailing, hidden. A field the query
// lacks is skipped, so one table of looks can serve tables with different columns.
void NrvDataWindow::ConfigureFields(TIBQuery& q) {
  const GridLooks looks = Looks(q);
  std::vector<std::string> order;
  auto& shows = shows_[&q];
  auto apply = [&](const FieldLook& l, const std::string& name, int n) {
    TField* f = q.FindField(name);
    if (!f) return;
    order.push_back(name);
    const std::string label = n > 0 ? Replace(l.label, n) : std::string(l.label);
    // An empty label hides the column and leaves a blank as its title.
    f->DisplayLabel = label.empty() ? " " : label;
    f->DisplayFormat = l.format;
    f->DisplayWidth = l.width;
    f->Visible = !label.empty();
    // Remembered for FieldText, which writes these fields itself; plain values are not entered.
    if (l.show != Show::Value) shows[name] = l;
  };
  // Everything is hidden first, so a column without a look stays out of the grid.
  for (int i = 0; i < q.FieldCount(); ++i) {
    q.Fields(i).Visible = false;
    q.Fields(i).DisplayLabel = " ";
  }
  for (const FieldLook& l : looks.lead) apply(l, l.name, 0);
  for (const FieldLook& l : looks.common) apply(l, l.name, 0);
  // System 1 may have its own looks; when that list is empty it uses the common system list with
  // its own number.
  for (int n = 1; n <= spec_.systems; ++n)
    for (const FieldLook& l : n == 1 && !looks.system1.empty() ? looks.system1 : looks.system)
      apply(l, SystemName(l.name, n), n);
  for (const FieldLook& l : looks.trailing) apply(l, l.name, 0);
  // These fields get their label and format too, but apply makes a labelled field visible, so that
  // is undone afterwards.
  for (const FieldLook& l : looks.hidden) {
    apply(l, l.name, 0);
    if (TField* f = q.FindField(l.name)) f->Visible = false;
  }
  q.SetFieldOrder(order);
  // This must come after the looks, which have just overwritten the labels, and it applies only
  // while the shown unit has a checked action.
  if (const auto* u = Unit(ShownUnit()); u && UnitAction(ShownUnit()) && UnitAction(ShownUnit())->isChecked())
    SetUnitLabels(*u);
  // The current values stand on their newest row before the family reads
  // the row they stand on.
  if (&q == qrCur && !q.IsEmpty() && q.RecNo() != q.RecordCount() - 1) q.Last();
  // The family's hook runs last and finds labels, order and current row already settled.
  FieldsConfigured(q);
}

// No value means the field has no special look and its text is left to the caller; an empty string
// means the cell is to be blank.
std::optional<std::string> NrvDataWindow::FieldText(TIBQuery& q, int row, TField& f) {
  const auto it = shows_.find(&q);
  if (it == shows_.end()) return std::nullopt;
  const auto s = it->second.find(f.FieldName());
  if (s == it->second.end()) return std::nullopt;
  // The value comes from the row being drawn, which need not be the query's current row.
  const DbValue& v = q.ValueAt(row, f.Index());
  // A count of minutes without a value counts none.
  if (s->second.show == Show::Minutes) return MinutesCellText(v.IsNull() ? 0 : v.AsInt64());
  if (v.IsNull()) return std::string();
  // A word of 0 leaves the cell blank; the mask over 5 bits would otherwise print "-----".
  if (s->second.show == Show::FlagMask)
    return Word(v) ? BitsToCharMask(Word(v), s->second.bits, s->second.first) : std::string();
  return BitsToCharList(Word(v), s->second.bits, s->second.first);
}

std::string NrvDataWindow::MinutesCellText(int64_t m) const { return DataWindowBase::MinutesText(m); }

// ---- period ----------------------------------------------------------------------------------

void NrvDataWindow::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, spec_.stem + "_DAY", HdrId(), period); }

void NrvDataWindow::ClosePeriodQueries() {
  for (TIBQuery* q : {qrTotal, qrTotalFirst, qrTotalLast}) q->Close();
}

// Closes the three queries first, then gives each its parameters and opens it again. Totals cover
// the days from first to last, while the other two fetch single day rows at the ends of the
// period.
void NrvDataWindow::OpenPeriodQueries(TDateTime first, TDateTime last) {
  ClosePeriodQueries();
  const DbValue hdr = HdrId();
  // The averages of the period's days (all days in the whole period).
  std::string totals = spec_.totalsSql;
  // The date limits are left out for the whole period, and FIRSTDATE and LASTDATE are then not set
  // either, because the SQL does not name them.
  if (!WholePeriod()) totals += " and (CURDAY between :FIRSTDATE and :LASTDATE)";
  qrTotal->SetSQL(totals);
  qrTotal->ParamByName("HDR_ID") = hdr;
  if (!WholePeriod()) {
    qrTotal->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
    qrTotal->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  }
  qrTotal->Open();
  qrTotal->Last();
  // From the end of the day before the first date to the end of the last.
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  // CURDAY is tested for equality here, so the time of day has to go: a first date of 45000.5
  // looks for day 44999.
  qrTotalFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalFirst->Open();
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LASTDATE") = DbValue::Timestamp(std::trunc(last));
  qrTotalLast->Open();
}

// Call it after OpenPeriodQueries, which opens the qrTotalFirst row that is handed over.
double NrvDataWindow::StartValue(const std::string& totalColumn) {
  return dortex::datawin::PeriodOpeningValue(*qrTotalFirst, *qrDay, totalColumn);
}

void NrvDataWindow::OpenErrorQueries(TDateTime first, TDateTime last) {
  const DbValue hdr = HdrId();
  // The first spec_.systems entries are the ones the constructor filled, so the range stops there.
  std::vector<TIBQuery*> qs(qrErrC.begin(), qrErrC.begin() + spec_.systems);
  qs.push_back(qrErrSYS);
  // The error lists have no master link, so header and dates are given anew on each opening.
  for (TIBQuery* q : qs) {
    q->Close();
    q->ParamByName("HDR_ID") = hdr;
    q->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
    q->ParamByName("LASTDATE") = DbValue::Timestamp(last);
    q->Open();
  }
}

// ---- reports -------------------------------------------------------------------------------

std::string NrvDataWindow::CurrentSql(int skip) const {
  // Rows are sorted by date, so the skip drops the oldest: skipping 15 of 25 leaves the newest
  // ten.
  const std::string rows = skip > 0 ? "skip(" + std::to_string(skip) + ") *" : "*";
  std::string table = spec_.stem + "_CUR";
  std::transform(table.begin(), table.end(), table.begin(), [](unsigned char c) { return std::toupper(c); });
  return "select " + rows + " from " + table + " where HDR_ID=:HDR_ID order by CURDATE";
}

// The error lists are open on the report's period only while a report runs.
void NrvDataWindow::BeginReport() { OpenErrorQueries(FirstDate, LastDate); }

// Closes exactly the lists that BeginReport opened.
void NrvDataWindow::EndReport() {
  for (int n = 1; n <= spec_.systems; ++n) qrErrC[static_cast<size_t>(n - 1)]->Close();
  qrErrSYS->Close();
}

std::vector<std::pair<std::string, TIBQuery*>> NrvDataWindow::ReportDataSets() {
  std::vector<std::pair<std::string, TIBQuery*>> sets = {
      {"dsDevices", qrDevices}, {"dsModels", qrModels},         {"dsHdr", qrHdr},
      {"dsTotal", qrTotal},     {"dsCur", qrCur},               {"dsDay", qrDay},
      {"dsHour", qrHour},       {"dsTotalFirst", qrTotalFirst}, {"dsTotalLast", qrTotalLast}};
  // The names follow the system count: with two systems the report gets dsErrC1 and dsErrC2.
  for (int n = 1; n <= spec_.systems; ++n) sets.emplace_back("dsErrC" + std::to_string(n), qrErrC[static_cast<size_t>(n - 1)]);
  sets.emplace_back("dsErrSYS", qrErrSYS);
  return sets;
}

void NrvDataWindow::AddReportVariables(dortex::report::Report& r, int index, const stReportOptions& options) {
  // The settings of the row the current values stand on: the row the
  // family's report stands on among the newest ten it was cut to, or the
  // row the operator chose among ten or fewer.
  const std::vector<uint8_t> block = RowSettings(*qrCur, spec_.settingsSize);
  // Without a stored block no settings variables are set and the report keeps what it has.
  if (!block.empty()) SetSettingsVariables(r, block, index, options);
}

// ---- units -----------------------------------------------------------------------------------

std::optional<int> NrvDataWindow::DeviceUnit() const {
  // Numbers other than 0 and 1 are reported as no unit, in line with HeatFactor, which knows the
  // same two.
  if (DeviceHeatUnit == 0 || DeviceHeatUnit == 1) return DeviceHeatUnit;
  return std::nullopt;
}

// The ids are the unit numbers that DeviceUnit and HeatFactor use, so the three must change
// together. Pressure has the same label in both.
std::vector<dortex::datawin::UnitDef> NrvDataWindow::Units() const {
  return {{0, "Гкал", "Гкал", "кг/см2"}, {1, "ГДж", "ГДж", "кг/см2"}};
}

dortex::excel::SheetOptions NrvDataWindow::ExportSheetOptions() {
  dortex::excel::SheetOptions o = DataWindowBase::ExportSheetOptions();
  // The power-off minutes are written as numbers too.
  o.moreMinuteMarkers = {"OFFPOWER"};
  // Row 1 is the titles' row, written or not.
  o.recordsFromRow2 = true;
  // The widths go with the titles.
  o.widthsWithTitlesOnly = true;
  // A heat system's cells in its own colour, as the window shows them.
  o.fillOf = [this](const std::string& field) -> int32_t {
    // The first prefix found anywhere in the field name decides. The colour is packed as red,
    // green, blue from the high byte down: 255, 182, 193 gives 0xFFB6C1. Fields of no system
    // return -1.
    for (const auto& [part, c] : SystemColours())
      if (field.find(part) != std::string::npos) return static_cast<int32_t>((c.red() << 16) | (c.green() << 8) | c.blue());
    return -1;
  };
  return o;
}

// qrDay stands before qrHour because the hour rows depend on the day row as their master.
std::vector<TIBQuery*> NrvDataWindow::UnitReopenOrder() { return {qrCur, qrDay, qrHour, qrTotalFirst, qrTotalLast}; }

// ---- calculated columns of the error queries ---------------------------------------------------

void NrvDataWindow::CalcFields(TIBQuery& q) {
  // The error queries are worked out here, whichever family it is; rows of other queries go to the
  // family's own calculation.
  if (&q == qrErrSYS || std::find(qrErrC.begin(), qrErrC.end(), &q) != qrErrC.end()) {
    ErrorQueryFields(q);
    return;
  }
  FamilyCalcFields(q);
}

void NrvDataWindow::ErrorQueryFields(TIBQuery& q) {
  if (&q == qrErrSYS) {
    // The counts 14 and 16 match the lengths of the flag text lists. Bits above them are left out,
    // and a null word gives an empty list.
    q.FieldByName("SYSERR_STR").SetValue(BitsToCharList(Word(q.FieldByName("SYSERR").Value()), 14, '0'));
    q.FieldByName("SYSFLAG_STR").SetValue(BitsToCharList(Word(q.FieldByName("SYSFLAG").Value()), 16, '0'));
    q.FieldByName("NS_TOTAL_STR").SetValue(BitsToCharList(Word(q.FieldByName("NS_TOTAL").Value()), 16, '0'));
    return;
  }
  // The system number is the query's place in qrErrC plus one, so the order in that array must
  // follow the systems.
  const int n = static_cast<int>(std::find(qrErrC.begin(), qrErrC.end(), &q) - qrErrC.begin()) + 1;
  const std::string c = "C" + std::to_string(n) + "_";
  q.FieldByName(c + "NS_CHN_STR").SetValue(BitsToCharList(Word(q.FieldByName(c + "NS_CHN").Value()), 30, '0'));
  q.FieldByName(c + "NS_CON_STR").SetValue(BitsToCharList(Word(q.FieldByName(c + "NS_CON").Value()), 16, '0'));
  // Hour rows: the stop time of the hour.
  const int64_t worked = q.FieldByName(c + "WORKCONTIME_PER").AsInt64();
  // An hour with 45 minutes worked shows 15 stopped; 75 would give -15 and is held at 0.
  q.FieldByName(c + "STOPCONTIME_PER").SetValue(std::clamp<int64_t>(60 - worked, 0, 60));
}

// ---- decoding --------------------------------------------------------------------------------

QStringList NrvDataWindow::DecodeRow(TIBQuery& q) {
  // The query the row belongs to decides both the heading and how the times are read; a query
  // other than these three gives no lines.
  RowKind kind;
  std::string heading;
  if (&q == qrCur) {
    kind = RowKind::Current;
    heading = "Текущие параметы на " + dortex::datawin::RowDateText(q.FieldByName("CURDATE").AsDateTime());
  } else if (&q == qrDay) {
    kind = RowKind::Day;
    heading = "Среднесуточные параметы на " + dortex::datawin::RowDateText(q.FieldByName("CURDAY").AsDateTime());
  } else if (&q == qrHour) {
    kind = RowKind::Hour;
    heading = "Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " " +
              HourRangeText(q.FieldByName("CURHOUR").AsInteger());
  } else {
    return {};
  }
  // A column the table lacks counts as null, so the decoding can ask for systems this meter does
  // not have. The function refers to q and reads its current row.
  const FieldValue value = [&q](const std::string& name) -> std::optional<int64_t> {
    TField* f = q.FindField(name);
    if (!f || f->IsNull()) return std::nullopt;
    return f->AsInt64();
  };
  // Rows without flag values give an empty list, not a lone heading.
  if (!HasFlagFields(value)) return {};
  QStringList lines;
  for (const std::string& l : FlagDecodingLines(heading, kind, value)) lines << Q(l);
  return lines;
}

// ---- settings --------------------------------------------------------------------------------

void NrvDataWindow::actSettingsExecute() {
  // The block of the row the operator stands on: an older row shows the
  // settings the meter had then.
  const std::vector<uint8_t> block = RowSettings(*qrCur, spec_.settingsSize);
  // A row without stored settings opens no window.
  if (block.empty()) return;
  ShowSettings("Настройки прибора", Q(FormatSettings(block)));
}

void NrvDataWindow::ShowSettings(const QString& caption, const QString& text) {
  // The form lives on the stack and is gone when this call ends.
  TFormErr form(this);
  form.ShowHtml(caption, text);
}

}  // namespace nrvwin
