#pragma once

// The whole-read check of the byte-protocol families: a meter's records
// described as a table of fields (stored column, byte offset, coding,
// width, scale) written in each family's test from the meter's record
// layouts. The same table builds the raw records the simulated meter
// answers with and the values every stored column must then hold, so a
// decoder or a column list that takes a value from another offset, with
// another stride or scale, stores something else and fails the check.
//
//   const Layout day = {{"Q1", 70, Code::Bcd, 11, 1e-4, Total}, ...};
//   Record r = Fill(day, rawRecordSize, seed);      // raw values by column
//   Expected e = Stored(day, r);                    // column -> value
//   ExpectRows(db, "select * from NRV1_DAY order by CURDAY", {e, ...}, {"DAY_ID"});

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DbTestEnv.h"
#include "sim/ByteMeter.h"

namespace nrvread {

using Bytes = std::vector<uint8_t>;

enum class Code {
  U8,    // one byte
  Bits,  // the value shifted left by `shift` within the byte, under `mask`
  Le,    // `width` bytes, little-endian
  Be,    // `width` bytes, big-endian
  Bcd,   // `width` packed decimal digits, least significant first, low nibble first
  BcdOdd,  // as Bcd, the first digit in the high nibble of the first byte
};

// How a column's value follows from its raw values in a read.
enum Kind {
  Plain,  // the value of the record itself
  Total,  // a counter: a day stores its newer total less the older one's
};

struct Field {
  std::string column;   // stored column; "" for bytes the test sets itself
  int offset;           // in the raw record, echo at 0
  Code code;
  int width = 1;        // bytes (Le, Be) or digits (Bcd)
  double scale = 1;     // stored = raw x scale + add
  Kind kind = Plain;
  uint64_t limit = 0;   // raw values stay below this (0: what the coding holds)
  double add = 0;
  uint8_t mask = 0xFF;  // Bits
  int shift = 0;        // Bits, Le: the value's place above the low bits
  // A value split over two places: raw % base here, raw / base at hiOffset,
  // in hiDigits packed decimal digits, or (hiDigits 0) as hiBits bits from
  // bit hiShift of that byte (base 0: not split).
  uint64_t base = 0;
  int hiOffset = 0;
  int hiDigits = 0;
  // Stored = convert(raw) instead of raw x scale + add.
  std::function<double(uint64_t)> convert = nullptr;
  bool single = false;  // kept in single precision before it is stored
  int hiBits = 0;
  int hiShift = 0;
};
using Layout = std::vector<Field>;

// One bit, or a nibble, of a byte, stored as it stands.
inline Field Bit(const std::string& column, int offset, int bit) {
  return {column, offset, Code::Bits, 1, 1, Plain, 0, 0, static_cast<uint8_t>(1u << bit), bit};
}
inline Field Nibble(const std::string& column, int offset, bool high, uint64_t limit = 0) {
  return {column, offset, Code::Bits, 1, 1, Plain, limit, 0, static_cast<uint8_t>(high ? 0xF0 : 0x0F), high ? 4 : 0};
}

// Raw values by column, one record.
using Record = std::map<std::string, uint64_t>;
// Stored values by column (upper case), one row.
using Expected = std::map<std::string, DbValue>;

inline uint64_t Pow10(int n) {
  uint64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

using sim::PutBcd;

// The largest raw value + 1 a field can carry.
inline uint64_t Capacity(const Field& f) {
  if (f.limit) return f.limit;
  uint64_t c = 0;
  switch (f.code) {
    case Code::U8: c = 256; break;
    case Code::Bits: c = (f.mask >> f.shift) + 1u; break;
    case Code::Le:
    case Code::Be: c = uint64_t{1} << (8 * f.width); break;
    case Code::Bcd:
    case Code::BcdOdd: c = Pow10(f.width); break;
  }
  if (f.code == Code::Le && f.shift) c >>= f.shift;
  if (f.base) c = f.base * (f.hiDigits ? Pow10(f.hiDigits) : uint64_t{1} << f.hiBits);
  return c;
}

inline void PutField(Bytes& r, const Field& f, uint64_t raw) {
  uint64_t lo = raw;
  if (f.base) {
    lo = raw % f.base;
    uint8_t& hi = r.at(static_cast<size_t>(f.hiOffset));
    if (f.hiDigits) {
      PutBcd(&hi, static_cast<int64_t>(raw / f.base), f.hiDigits);
    } else {
      const uint8_t m = static_cast<uint8_t>(((1u << f.hiBits) - 1) << f.hiShift);
      hi = static_cast<uint8_t>((hi & ~m) | ((raw / f.base) << f.hiShift & m));
    }
  }
  uint8_t* p = &r.at(static_cast<size_t>(f.offset));
  switch (f.code) {
    case Code::U8: *p = static_cast<uint8_t>(lo); break;
    case Code::Bits: *p = static_cast<uint8_t>((*p & ~f.mask) | ((lo << f.shift) & f.mask)); break;
    case Code::Le:
      for (int i = 0; i < f.width; ++i) p[i] = static_cast<uint8_t>((lo << f.shift) >> (8 * i));
      break;
    case Code::Be:
      for (int i = 0; i < f.width; ++i) p[i] = static_cast<uint8_t>(lo >> (8 * (f.width - 1 - i)));
      break;
    case Code::Bcd: PutBcd(p, static_cast<int64_t>(lo), f.width); break;
    case Code::BcdOdd:
      p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (lo % 10) << 4);
      PutBcd(p + 1, static_cast<int64_t>(lo / 10), f.width - 1);
      break;
  }
}

// The raw record of `size` bytes holding the values of r (fields without a
// value in r are left as they are).
// Whole bytes first, then the bits that share a byte with another value.
inline Bytes Encode(const Layout& layout, const Record& r, Bytes raw) {
  for (int pass = 0; pass < 2; ++pass)
    for (const Field& f : layout) {
      const bool shares = f.code == Code::Bits || (f.base && !f.hiDigits);
      if (shares != (pass == 1)) continue;
      if (auto it = r.find(f.column); it != r.end()) PutField(raw, f, it->second);
    }
  return raw;
}

// A small, repeatable stream of numbers.
class Numbers {
 public:
  explicit Numbers(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Below(uint64_t n) {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return n ? s_ % n : 0;
  }

 private:
  uint64_t s_;
};

// Raw values for `count` records, newest first: plain columns anything the
// field carries; totals growing from the oldest to the newest by at most
// `step(field)` per record (so no counter wraps).
inline std::vector<Record> Fill(const Layout& layout, int count, uint64_t seed,
                                const std::function<uint64_t(const Field&)>& step = nullptr) {
  Numbers n(seed);
  std::vector<Record> out(static_cast<size_t>(count));
  for (const Field& f : layout) {
    if (f.column.empty()) continue;
    const uint64_t cap = Capacity(f);
    if (f.kind == Plain) {
      for (Record& r : out) r[f.column] = n.Below(cap);
      continue;
    }
    const uint64_t most = step ? step(f) : cap / 1000 + 1;
    uint64_t v = cap / 4 + n.Below(cap / 4);
    for (int i = count - 1; i >= 0; --i) {
      out[static_cast<size_t>(i)][f.column] = v;
      v += 1 + n.Below(most);
    }
  }
  return out;
}

inline double Value(const Field& f, uint64_t raw) {
  const double v = f.convert ? f.convert(raw) : static_cast<double>(raw) * f.scale + f.add;
  return f.single ? static_cast<double>(static_cast<float>(v)) : v;
}

// What a record stores: `older` is the next older record of the read for
// the totals (null: the record's own totals).
inline Expected Stored(const Layout& layout, const Record& r, const Record* older = nullptr) {
  Expected e;
  for (const Field& f : layout) {
    if (f.column.empty() || f.column[0] == '#') continue;
    const uint64_t raw = r.at(f.column);
    if (f.kind == Total && older)
      e[f.column] = Value(f, raw) - Value(f, older->at(f.column));
    else
      e[f.column] = Value(f, raw);
  }
  return e;
}

// The volume of a mass of water (tonnes) at a temperature (°C), in m³: the
// specific volume of the meters' water tables times the mass.
inline double WaterVolume(double t, double g) {
  const double x = (t + 273.15) * (1 / 647.14);
  const double pi = 0.022961606408229387;
  const double a = 114.332 * x - 431.6382 + 706.5474 / x - 641.9127 / (x * x) + 349.4417 / std::pow(x, 3) -
                   113.8191 / std::pow(x, 4) + 20.5199 / std::pow(x, 5) - 1.578507 / std::pow(x, 6);
  const double b =
      6.589303 / x - 3.117072 - 5.210142 / (x * x) + 1.819096 / std::pow(x, 3) - 0.2365448 / std::pow(x, 4);
  const double c = -6.417443 * x + 19.84842 - 24.00174 / x + 14.21655 / (x * x) + 4.13194 / std::pow(x, 3) -
                   0.4721637 / std::pow(x, 4);
  return g * (a + pi * b + pi * pi * c);
}

// The unfinished current day the meters with day numbers in their hours
// build from the hours read so far: sums, means, or-ed flags, by column.
inline Expected UnfinishedDay(const std::vector<Expected>& hours, const std::vector<std::string>& sums,
                              const std::vector<std::string>& means, const std::vector<std::string>& flags) {
  Expected e;
  for (const std::string& c : sums) {
    double s = 0;
    for (const Expected& h : hours) s += h.at(c).AsDouble();
    e[c] = s;
  }
  for (const std::string& c : means) {
    double s = 0;
    for (const Expected& h : hours) s += h.at(c).AsDouble();
    e[c] = s / static_cast<double>(hours.size());
  }
  for (const std::string& c : flags) {
    int64_t o = 0;
    for (const Expected& h : hours) o |= h.at(c).AsInt64();
    e[c] = o;
  }
  e["UNFINISHED_DAY"] = 1;
  return e;
}

// Volumes V1..V<channels> after a store: an hour's from its own mass and
// temperature; a day's the sum of its hours' where it has them all (or is
// the unfinished current day), else from its own mass and mean temperature
// (a partly read day is not a sum of the hours read); the current row's the
// sum over the days.
inline void HourVolumes(Expected& hour, int channels) {
  for (int k = 1; k <= channels; ++k) {
    const std::string n = std::to_string(k);
    hour["V" + n] = WaterVolume(hour.at("T" + n).AsDouble(), hour.at("G" + n).AsDouble());
  }
}
inline void DayVolumes(Expected& day, const std::vector<Expected>* hours, int channels) {
  for (int k = 1; k <= channels; ++k) {
    const std::string n = std::to_string(k);
    double v = 0;
    const bool unfinished = day.count("UNFINISHED_DAY") && day.at("UNFINISHED_DAY").AsInteger() != 0;
    if (hours && (hours->size() == 24 || (unfinished && !hours->empty())))
      for (const Expected& h : *hours) v += h.at("V" + n).AsDouble();
    else
      v = WaterVolume(day.at("T" + n).AsDouble(), day.at("G" + n).AsDouble());
    day["V" + n] = v;
  }
}
inline void CurrentVolumes(Expected& current, const std::vector<Expected>& days, int channels) {
  for (int k = 1; k <= channels; ++k) {
    const std::string n = std::to_string(k);
    double v = 0;
    for (const Expected& d : days) v += d.at("V" + n).AsDouble();
    current["V" + n] = v;
  }
}

// Every row of `select` (in its order) against the expected rows: each
// column must be expected, or named in `unchecked` (ids the database gives);
// numbers within a millionth of their size, dates to the second.
inline void ExpectRows(TIBDatabase& db, const std::string& select, const std::vector<Expected>& rows,
                       const std::vector<std::string>& unchecked) {
  SCOPED_TRACE(select);
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL(select);
  q.ExecQuery();
  size_t i = 0;
  for (; !q.Eof(); q.Next(), ++i) {
    if (i >= rows.size()) {
      ADD_FAILURE() << "more rows than the meter holds: " << i + 1;
      break;
    }
    const Expected& e = rows[i];
    for (int c = 0; c < q.FieldCount(); ++c) {
      const std::string& name = q.Columns()[static_cast<size_t>(c)].name;
      SCOPED_TRACE(testing::Message() << "row " << i << " column " << name);
      if (std::find(unchecked.begin(), unchecked.end(), name) != unchecked.end()) continue;
      auto it = e.find(name);
      if (it == e.end()) {
        ADD_FAILURE() << "a column the check does not know";
        continue;
      }
      const DbValue& got = q.Field(c);
      const DbValue& want = it->second;
      if (want.IsNull()) {
        EXPECT_TRUE(got.IsNull()) << got.AsString();
      } else if (want.IsDateTime()) {
        EXPECT_NEAR(got.AsDateTime(), want.AsDateTime(), 0.5 / 86400) << got.AsString() << " / " << want.AsString();
      } else {
        ASSERT_FALSE(got.IsNull());
        const double w = want.AsDouble();
        EXPECT_NEAR(got.AsDouble(), w, 1e-6 * std::max(1.0, std::fabs(w))) << "stored / meter";
      }
    }
    for (const auto& [name, v] : e) {
      bool found = false;
      for (const DbColumn& col : q.Columns()) found |= col.name == name;
      EXPECT_TRUE(found) << "no column " << name;
    }
  }
  q.Close();
  trn.Commit();
  EXPECT_EQ(i, rows.size()) << "rows stored";
}

}  // namespace nrvread
