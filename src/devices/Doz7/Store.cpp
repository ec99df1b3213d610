#include "devices/Doz7/Store.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "devices/Doz7/DeviceBlock.h"
#include "devices/Doz7/Doz7Family.h"
#include "platform/db/DbHelpers.h"
#include "plugin/store/StoreSteps.h"

namespace {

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

// An insert of the columns of a table that have values, parameters named
// after the columns.
struct Insert {
  std::string sql;
  DbParams params;
};

// Columns added later to a table (the totals of the current row) take their
// values from latePage.
Insert BuildInsert(const char* table, Doz7Table kind, const void* page, std::span<const Doz7Field> fields,
                   const DbParams& extra, const void* latePage = nullptr,
                   std::span<const Doz7Field> lateFields = {}) {
  Insert ins;
  std::string cols, vals;
  auto add = [&](const std::string& name, DbValue v) {
    if (!cols.empty()) cols += ", ", vals += ", ";
    cols += name;
    vals += ":" + name;
    ins.params.emplace_back(name, std::move(v));
  };
  for (const Doz7Column& c : Doz7TableColumns(kind)) {
    if (c.sqlType.find("NOT NULL") != std::string::npos) continue;  // the key comes from its trigger
    bool found = false;
    for (const auto& [name, value] : extra)
      if (name == c.name) add(c.name, value), found = true;
    if (found || c.field.empty()) continue;
    const bool late = c.late && latePage;
    const Doz7Field* f = FindDoz7Field(late ? lateFields : fields, c.field.c_str());
    if (f) add(c.name, FieldValue(late ? latePage : page, *f));
  }
  ins.sql = std::string("insert into ") + table + " (" + cols + ") values (" + vals + ")";
  return ins;
}

}  // namespace

Doz7StoreResult SaveDoz7Archive(TIBTransaction& trn, const Doz7StoreInput& in) {
  const archive_doz7& a = *in.archive;
  const std::string number = DeviceNumberText(a.info.serial, 8);
  auto progress = [&](const char* phase, int done, int total) {
    if (in.progress) in.progress(phase, done, total);
  };
  return dortex::plugin::GuardStore(trn, "[ВКТ-7]", [&](dortex::plugin::DeviceStore& s) {
    Doz7StoreResult res;
    progress("Сохранение в базе данных", 0, 0);

    dortex::plugin::NewDeviceAsk ask;
    ask.family = kDoz7FamilyWord;
    ask.number = number;
    ask.command = in.command;
    ask.scheduled = in.scheduled;
    ask.deviceTime = a.current.CURDATE;
    ask.now = in.now;
    ask.ask = in.ask;
    dortex::plugin::HeaderRow h = s.Header(
        in.devId, ask, "insert into NRV_HDR (Dev_Id, Hdr_Net, Hdr_Ver, Global_ver) values (:DEV, 0, :VER, :MODEL)",
        {{"DEV", in.devId}, {"VER", static_cast<int>(in.firmware)}, {"MODEL", in.model}});
    if (h.declined) return res;
    res.newDevice = h.created;
    res.hdrId = h.hdrId;
    const DbValue hdr(res.hdrId);

    // Days that were not finished when stored last time are read again.
    s.Exec("delete from Doz7_DAY where (Hdr_Id = :HDR) and (UNFINISHED_DAY != 0)", {{"HDR", hdr}});

    // Pages, oldest first (the vectors hold the newest first).
    auto pages = [&](const char* phase, const auto& vec, auto&& store) {
      const int total = static_cast<int>(vec.size());
      for (int i = total - 1, done = 1; i >= 0; --i, ++done) {
        progress(phase, done, total);
        store(vec[static_cast<size_t>(i)]);
      }
    };
    auto storePage = [&](const std::string& select, const Insert& ins, const char* idField) {
      return s.FindOrInsert(select, ins.sql, idField, ins.params);
    };
    pages("Сохранение месячного архива", a.months, [&](const archive_doz7::arch_page& p) {
      Insert ins = BuildInsert("Doz7_MONTH", Doz7Table::Month, &p, Doz7ArchFields(),
                               {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(p.CURDAY)}});
      storePage("select Month_Id from Doz7_MONTH where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", ins, "Month_Id");
    });
    pages("Сохранение итогового архива", a.totals, [&](const archive_doz7::total_page& p) {
      Insert ins = BuildInsert("doz7_total", Doz7Table::Total, &p, Doz7TotalFields(),
                               {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(p.CURDAY)}});
      storePage("SELECT total_id FROM doz7_total WHERE (hdr_id = :Hdr_Id) AND (curday = :CurDay)", ins, "TOTAL_ID");
    });
    pages("Сохранение суточного архива", a.days, [&](const archive_doz7::arch_page& p) {
      Insert ins = BuildInsert("Doz7_DAY", Doz7Table::Day, &p, Doz7ArchFields(),
                               {{"Hdr_Id", hdr}, {"CurDay", DbValue::Date(p.CURDAY)}});
      storePage("select Day_Id from Doz7_DAY where (Hdr_Id = :Hdr_Id) and (CurDay = :CurDay)", ins, "Day_Id");
    });
    pages("Сохранение часового архива", a.hours, [&](const archive_doz7::arch_page& p) {
      TIBSQL& q = s.Exec("select DAY_ID from DOZ7_DAY where HDR_ID = :HDR and CURDAY = :D",
                         {{"HDR", hdr}, {"D", DbValue::Date(p.CURDAY)}});
      bool haveDay = !q.Eof();
      int32_t dayId = haveDay ? q.Field(0).AsInteger() : 0;
      q.Close();
      if (!haveDay) {
        ++res.hoursWithoutDay;
        return;
      }
      // Hour h (h:00 .. h:59 of the device) is stored as CurHour h + 1.
      int curHour = DecodeDateTime(p.CURDAY).hour + 1;
      Insert ins = BuildInsert("Doz7_HOUR", Doz7Table::Hour, &p, Doz7ArchFields(),
                               {{"Hdr_Id", hdr},
                                {"Day_Id", dayId},
                                {"CurDay", DbValue::Timestamp(p.CURDAY)},
                                {"CurHour", curHour}});
      storePage("select Hour_Id from Doz7_HOUR where (Day_Id = :Day_Id) and (CurHour = :CurHour)", ins, "Hour_Id");
    });
    if (res.hoursWithoutDay > 0)
      LogWarning("[ExchangeThread::SaveInDB] [ВКТ-7] Прибор №" + number + ": часовые записи без суточной записи (" +
                 std::to_string(res.hoursWithoutDay) + ") не сохранены");

    // Current values: the newest 59 rows are kept, then the new one added.
    s.TrimCurrentRows("Doz7_CUR", res.hdrId);
    {
      Insert ins = BuildInsert("Doz7_CUR", Doz7Table::Cur, &a.current, Doz7CurrentFields(),
                               {{"Hdr_Id", hdr},
                                {"CurDate", DbValue::Timestamp(a.current.CURDATE)},
                                {"Qdim", in.qdim},
                                {"C1_SHM", static_cast<int>(a.info.scheme1)},
                                {"C2_SHM", static_cast<int>(a.info.scheme2)},
                                {"CDB", in.currentDb}},
                               &a.current_total, Doz7TotalFields());
      s.Exec(ins.sql, ins.params);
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
