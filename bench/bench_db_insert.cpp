// A year of hourly archive rows (8,760) stored through the database layer
// (named parameters, one prepared statement) and through a raw prepared
// insert of the client library, each in one transaction on an embedded
// database; prints the ratio of the two times.

#include <benchmark/benchmark.h>
#include <ibase.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "platform/db/Database.h"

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

void Check(const ISC_STATUS* st) {
  if (st[0] == 1 && st[1]) {
    char buf[512];
    const ISC_STATUS* p = st;
    fb_interpret(buf, sizeof buf, &p);
    throw std::runtime_error(buf);
  }
}

double Raw(TIBDatabase& db) {
  auto t0 = std::chrono::steady_clock::now();
  ISC_STATUS_ARRAY st;
  isc_tr_handle tr = 0;
  static char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
  isc_start_transaction(st, &tr, 1, db.Handle(), sizeof tpb, tpb);
  Check(st);
  isc_stmt_handle stmt = 0;
  isc_dsql_allocate_statement(st, db.Handle(), &stmt);
  Check(st);
  isc_dsql_prepare(st, &tr, &stmt, 0, "insert into HOURS values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", 3, nullptr);
  Check(st);
  const int n = 3 + kValues;
  std::vector<char> mem(XSQLDA_LENGTH(n));
  XSQLDA* da = reinterpret_cast<XSQLDA*>(mem.data());
  da->version = SQLDA_VERSION1;
  da->sqln = n;
  da->sqld = n;
  int32_t hdr = 1;
  ISC_TIMESTAMP ts{};
  double vals[kValues];
  int16_t flags = 0;
  short ind[n] = {};
  auto set = [&](int i, short type, void* p, short len) {
    XSQLVAR& v = da->sqlvar[i];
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
    isc_dsql_execute(st, &tr, &stmt, 3, da);
    Check(st);
  }
  isc_dsql_free_statement(st, &stmt, DSQL_drop);
  isc_commit_transaction(st, &tr);
  Check(st);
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

}  // namespace
