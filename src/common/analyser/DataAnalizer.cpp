/*
 * Runs a device's analyser script over its stored current, daily and hourly rows and puts what the
 * script reports into the journal table. A run loads the script, clears the device's journal,
 * compiles, reads the device's model and header, then walks the three tables in that order. The
 * walks and the script's callbacks share one query: "val" and "log" read the row it stands on, so
 * nothing may reuse it while a walk is going on. Journal rows are written in transactions of their
 * own, and each attempt to write one turns the run's result to false.
 */
#include "common/analyser/DataAnalizer.h"

#include <stdexcept>

#include "runtime/Logging.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/TextUtil.h"
#include "common/analyser/TestScript.h"
#include "platform/script/ScriptEngine.h"
#include "runtime/text/Codepage.h"

using dortex::script::ScriptEngine;
using dortex::script::ScriptError;
using dortex::script::Value;

namespace {

// With read_committed and rec_version a query reads the latest committed version of a row, even
// while another transaction is changing it; nowait makes a lock conflict fail at once instead of
// blocking the run.
const std::vector<std::string> kTransactionParams = {"read_committed", "rec_version", "nowait"};

// Widths of the journal's text columns.
constexpr size_t kEventChars = 256;
constexpr size_t kDeviceChars = 64;

// Cuts control characters as well as spaces. The unsigned casts matter: the bytes of Cyrillic text
// are above 127 and would count as negative, so as blanks, where char is signed.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Tells UTF-8 from code page 1251 by the byte pattern. Plain ASCII passes, and so needs no
// conversion. Cyrillic in 1251 normally fails: "Да" is C4 E0, where C4 announces one continuation
// byte but E0 is not in the range 80 to BF.
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead byte calls for.
    size_t n;
    if (c < 0x80) n = 0;
    else if ((c >> 5) == 6) n = 1;
    else if ((c >> 4) == 14) n = 2;
    else if ((c >> 3) == 30) n = 3;
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is refused too, before the index could run past
      // it.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// A text as the WIN1251 journal columns can hold it: characters outside the
// code page become "?", and the text is cut to the column's width, so that a
// script's message never makes the insert fail.
std::string ForJournal(const std::string& text, size_t chars) {
  return Utf8Left(dortex::Cp1251ToUtf8(dortex::Utf8ToCp1251(text)), chars);
}

// A database NULL reaches the script as an empty value, not as 0 or an empty text. Kinds other
// than the four named are handed over as dates.
Value ToScriptValue(const DbValue& v) {
  switch (v.kind()) {
    case DbValue::Kind::Null: return Value();
    case DbValue::Kind::Integer: return Value(static_cast<int64_t>(v.AsInt64()));
    case DbValue::Kind::Float: return Value(v.AsDouble());
    case DbValue::Kind::Text: return Value(v.AsString());
    default: return Value::FromDate(v.AsDateTime());
  }
}

}  // namespace

// The first name found anywhere in the model wins, so the order of the table decides: "НРВ-Н120"
// also contains "НРВ-Н12" and "НРВ-Н1", but meets the NRV120 line first and gives NRV120_CUR,
// NRV120_DAY and NRV120_HOUR. A new model must stand above every shorter name it contains. No
// match gives three empty names.
AnalyserTables AnalyserTablesForModel(const std::string& model) {
  // Longer model names come before the shorter ones they contain.
  static const struct {
    std::vector<const char*> names;
    const char* prefix;
  } kModels[] = {
      {{"НРВ-Н100"}, "NRV100"},
      {{"НРВ-Н120", "НРВ-Н20"}, "NRV120"},
      {{"НРВ-Н130", "НРВ-Н30"}, "NRV130"},
      {{"НРВ-Н12"}, "NRV2"},
      {{"НРВ-Н13"}, "NRV3"},
      {{"НРВ-Н1"}, "NRV1"},
      {{"НРВ-Н2"}, "NRV2"},
      {{"НРВ-Н3", "НРВ-Н5"}, "NRV3"},
      {{"ZA-R1", "VA-Z", "ZA-01"}, "JZ1"},
      {{"ЩЮ-02"}, "WZ02"},
      {{"ЩЮ-03"}, "WZ03"},
      {{"СПТ"}, "SPT"},
      {{"ВКТ-7"}, "DOZ7"},
  };
  for (const auto& m : kModels) {
    for (const char* name : m.names) {
      if (model.find(name) != std::string::npos) {
        std::string p = m.prefix;
        return {p + "_CUR", p + "_DAY", p + "_HOUR"};
      }
    }
  }
  return {};
}

// An unknown device and a device without a script both give an empty text. The stored bytes may be
// in either encoding, hence the test before converting. The transaction is left for the caller to
// end.
std::string ReadTestScript(TIBTransaction& trn, int32_t devId) {
  TIBSQL q(trn);
  q.SetSQL(kTestScriptSql);
  q.ParamByName("dev_id") = devId;
  q.ExecQuery();
  if (q.Eof()) return std::string();
  std::string bytes = q.Field(0).AsString();
  q.Close();
  return IsUtf8(bytes) ? bytes : dortex::Cp1251ToUtf8(bytes);
}

// Does not commit: the caller's transaction decides whether the script stays.
void WriteTestScript(TIBTransaction& trn, int32_t devId, const std::string& script) {
  TIBSQL q(trn);
  q.SetSQL("UPDATE devices SET test_script = :test_script WHERE dev_id = :dev_id");
  q.ParamByName("test_script") = dortex::Utf8ToCp1251(script);
  q.ParamByName("dev_id") = devId;
  q.ExecQuery();
}

// The query is built on the transaction, so it is made after it and, in the destructor, released
// before it. `db` is used here at once and must not be null.
DataAnalizer::DataAnalizer(TIBDatabase* db)
    : database(db), stepLimit_(ScriptEngine::kDefaultStepLimit) {
  transaction = std::make_unique<TIBTransaction>(*database, kTransactionParams);
  query = std::make_unique<TIBSQL>(*transaction);
}

DataAnalizer::~DataAnalizer() {
  query.reset();
  transaction.reset();  // rolls back what is still open
}

Value DataAnalizer::FieldValue(const std::string& name) const {
  return ToScriptValue(query->FieldByName(UpperAscii(name)));
}

// True means that the run tried to write no journal row; a device without a script also gives true
// and keeps its old journal. Failures of the database or of the running script leave as
// exceptions.
bool DataAnalizer::RunAnalysis(int32_t devId, TDateTime first, TDateTime last) {
  dev_id = devId;
  result = true;
  arch_code.clear();
  std::string script = Trim(ReadTestScript(*transaction, dev_id));
  if (script.empty()) {
    if (transaction->InTransaction()) transaction->Commit();
    return true;
  }

  // The device's journal starts again: every row of the device goes,
  // whoever wrote it, and stays gone whatever the run does later.
  if (!transaction->InTransaction()) transaction->StartTransaction();
  query->SetSQL("DELETE FROM log WHERE dev_id = :dev_id");
  query->ParamByName("dev_id") = dev_id;
  query->ExecQuery();
  transaction->Commit();

  ScriptEngine engine;
  engine.SetStepLimit(stepLimit_);
  engine.AddFunction("val", 1, 1, [this](const std::vector<Value>& a) { return FieldValue(a[0].AsText()); });
  engine.AddFunction("log", 1, 1, [this](const std::vector<Value>& a) {
    WriteAnalyserLog(a[0].AsText());
    return Value();
  });
  engine.SetProgram(script);
  // A period needs both ends. With only one given, 0 is passed on as the first date and the walks
  // take all rows.
  bool period = first != 0 && last != 0;
  if (!engine.Compile()) {
    // The journal row about the script names the device.
    ReadDevice();
    LogCompileError(ScriptError(ScriptError::Kind::Syntax, engine.ErrorMessage(), engine.ErrorRow(),
                                engine.ErrorColumn()),
                    script, period ? first : 0);
    if (transaction->InTransaction()) transaction->Commit();
    return false;
  }
  ReadDevice();

  // A model of none of the table's lines leaves the names empty: the first
  // walk ends the run with the database's error. So does a script that
  // fails while it runs (the engine's error); what it logged until then stays.
  AnalyserTables tables = AnalyserTablesForModel(model_);
  Walk(tables.current, "curdate", "ТЕК", dortex::analyser::kCurrentFunction, period ? first : 0, last, engine);
  Walk(tables.day, "curday", "СУТ", dortex::analyser::kDayFunction, period ? first : 0, last, engine);
  Walk(tables.hour, "curday", "ЧАС", dortex::analyser::kHourFunction, period ? first : 0, last, engine);
  query->Close();
  if (transaction->InTransaction()) transaction->Commit();
  arch_code.clear();
  return result;
}

// The left joins keep the device's row when it has no model or header record. Must run before the
// walks, which need `model_` for the table names and `hdr_id` for the rows, and closes the shared
// query for them.
void DataAnalizer::ReadDevice() {
  query->SetSQL(
      "SELECT d.dev_num, m.model_name, h.hdr_id FROM devices d LEFT JOIN devmodels m ON m.model_id = d.model_id "
      "LEFT JOIN nrv_hdr h ON h.dev_id = d.dev_id WHERE d.dev_id = :dev_id");
  query->ParamByName("dev_id") = dev_id;
  query->ExecQuery();
  model_.clear();
  hdr_id = 0;
  if (!query->Eof()) {
    model_ = query->FieldByName("MODEL_NAME").AsString();
    log_device = model_ + " №" + query->FieldByName("DEV_NUM").AsString();
    hdr_id = query->FieldByName("HDR_ID").AsInteger();
  }
  query->Close();
}

// Calls the script's function once per row, in date order, both ends of a period included. Table
// and column names cannot be bound as parameters, so they are joined into the text; they come from
// the fixed names in this file, while the values are bound.
void DataAnalizer::Walk(const std::string& table, const std::string& dateField, const char* archCode,
                        const char* function, TDateTime first, TDateTime last, ScriptEngine& engine) {
  std::string sql = "SELECT * FROM " + table + " WHERE hdr_id = :hdr_id";
  if (first != 0)
    sql += " AND " + dateField + " BETWEEN :first_date AND :last_date ORDER BY " + dateField;
  else
    sql += " ORDER BY " + dateField;
  query->SetSQL(sql);
  query->ParamByName("hdr_id") = hdr_id;
  if (first != 0) {
    query->ParamByName("first_date") = DbValue::Timestamp(first);
    query->ParamByName("last_date") = DbValue::Timestamp(last);
  }
  // Set before the first row, because the script's "log" picks the date column by it.
  arch_code = archCode;
  bool hasFunction = engine.HasFunction(function);
  for (query->ExecQuery(); !query->Eof(); query->Next()) {
    if (hasFunction) engine.CallFunction(function);
  }
}

void DataAnalizer::WriteJournalRow(const std::string& message, const std::string& archCode, const DbValue& curday) {
  // Set before the insert, so that a finding counts even when its row cannot be stored.
  result = false;
  try {
    // A separate transaction lets the row be committed at once without ending the one the walk's
    // open query runs in. A failed insert is reported and not thrown, so the script goes on.
    TIBTransaction trn(*database, kTransactionParams);
    TIBSQL ins(trn);
    ins.SetSQL(
        "INSERT INTO log (log_date, log_event, log_device, arch_code, curday, dev_id) "
        "VALUES ('NOW', :log_event, :log_device, :arch_code, :curday, :dev_id)");
    ins.ParamByName("log_event") = ForJournal(message, kEventChars);
    ins.ParamByName("log_device") = ForJournal(log_device, kDeviceChars);
    ins.ParamByName("arch_code") = archCode;
    ins.ParamByName("curday") = curday;
    ins.ParamByName("dev_id") = dev_id;
    ins.ExecQuery();
    trn.Commit();
  } catch (const std::exception& e) {
    ReportWriteFailure(e);
  }
}

void DataAnalizer::ReportWriteFailure(const std::exception& e) const {
  // An unattended read has nobody to answer a box: it would wait for ever.
  if (unattended_)
    LogError(std::string("Ошибка (Анализатор данных): ") + e.what());
  else
    dortex::ShowTopBox(dortex::BoxKind::Information, "Ошибка (Анализатор данных)", e.what());
}

// Dates the entry with the archive row being walked. Outside a walk the archive code is empty, and
// the call writes nothing.
void DataAnalizer::WriteAnalyserLog(const std::string& message) {
  DbValue day;
  try {
    if (arch_code == "ТЕК")
      day = query->FieldByName("CURDATE");
    else if (arch_code == "СУТ" || arch_code == "ЧАС")
      day = query->FieldByName("CURDAY");
    else
      return;
  } catch (const std::exception& e) {
    ReportWriteFailure(e);
    return;
  }
  WriteJournalRow(message, arch_code, day);
}

// Turns the engine's row in the whole script into a row of one body. With markers in rows 2, 10
// and 20, an error in row 13 first gives row 11 of the current body, then row 3 of the day body,
// which stands; the hour marker lies below it. This relies on the bodies following each other in
// the order of the list. An error above all markers keeps its row and names no page.
void DataAnalizer::LogCompileError(const ScriptError& e, const std::string& script, TDateTime periodFirst) {
  // The position as the script editor counts it: the page and the row of
  // the body.
  std::string where;
  if (e.row > 0) {
    struct Body {
      const char* marker;
      const char* page;
    } bodies[] = {{"{ //current", "Текущие параметры"}, {"{ //day", "Суточная запись"}, {"{ //hour", "Часовая запись"}};
    int bodyRow = e.row;
    const char* page = nullptr;
    for (const auto& b : bodies) {
      auto p = script.find(b.marker);
      if (p == std::string::npos) continue;
      int markerRow = 1;
      // Rows count from 1, so the marker's row is one more than the line breaks before it.
      for (size_t i = 0; i < p; ++i) markerRow += script[i] == '\n';
      if (e.row > markerRow) {
        bodyRow = e.row - markerRow;
        page = b.page;
      }
    }
    where = std::string(" (") + (page ? std::string(page) + ", " : "") + "Строка: " + std::to_string(bodyRow) +
            ", Cимвол: " + std::to_string(e.column) + ")";
  }
  // An analyser row about no archive row (no archive code), dated with the
  // period's first day when a period was given, so that the period's
  // journal shows it.
  DbValue day;
  if (periodFirst != 0) day = DbValue::Timestamp(periodFirst);
  WriteJournalRow("Скрипт анализатора не компилируется: " + std::string(e.what()) + where, "", day);
}
