/*
 * Builds the small values the data windows share and reopens or reads the queries they pass in. No
 * helper keeps state between calls, so a result depends on its arguments and on what the queries
 * hold at that moment.
 */
#include "plugin/datawin/WindowParts.h"

namespace dortex::datawin {

std::vector<UnitDef> GjGcalUnits() { return {{0, "ГДж", "ГДж", ""}, {1, "Гкал", "Гкал", ""}}; }

void LabelEnergyColumns(const std::vector<TIBQuery*>& queries, const std::vector<std::string>& fields,
                        const std::string& unit) {
  // A query that lacks one of the fields is passed over, so one list of names serves queries with
  // different columns.
  for (TIBQuery* q : queries)
    for (const std::string& name : fields)
      if (TField* f = q->FindField(name)) f->DisplayLabel = name.substr(0, 2) + ", " + unit;
}

void OpenWithDates(TIBQuery& q, const DbValue& hdrId, std::initializer_list<std::pair<const char*, TDateTime>> dates) {
  q.Close();
  q.ParamByName("HDR_ID") = hdrId;
  for (const auto& [name, t] : dates) q.ParamByName(name) = DbValue::Timestamp(t);
  q.Open();
}

double PeriodOpeningValue(TIBQuery& before, TIBQuery& days, const std::string& totalColumn) {
  if (before.Active() && !before.IsEmpty())
    if (TField* f = before.FindField(totalColumn)) return f->AsFloat();
  if (!days.Active() || days.IsEmpty()) return 0;
  TField* total = days.FindField(totalColumn);
  if (!total) return 0;
  // Row 0 is taken as the period's first day. With a total of 120 there and 20 in the matching
  // "_PER" column the result is 100.
  double v = days.ValueAt(0, total->Index()).AsDouble();
  std::string per = totalColumn;
  // A name without "_TOTAL" stays as it is, so the column is subtracted from itself and gives 0.
  if (const size_t at = per.rfind("_TOTAL"); at != std::string::npos) per.replace(at, 6, "_PER");
  if (TField* p = days.FindField(per)) v -= days.ValueAt(0, p->Index()).AsDouble();
  return v;
}

std::string CurrentRowsSql(const std::string& table, int skip) {
  const std::string rest = "* from " + table + " where HDR_ID=:HDR_ID order by CURDATE";
  // Rows run from the oldest CURDATE, so skipping n drops the n oldest; zero or less reads them
  // all.
  if (skip <= 0) return "select " + rest;
  return "select skip(" + std::to_string(skip) + ") " + rest;
}

excel::SheetOptions PlainSheetOptions(std::function<bool(int, int)> afterRow) {
  excel::SheetOptions o;
  o.minuteMarker = "TAU";
  o.flagTexts = false;
  o.fills = false;
  o.borders = false;
  o.afterRow = std::move(afterRow);
  return o;
}

QString MeterChartTitle(const QString& model, const QString& number, const QString& scheme) {
  if (model.isEmpty()) return QString();
  return "Теплосчетчик " + model + ", зав. №" + number + " схема теплопотребления №" + scheme;
}

}  // namespace dortex::datawin
