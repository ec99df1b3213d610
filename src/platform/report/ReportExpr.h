#pragma once

// Expressions of report texts. A text object's text is literal text with
// expressions in square brackets: "Итого: [SUM(Q1)] [Qdim]". "[[" writes
// a literal "[".
//
// Expression syntax: numbers (3, 0.5), texts in double or single quotes,
// True, False, names (a report variable, a field of the band's data set,
// DataSet.FIELD or DataSet."FIELD" for another data set, and the system
// names Page#, TotalPages#, Line#, Date, Time), parentheses, unary -, not,
// * / div mod, + - (+ joins texts), = <> < > <= >=, and, or, and calls:
// IIF(c, a, b), FormatFloat(pattern, x), FormatDateTime(pattern, x),
// HM(minutes), Trim(s), Copy(s, start, count), Length(s),
// and the aggregates SUM(x), COUNT(), MIN(x), MAX(x), AVG(x) over the rows of
// the data band that a footer or summary band closes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/ReportValue.h"

namespace dortex::report {

// Operators of one precedence in a row ("a + b - c + d", "x and y and z")
// are one Binary node with all operands in args and ops[i] between args[i]
// and args[i + 1], so a long flat sum is parsed and evaluated without a
// level of recursion per term.
struct ExprNode {
  enum class Kind { Const, Ident, Unary, Binary, Call };
  Kind kind = Kind::Const;
  ReportValue value;      // Const
  std::string name;       // Ident: field or variable; Call: function; Unary: operator; Binary: first operator
  std::string qualifier;  // Ident: data set name, when given
  std::vector<std::shared_ptr<ExprNode>> args;
  std::vector<std::string> ops;  // Binary: args.size() - 1 operators
};
using ExprPtr = std::shared_ptr<ExprNode>;

// The deepest nesting of parentheses, calls and unary operators an
// expression may have; deeper ones are refused when parsed (and, for trees
// built otherwise, when evaluated) instead of exhausting the stack.
inline constexpr int kMaxExprDepth = 200;

// Throws JQException with a message naming the expression on a syntax error.
ExprPtr ParseExpression(std::string_view text);

struct TextPart {
  std::string literal;  // when expr is null
  ExprPtr expr;
};
std::vector<TextPart> ParseTemplateText(std::string_view text);

bool IsAggregate(const ExprNode& n);
void CollectAggregates(const ExprPtr& n, std::vector<const ExprNode*>& out);

class EvalScope {
 public:
  virtual ~EvalScope() = default;
  // The value of a name; throws JQException for an unknown one.
  virtual ReportValue Resolve(const std::string& qualifier, const std::string& name) = 0;
  // The current value of an aggregate call.
  virtual ReportValue Aggregate(const ExprNode& node) = 0;
  virtual char DecimalSeparator() const { return ','; }
};

// Integer operations (+ - * div mod, unary -) are exact in 64 bits; a result
// outside that range, a division by zero and a nesting deeper than
// kMaxExprDepth throw JQException.
ReportValue Evaluate(const ExprNode& n, EvalScope& scope);

}  // namespace dortex::report
