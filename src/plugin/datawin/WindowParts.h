#pragma once

// Small pieces several data windows build alike: the ГДж/Гкал unit pair,
// reopening a report query on its header and dates, the current-values
// text that skips the oldest rows, the plain sheet options of the Excel
// writer and the heat meter's chart title.

#include <QString>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DataSet.h"
#include "plugin/datawin/DataWindowBase.h"
#include "plugin/excel/ExcelExport.h"

namespace dortex::datawin {

// ГДж (code 0) and Гкал (code 1), no pressure unit.
std::vector<UnitDef> GjGcalUnits();
// Labels the energy columns of the queries ("Q1c" -> "Q1, Гкал").
void LabelEnergyColumns(const std::vector<TIBQuery*>& queries, const std::vector<std::string>& fields,
                        const std::string& unit);
// Closes q, binds HDR_ID and the named dates (as timestamps) and opens it.
void OpenWithDates(TIBQuery& q, const DbValue& hdrId,
                   std::initializer_list<std::pair<const char*, TDateTime>> dates);
// The value a period's counter opens with: the column of the day row before
// the period (`before`), else, with no earlier row, the period's first day
// total less its own day ("_TOTAL" -> "_PER"), so that the period's totals
// are its consumption and not the counters since the device began; else 0.
double PeriodOpeningValue(TIBQuery& before, TIBQuery& days, const std::string& totalColumn);
// "select [skip(n)] * from <table> where HDR_ID=:HDR_ID order by CURDATE".
std::string CurrentRowsSql(const std::string& table, int skip);
// Minute counts in the "TAU" columns, no flag texts, fills or borders.
excel::SheetOptions PlainSheetOptions(std::function<bool(int written, int total)> afterRow);
// "Теплосчетчик <model>, зав. №<number> схема теплопотребления №<scheme>";
// empty without a model.
QString MeterChartTitle(const QString& model, const QString& number, const QString& scheme);

}  // namespace dortex::datawin
