/*
 * Binds the shared data-window machinery to one meter's tables: the overrides pass table names
 * built from the prefix, the header's id and the query pointers to common helpers. The queries
 * start out null and are dereferenced here without a check, so a derived class must create them
 * before the window opens data or runs a report. The device box has to be built before a chart
 * title is asked for, since the title is read back from its edits.
 */
#include "devices/NrvTables/window/NrvArchiveWindow.h"

#include <QLineEdit>

#include <algorithm>

#include "plugin/datawin/WindowParts.h"

namespace nrvwin {

// The first match wins; the result points into the caller's array and lives only as long as it
// does.
const ColumnLook* FindLook(std::span<const ColumnLook> looks, const std::string& name) {
  for (const ColumnLook& l : looks)
    if (name == l.name) return &l;
  return nullptr;
}

double FieldNum(TIBQuery& q, const std::string& name) {
  const TField& f = q.FieldByName(name);
  return f.IsNull() ? 0.0 : f.AsFloat();
}

// A stored 0 and a null look the same to the caller; test IsNull where the difference matters.
int FieldInt(TIBQuery& q, const std::string& name) {
  const TField& f = q.FieldByName(name);
  return f.IsNull() ? 0 : static_cast<int>(f.AsInt64());
}

void SetFieldValue(TIBQuery& q, const std::string& name, const DbValue& v) { q.FieldByName(name).SetValue(v); }

NrvArchiveWindow::NrvArchiveWindow(std::string tables) : tables_(std::move(tables)) {}

NrvArchiveWindow::~NrvArchiveWindow() = default;

dortex::datawin::DataWindowBase::InfoBox NrvArchiveWindow::AddDeviceBox() {
  InfoBox info = AddInfoBox(" Информация о приборе ", 1);
  edModel = info.Add(0, 0, "Тип прибора", true);
  edNumber = info.Add(1, 0, "Заводской номер", true);
  edScheme = info.Add(2, 0, "Схема теплопотребления", true);
  edPtr = info.Add(0, 1, "Потребитель", true);
  edPst = info.Add(1, 1, "Поставщик", true);
  edColdT = info.Add(0, 2, "Температура Тхв", true);
  edColdP = info.Add(1, 2, "Давление Рхв", true);
  return info;
}

DbValue NrvArchiveWindow::HdrId() const { return HeaderId(*qrHdr); }

void NrvArchiveWindow::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, Table("DAY"), HdrId(), period); }

void NrvArchiveWindow::ClosePeriodQueries() { qrTotal->Close(); }

std::vector<dortex::datawin::UnitDef> NrvArchiveWindow::Units() const { return dortex::datawin::GjGcalUnits(); }

QStringList NrvArchiveWindow::ChartTitles() {
  return {dortex::datawin::MeterChartTitle(edModel->text(), edNumber->text(), edScheme->text())};
}

std::string NrvArchiveWindow::CurrentSql(int skip) const {
  return dortex::datawin::CurrentRowsSql(Table("CUR"), skip);
}

std::vector<std::pair<std::string, TIBQuery*>> NrvArchiveWindow::ReportDataSets() {
  auto sets = DataWindowBase::ReportDataSets();
  // The clamp keeps the insert position within the list: with five common sets dsTotal lands at
  // index 3, with two it goes to the end, index 2.
  sets.insert(sets.begin() + std::min<size_t>(3, sets.size()), {"dsTotal", qrTotal});
  sets.push_back({"dsTotalFirst", qrTotalFirst});
  sets.push_back({"dsTotalLast", qrTotalLast});
  sets.push_back({"dsErr", qrErr});
  return sets;
}

void NrvArchiveWindow::EndReport() {
  // qrTotal is left open because the totals grid shares it with the reports.
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast, qrFirst, qrLast, qrErr}) q->Close();
}

dortex::excel::SheetOptions NrvArchiveWindow::ExportSheetOptions() {
  return dortex::datawin::PlainSheetOptions(ExportRowProgress());
}

}  // namespace nrvwin
