// A year of hourly archive rows (8,760) stored through the database layer
// (named parameters, one prepared statement) and through a raw prepared
// insert of the client library, each in one transaction on an embedded
// database; prints the ratio of the two times.
//
// Then the path the plug-ins store through: a VKT-7 year (365 days, 8,760
// hours) stored by the family's store on a fresh database, as a transfer
// runs it, against raw prepared inserts of the same rows (same tables,
// columns and values) on another fresh copy; prints both times, the ratio
// and the statements the server prepared during the store.

#include <benchmark/benchmark.h>
#include <ibase.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "platform/db/Database.h"
#include "RawClient.h"
#include "app/db/MainSchema.h"
#include "devices/Doz7/Schema.h"
#include "devices/Doz7/Store.h"
#include "plugin/ExchangeThread.h"

namespace {

constexpr int kRows = 8760;
constexpr int kValues = 8;

const char* const kCreate =
    "create table HOURS (HDR_ID INTEGER, HOUR_DATE TIMESTAMP, V1 DOUBLE PRECISION, V2 DOUBLE PRECISION, "
    "V3 DOUBLE PRECISION, V4 DOUBLE PRECISION, V5 DOUBLE PRECISION, V6 DOUBLE PRECISION, V7 DOUBLE PRECISION, "
    "V8 DOUBLE PRECISION, FLAGS SMALLINT)";

struct Env {
  std::string dir, path;
  Env() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dortex-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("DORTEX_SETTINGS_DIR", dir.c_str(), 1);
    path = dir + "/bench.fdb";
    TIBDatabase::CreateDatabase(path);
    TIBDatabase db(path);
    db.Open();
    TIBTransaction trn(db);
    TIBSQL q(trn);
    q.SetSQL(kCreate);
    q.ExecQuery();
    trn.Commit();
  }
  ~Env() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

double Value(int row, int i) { return row * 0.25 + i * 1.5; }

double ThroughLayer(TIBDatabase& db) {
  auto t0 = std::chrono::steady_clock::now();
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL(
      "insert into HOURS (HDR_ID, HOUR_DATE, V1, V2, V3, V4, V5, V6, V7, V8, FLAGS) values (:HDR, :D, :V1, :V2, :V3, "
      ":V4, :V5, :V6, :V7, :V8, :FLAGS)");
  static const char* const names[kValues] = {"V1", "V2", "V3", "V4", "V5", "V6", "V7", "V8"};
  TDateTime start = EncodeDate(2024, 1, 1);
  for (int r = 0; r < kRows; ++r) {
    q.ParamByName("HDR") = 1;
    q.ParamByName("D") = DbValue::Timestamp(start + r / 24.0);
    for (int i = 0; i < kValues; ++i) q.ParamByName(names[i]) = Value(r, i);
    q.ParamByName("FLAGS") = r % 7;
    q.ExecQuery();
  }
  trn.Commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Raw(TIBDatabase& db) {
  using rawclient::Check;
  auto t0 = std::chrono::steady_clock::now();
  ISC_STATUS_ARRAY st;
  rawclient::Transaction trn(db.Handle());
  isc_tr_handle* tr = trn.Handle();
  isc_stmt_handle stmt = 0;
  isc_dsql_allocate_statement(st, db.Handle(), &stmt);
  Check(st);
  isc_dsql_prepare(st, tr, &stmt, 0, "insert into HOURS values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", 3, nullptr);
  Check(st);
  const int n = 3 + kValues;
  rawclient::Sqlda da(n);
  da.da()->sqld = n;
  int32_t hdr = 1;
  ISC_TIMESTAMP ts{};
  double vals[kValues];
  int16_t flags = 0;
  short ind[n] = {};
  auto set = [&](int i, short type, void* p, short len) {
    XSQLVAR& v = da.da()->sqlvar[i];
    v.sqltype = type | 1;
    v.sqlscale = 0;
    v.sqllen = len;
    v.sqldata = static_cast<char*>(p);
    v.sqlind = &ind[i];
  };
  set(0, SQL_LONG, &hdr, 4);
  set(1, SQL_TIMESTAMP, &ts, sizeof ts);
  for (int i = 0; i < kValues; ++i) set(2 + i, SQL_DOUBLE, &vals[i], 8);
  set(n - 1, SQL_SHORT, &flags, 2);
  const ISC_DATE day0 = 15018 + static_cast<ISC_DATE>(EncodeDate(2024, 1, 1));
  for (int r = 0; r < kRows; ++r) {
    ts.timestamp_date = day0 + r / 24;
    ts.timestamp_time = static_cast<ISC_TIME>((r % 24) * 36000000u);
    for (int i = 0; i < kValues; ++i) vals[i] = Value(r, i);
    flags = static_cast<int16_t>(r % 7);
    isc_dsql_execute(st, tr, &stmt, 3, da.da());
    Check(st);
  }
  isc_dsql_free_statement(st, &stmt, DSQL_drop);
  trn.Commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HourlyRows(benchmark::State& state) {
  Env env;
  TIBDatabase db(env.path);
  db.Open();
  double layer = 0, raw = 0;
  int runs = 0;
  for (auto _ : state) {
    // alternate the order so that neither side always meets a warm cache
    if (runs % 2 == 0) {
      layer += ThroughLayer(db);
      raw += Raw(db);
    } else {
      raw += Raw(db);
      layer += ThroughLayer(db);
    }
    ++runs;
    state.SetIterationTime(layer / runs);
  }
  state.counters["layer_ms"] = layer / runs * 1000;
  state.counters["raw_ms"] = raw / runs * 1000;
  state.counters["ratio"] = layer / raw;
  std::printf("8760 hourly rows: layer %.1f ms, raw prepared insert %.1f ms, ratio %.2f\n", layer / runs * 1000,
              raw / runs * 1000, layer / raw);
}
BENCHMARK(BM_HourlyRows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- the plug-ins' path: a VKT-7 year stored by the family's store --------

constexpr int kDays = 365;
constexpr int kHours = kDays * 24;

// A year of daily and hourly pages (newest first, as a read yields them),
// every member holding a value.
archive_doz7 YearArchive() {
  archive_doz7 a;
  std::memcpy(a.info.serial, "00004321", 8);
  a.info.version = 0x19;
  a.info.model = 1;
  a.info.scheme1 = 7;
  const TDateTime first = EncodeDate(2023, 1, 1);
  auto fill = [](archive_doz7::arch_page& p, TDateTime when, int row) {
    p.CURDAY = when;
    int i = 0;
    for (const Doz7Field& f : Doz7ArchFields()) {
      ++i;
      if (f.kind == Doz7FieldKind::Date || std::strcmp(f.name, "UNFINISHED_DAY") == 0) continue;
      double v = 0;
      switch (f.kind) {
        case Doz7FieldKind::Quality:
        case Doz7FieldKind::Byte: v = (row + i) % 4; break;
        case Doz7FieldKind::NsWord:
        case Doz7FieldKind::U16: v = (row * 7 + i) % 1000; break;
        case Doz7FieldKind::I32: v = (row + i) % 3600; break;
        default: v = row * 0.25 + i * 1.5; break;
      }
      SetDoz7FieldFromDouble(&p, f, v);
    }
  };
  for (int d = kDays - 1; d >= 0; --d) {
    archive_doz7::arch_page p{};
    fill(p, first + d, d);
    a.days.push_back(p);
  }
  for (int h = kHours - 1; h >= 0; --h) {
    archive_doz7::arch_page p{};
    fill(p, first + h / 24 + (h % 24) / 24.0, h);
    a.hours.push_back(p);
  }
  a.current.CURDATE = first + kDays + 0.5;
  a.current.C1_T1 = 70.25;
  return a;
}

// A database with the main schema, the family's tables, the device and its
// header row (a re-read of a meter whose archive is empty), closed.
struct FamilyTemplate {
  Env env;
  std::string path;
  int32_t devId = 0;
  FamilyTemplate() : path(env.dir + "/template.fdb") {
    TIBDatabase::CreateDatabase(path);
    TIBDatabase db(path);
    db.Open();
    dortex::app::CheckDatabaseSchema(db);
    const Doz7SchemaIds ids = CheckDoz7Schema(db);
    TIBTransaction trn(db);
    TIBSQL q(trn);
    q.SetSQL("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values ('4321', :T, :M, 0) returning DEV_ID");
    q.ParamByName("T") = ids.typeId;
    q.ParamByName("M") = ids.modelIds[0];
    q.ExecQuery();
    devId = q.Field(0).AsInteger();
    q.Close();
    q.SetSQL("insert into NRV_HDR (DEV_ID, HDR_NET, HDR_VER, GLOBAL_VER) values (:D, 0, 25, 1)");
    q.ParamByName("D") = devId;
    q.ExecQuery();
    trn.Commit();
  }
  // A fresh copy of the template.
  std::string Copy(const std::string& name) const {
    const std::string to = env.dir + "/" + name;
    std::filesystem::copy_file(path, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
};

// CPU time of the process (the embedded engine works in it): steadier than
// the wall clock on a loaded machine.
double CpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct StoreRun {
  double seconds = 0, cpu = 0;
  uint64_t prepares = 0;
};

// The family's store as a transfer runs it: the transfer's attachment keeps
// its statements prepared (the store's texts are prepared while the meter's
// answers come, before the store), the store transaction already holds the
// busy mark.
StoreRun FamilyStore(const std::string& path, int32_t devId, const archive_doz7& a) {
  TIBDatabase db(path);
  db.EnableStatementCache(dortex::plugin::kTransferStatements);
  db.Open();
  {
    TIBTransaction ahead(db, {"read", "read_committed", "rec_version", "nowait"});
    for (const std::string& text : Doz7StoreTexts()) {
      TIBSQL q(ahead);
      q.SetSQL(text);
      q.Prepare();
    }
    ahead.Commit();
  }
  TIBTransaction trn(db, {"concurrency", "nowait"});
  TIBSQL busy(trn);
  busy.SetSQL("update DEVICES set Dev_Busy = 1 where Dev_Id = :ID");
  busy.ParamByName("ID") = devId;
  busy.ExecQuery();
  Doz7StoreInput in;
  in.devId = devId;
  in.archive = &a;
  in.firmware = 0x19;
  in.model = 1;
  in.scheduled = true;
  in.now = a.current.CURDATE;
  StoreRun run;
  const uint64_t p0 = PreparedStatements();
  const double c0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  const Doz7StoreResult r = SaveDoz7Archive(trn, in);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = CpuSeconds() - c0;
  run.prepares = PreparedStatements() - p0;
  if (!r.stored || r.hoursWithoutDay != 0) throw std::runtime_error("the store did not store the year");
  return run;
}

// The columns the store wrote (not null in some stored row), the generated
// key left to its trigger, as a select of every stored row in key order.
std::string StoredColumnsSelect(TIBDatabase& db, const std::string& table, const std::string& key) {
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL("select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T order by RDB$FIELD_POSITION");
  q.ParamByName("T") = table;
  std::vector<std::string> names;
  for (q.ExecQuery(); !q.Eof(); q.Next()) names.push_back(q.Field(0).AsString());
  q.Close();
  std::string cols;
  TIBSQL c(trn);
  for (const std::string& n : names) {
    if (n == key) continue;
    c.SetSQL("select count(" + n + ") from " + table);
    c.ExecQuery();
    if (c.Field(0).AsInteger() > 0) cols += (cols.empty() ? "" : ", ") + n;
    c.Close();
  }
  trn.Commit();
  return "select " + cols + " from " + table + " order by " + key;
}

// Every column of every stored row of the table, in key order.
std::vector<std::vector<DbValue>> Content(TIBDatabase& db, const std::string& table, const std::string& key) {
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL("select * from " + table + " order by " + key);
  std::vector<std::vector<DbValue>> rows;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    rows.emplace_back();
    for (int i = 0; i < q.FieldCount(); ++i) rows.back().push_back(q.Field(i));
  }
  q.Close();
  trn.Commit();
  return rows;
}

void BM_FamilyStore(benchmark::State& state) {
  const archive_doz7 year = YearArchive();
  FamilyTemplate tpl;
  // The rows a store writes, taken once from a store outside the timing and
  // kept as client-library bytes for the raw inserts.
  std::unique_ptr<rawclient::KeptRows> days, hours;
  {
    const std::string probe = tpl.Copy("probe.fdb");
    FamilyStore(probe, tpl.devId, year);
    TIBDatabase db(probe);
    db.Open();
    const std::string daySelect = StoredColumnsSelect(db, "DOZ7_DAY", "DAY_ID");
    const std::string hourSelect = StoredColumnsSelect(db, "DOZ7_HOUR", "HOUR_ID");
    rawclient::Transaction trn(db.Handle(), true);
    days = std::make_unique<rawclient::KeptRows>(db.Handle(), trn.Handle(), daySelect);
    hours = std::make_unique<rawclient::KeptRows>(db.Handle(), trn.Handle(), hourSelect);
    trn.Commit();
    if (days->Rows() != kDays || hours->Rows() != kHours) {
      state.SkipWithError("the probe store did not store a year");
      return;
    }
  }
  double family = 0, raw = 0, familyCpu = 0, rawCpu = 0;
  uint64_t prepares = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::string a = tpl.Copy("family.fdb"), b = tpl.Copy("raw.fdb");
    auto rawRun = [&] {
      TIBDatabase db(b);
      db.Open();
      const double c0 = CpuSeconds();
      auto t0 = std::chrono::steady_clock::now();
      rawclient::Transaction trn(db.Handle());
      days->Insert(db.Handle(), trn.Handle(), "DOZ7_DAY");
      hours->Insert(db.Handle(), trn.Handle(), "DOZ7_HOUR");
      trn.Commit();
      raw += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rawCpu += CpuSeconds() - c0;
    };
    auto familyRun = [&] {
      StoreRun r = FamilyStore(a, tpl.devId, year);
      family += r.seconds;
      familyCpu += r.cpu;
      prepares = r.prepares;
    };
    // alternate the order so that neither side always meets a warm cache
    if (runs % 2 == 0) familyRun(), rawRun();
    else rawRun(), familyRun();
    ++runs;
    state.SetIterationTime(family / runs);
    if (runs > 1) continue;
    // Both hold the same rows, keys included (checked once).
    TIBDatabase da(a), dbb(b);
    da.Open();
    dbb.Open();
    if (Content(da, "DOZ7_DAY", "DAY_ID") != Content(dbb, "DOZ7_DAY", "DAY_ID") ||
        Content(da, "DOZ7_HOUR", "HOUR_ID") != Content(dbb, "DOZ7_HOUR", "HOUR_ID")) {
      state.SkipWithError("the family's rows and the raw rows differ");
      return;
    }
  }
  state.counters["family_ms"] = family / runs * 1000;
  state.counters["raw_ms"] = raw / runs * 1000;
  state.counters["ratio"] = family / raw;
  state.counters["cpu_ratio"] = familyCpu / rawCpu;
  state.counters["prepares"] = static_cast<double>(prepares);
  std::printf(
      "VKT-7 store of %d daily + %d hourly rows (%zu + %zu columns): family store %.1f ms, raw prepared inserts "
      "%.1f ms, ratio %.2f (goal <= 1.2); CPU %.1f ms against %.1f ms, ratio %.2f; %llu statements prepared "
      "during the store\n",
      kDays, kHours, days->Columns().size(), hours->Columns().size(), family / runs * 1000, raw / runs * 1000,
      family / raw, familyCpu / runs * 1000, rawCpu / runs * 1000, familyCpu / rawCpu,
      static_cast<unsigned long long>(prepares));
}
BENCHMARK(BM_FamilyStore)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
