/*
 * Turns a connection's schedule into concrete due moments and tests them against the clock and the
 * last read, beside helpers for the state and count texts. GetReadTimes builds the candidates
 * around the current moment, and IsReadDue then compares them in whole minutes through
 * WholeMinutes. Nothing is kept between calls, so the candidates depend on the moment passed in.
 */
#include "app/sched/ReadTimes.h"

#include <algorithm>
#include <cmath>

namespace dortex::app {

std::string ConnectionStateText(int32_t state) {
  switch (state) {
    case 2: return "Ожидание линии";
    case 3: return "Соединение";
    case 4: return "Активация прибора";
    case 5: return "Чтение текущих параметров";
    case 6: return "Чтение месячных данных";
    case 7: return "Чтение суточных данных";
    case 8: return "Чтение часовых данных";
    case 9: return "Прибор считан";
    case 10: return "Пропущен";
    case 11: return "Ошибка считывания";
    case 12: return "Сохранение в базе данных";
    case 16: return "Параметры не найдены";
    case 17: return "Не задан модем";
    case 18: return "Обнаружены некор. параметры";
    default: return "";
  }
}

// States 2 to 8 and 12 count as busy; 1, 0 and negative values are at rest.
bool IsAtRestState(int32_t state) {
  switch (state) {
    case 9:
    case 10:
    case 11:
    case 14:
    case 16:
    case 17:
    case 18: return true;
    default: return state <= 1;
  }
}

// The last two digits are tested first, so 11 gives " соединений" while 21 gives " соединение".
std::string ConnectionWordEnding(int64_t count) {
  const int64_t n = count < 0 ? -count : count;
  const int64_t tens = n % 100, ones = n % 10;
  if (tens >= 5 && tens <= 20) return " соединений";
  if (ones == 1) return " соединение";
  if (ones >= 2 && ones <= 4) return " соединения";
  return " соединений";
}

// The small addend keeps a whole minute stored just below its value from being floored to the
// minute before.
int64_t WholeMinutes(TDateTime t) { return static_cast<int64_t>(std::floor(t * 1440.0 + 1e-6)); }

namespace {
constexpr double kMinute = 1.0 / 1440.0;
double TimeOfDay(TDateTime t) { return t - std::floor(t); }
}  // namespace

// The first mode set wins: queue, hourly, daily, weekly. False means no candidates, as with a
// daily schedule without times.
bool GetReadTimes(const ReadSchedule& s, TDateTime now, std::vector<TDateTime>& out) {
  out.clear();
  if (s.queue) return false;
  const double today = std::floor(now);
  std::vector<TDateTime> times = s.times;
  std::sort(times.begin(), times.end(), [](TDateTime a, TDateTime b) { return TimeOfDay(a) < TimeOfDay(b); });
  if (s.everyHour != 0) {
    // The first multiple of the interval at or after the current minute;
    // the minutes past the last multiple of the hour are due themselves.
    const int64_t e = s.everyHour;
    const int64_t minutes = WholeMinutes(now) - WholeMinutes(today);  // minutes of the day
    const int64_t h = minutes / 60;
    int64_t m = minutes % 60;
    const int64_t n = e > 0 ? 60 / e : 0;
    // With an interval of 15 at 10:20, m goes from 20 to 30, giving 10:30.
    for (int64_t k = 1; k <= n; ++k)
      if (k * e >= m) {
        m = k * e;
        break;
      }
    out.push_back(today + static_cast<double>(h * 60 + m) * kMinute);  // m = 60: the next full hour
    return true;
  }
  if (s.everyDay) {
    for (TDateTime t : times) out.push_back(today + TimeOfDay(t));
    return !out.empty();
  }
  if (s.everyWeek != 0) {
    const int64_t day = static_cast<int64_t>(today);
    // Day 0 of TDateTime is a Saturday, so it gives 7 here.
    const int d = static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;  // 1 Sunday .. 7 Saturday
    for (TDateTime t : times)
      for (int i = 0; i < 7; ++i) {
        if (!(s.everyWeek & (1 << i))) continue;
        int offset = i + 1 - d;
        // On a Wednesday (4) Monday's bit gives 2 - 4 = -2, hence 5 days ahead. Today's own bit
        // gives 0 even when the time has passed, which lets IsReadDue still find it.
        if (offset < 0) offset += 7;
        out.push_back(today + offset + TimeOfDay(t));
      }
    return !out.empty();
  }
  return false;
}

bool IsReadDue(const std::vector<TDateTime>& times, TDateTime now, TDateTime lastRead) {
  const int64_t cur = WholeMinutes(now), last = lastRead > 0 ? WholeMinutes(lastRead) : 0;
  for (TDateTime t : times) {
    const int64_t due = WholeMinutes(t);
    // A last read in the due minute or later settles that time: due 10:30, a read at 10:30 stops a
    // repeat at 10:31.
    if (cur >= due && last < due) return true;
  }
  return false;
}

}  // namespace dortex::app
