#pragma once

// The data analyser: runs a device's test script (DEVICES.TEST_SCRIPT) over
// the device's current-value, daily and hourly rows and turns every complaint
// of the script (its log calls) into a row of the journal table LOG.
//
// A run happens on demand from the main window and in a plug-in's exchange
// thread after a read has been stored, each time on the caller's own
// connection. The object lives for one run.
//
// A run with a script starts the device's journal again: every journal row
// of the device is deleted first, whoever wrote it. A script that does not
// compile leaves a journal row saying why; one that fails while running (an
// endless loop ends at the engine's step budget) ends the run with the
// engine's error.

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/DateTime.h"
#include "runtime/Export.h"
#include "platform/db/Database.h"

namespace dortex::script {
class ScriptEngine;
class ScriptError;
class Value;
}  // namespace dortex::script

// The three tables of a model's rows (current, daily, hourly); empty names
// for a model the analyser does not know.
struct AnalyserTables {
  std::string current, day, hour;
};
DORTEX_API AnalyserTables AnalyserTablesForModel(const std::string& modelName);

// The device's script as stored (empty when the device or the script is
// missing), and the store of a new one. The script column holds the bytes of
// the database's code page (Windows-1251); a script stored as UTF-8 is read
// as well.
DORTEX_API std::string ReadTestScript(TIBTransaction& trn, int32_t devId);
// The statement ReadTestScript runs.
inline constexpr const char* kTestScriptSql = "SELECT test_script FROM devices WHERE dev_id = :dev_id";
DORTEX_API void WriteTestScript(TIBTransaction& trn, int32_t devId, const std::string& script);

class DORTEX_API DataAnalizer {
 public:
  explicit DataAnalizer(TIBDatabase* database);
  ~DataAnalizer();
  DataAnalizer(const DataAnalizer&) = delete;
  DataAnalizer& operator=(const DataAnalizer&) = delete;

  // Runs the device's script over its rows, all of them when first or last
  // is 0, else those whose date lies between first and last. True when
  // nothing was written to the journal (no script, or nothing logged); false
  // when a journal row was written or the script does not compile. Database
  // failures (a field name that the walked table lacks, a model of no known
  // tables) end the run with EIBError, a script's run-time error with the
  // engine's ScriptError; the journal rows written until then stay.
  bool RunAnalysis(int32_t devId, TDateTime first, TDateTime last);

  // The body of the script's log call: one journal row for the row being
  // analysed. A failure is shown in a top-most box "Ошибка (Анализатор
  // данных)" (or, for an unattended run, written to the exchange log); the
  // run goes on.
  void WriteAnalyserLog(const std::string& message);

  // An unattended run (a scheduled read) asks nobody: a journal row that
  // cannot be written goes to the exchange log instead of a box.
  void SetUnattended(bool unattended) { unattended_ = unattended; }

  // The step budget of one call of a script function.
  void SetStepLimit(uint64_t steps) { stepLimit_ = steps; }

 private:
  dortex::script::Value FieldValue(const std::string& name) const;
  void WriteJournalRow(const std::string& message, const std::string& archCode, const DbValue& curday);
  void Walk(const std::string& table, const std::string& dateField, const char* archCode, const char* function,
            TDateTime first, TDateTime last, dortex::script::ScriptEngine& engine);
  void ReadDevice();
  void LogCompileError(const dortex::script::ScriptError& e, const std::string& script, TDateTime periodFirst);

  TIBDatabase* database;
  bool result = true;
  int32_t dev_id = 0;
  int32_t hdr_id = 0;
  std::string log_device;
  std::string model_;
  std::string arch_code;
  std::unique_ptr<TIBTransaction> transaction;
  std::unique_ptr<TIBSQL> query;
  void ReportWriteFailure(const std::exception& e) const;

  uint64_t stepLimit_;
  bool unattended_ = false;
};
