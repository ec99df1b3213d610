#include "devices/Spt/SptStore.h"

#include <cmath>
#include <string>

#include "runtime/DateTime.h"

namespace {

using dortex::plugin::DeviceStore;
using dortex::plugin::StoreOutcome;
using Page = archive_spt::arch_page;

DbValue Number(double v) { return std::isfinite(v) ? DbValue(v) : DbValue::Null(); }

// The page columns after the row's key columns, as a column list and its
// parameters (C1_NS is kept as the unsigned 16-bit word it came as).
std::string PageColumns() {
  std::string c = "SYS_NS, C1_NS, C1_SHM";
  for (const auto& f : SptPageFloats()) {
    if (std::string(f.column) == "C2_T1") c += ", C2_NS, C2_SHM";
    c += std::string(", ") + f.column;
  }
  return c;
}
std::string ParamList(const std::string& columns) {
  std::string p = ":";
  for (char ch : columns) {
    if (ch == ' ') continue;
    p += ch == ',' ? std::string(", :") : std::string(1, ch);
  }
  return p;
}
void PageParams(const Page& p, DbParams& out) {
  out.emplace_back("SYS_NS", static_cast<int64_t>(static_cast<uint32_t>(p.SYS_NS)));
  out.emplace_back("C1_NS", static_cast<int64_t>(static_cast<uint32_t>(p.C1_NS)));
  out.emplace_back("C1_SHM", static_cast<int>(p.C1_SHM));
  out.emplace_back("C2_NS", static_cast<int64_t>(static_cast<uint32_t>(p.C2_NS)));
  out.emplace_back("C2_SHM", static_cast<int>(p.C2_SHM));
  for (const auto& f : SptPageFloats()) out.emplace_back(f.column, Number(p.*f.member));
}

std::string Insert(const std::string& table, const std::string& keys, const std::string& extra = "") {
  const std::string cols = keys + ", " + PageColumns() + extra;
  return "insert into " + table + " (" + cols + ") values (" + ParamList(cols) + ")";
}

int HourOf(TDateTime t) { return DecodeDateTime(t + 1.0 / 86400 / 2).hour; }

// A page's moment as it is stored: to the second (a day count minus whole
// hours may fall a hair short of its second).
TDateTime WholeSeconds(TDateTime t) { return std::round(t * 86400.0) / 86400.0; }

}  // namespace

TDateTime SptMonthKey(TDateTime date) {
  DateParts p = DecodeDateTime(date);
  return EncodeDate(p.year, p.month, DaysInMonth(p.year, p.month));
}

StoreOutcome SaveSptArchive(TIBTransaction& trn, const SptStoreInput& in) {
  const archive_spt& a = *in.archive;
  return dortex::plugin::GuardStore(trn, dortex::plugin::StoreFailures{}, [&](DeviceStore& s) {
    StoreOutcome out;
    dortex::plugin::HeaderRow h =
        s.Header(in.devId, in.ask, "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, 0, :VER, :GV)",
                 {{"DEV", in.devId}, {"VER", static_cast<int>(in.model)}, {"GV", in.version}});
    if (h.declined) return out;
    const DbValue hdr = h.hdrId;

    s.Exec("delete from Spt_DAY where (Hdr_Id = :HDR) and (UNFINISHED_DAY <> 0)", {{"HDR", hdr}});

    // Months, oldest first. A stored month stays as it is, whatever the
    // page holds now, but for the running month (kept at its month end) and
    // the device's newest stored month: that one may have been stored while
    // it was running, and the first read after its end brings it whole.
    // Both are stored anew from this read's page.
    TDateTime newestMonth = -1;
    {
      TIBSQL& q = s.Exec("select max(CurDay) from Spt_MONTH where Hdr_Id = :HDR", {{"HDR", hdr}});
      if (!q.Eof() && !q.Field(0).IsNull()) newestMonth = std::floor(q.Field(0).AsDateTime());
      q.Close();
    }
    const TDateTime runningMonth = SptMonthKey(a.CurDate);
    static const std::string monthFind = "select Month_Id from Spt_MONTH where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)";
    static const std::string monthInsert = Insert("Spt_MONTH", "Hdr_Id, CurDay");
    const int months = static_cast<int>(a.Months.size());
    for (int i = months; i-- > 0;) {
      const Page& p = a.Months[static_cast<size_t>(i)];
      const TDateTime key = SptMonthKey(p.CurDay);
      const DbValue day = DbValue::Date(key);
      if (key == runningMonth || key == newestMonth)
        s.Exec("delete from Spt_MONTH where (Hdr_Id = :HDR) and (CurDay = :DAY)", {{"HDR", hdr}, {"DAY", day}});
      DbParams v = {{"Hdr_Id", hdr}, {"CurDay", day}};
      PageParams(p, v);
      s.FindOrInsert(monthFind, monthInsert, "Month_Id", v);
      if (in.progress) in.progress(months - i, months);
    }

    // Days, oldest first, each with its hours.
    static const std::string dayInsert = Insert("Spt_DAY", "Hdr_Id, CurDay", ", UNFINISHED_DAY");
    static const std::string hourInsert = Insert("Spt_HOUR", "Hdr_Id, Day_Id, CurDay, CurHour");
    const int days = static_cast<int>(a.Days.size());
    for (int i = days; i-- > 0;) {
      const Page& p = a.Days[static_cast<size_t>(i)];
      const TDateTime dayDate = std::floor(p.CurDay);
      DbParams v = {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(dayDate)}};
      PageParams(p, v);
      v.emplace_back("UNFINISHED_DAY", dayDate == std::floor(in.runningDay) ? 1 : static_cast<int>(p.UNFINISHED_DAY));
      const int32_t dayId =
          s.FindOrInsert("select Day_Id from Spt_DAY where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", dayInsert,
                         "Day_Id", v);
      for (size_t k = a.Hours.size(); k-- > 0;) {
        const Page& hp = a.Hours[k];
        const TDateTime at = WholeSeconds(hp.CurDay);
        if (std::floor(at) != dayDate) continue;
        const int hour = HourOf(at);
        DbParams hv = {{"Hdr_Id", hdr},
                       {"Day_Id", dayId},
                       {"CurDay", DbValue::Timestamp(at)},
                       {"CurHour", hour}};
        PageParams(hp, hv);
        s.FindOrInsertRow("select Hour_Id from Spt_HOUR where (Day_Id = :Day_Id) and (CurHour = :CurHour)",
                          hourInsert, "Hour_Id", hv);
      }
      if (in.progress) in.progress(days - i, days);
    }

    // The current values: the newest 59 rows stay, this one makes 60.
    s.TrimCurrentRows("SPT_CUR", h.hdrId);
    std::string cols = "Hdr_Id, CurDate, Qdim, SYS_NS, C1_NS, C1_SHM";
    DbParams c = {{"Hdr_Id", hdr},
                  {"CurDate", DbValue::Timestamp(a.CurDate)},
                  {"Qdim", in.qdim},
                  {"SYS_NS", static_cast<int64_t>(static_cast<uint32_t>(a.SYS_NS))},
                  {"C1_NS", static_cast<int64_t>(static_cast<uint32_t>(a.C1_NS))},
                  {"C1_SHM", static_cast<int>(a.C1_SHM)},
                  {"C2_NS", static_cast<int64_t>(static_cast<uint32_t>(a.C2_NS))},
                  {"C2_SHM", static_cast<int>(a.C2_SHM)}};
    for (const auto& f : SptCurrentFloats()) {
      if (std::string(f.column) == "C2_T1") cols += ", C2_NS, C2_SHM";
      cols += std::string(", ") + f.column;
      c.emplace_back(f.column, Number(a.*f.member));
    }
    s.Exec("insert into Spt_CUR (" + cols + ") values (" + ParamList(cols) + ")", c);

    s.Release(in.devId);
    s.Commit();
    out.stored = true;
    out.newDevice = h.created;
    return out;
  });
}
