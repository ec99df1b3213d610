/*
 * Checks the expression language of report texts without a report: a template text is parsed into
 * literal and expression parts, each expression is evaluated, and the pieces are joined into one
 * string. Names are refused by a small scope, so the results depend on literals, operators and
 * built-in functions alone. Errors are turned into strings marked with "!", which lets values and
 * failures share one table. The cases cover the edges of 64-bit integers and the limit on nesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/report/ReportExpr.h"
#include "platform/report/ReportFormat.h"
#include "runtime/JQException.h"

namespace {

using dortex::report::EvalScope;
using dortex::report::ExprNode;
using dortex::report::ReportValue;

// Fails on any name and gives 0 for any aggregate, so an expression cannot draw on outside data.
class NoNames : public EvalScope {
 public:
  ReportValue Resolve(const std::string&, const std::string& name) override {
    throw JQException(0, "Неизвестное имя " + name);
  }
  ReportValue Aggregate(const ExprNode&) override { return ReportValue::Int(0); }
};

// The text of the template's value, or "!" and the error text.
std::string TemplateValue(const std::string& text) {
  // An exception at any part discards the text gathered so far, so the result is either the whole
  // value or the error alone.
  try {
    NoNames scope;
    std::string out;
    for (const auto& part : dortex::report::ParseTemplateText(text))
      out += part.expr ? dortex::report::ValueToText(dortex::report::Evaluate(*part.expr, scope), ',') : part.literal;
    return out;
  } catch (const JQException& e) {
    return "!" + e.text;
  }
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ReportExpr, IntegersAreExactIn64BitsAndOverflowIsAnError) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so an exact answer proves integer
  // arithmetic. Operands of div and mod are made integers first: 0.5 becomes 0 and divides by
  // zero. The lowest integer overflows under div -1, but mod -1 gives 0. Operators of equal rank
  // go left to right: 2 * 3 is 6, div 4 is 1, * 5 is 5.
  struct Case {
    const char* text;
    const char* expected;  // "!..." : an error starting so
  } cases[] = {
      {"[9007199254740993 + 0]", "9007199254740993"},
      {"[9223372036854775806 + 1]", "9223372036854775807"},
      {"[-9223372036854775807 - 1]", "-9223372036854775808"},
      {"[3037000499 * 3037000499]", "9223372030926249001"},
      {"[7 div 2] [-7 div 2] [-7 mod 3] [7 mod -3]", "3 -3 -1 1"},
      {"[9223372036854775807 + 1]", "!Переполнение целого числа"},
      {"[-9223372036854775807 - 2]", "!Переполнение целого числа"},
      {"[4611686018427387904 * 2]", "!Переполнение целого числа"},
      {"[-(-9223372036854775807 - 1)]", "!Переполнение целого числа"},
      {"[-9223372036854775808.0 div -1]", "!Переполнение целого числа"},
      {"[(-9223372036854775807 - 1) div -1]", "!Переполнение целого числа"},
      {"[-9223372036854775808.0 mod -1]", "0"},
      {"[99999999999999999999.0 div 1]", "!Переполнение целого числа"},
      {"[7 div 0]", "!Деление на ноль"},
      {"[7 mod 0]", "!Деление на ноль"},
      {"[7 mod 0.5]", "!Деление на ноль"},
      {"[7 / 0]", "!Деление на ноль"},
      // An integer literal beyond 64 bits is a floating-point number.
      {"[99999999999999999999]", "1e+20"},
      {"[Copy('абвгд', 2, 99999999999999999999)]", "бвгд"},
      {"[Copy('абвгд', -99999999999999999999, 2)]", "аб"},
      {"[1 < 2 and 2 < 3 and 3 < 4] [1 > 2 or 2 > 3 or 3 < 4]", "True True"},
      {"[10 - 2 - 3 + 1] [2 * 3 div 4 * 5]", "6 5"},
  };
  for (const auto& c : cases) {
    std::string got = TemplateValue(c.text);
    // Errors are compared by their beginning only, so the message may go on with details.
    if (c.expected[0] == '!') EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.text << " -> " << got;
    else EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(ReportExpr, NestingIsLimitedAndFlatSumsHaveNoLimit) {
  // Nesting beyond the limit is an error, whatever builds it.
  EXPECT_EQ(TemplateValue("[" + Repeat("(", 90000) + "1" + Repeat(")", 90000) + "]").rfind("!Ошибка в выражении", 0), 0u);
  EXPECT_EQ(TemplateValue("[" + Repeat("-", 190000) + "1]").rfind("!Ошибка в выражении", 0), 0u);
  EXPECT_EQ(TemplateValue("[" + Repeat("not ", 1000) + "True]").rfind("!Ошибка в выражении", 0), 0u);
  EXPECT_EQ(TemplateValue("[" + Repeat("IIF(True, ", 1000) + "1" + Repeat(", 0)", 1000) + "]").rfind("!Ошибка в выражении", 0),
            0u);
  // Within the limit the value comes out.
  const int deep = dortex::report::kMaxExprDepth - 1;
  EXPECT_EQ(TemplateValue("[" + Repeat("(", deep) + "1" + Repeat(")", deep) + "]"), "1");
  EXPECT_EQ(TemplateValue("[" + Repeat("-", deep) + "1]"), "-1");
  // A long flat sum is one level however many terms it has.
  EXPECT_EQ(TemplateValue("[1" + Repeat("+1", 89999) + "]"), "90000");
  // Each bracket adds 1 to the innermost 1, so deep - 1 brackets give deep. A sum inside a bracket
  // must therefore not use up a level of its own.
  EXPECT_EQ(TemplateValue("[" + Repeat("(1+", deep - 1) + "1" + Repeat(")", deep - 1) + "]"), std::to_string(deep));
}

}  // namespace
