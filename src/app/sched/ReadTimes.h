#pragma once

// The states of a connection of the scheduler and its due read times.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/DateTime.h"

namespace dortex::app {

// The text the connection grid shows for a STATE code ("" for the codes
// without one).
std::string ConnectionStateText(int32_t state);

// At rest: no read of the connection is queued or running, so a due time
// may queue it.
bool IsAtRestState(int32_t state);

// The endings of "соединени..." after a count (" соединение", ...).
std::string ConnectionWordEnding(int64_t count);

// How a connection is read: the columns ALLTIMES, EVERYHOUR, EVERYDAY,
// EVERYWEEK and the TIMETOREAD values of its TIMES rows (times of day).
struct ReadSchedule {
  bool queue = false;
  int32_t everyHour = 0;
  bool everyDay = false;
  int32_t everyWeek = 0;  // bit 0 Sunday .. bit 6 Saturday
  std::vector<TDateTime> times;
};

// The due read times of a connection at `now`; false (and nothing) when it
// has no schedule, queue mode included. Interval mode gives the first
// multiple of the interval counted from the full hour at or after the
// current minute (so the full hour itself is never due, and 60 is the next
// full hour); past the last multiple below 60 the current minute is due.
bool GetReadTimes(const ReadSchedule& s, TDateTime now, std::vector<TDateTime>& out);

// Whether a due time has come and lies after the last read (whole minutes
// compared; a last read of 0 is "never").
bool IsReadDue(const std::vector<TDateTime>& times, TDateTime now, TDateTime lastRead);

// Whole minutes since the zero date.
int64_t WholeMinutes(TDateTime t);

}  // namespace dortex::app
