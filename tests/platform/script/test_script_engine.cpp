/*
 * Runs small scripts through ScriptEngine and compares what they report, or how they fail, with
 * expected texts. A program is handed over with SetProgram, checked by Compile, and then run
 * either as a whole by Execute or one function at a time by CallFunction. Two tables drive the
 * bulk of the cases, one for results and one for compile errors with their positions. The later
 * tests cover host functions, globals, the step limit, the locale and the depth limit, the last on
 * threads with stacks of different sizes. The numeric locale is shared by the whole process, so
 * tests that depend on it set it themselves.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/TextUtil.h"
#include "platform/script/ScriptEngine.h"
#include "runtime/Thread.h"

using dortex::script::ScriptEngine;
using dortex::script::ScriptError;
using dortex::script::Value;

namespace {

// Runs a program whose main block reports through out(...); returns the
// reported texts joined by "|".
struct Harness {
  ScriptEngine engine;
  // One entry per call of out, already turned into text at that moment, so a later locale change
  // does not alter it.
  std::vector<std::string> out;
  explicit Harness(const std::string& text) {
    // The two numbers are the least and the greatest argument count, which is why out(1, 2) is a
    // compile error in kErrors. The lambda holds this, so a Harness must not be copied or moved
    // once built.
    engine.AddFunction("out", 1, 1, [this](const std::vector<Value>& a) {
      out.push_back(a[0].AsText());
      return Value();
    });
    // Stands for a host data source: "NONE" gives null, any other name gives 5 March 2024 at
    // midnight.
    engine.AddFunction("field", 1, 1, [](const std::vector<Value>& a) {
      if (a[0].AsText() == "NONE") return Value();
      return Value::FromDate(EncodeDateTime(2024, 3, 5, 0, 0, 0));
    });
    engine.SetProgram(text);
  }
  std::string Joined() const {
    std::string s;
    // An empty text still gets its separators, so "0|0||False|True" holds five reports, the third
    // one empty. A single empty report looks the same as no report.
    for (size_t i = 0; i < out.size(); ++i) s += (i ? "|" : "") + out[i];
    return s;
  }
};

struct RunCase {
  const char* program;
  const char* expected;
};

// gtest finds this overload through the argument's namespace and shows the program text for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.program; }

class ScriptRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(ScriptRuns, ReportWhatTheProgramComputes) {
  // Numbers are written with the separator of LC_NUMERIC, and the table expects a point.
  std::setlocale(LC_NUMERIC, "C");
  Harness r(GetParam().program);
  ASSERT_TRUE(r.engine.Compile()) << r.engine.ErrorMessage() << " at " << r.engine.ErrorPos();
  r.engine.Execute();
  EXPECT_EQ(r.Joined(), GetParam().expected) << GetParam().program;
}

// Some results worth tracing. The for loop adds 1, 3, 5 and 7 to get 16: even numbers are skipped
// and 9 breaks out. Integer division cuts toward zero, so -7 / 2 is -3. Round takes a half to the
// even neighbour, 2.5 to 2 but 3.5 to 4. 0x0105 is 261, hence 263 after | 2 and 260 after ^ 1. A
// switch falls through without break, so "b" reports 2 and then 3. In 1 + 2 + "x" the sum comes
// first and gives 3x.
const RunCase kRuns[] = {
    // declarations and their defaults
    {"{ int i; double d; string s; bool b; variant v; out(i); out(d); out(s); out(b); out(VarIsNull(v)); }",
     "0|0||False|True"},
    {"{ int i = 7, j = i * 2; out(j); }", "14"},
    {"{ var x = \"a\"; x = 3; out(x + 1); }", "4"},
    // typed variables convert what is assigned
    {"{ int i = 7.9; out(i); i = \"12\"; out(i + 1); double d = 5; out(d / 2); }", "7|13|2.5"},
    {"{ string s = 5; out(s + 5); bool b = 3; out(b); }", "55|True"},
    // arithmetic, integer and floating point
    {"{ out(7 / 2); out(7.0 / 2); out(7 % 3); out(-7 / 2); out(2 + 3 * 4 - (1 + 1)); }", "3|3.5|1|-3|12"},
    {"{ out(0.1 + 0.2); out(1e20); out(0.00001); out(-1.5e-7); out(1.0 / 3); }",
     "0.3|1E20|1E-5|-1.5E-7|0.333333333333333"},
    // comparison and logic, short circuit
    {"{ out(1 < 2); out(2 <= 1); out(\"a\" == \"a\"); out(\"b\" > \"a\"); out(1 == 1.0); out(\"5\" == 5); }",
     "True|False|True|True|True|True"},
    {"{ out(true && false); out(true || StrToFloat(\"x\") > 0); out(false && StrToFloat(\"x\") > 0); }", "False|True|False"},
    // bit sets of flag words
    {"{ int f = 0x0105; out(f & 0x04); out((f & 0x100) != 0); out(f | 2); out(f ^ 1); out(~0); out(1 << 4); "
     "out(f >> 8); }",
     "4|True|263|260|-1|16|1"},
    // concatenation with numbers, variants and null
    {"{ variant v = 2.5; out(\"t=\" + v + \" \" + 3); out(\"n=\" + field(\"NONE\")); out(1 + 2 + \"x\"); }",
     "t=2.5 3|n=|3x"},
    {"{ out(field(\"CURDAY\")); out(\"day \" + DateToStr(field(\"CURDAY\"))); }", "05.03.2024|day 05.03.2024"},
    // null in arithmetic and comparisons
    {"{ variant n = null; out(VarIsNull(n + 1)); out(n == null); out(n < 1); out(n > 1); out(n != 0); "
     "if (n) out(\"t\"); else out(\"f\"); }",
     "True|True|False|False|True|f"},
    // control flow
    {"{ int s = 0; for (int i = 1; i <= 10; i++) { if (i % 2 == 0) continue; if (i > 7) break; s += i; } out(s); }",
     "16"},
    {"{ int i = 0; while (i < 3) i++; out(i); do { i--; } while (i > 0); out(i); do i = 5; while (false); out(i); }",
     "3|0|5"},
    {"{ for (int k = 0; k < 4; ++k) switch (k) { case 0: out(\"z\"); break; case 1: case 2: out(\"o\" + k); "
     "break; default: out(\"d\"); } }",
     "z|o1|o2|d"},
    {"{ switch (\"b\") { case \"a\": out(1); case \"b\": out(2); case \"c\": out(3); } }", "2|3"},
    {"{ if (1) if (0) out(\"a\"); else out(\"b\"); }", "b"},
    // functions: by name, parameters, return values, recursion, forward calls
    {"int Fact(int n) { if (n <= 1) return 1; return n * Fact(n - 1); }\n{ out(Fact(10)); out(Later(2)); }\n"
     "double Later(double x) { return x / 4; }",
     "3628800|0.5"},
    {"int g = 5;\nvoid Bump() { g++; }\n{ Bump(); Bump(); out(g); }", "7"},
    {"void Early() { out(\"a\"); return; out(\"b\"); }\n{ Early(); }", "a"},
    // identifiers and keywords are case-insensitive
    {"{ INT Value = 3; IF (value == 3) OUT(VALUE); Out(inttostr(vAlUe)); }", "3|3"},
    // the standard library
    {"{ out(IntToStr(42)); out(FloatToStr(2.5)); out(StrToFloat(\"3,25\") + StrToFloat(\" 1.5 \")); }",
     "42|2.5|4.75"},
    {"{ out(Abs(-3)); out(Abs(-2.5)); out(Round(2.5)); out(Round(3.5)); out(Round(-2.6)); out(Trunc(-2.6)); "
     "out(Trunc(9.99)); }",
     "3|2.5|2|4|-3|-2|9"},
    {"{ out(FormatFloat(\"0.00\", 3.14159)); out(FormatFloat(\"#.##\", 2.5)); out(FormatFloat(\"0\", 2.6)); "
     "out(FormatFloat(\"#,##0.0\", 1234567.89)); out(FormatFloat(\"000\", 7)); out(FormatFloat(\"0.0 'м3'\", 12)); "
     "out(FormatFloat(\"0.00\", -0.001)); }",
     "3.14|2.5|3|1 234 567.9|007|12.0 м3|0.00"},
    {"{ out(DateTimeToStr(field(\"X\") + 0.5)); out(DateToStr(45000)); }",
     "05.03.2024 12:00:00|15.03.2023"},
    // comments and strings
    {"{ /* block\n comment */ out('single' + \"\\\"q\\\"\"); // line comment\n out(\"кириллица\"); }",
     "single\"q\"|кириллица"},
    // an empty program and an empty main block
    {"", ""},
    {"{}", ""},
};

// gtest accepts only letters, digits and underscores in these names, so the index serves instead
// of the program. Inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ScriptRuns, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return "program" + std::to_string(info.index); });

// Row and column count from 1, and the column counts characters rather than bytes: after the
// two-byte "ё" the '#' is expected at 13, not 14.
struct ErrorCase {
  const char* program;
  const char* message;  // a part of the message
  int row;
  int column;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.program; }

class ScriptCompileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptCompileErrors, GiveMessageRowAndColumn) {
  Harness r(GetParam().program);
  ASSERT_FALSE(r.engine.Compile());
  EXPECT_NE(r.engine.ErrorMessage().find(GetParam().message), std::string::npos) << r.engine.ErrorMessage();
  EXPECT_EQ(r.engine.ErrorRow(), GetParam().row) << r.engine.ErrorMessage();
  EXPECT_EQ(r.engine.ErrorColumn(), GetParam().column) << r.engine.ErrorMessage();
  EXPECT_EQ(r.engine.ErrorPos(), std::to_string(GetParam().row) + ":" + std::to_string(GetParam().column));
}

// A missing ';' is reported at the token found in its place, so out(1) without one points to row
// 3, where the next call starts. A missing '}' points just past the end of the text, column 10
// after nine characters. Unclosed strings and comments point to where they open, and a wrong
// argument count to the name of the called function. "\r\n" counts as one line break.
const ErrorCase kErrors[] = {
    {"{\n  out(1)\n  out(2);\n}", "Ожидается ';'", 3, 3},
    {"{\n  Missing(1);\n}", "Неизвестный идентификатор: 'Missing'", 2, 3},
    {"{\n  x = 1;\n}", "Неизвестный идентификатор: 'x'", 2, 3},
    {"{ int a; int A; }", "Повторное объявление", 1, 14},
    {"{ out(1, 2); }", "Неверное число параметров", 1, 3},
    {"void F(int a) {}\n{ F(); }", "Неверное число параметров", 2, 3},
    {"{ out(\"abc); }", "Незавершённая строка", 1, 7},
    {"{ break; }", "'break' вне цикла", 1, 3},
    {"{ out(1 + ); }", "Ожидается выражение", 1, 11},
    {"{ int x = 1; x + 1 = 2; }", "Ожидается переменная", 1, 14},
    {"{ out(\"ё\"); # }", "Недопустимый символ '#'", 1, 13},
    {"void A() {}\nvoid a() {}", "Повторное объявление", 2, 6},
    {"{ out(1);", "Ожидается '}'", 1, 10},
    {"{ /* open", "Незакрытый комментарий", 1, 3},
    {"{ void v; }", "void", 1, 3},
    {"{\r\n  out(1)\r\n  out(2);\r\n}", "Ожидается ';'", 3, 3},
    {"{ int п; }", "Недопустимый символ 'п'", 1, 7},
};

INSTANTIATE_TEST_SUITE_P(Table, ScriptCompileErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return "program" + std::to_string(info.index); });

TEST(ScriptEngine, DeepNestingIsACompileErrorNotACrash) {
  // Three different ways to nest: blocks, parentheses and a chain of unary operators. Each needs
  // its own depth check in the compiler.
  for (const std::string& program : {std::string(100000, '{'), "{ out(" + std::string(100000, '(') + "1); }",
                                     "{ out(" + std::string(100000, '!') + "1); }"}) {
    ScriptEngine e;
    e.SetProgram(program);
    EXPECT_FALSE(e.Compile());
    // The first two programs also lack their closing brackets, so the message has to show that
    // depth was the reason for the refusal.
    EXPECT_NE(e.ErrorMessage().find("Слишком"), std::string::npos) << e.ErrorMessage();
  }
}

TEST(ScriptEngine, CallsFunctionsByNameWithHostFunctions) {
  ScriptEngine e;
  std::vector<std::string> logged;
  // Knows one name, compared without regard to case, and gives null for others. The script's
  // "c1_t1" thus reads 95.5 and its "c1_t2" is null.
  e.AddFunction("val", 1, 1, [](const std::vector<Value>& a) {
    return EqualsNoCaseAscii(a[0].AsText(), "C1_T1") ? Value(95.5) : Value();
  });
  e.AddFunction("log", 1, 1, [&](const std::vector<Value>& a) {
    logged.push_back(a[0].AsText());
    return Value();
  });
  e.SetProgram(
      "void AnalizeCurrentParams()\n{ //current\n} //current\n\n"
      "void AnalizeDayRecord()\n{ //day\nif (val(\"c1_t1\") > 90) log(\"T1 high: \" + val(\"c1_t1\"));\n"
      "if (VarIsNull(val(\"c1_t2\"))) log(\"no T2\");\n} //day\n\n"
      "void AnalizeHourRecord()\n{ //hour\n} //hour\n{}");
  ASSERT_TRUE(e.Compile()) << e.ErrorMessage();
  // Lookup ignores case, as it does inside scripts.
  EXPECT_TRUE(e.HasFunction("analizedayrecord"));
  EXPECT_FALSE(e.HasFunction("Missing"));
  // A void function hands the host a null value.
  EXPECT_TRUE(e.CallFunction("AnalizeCurrentParams").IsNull());
  e.CallFunction("ANALIZEDAYRECORD");
  // Both conditions of the day function hold: 95.5 is above 90, and the second value is null.
  // Stops here on another count, since the lines below index the list.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "T1 high: 95.5");
  EXPECT_EQ(logged[1], "no T2");
  EXPECT_THROW(e.CallFunction("Missing"), ScriptError);
}

TEST(ScriptEngine, FunctionResultsAndArgumentsAreConverted) {
  ScriptEngine e;
  e.SetProgram("int Half(double x) { return x / 2; }\nstring Name(string s) { return s + \"!\"; }");
  ASSERT_TRUE(e.Compile()) << e.ErrorMessage();
  // 7 arrives as a double, the division gives 3.5, and the int return type cuts it to 3.
  EXPECT_EQ(e.CallFunction("Half", {Value(7)}).AsInt(), 3);
  EXPECT_EQ(e.CallFunction("Name", {Value(5)}).AsText(), "5!");
}

TEST(ScriptEngine, EndlessLoopEndsWithStepLimitAtTheLoop) {
  ScriptEngine e;
  e.SetStepLimit(10000);
  // The while stands on row 4 of the program, the row the error must name. Ok makes a hundred
  // passes, which fits the budget of 10000 steps.
  e.SetProgram("void Spin()\n{\n  int i = 0;\n  while (true) i++;\n}\nvoid Ok() { int k = 0; for (k = 0; k < 100; k++) {} }");
  ASSERT_TRUE(e.Compile());
  try {
    e.CallFunction("Spin");
    FAIL() << "the loop ran to its end";
  } catch (const ScriptError& err) {
    // Running out of steps has a kind of its own, so a host can tell it from a Runtime error such
    // as a division by zero.
    EXPECT_EQ(err.kind, ScriptError::Kind::StepLimit);
    EXPECT_EQ(err.row, 4);
    EXPECT_NE(std::string(err.what()).find("10000"), std::string::npos);
  }
  // The budget is per run: the next call starts afresh.
  EXPECT_NO_THROW(e.CallFunction("Ok"));
  EXPECT_NO_THROW(e.CallFunction("Ok"));
}

// The row is that of the failing statement. For the endless recursion it is row 1, inside R where
// the depth ran out, and not row 2, where the main block made the first call.
TEST(ScriptEngine, RuntimeErrorsCarryTheStatementPosition) {
  struct Case {
    const char* program;
    const char* message;
    int row;
  } cases[] = {
      {"{\n int z = 0;\n out(5 / z);\n}", "Деление на ноль", 3},
      {"{\n out(StrToFloat(\"abc\"));\n}", "'abc' не является числом", 2},
      {"{\n int i = \"x1\";\n}", "не является целым числом", 2},
      {"int R(int n) { return R(n + 1); }\n{ R(0); }", "рекурсия", 1},
  };
  for (const auto& c : cases) {
    Harness r(c.program);
    ASSERT_TRUE(r.engine.Compile()) << c.program << ": " << r.engine.ErrorMessage();
    try {
      r.engine.Execute();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.program << " ran without error";
    } catch (const ScriptError& err) {
      EXPECT_EQ(err.kind, ScriptError::Kind::Runtime) << c.program;
      EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
      EXPECT_EQ(err.row, c.row) << c.program;
    }
  }
}

TEST(ScriptEngine, HostExceptionsPassUnchanged) {
  ScriptEngine e;
  // The return type is spelled out because a body that only throws would be deduced as void.
  e.AddFunction("val", 1, 1, [](const std::vector<Value>&) -> Value { throw std::runtime_error("no field"); });
  e.SetProgram("void F() { val(\"x\"); }");
  ASSERT_TRUE(e.Compile());
  EXPECT_THROW(e.CallFunction("F"), std::runtime_error);
}

// F is called without Execute, so CallFunction itself has to see that limit is 15 and unit is set.
TEST(ScriptEngine, GlobalsAreInitialisedBeforeTheFirstCall) {
  ScriptEngine e;
  e.SetProgram("int limit = 3 * 5;\nstring unit = \"м3\";\nstring F() { return IntToStr(limit) + unit; }");
  ASSERT_TRUE(e.Compile()) << e.ErrorMessage();
  EXPECT_EQ(e.CallFunction("F").AsText(), "15м3");
}

TEST(ScriptEngine, DecimalSeparatorFollowsTheLocale) {
  // Returns null when the system lacks this locale; the test is then skipped rather than failed.
  const char* ru = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
  if (!ru) GTEST_SKIP() << "no Russian locale installed";
  Harness r("{ out(2.5); out(FormatFloat(\"0.00\", 1.5)); out(StrToFloat(\"1,25\") * 2); "
            "out(FormatFloat(\"#,##0.##\", 1234.5)); out(1.5e20); }");
  ASSERT_TRUE(r.engine.Compile());
  r.engine.Execute();
  // The texts were made during Execute, so the locale can go back to "C" before they are compared.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(r.Joined(), "2,5|1,50|2,5|1 234,5|1,5E20");
}

}  // namespace

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A function recursing `calls` times through `blocks` nested blocks.
std::string NestedRecursion(int calls, int blocks) {
  // R calls itself until n reaches `calls` and returns it, so a run that finishes reports exactly
  // that number. The blocks surround the recursive call, so every call still has them open while
  // the next one runs.
  return "int R(int n) {" + Repeat("{", blocks) + "if (n < " + std::to_string(calls) + ") return R(n + 1);" +
         Repeat("}", blocks) + "return n; }\n{ out(R(0)); }";
}

// The error text of a run, or what the program reported.
std::string RunOn(const std::string& program) {
  // Errors start with "!", from compiling and running alike, so a test can tell them from a
  // reported text by the first character.
  Harness h(program);
  if (!h.engine.Compile()) return "!" + h.engine.ErrorMessage();
  try {
    h.engine.Execute();
  } catch (const ScriptError& e) {
    return "!" + std::string(e.what());
  }
  return h.Joined();
}

std::string RunOnThread(size_t stack, const std::string& program) {
  std::string result;
  // The lambda writes into a local variable by reference, so the join must come before the return.
  dortex::StackThread t(stack, [&] { result = RunOn(program); });
  t.join();
  return result;
}

}  // namespace

TEST(ScriptEngine, RealDepthIsLimitedWhateverNestsIt) {
  // Recursion and nested blocks multiply: the run ends with an error, and
  // the program goes on.
  const std::string script = NestedRecursion(250, 100);
  // The source stays short, yet 250 calls with 100 open blocks each would come to 25000 block
  // levels. Neither the text length nor the call count alone would reveal that depth.
  EXPECT_LT(script.size(), 300u);
  std::string r = RunOn(script);
  // rfind with position 0 tests only the beginning of the text; the rest of the message is left
  // open.
  EXPECT_EQ(r.rfind("!Слишком глубокая рекурсия", 0), 0u) << r;
  EXPECT_EQ(RunOnThread(ScriptEngine::kThreadStackSize, script), r);
  // On a thread with a small stack the run ends the same way (it has a
  // stack of its own).
  r = RunOnThread(ScriptEngine::kStackReserve + (256 << 10), NestedRecursion(1000, 3));
  EXPECT_EQ(r.rfind("!Слишком глубокая рекурсия", 0), 0u) << r;
  // Plain recursion a few hundred calls deep still runs.
  EXPECT_EQ(RunOn(NestedRecursion(500, 0)), "500");
}

TEST(ScriptEngine, ThreadStackReachesTheDepthLimit) {
  // About seven levels per call: the run goes to just below the limit, on a
  // thread with the stack chosen for script threads.
  int calls = ScriptEngine::kMaxDepth / 7 - 20;
  // With the 4000 levels named in the depth message, calls is 4000 / 7 - 20 = 551, or about 3857
  // levels, and the run must finish.
  std::string r = RunOnThread(ScriptEngine::kThreadStackSize, NestedRecursion(calls, 2));
  EXPECT_EQ(r, std::to_string(calls));
  // Sixty calls more make 611, about 4277 levels, which is over the limit.
  r = RunOnThread(ScriptEngine::kThreadStackSize, NestedRecursion(calls + 60, 2));
  EXPECT_EQ(r.rfind("!Слишком глубокая рекурсия", 0), 0u) << r;
}

// A run too deep ends at the same call and the same place on any thread,
// whatever its stack, in any build: a run takes a stack of its own.
TEST(ScriptEngine, ADeepRunEndsAtTheSamePlaceOnEveryThread) {
  struct End {
    int calls = 0, row = 0, column = 0;
    std::string text;
  };
  auto run = [] {
    ScriptEngine e;
    // n counts the calls that completed their first statement. It is a global so that Calls can
    // read it after R has failed.
    e.SetProgram("int n = 0;\nvoid R() { n = n + 1; R(); }\nint Calls() { return n; }");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns an
    // End.
    EXPECT_TRUE(e.Compile()) << e.ErrorMessage();
    End end;
    try {
      e.CallFunction("R");
    } catch (const ScriptError& err) {
      end.row = err.row;
      end.column = err.column;
      end.text = err.what();
    }
    // Relies on globals keeping their values after a failed run; if this call initialised them
    // again, it would read 0.
    end.calls = static_cast<int>(e.CallFunction("Calls").AsInt());
    return end;
  };
  auto onThread = [&](size_t stack) {
    End end;
    dortex::StackThread t(stack, [&] { end = run(); });
    t.join();
    return end;
  };
  const End here = run();
  EXPECT_EQ(here.text,
            "Слишком глубокая рекурсия или вложенность блоков при выполнении скрипта (более 4000 уровней)");
  // Column 16 of row 2 is the n to the right of the '=' sign. The thousandth call thus fails while
  // working out n + 1, before the assignment, and leaves 999.
  EXPECT_EQ(here.calls, 999);
  EXPECT_EQ(here.row, 2);
  EXPECT_EQ(here.column, 16);
  // The stacks are the reserve plus 256 KiB, 4 MiB, and the size meant for script threads. The
  // trace names the one in use when a check fails.
  for (size_t stack : {ScriptEngine::kStackReserve + (256u << 10), size_t{4} << 20, ScriptEngine::kThreadStackSize}) {
    SCOPED_TRACE(stack);
    const End there = onThread(stack);
    EXPECT_EQ(there.calls, here.calls);
    EXPECT_EQ(there.row, here.row);
    EXPECT_EQ(there.column, here.column);
    EXPECT_EQ(there.text, here.text);
  }
}

TEST(ScriptEngine, LongFlatExpressionsRunWithoutRecursionPerTerm) {
  // A chain of equal operators must not count as nesting, unlike the 100000 parentheses that the
  // compiler refuses.
  EXPECT_EQ(RunOn("{ out(1" + Repeat(" + 1", 100000) + "); }"), "100001");
  // Checks that chains still group from the left: 10 - 2 is 8, less 12 is -4, and 8 / 2 / 2 adds
  // 2, giving -2.
  EXPECT_EQ(RunOn("{ out(10 - 2 - 3 * 2 * 2 + 8 / 2 / 2); }"), "-2");
  // The last operand decides the result here and in the && chain below, so evaluation has to go
  // through the whole chain to reach it.
  EXPECT_EQ(RunOn("{ out(false" + Repeat(" || false", 50000) + " || true); }"), "True");
  EXPECT_EQ(RunOn("{ out(true" + Repeat(" && true", 50000) + " && false); }"), "False");
}
