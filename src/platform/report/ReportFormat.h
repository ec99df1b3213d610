#pragma once

// Number and date formats of report texts.
//
// Number patterns: "0" a digit always written, "#" a digit written when
// significant, "." the decimal separator, "," (in the integer part) groups
// of three digits; other characters are written as they stand. "0.000"
// gives three decimals, "00000" pads to five digits.
//
// Date patterns: "yyyy", "yy", "mm" (month; minutes right after "hh"),
// "dd", "hh", "nn" (minutes), "ss"; other characters as they stand.

#include <string>

#include "platform/report/ReportValue.h"

namespace dortex::report {

std::string FormatNumber(const std::string& pattern, double value, char decimalSeparator = ',');
std::string FormatDate(const std::string& pattern, TDateTime value);
// Minutes as hours:minutes: "25:00" for 1500; hours may have more digits.
std::string FormatMinutesHM(double minutes);
// The plain text of a value: numbers with up to 15 significant digits,
// dates as "dd.mm.yyyy" (with " hh:nn:ss" when the time is not midnight).
std::string ValueToText(const ReportValue& v, char decimalSeparator = ',');

// An object's display format ("number:0.000", "date:dd.mm.yyyy", "hm") applied
// to a value; texts and Null values are written as they are.
std::string ApplyDisplayFormat(const std::string& format, const ReportValue& v, char decimalSeparator);

}  // namespace dortex::report
