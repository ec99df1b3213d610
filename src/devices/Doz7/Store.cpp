#include "devices/Doz7/Store.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

#include "runtime/JQException.h"
#include "devices/Doz7/DeviceBlock.h"
#include "devices/Doz7/Doz7Family.h"
#include "platform/db/DbHelpers.h"
#include "plugin/store/StoreSteps.h"

namespace {

// Every failure of the store ends with 1022; a failed statement of its own
// is written to the exchange log too.
dortex::plugin::StoreFailures StoreFailuresOfDoz7() {
  dortex::plugin::StoreFailures f;
  f.headerEnds1022 = true;
  f.rowsEnd1022 = true;
  f.logTag = "[ВКТ-7]";
  return f;
}

DbValue Number(double v) { return std::isfinite(v) ? DbValue(v) : DbValue::Null(); }

// The value of one page member as its column takes it.
DbValue FieldValue(const void* page, const Doz7Field& f) {
  const auto* p = static_cast<const uint8_t*>(page) + f.member;
  switch (f.kind) {
    case Doz7FieldKind::Date: {
      double v;
      std::memcpy(&v, p, 8);
      return DbValue::Timestamp(v);
    }
    case Doz7FieldKind::F64: {
      double v;
      std::memcpy(&v, p, 8);
      return Number(v);
    }
    case Doz7FieldKind::F32: {
      float v;
      std::memcpy(&v, p, 4);
      return Number(v);
    }
    case Doz7FieldKind::NsWord: {
      // The columns are SMALLINT; the device's abnormal-situation bits are
      // the low ones, so the low 16 bits are kept.
      uint32_t v;
      std::memcpy(&v, p, 4);
      return DbValue(static_cast<int>(static_cast<int16_t>(v & 0xFFFF)));
    }
    case Doz7FieldKind::I32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return DbValue(v);
    }
    case Doz7FieldKind::U16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return DbValue(static_cast<int>(v));
    }
    default: return DbValue(static_cast<int>(*p));
  }
}

// The insert of a table, worked out once per process: its text (the columns
// that have values, in table order, parameters named after the columns)
// and where each column's value comes from: one of the row's own values
// (the key and date columns the store gives, by name), or a page field.
struct InsertPlan {
  struct Source {
    int own = -1;                      // index into the row's own names
    const Doz7Field* field = nullptr;  // else this field of the page
    bool late = false;                 // of the late page (the current totals)
  };
  std::string sql;
  std::vector<std::string> names;
  std::vector<Source> sources;

  // Columns added later to a table (the totals of the current row) take
  // their values from the late page when lateFields are given.
  InsertPlan(const char* table, Doz7Table kind, std::span<const Doz7Field> fields,
             std::initializer_list<const char*> own, std::span<const Doz7Field> lateFields = {}) {
    std::string cols, vals;
    auto add = [&](const std::string& name, Source src) {
      if (!cols.empty()) cols += ", ", vals += ", ";
      cols += name;
      vals += ":" + name;
      names.push_back(name);
      sources.push_back(src);
    };
    for (const Doz7Column& c : Doz7TableColumns(kind)) {
      if (c.sqlType.find("NOT NULL") != std::string::npos) continue;  // the key comes from its trigger
      int at = 0;
      bool found = false;
      for (const char* name : own) {
        if (name == c.name) add(c.name, Source{at, nullptr, false}), found = true;
        ++at;
      }
      if (found || c.field.empty()) continue;
      const bool late = c.late && !lateFields.empty();
      if (const Doz7Field* f = FindDoz7Field(late ? lateFields : fields, c.field.c_str()))
        add(c.name, Source{-1, f, late});
    }
    sql = std::string("insert into ") + table + " (" + cols + ") values (" + vals + ")";
  }

  // A row's values, named as the plan's columns; Fill sets them for a page.
  DbParams Row() const {
    DbParams row;
    row.reserve(names.size());
    for (const std::string& n : names) row.emplace_back(n, DbValue());
    return row;
  }
  void Fill(DbParams& row, const void* page, std::initializer_list<DbValue> own, const void* latePage = nullptr) const {
    for (size_t i = 0; i < sources.size(); ++i) {
      const Source& src = sources[i];
      row[i].second = src.own >= 0 ? own.begin()[src.own] : FieldValue(src.late ? latePage : page, *src.field);
    }
  }
};

// The store's statements besides the rows' inserts.
constexpr const char* kHeaderInsert =
    "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, 0, :VER, :MODEL)";
constexpr const char* kDropUnfinished = "delete from Doz7_DAY where (Hdr_Id = :HDR) and (UNFINISHED_DAY != 0)";
constexpr const char* kMonthFind = "select Month_Id from Doz7_MONTH where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)";
constexpr const char* kTotalFind = "SELECT total_id FROM doz7_total WHERE (hdr_id = :Hdr_Id) AND (curday = :CurDay)";
constexpr const char* kDayFind = "select Day_Id from Doz7_DAY where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)";
constexpr const char* kHourFind = "select Hour_Id from Doz7_HOUR where (Day_Id = :Day_Id) and (CurHour = :CurHour)";
constexpr const char* kHourDayFind = "select DAY_ID from DOZ7_DAY where HDR_ID = :HDR and CURDAY = :D";

const InsertPlan& MonthPlan() {
  static const InsertPlan plan("Doz7_MONTH", Doz7Table::Month, Doz7ArchFields(), {"Hdr_Id", "CurDay"});
  return plan;
}
const InsertPlan& TotalPlan() {
  static const InsertPlan plan("doz7_total", Doz7Table::Total, Doz7TotalFields(), {"Hdr_Id", "CurDay"});
  return plan;
}
const InsertPlan& DayPlan() {
  static const InsertPlan plan("Doz7_DAY", Doz7Table::Day, Doz7ArchFields(), {"Hdr_Id", "CurDay"});
  return plan;
}
const InsertPlan& HourPlan() {
  static const InsertPlan plan("Doz7_HOUR", Doz7Table::Hour, Doz7ArchFields(),
                               {"Hdr_Id", "Day_Id", "CurDay", "CurHour"});
  return plan;
}
const InsertPlan& CurrentPlan() {
  static const InsertPlan plan("Doz7_CUR", Doz7Table::Cur, Doz7CurrentFields(),
                               {"Hdr_Id", "CurDate", "Qdim", "C1_SHM", "C2_SHM", "CDB"}, Doz7TotalFields());
  return plan;
}

}  // namespace

Doz7StoreResult SaveDoz7Archive(TIBTransaction& trn, const Doz7StoreInput& in) {
  const archive_doz7& a = *in.archive;
  const std::string number = DeviceNumberText(a.info.serial, 8);
  auto progress = [&](int done, int total) {
    if (in.progress) in.progress(done, total);
  };
  return dortex::plugin::GuardStore(trn, StoreFailuresOfDoz7(), [&](dortex::plugin::DeviceStore& s) {
    Doz7StoreResult res;

    dortex::plugin::NewDeviceAsk ask;
    ask.family = kDoz7FamilyWord;
    ask.number = number;
    ask.command = in.command;
    ask.scheduled = in.scheduled;
    ask.deviceTime = a.current.CURDATE;
    ask.now = in.now;
    ask.ask = in.ask;
    ask.window = in.window;
    dortex::plugin::HeaderRow h =
        s.Header(in.devId, ask, kHeaderInsert,
                 {{"DEV", in.devId}, {"VER", static_cast<int>(in.firmware)}, {"MODEL", in.model}});
    if (h.declined) return res;
    res.newDevice = h.created;
    res.hdrId = h.hdrId;
    const DbValue hdr(res.hdrId);

    // Days that were not finished when stored last time are read again.
    s.Exec(kDropUnfinished, {{"HDR", hdr}});

    // Pages, oldest first (the vectors hold the newest first).
    auto pages = [&](const auto& vec, auto&& store) {
      const int total = static_cast<int>(vec.size());
      for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
        progress(done, total);
        store(vec[static_cast<size_t>(i)]);
      }
    };
    // A page of a section: found by its select, or inserted with the plan's
    // values (one row of values per section, its names set once). The rows
    // of the last section (the hours) are referred to by no other.
    auto section = [&](const InsertPlan& plan, const char* select, const char* idField, bool referred = true) {
      return [&plan, select = std::string(select), idField = std::string(idField), &s, row = plan.Row(), referred](
                 const void* page, std::initializer_list<DbValue> own) mutable {
        plan.Fill(row, page, own);
        if (referred) return s.FindOrInsert(select, plan.sql, idField, row);
        s.FindOrInsertRow(select, plan.sql, idField, row);
        return 0;
      };
    };
    // Months, totals and days: one row per date of the header.
    auto dated = [&](const auto& vec, const InsertPlan& plan, const char* select, const char* idField) {
      auto store = section(plan, select, idField);
      pages(vec, [&](const auto& p) { store(&p, {hdr, DbValue::Date(p.CURDAY)}); });
    };
    dated(a.months, MonthPlan(), kMonthFind, "Month_Id");
    dated(a.totals, TotalPlan(), kTotalFind, "TOTAL_ID");
    dated(a.days, DayPlan(), kDayFind, "Day_Id");
    auto hour = section(HourPlan(), kHourFind, "Hour_Id", false);
    pages(a.hours, [&](const archive_doz7::arch_page& p) {
      const std::optional<int32_t> dayId =
          s.Find(kHourDayFind, "DAY_ID", {{"HDR", hdr}, {"D", DbValue::Date(p.CURDAY)}});
      if (!dayId) {  // an hour whose day is not stored is left out, quietly
        ++res.hoursWithoutDay;
        return;
      }
      // Hour h (h:00 .. h:59 of the device) is stored as CurHour h + 1.
      const int curHour = DecodeDateTime(p.CURDAY).hour + 1;
      hour(&p, {hdr, *dayId, DbValue::Timestamp(p.CURDAY), curHour});
    });

    // Current values: the newest 59 rows are kept, then the new one added.
    s.TrimCurrentRows("Doz7_CUR", res.hdrId);
    {
      const InsertPlan& plan = CurrentPlan();
      DbParams row = plan.Row();
      plan.Fill(row, &a.current,
                {hdr, DbValue::Timestamp(a.current.CURDATE), in.qdim, static_cast<int>(a.info.scheme1),
                 static_cast<int>(a.info.scheme2), in.currentDb},
                &a.current_total);
      s.Exec(plan.sql, row);
    }

    if (in.command == 24)
      s.ReleaseImported(in.devId, a.current.CURDATE);  // the date of its last read travels with it
    else
      s.Release(in.devId);
    s.Commit();
    res.stored = true;
    res.journal = "Считан прибор ВКТ-7 №" + number;
    return res;
  });
}

std::vector<std::string> Doz7StoreTexts() {
  namespace dp = dortex::plugin;
  std::vector<std::string> texts;
  auto add = [&texts](const std::vector<std::string>& more) { texts.insert(texts.end(), more.begin(), more.end()); };
  add(dp::StoreStepTexts("Doz7_CUR"));
  add({kHeaderInsert, kDropUnfinished});
  add(dp::FindOrInsertTexts(kMonthFind, MonthPlan().sql, "Month_Id"));
  add(dp::FindOrInsertTexts(kTotalFind, TotalPlan().sql, "TOTAL_ID"));
  add(dp::FindOrInsertTexts(kDayFind, DayPlan().sql, "Day_Id"));
  add(dp::FindTexts(kHourDayFind));
  add(dp::FindOrInsertRowTexts(kHourFind, HourPlan().sql, "Hour_Id"));
  add({CurrentPlan().sql});
  return texts;
}
