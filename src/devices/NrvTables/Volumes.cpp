/*
 * Computes channel volumes from masses and temperatures and writes them into a device's hour, day
 * and current rows. The order matters, as each level sums the one below: hours first, then the
 * days made of them, then the current row over the days. Hour and day rows that already hold a
 * volume are left alone, so a repeated run fills only new ones, while the newest current row is
 * summed afresh each time.
 */
#include "devices/NrvTables/Volumes.h"

#include <utility>
#include <vector>

#include "platform/db/DbHelpers.h"

namespace {

// Numbered("G", 2, ", ") gives "G1, G2"; the suffix follows each number.
std::string Numbered(const std::string& prefix, int n, const std::string& between, const std::string& suffix = "") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? between : "") + prefix + std::to_string(i) + suffix;
  return s;
}

// One stored volume is enough for a row to count as filled.
std::string NoVolumes(int n) { return Numbered("V", n, " AND ", " is null"); }

double Value(const DbValue& v) { return v.IsNull() ? 0.0 : v.AsDouble(); }

// Fills the rows of `table` without volumes from their own masses and
// temperatures.
void FromMasses(TIBTransaction& trn, const std::string& table, const std::string& key, int n, int32_t hdrId) {
  // All rows are read and the query closed before the first update, because the updates change the
  // very V columns this select filters on.
  TIBSQL q(trn);
  q.SetSQL("SELECT " + key + ", " + Numbered("G", n, ", ") + ", " + Numbered("T", n, ", ") + " FROM " + table +
           " WHERE HDR_ID = :HDR_ID AND " + NoVolumes(n));
  q.ParamByName("HDR_ID") = hdrId;
  std::vector<std::pair<DbValue, std::vector<double>>> rows;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    std::vector<double> v;
    // Field 0 is the key, 1 to n the masses, n + 1 to 2n the temperatures: with four channels, T1
    // is field 5. A null mass gives volume 0, so the row is not picked up again.
    for (int i = 1; i <= n; ++i) v.push_back(WaterSpecificVolume(Value(q.Field(n + i)), Value(q.Field(i))));
    rows.emplace_back(q.Field(0), std::move(v));
  }
  q.Close();
  TIBSQL u(trn);
  std::string set;
  for (int i = 1; i <= n; ++i) set += (i > 1 ? ", V" : "V") + std::to_string(i) + " = :V" + std::to_string(i);
  u.SetSQL("UPDATE " + table + " SET " + set + " WHERE HDR_ID = :HDR_ID AND " + key + " = :" + key);
  for (const auto& [id, v] : rows) {
    u.ParamByName("HDR_ID") = hdrId;
    u.ParamByName(key) = id;
    // Stored with 15 significant digits, as every real of a store.
    for (int i = 1; i <= n; ++i)
      u.ParamByName("V" + std::to_string(i)) = RoundToSqlDigits(v[static_cast<size_t>(i - 1)]);
    u.ExecQuery();
  }
}

}  // namespace

double WaterSpecificVolume(double t, double G) {
  // Turns degrees Celsius into kelvins and scales them: 20 gives about 0.45299. Rounding to double
  // here and at `v` is part of the result; dropping it can shift the last digits.
  const double tau = static_cast<double>((t + 273.15L) * 0.00154526068547764005L);
  const long double x = tau;
  // A fixed factor of this formula, not 3.14159; temperature is the only variable in A, B and C.
  const long double pi = 0.022961606408229387L;
  const long double A = 114.332L * x - 431.6382L + 706.5474L / x - 641.9127L / (x * x) + 349.4417L / (x * x * x) -
                        113.8191L / (x * x * x * x) + 20.5199L / (x * x * x * x * x) -
                        1.578507L / (x * x * x * x * x * x);
  const long double B =
      6.589303L / x - 3.117072L - 5.210142L / (x * x) + 1.819096L / (x * x * x) - 0.2365448L / (x * x * x * x);
  const long double C = -6.417443L * x + 19.84842L - 24.00174L / x + 14.21655L / (x * x) + 4.13194L / (x * x * x) -
                        0.4721637L / (x * x * x * x);
  const double v = static_cast<double>(A + pi * B + pi * pi * C);
  return G * v;
}

void FillVolumesFromMass(TIBTransaction& trn, const VolumeTables& t, int32_t hdrId) {
  const int n = t.channels;
  FromMasses(trn, t.hour, "HOUR_ID", n, hdrId);

  // A day takes its hours' volumes only when it holds all of them (or is
  // the unfinished current day); a partly read day counts from its own
  // masses instead of a partial sum.
  const std::string hoursOf = " FROM " + t.hour + " WHERE " + t.hour + ".DAY_ID = " + t.day + ".DAY_ID";
  std::string set;
  for (int i = 1; i <= n; ++i)
    set += std::string(i > 1 ? ", " : "") + "V" + std::to_string(i) + " = (SELECT SUM(V" + std::to_string(i) + ")" +
           hoursOf + ")";
  // With 23 hours stored the day fails this test and is left to the pass over its own masses
  // below.
  std::string complete = "(SELECT COUNT(*)" + hoursOf + ") = 24";
  // A null mark does not count as unfinished, so such a day still needs its 24 hours.
  if (!t.unfinished.empty())
    complete = "(" + complete + " OR (" + t.unfinished + " <> 0 AND (SELECT COUNT(*)" + hoursOf + ") > 0))";
  TIBSQL u(trn);
  u.SetSQL("UPDATE " + t.day + " SET " + set + " WHERE HDR_ID = :HDR_ID AND " + NoVolumes(n) + " AND " + complete);
  u.ParamByName("HDR_ID") = hdrId;
  u.ExecQuery();

  // Takes just the days the update above left without volumes.
  FromMasses(trn, t.day, "DAY_ID", n, hdrId);

  // No null test here: new days must change the sum. Days of 5, 6 and 7 give 18, from which a
  // totals procedure dated on the third day gets 18 - 7 = 11. Without day rows the volumes become
  // null.
  set.clear();
  for (int i = 1; i <= n; ++i)
    set += std::string(i > 1 ? ", " : "") + "V" + std::to_string(i) + " = (SELECT SUM(V" + std::to_string(i) +
           ") FROM " + t.day + " WHERE " + t.day + ".HDR_ID = :HDR_ID)";
  // The newest current row is the one of the latest meter clock.
  u.SetSQL("UPDATE " + t.current + " SET " + set + " WHERE HDR_ID = :HDR_ID AND CUR_ID = (SELECT FIRST 1 CUR_ID FROM " +
           t.current + " WHERE HDR_ID = :HDR_ID ORDER BY CURDATE DESC, CUR_ID DESC)");
  u.ParamByName("HDR_ID") = hdrId;
  u.ExecQuery();
}
