/*
 * Runs the analyser on the seeded AnalyserDb and compares the returned flag, the error and the
 * whole journal of the device with what is expected. The flag is true when the run had nothing to
 * report, and false when the script logged something or did not compile. Two tables hold most of
 * the cases, kCases for runs that return and kFailures for runs that end with an exception;
 * separate tests cover row texts, refused journal rows, the code page of the stored script and the
 * tables chosen by model name. Each run gets a new database, because it deletes and rewrites
 * journal rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/Logging.h"
#include "runtime/events/OperatorPrompt.h"
#include "common/analyser/DataAnalizer.h"
#include "common/analyser/TestScript.h"
#include "common/analyser/AnalyserTestDb.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptValue.h"
#include "runtime/text/Codepage.h"

using dortex::analyser::JoinTestScript;

namespace {

// Bodies in the order current, daily, hourly. Even three empty bodies give a script with its
// functions, which is not the same as the empty string that means "no script" in AnalysisCase.
std::string Script(const std::string& current, const std::string& day, const std::string& hour) {
  return JoinTestScript({current, day, hour});
}

struct AnalysisCase {
  const char* name;
  int dev;
  std::string script;  // "" leaves the device without a script
  // 0 for both asks for the whole period. A first date with a last of 0 is no limit either, as the
  // case FirstDateAloneMeansAllRows checks.
  TDateTime first, last;
  bool expected;
  std::vector<std::string> journal;  // the device's journal afterwards
};

// GoogleTest finds this through the namespace of the type, so it must stay beside it; a failure
// then prints the name of the case and not the bytes of the struct.
void PrintTo(const AnalysisCase& c, std::ostream* os) { *os << c.name; }

class Analysis : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(Analysis, WritesTheFindingsOfTheScript) {
  const AnalysisCase& c = GetParam();
  AnalyserDb db;
  // With no script nothing is written at all, so TEST_SCRIPT keeps the NULL it was inserted with.
  if (!c.script.empty()) db.SetScript(c.dev, c.script);
  DataAnalizer analyser(&db.db());
  // Bounds a script that does not end, so that the test fails instead of hanging. The message
  // expected in kFailures quotes the same number.
  analyser.SetStepLimit(20000);
  EXPECT_EQ(analyser.RunAnalysis(c.dev, c.first, c.last), c.expected);
  // The whole list is compared, so a row left over from before the run or a changed order fails
  // too.
  EXPECT_EQ(db.Journal(c.dev), c.journal);
}

// Two findings for each daily row above 90. Device 1 has 95, 60 and 99 on 1, 2 and 3 March, which
// makes four rows, two for the 1st and two for the 3rd. It must stay above kCases, which copies it
// while the globals are initialised in order.
const std::string kTwoLogs =
    Script("", "if (val(\"c1_t1\") > 90) {\n  log(\"T1 > 90\");\n  log(\"T1=\" + val(\"c1_t1\"));\n}\n", "");

const AnalysisCase kCases[] = {
    {"NoScriptLeavesTheJournal", 3, "", 0, 0, true, {"-||Считан прибор", "СУТ|01.01.2024|old"}},
    // A run with a script deletes every journal row of the device first,
    // whoever wrote it.
    {"NothingLoggedLeavesAnEmptyJournal", 1, Script("int a = 1;", "if (val(\"c1_t1\") > 500) log(\"x\");", ""), 0, 0,
     true, {}},
    {"TwoLogsInOneDailyRowWholePeriod", 1, kTwoLogs, 0, 0, false,
     {"СУТ|01.03.2024|T1 > 90", "СУТ|01.03.2024|T1=95", "СУТ|03.03.2024|T1 > 90", "СУТ|03.03.2024|T1=99"}},
    {"APeriod", 1, kTwoLogs, EncodeDate(2024, 3, 2), EncodeDate(2024, 3, 3), false,
     {"СУТ|03.03.2024|T1 > 90", "СУТ|03.03.2024|T1=99"}},
    {"FirstDateAloneMeansAllRows", 1, kTwoLogs, EncodeDate(2024, 3, 2), 0, false,
     {"СУТ|01.03.2024|T1 > 90", "СУТ|01.03.2024|T1=95", "СУТ|03.03.2024|T1 > 90", "СУТ|03.03.2024|T1=99"}},
    {"OnlyTheDevicesOwnRows", 2, kTwoLogs, 0, 0, false, {"СУТ|01.03.2024|T1 > 90", "СУТ|01.03.2024|T1=200"}},
    {"CurrentDailyHourlyNullAndFlags", 1,
     Script("log(\"cur \" + val(\"C1_T1\"));",
            "if (VarIsNull(val(\"c1_t2\"))) log(\"no T2\");\nif (val(\"flags\") & 4) log(\"flag 4\");",
            "if (val(\"c1_t1\") > 100) log(\"hour \" + FormatFloat(\"0.0\", val(\"c1_t1\")));"),
     0, 0, false,
     {"ТЕК|05.03.2024 10:00:00|cur 70", "СУТ|01.03.2024|no T2", "СУТ|01.03.2024|flag 4",
      "ЧАС|" + dortex::script::DateTimeToStr(EncodeDateTime(2024, 3, 2, 2, 0, 0)) + "|hour 120.0"}},
    {"CompileErrorIsJournaled", 1, Script("", "int a = 1;\nlog(\"x\") log(\"y\");", ""), 0, 0, false,
     {"||Скрипт анализатора не компилируется: Ожидается ';' (Суточная запись, Строка: 2, Cимвол: 10)"}},
    {"CompileErrorWithAPeriodCarriesItsFirstDay", 1, Script("", "", "undefined();"), EncodeDate(2024, 3, 2),
     EncodeDate(2024, 3, 3), false,
     {"|02.03.2024|Скрипт анализатора не компилируется: Неизвестный идентификатор: 'undefined' (Часовая запись, "
      "Строка: 1, Cимвол: 1)"}},
};

// The case names become parts of test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, Analysis, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that fails after the journal was deleted ends with the error, as
// the caller sees it; the deletion and the rows logged before the failure
// stay.
struct FailureCase {
  const char* name;
  std::string script;
  bool unknownModel;          // the device's model names none of the table's lines
  bool databaseError;         // EIBError, else the engine's ScriptError
  std::string message;        // the error's text ("" for a database error)
  std::vector<std::string> journal;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AnalysisFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AnalysisFailure, EndsTheRunWithItsError) {
  const FailureCase& c = GetParam();
  AnalyserDb db;
  // Moves only device 1 to a new model; the header and the NRV120 rows stay as they were, so the
  // model name is the only thing that makes the run fail.
  if (c.unknownModel) {
    db.Exec("insert into DEVMODELS (MODEL_ID, TYPE_ID, MODEL_NAME) values (2, 1, 'ТЭМ-104')");
    db.Exec("update DEVICES set MODEL_ID = 2 where DEV_ID = 1");
  }
  db.SetScript(1, c.script);
  DataAnalizer analyser(&db.db());
  analyser.SetStepLimit(20000);
  if (c.databaseError) {
    EXPECT_THROW(analyser.RunAnalysis(1, 0, 0), EIBError);
  } else {
    // Written out because the text of the error is compared as well. A run that returns is
    // reported by ADD_FAILURE, and an exception of another type leaves the test and fails it
    // there.
    try {
      analyser.RunAnalysis(1, 0, 0);
      ADD_FAILURE() << "the run ended without an error";
    } catch (const dortex::script::ScriptError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Device 1 starts with two seeded rows, so an empty list here proves that they were deleted
  // before the error and not brought back.
  EXPECT_EQ(db.Journal(1), c.journal);
}

// EndlessLoop logs from the current body, then spends its 20000 steps in the daily one, so the
// hourly body is not reached. DeepRecursion calls the function that JoinTestScript puts around its
// own body; the ten blocks around the call use up the 4000 levels before the step limit is
// reached.
const FailureCase kFailures[] = {
    {"EndlessLoop", Script("log(\"before\");", "while (true) {}", "log(\"never\");"), false, false,
     "Превышен предел шагов выполнения скрипта (20000): возможно, бесконечный цикл",
     {"ТЕК|05.03.2024 10:00:00|before"}},
    {"DeepRecursion", Script("{{{{{{{{{{ AnalizeCurrentParams(); }}}}}}}}}}", "log(\"never\");", ""), false, false,
     "Слишком глубокая рекурсия или вложенность блоков при выполнении скрипта (более 4000 уровней)", {}},
    {"AModelOfNoKnownTables", Script("log(\"x\");", "", ""), true, true, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, AnalysisFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataAnalizer, JournalRowsNameTheDevice) {
  AnalyserDb db;
  db.SetScript(1, Script("log(\"Температура \" + val(\"c1_t1\") + \" °C\");", "", ""));
  DataAnalizer analyser(&db.db());
  EXPECT_FALSE(analyser.RunAnalysis(1, 0, 0));
  auto j = db.Journal(1);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0], "ТЕК|05.03.2024 10:00:00|Температура 70 °C");
  // The model name followed by DEV_NUM, which is 1000 + 1 for device 1. Journal must have been
  // called before, as it fills lastDevice.
  EXPECT_EQ(db.lastDevice(), "НРВ-Н120 №1001");
}

TEST(DataAnalizer, UnknownFieldEndsTheRunWithTheDatabaseError) {
  AnalyserDb db;
  // To the compiler the field name is just a text, so the mistake comes out only when a daily row
  // is read, and then as the error of the database and not as a ScriptError.
  db.SetScript(1, Script("", "log(val(\"no_such_field\"));", ""));
  DataAnalizer analyser(&db.db());
  EXPECT_THROW(analyser.RunAnalysis(1, 0, 0), EIBError);
}

TEST(DataAnalizer, LongAndForeignTextsStillMakeARow) {
  AnalyserDb db;
  db.SetScript(1, Script("string s = \"\"; for (int i = 0; i < 300; i++) s = s + \"ж\"; log(s);\nlog(\"∑ ok\");",
                         "", ""));
  DataAnalizer analyser(&db.db());
  EXPECT_FALSE(analyser.RunAnalysis(1, 0, 0));
  auto j = db.Journal(1);
  ASSERT_EQ(j.size(), 2u);
  // LOG_EVENT holds 256 characters, so 300 letters are cut to 256. The cut is counted in
  // characters: "ж" takes two bytes in UTF-8, and a cut by those bytes would keep half as many.
  // The sign "∑" has no place in code page 1251 and becomes "?".
  std::string cut;
  for (int i = 0; i < 256; ++i) cut += "ж";
  EXPECT_EQ(j[0], "ТЕК|05.03.2024 10:00:00|" + cut);
  EXPECT_EQ(j[1], "ТЕК|05.03.2024 10:00:00|? ok");
}

// Filled by the box handler of the next test and cleared at the start of each of its passes.
std::vector<dortex::BoxRequest> g_boxes;

// A journal row that cannot be written: the operator's run shows the error
// in a top-most box, an unattended run writes it to the exchange log; the run
// goes on with the next row either way.
TEST(DataAnalizer, AJournalWriteErrorIsShownOrLoggedAndTheRunGoesOn) {
  for (bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "unattended" : "operator's run");
    AnalyserDb db;
    db.Exec("create exception E_NO_LOG 'journal refused'");
    // Position 10 puts this trigger after TRG_LOG, which has the default position 0. It refuses
    // only the text 'fail', so the 'ok' that follows can show that the run went on.
    db.Exec("create trigger TRG_LOG_REFUSE FOR LOG BEFORE INSERT POSITION 10 AS BEGIN IF (NEW.LOG_EVENT = 'fail') "
            "THEN EXCEPTION E_NO_LOG; END");
    db.settings().store().WriteInteger(dortex::kSettingsKey, "Logging", 1);
    std::filesystem::create_directories(db.settings().docs() + "/Dortex");
    // Both passes share one process, so the logging state is reset once the settings and the
    // folder of this pass are in place.
    ResetLoggingState();
    db.SetScript(1, Script("log(\"fail\");\nlog(\"ok\");", "", ""));
    g_boxes.clear();
    // Answers at once in place of a real box, which would wait for somebody to press its button.
    dortex::SetBoxHandler([](const dortex::BoxRequest& r) {
      g_boxes.push_back(r);
      return dortex::BoxAnswer::Ok;
    });
    DataAnalizer analyser(&db.db());
    analyser.SetUnattended(unattended);
    EXPECT_FALSE(analyser.RunAnalysis(1, 0, 0));
    // Taken out before the checks: a failing ASSERT leaves the function at once and would leave
    // the handler installed for later tests.
    dortex::SetBoxHandler(nullptr);
    auto j = db.Journal(1);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0], "ТЕК|05.03.2024 10:00:00|ok");
    std::ifstream log(LogPath());
    std::stringstream text;
    // If no log was written, the file does not open and text stays empty, which is what the
    // operator's pass expects.
    text << log.rdbuf();
    if (unattended) {
      EXPECT_TRUE(g_boxes.empty());
      EXPECT_NE(text.str().find("[ERROR] Ошибка (Анализатор данных): "), std::string::npos) << text.str();
      EXPECT_NE(text.str().find("journal refused"), std::string::npos) << text.str();
    } else {
      ASSERT_EQ(g_boxes.size(), 1u);
      EXPECT_EQ(g_boxes[0].caption, "Ошибка (Анализатор данных)");
      EXPECT_NE(g_boxes[0].text.find("journal refused"), std::string::npos) << g_boxes[0].text;
      EXPECT_EQ(g_boxes[0].kind, dortex::BoxKind::Information);
      EXPECT_EQ(g_boxes[0].buttons, dortex::BoxButtons::Ok);
      EXPECT_TRUE(g_boxes[0].topmost);
      EXPECT_EQ(text.str(), "");
    }
  }
}

TEST(DataAnalizer, ScriptIsStoredInTheDatabaseCodePageAndReadBack) {
  AnalyserDb db;
  std::string script = Script("log(\"Давление\");", "", "");
  db.SetScript(1, script);
  {
    TIBTransaction trn(db.db());
    TIBSQL q(trn);
    q.SetSQL("select TEST_SCRIPT from DEVICES where DEV_ID = 1");
    q.ExecQuery();
    // Read straight from the blob, without ReadTestScript, to see the stored bytes: the writer
    // converts to code page 1251 and the reader back to UTF-8.
    EXPECT_EQ(q.Field(0).AsString(), dortex::Utf8ToCp1251(script));
    q.Close();
    EXPECT_EQ(ReadTestScript(trn, 1), script);
    // A script written as UTF-8 reads the same.
    TIBSQL u(trn);
    u.SetSQL("update DEVICES set TEST_SCRIPT = :S where DEV_ID = 2");
    u.ParamByName("S") = script;
    u.ExecQuery();
    // The update is not committed; it is seen because the reading goes through the same
    // transaction. A device that does not exist, such as 99, gives an empty script and no error.
    EXPECT_EQ(ReadTestScript(trn, 2), script);
    EXPECT_EQ(ReadTestScript(trn, 99), "");
  }
}

// Several names begin with another one of the list: "НРВ-Н12" starts "НРВ-Н120", yet they lead to
// NRV2 and NRV120. A match by beginnings would therefore have to try the longer names first. An
// unknown model gives an empty table name here, not an exception.
TEST(DataAnalizer, ModelsChooseTheirTables) {
  struct {
    const char* model;
    const char* current;
  } cases[] = {{"НРВ-Н100", "NRV100_CUR"}, {"НРВ-Н120", "NRV120_CUR"}, {"НРВ-Н20", "NRV120_CUR"},
               {"НРВ-Н130", "NRV130_CUR"}, {"НРВ-Н30", "NRV130_CUR"},  {"НРВ-Н12", "NRV2_CUR"},
               {"НРВ-Н13", "NRV3_CUR"},    {"НРВ-Н1", "NRV1_CUR"},     {"НРВ-Н2", "NRV2_CUR"},
               {"НРВ-Н5", "NRV3_CUR"},     {"ZA-01", "JZ1_CUR"},       {"VA-Z", "JZ1_CUR"},
               {"ЩЮ-02", "WZ02_CUR"},      {"ЩЮ-03", "WZ03_CUR"},      {"СПТ-961", "SPT_CUR"},
               {"ВКТ-7", "DOZ7_CUR"},      {"Unknown", ""}};
  for (const auto& c : cases) EXPECT_EQ(AnalyserTablesForModel(c.model).current, c.current) << c.model;
  AnalyserTables t = AnalyserTablesForModel("НРВ-Н120");
  EXPECT_EQ(t.day, "NRV120_DAY");
  EXPECT_EQ(t.hour, "NRV120_HOUR");
}

}  // namespace
