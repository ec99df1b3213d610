#pragma once

#include <cstdint>
#include <string>

#include "runtime/Export.h"

// Date-time values as the records and the database exchange them: days since
// 30 December 1899, the fraction being the time of day.
using TDateTime = double;

struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};

DORTEX_API TDateTime EncodeDate(int year, int month, int day);
DORTEX_API TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                    int msec = 0);
// The parts of a date-time of the type's range, 01.01.0001 00:00 to
// 31.12.9999 23:59:59.999. A value outside it, or not a number, throws
// JQException "Неверная дата" (callers refuse the record or file it came
// from with their own error; see IsValidDateTime to test first).
DORTEX_API DateParts DecodeDateTime(TDateTime t);
DORTEX_API bool IsValidDateTime(TDateTime t);
DORTEX_API bool IsLeapYear(int year);
DORTEX_API int DaysInMonth(int year, int month);
DORTEX_API TDateTime NowDateTime();

// "dd.mm.yyyy", "h:mm:ss" and "dd.mm.yyyy h:mm:ss" (the Russian short date
// and long time forms).
DORTEX_API std::string FormatDate(TDateTime t);
DORTEX_API std::string FormatTime(TDateTime t);
DORTEX_API std::string FormatDateTime(TDateTime t);
