/*
 * Parses report expressions and text with bracketed expressions into trees, and computes their
 * values. Text is split into tokens on demand, a recursive parser builds nodes from them, and
 * evaluation walks those nodes, asking the supplied scope for fields, aggregates and the decimal
 * separator. Parsing and evaluation are separate steps, so a tree can be kept and evaluated again
 * against changing rows. Errors in either step are thrown as JQException, and both limit nesting
 * so that deep input can't exhaust the call stack.
 */
#include "platform/report/ReportExpr.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "runtime/JQException.h"
#include "runtime/TextUtil.h"
#include "platform/report/ReportFormat.h"

namespace dortex::report {
namespace {

// The text of a String token has its outer quotes removed and doubled quotes reduced; a default
// token means the end of input.
struct Token {
  enum Type { End, Number, String, Name, Op } type = End;
  std::string text;
};

// Bytes from 0x80 up belong to multi-byte UTF-8 characters. Accepting them all lets names contain
// Cyrillic letters without decoding them.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
// Digits and "#" are allowed only after the first character, so a token starting with a digit is a
// number.
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c >= 0x80; }

// Recursive descent with one token of lookahead: tok_ is the next token not yet used, and each
// method leaves it on the first token it didn't take. Binding from loosest to tightest is or, and,
// not, comparison, sum, product, unary minus. The source is only viewed, so it must outlive the
// parser; nodes hold copies of the token texts.
class Parser {
 public:
  explicit Parser(std::string_view t) : src_(t) { Advance(); }

  ExprPtr ParseAll() {
    ExprPtr e = ParseOr();
    // A complete expression may be followed by nothing: in "1 2" the parser stops after 1 and the
    // 2 is reported.
    if (tok_.type != Token::End) Fail("лишний текст \"" + tok_.text + "\"");
    return e;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    // A very long expression is named by its beginning.
    std::string shown = Utf8Left(src_, 100);
    if (shown.size() < src_.size()) shown += "…";
    throw JQException(0, "Ошибка в выражении \"" + shown + "\": " + what);
  }

  void Advance() {
    while (pos_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    // The token becomes End before the length check, so calling this at the end of the text keeps
    // giving End.
    tok_ = {};
    if (pos_ >= src_.size()) return;
    unsigned char c = static_cast<unsigned char>(src_[pos_]);
    // A sign isn't part of the number; ParseUnary deals with the minus. This keeps "5-3" three
    // tokens.
    if (std::isdigit(c)) {
      size_t b = pos_;
      while (pos_ < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '.')) ++pos_;
      tok_ = {Token::Number, std::string(src_.substr(b, pos_ - b))};
    } else if (c == '"' || c == '\'') {
      char q = static_cast<char>(c);
      std::string s;
      ++pos_;
      for (;;) {
        if (pos_ >= src_.size()) Fail("незакрытая строка");
        if (src_[pos_] == q) {
          // A doubled quote of the opening kind stands for one: 'it''s' gives it's. The other kind
          // of quote is an ordinary character inside the string.
          if (pos_ + 1 < src_.size() && src_[pos_ + 1] == q) { s += q; pos_ += 2; continue; }
          ++pos_;
          break;
        }
        s += src_[pos_++];
      }
      tok_ = {Token::String, s};
    } else if (IsNameStart(c)) {
      size_t b = pos_;
      while (pos_ < src_.size() && IsNameChar(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      tok_ = {Token::Name, std::string(src_.substr(b, pos_ - b))};
    } else {
      // Tried before single characters; otherwise "<=" would be split into "<" and "=".
      static const char* kTwo[] = {"<>", "<=", ">="};
      for (const char* t : kTwo)
        if (src_.substr(pos_, 2) == t) { tok_ = {Token::Op, t}; pos_ += 2; return; }
      // Any other byte becomes an operator, even a meaningless one. It is refused later, where the
      // grammar doesn't expect it.
      tok_ = {Token::Op, std::string(1, static_cast<char>(c))};
      ++pos_;
    }
  }

  bool IsOp(const char* op) const { return tok_.type == Token::Op && tok_.text == op; }
  bool IsWord(const char* w) const { return tok_.type == Token::Name && EqualsNoCaseAscii(tok_.text, w); }
  void Expect(const char* op) {
    if (!IsOp(op)) Fail(std::string("ожидается \"") + op + "\"");
    Advance();
  }

  static ExprPtr Bin(std::string op, ExprPtr a, ExprPtr b) {
    auto n = std::make_shared<ExprNode>();
    n->kind = ExprNode::Kind::Binary;
    // Copied here because the operator is moved into ops two lines below.
    n->name = op;
    n->args = {std::move(a), std::move(b)};
    n->ops = {std::move(op)};
    return n;
  }
  static ExprPtr Un(std::string op, ExprPtr a) {
    auto n = std::make_shared<ExprNode>();
    n->kind = ExprNode::Kind::Unary;
    n->name = std::move(op);
    n->args = {std::move(a)};
    return n;
  }
  // One level of nesting (a parenthesis, a call, a unary operator).
  struct Nest {
    explicit Nest(Parser& p) : p_(p) {
      // Parser methods call each other once per level, so this bounds the use of the call stack.
      // When Fail throws, the destructor doesn't run and the count stays raised, which has no
      // effect because the exception ends the parse.
      if (++p_.depth_ > kMaxExprDepth) p_.Fail("слишком глубокая вложенность");
    }
    ~Nest() { --p_.depth_; }
    Parser& p_;
  };

  // The operators of one precedence in a row become one node.
  template <class Next, class IsOp>
  ExprPtr ParseChain(Next next, IsOp isOp) {
    // "10 - 3 + 2" becomes one node with operands 10, 3, 2 and operators "-", "+"; operator k-1
    // stands before operand k. Keeping the chain flat means that a sum of thousands of terms adds
    // no depth to the tree.
    ExprPtr a = (this->*next)();
    std::shared_ptr<ExprNode> chain;
    while (isOp()) {
      // Evaluation compares operators with lower-case words, so "DIV" has to be stored as "div".
      std::string op = Utf8ToLower(tok_.text);
      Advance();
      ExprPtr b = (this->*next)();
      // Made only when an operator is found, so a lone operand passes up through all the levels
      // without wrapper nodes.
      if (!chain) {
        chain = std::make_shared<ExprNode>();
        chain->kind = ExprNode::Kind::Binary;
        chain->name = op;
        chain->args.push_back(std::move(a));
      }
      chain->ops.push_back(std::move(op));
      chain->args.push_back(std::move(b));
    }
    return chain ? chain : a;
  }

  ExprPtr ParseOr() {
    return ParseChain(&Parser::ParseAnd, [this] { return IsWord("or"); });
  }
  ExprPtr ParseAnd() {
    return ParseChain(&Parser::ParseNot, [this] { return IsWord("and"); });
  }
  // Binds looser than a comparison: "not a = b" means not (a = b). The recursion also allows "not
  // not a".
  ExprPtr ParseNot() {
    if (IsWord("not")) {
      Nest nest(*this);
      Advance();
      return Un("not", ParseNot());
    }
    return ParseCmp();
  }
  ExprPtr ParseCmp() {
    ExprPtr a = ParseAdd();
    // At most one comparison per level. In "1 < 2 < 3" the second "<" is left over and reported as
    // an error; parentheses are needed to compare a result again.
    for (const char* op : {"=", "<>", "<=", ">=", "<", ">"})
      if (IsOp(op)) { Advance(); return Bin(op, a, ParseAdd()); }
    return a;
  }
  ExprPtr ParseAdd() {
    return ParseChain(&Parser::ParseMul, [this] { return IsOp("+") || IsOp("-"); });
  }
  ExprPtr ParseMul() {
    return ParseChain(&Parser::ParseUnary,
                      [this] { return IsOp("*") || IsOp("/") || IsWord("div") || IsWord("mod"); });
  }
  // Binds tighter than a product, so "-2 * 3" negates 2 first, and a minus may follow an operator
  // as in "2 * -3".
  ExprPtr ParseUnary() {
    if (IsOp("-")) {
      Nest nest(*this);
      Advance();
      return Un("-", ParseUnary());
    }
    return ParsePrimary();
  }
  ExprPtr ParsePrimary() {
    auto n = std::make_shared<ExprNode>();
    if (tok_.type == Token::Number) {
      // An integer beyond 64 bits is taken as a floating-point number.
      errno = 0;
      // strtoll reports an overflow only through errno, which it doesn't clear on success; the
      // reset above keeps an older ERANGE from being mistaken for this one.
      long long whole = tok_.text.find('.') == std::string::npos ? std::strtoll(tok_.text.c_str(), nullptr, 10) : 0;
      if (tok_.text.find('.') == std::string::npos && errno != ERANGE) n->value = ReportValue::Int(whole);
      else n->value = ReportValue::Float(std::strtod(tok_.text.c_str(), nullptr));
      Advance();
      return n;
    }
    if (tok_.type == Token::String) {
      n->value = ReportValue::Text(tok_.text);
      Advance();
      return n;
    }
    if (IsOp("(")) {
      Nest nest(*this);
      Advance();
      ExprPtr e = ParseOr();
      Expect(")");
      return e;
    }
    if (tok_.type == Token::Name) {
      std::string name = tok_.text;
      Advance();
      // Tested before calls and fields, so an unqualified true or false is a constant. After a dot
      // the same word is still taken as a field name.
      if (EqualsNoCaseAscii(name, "true") || EqualsNoCaseAscii(name, "false")) {
        n->value = ReportValue::Bool(EqualsNoCaseAscii(name, "true"));
        return n;
      }
      if (IsOp("(")) {
        Nest nest(*this);
        Advance();
        n->kind = ExprNode::Kind::Call;
        n->name = name;
        // An empty argument list is accepted here; functions with a fixed number of arguments
        // check it during evaluation.
        if (!IsOp(")")) {
          n->args.push_back(ParseOr());
          while (IsOp(",")) { Advance(); n->args.push_back(ParseOr()); }
        }
        Expect(")");
        return n;
      }
      n->kind = ExprNode::Kind::Ident;
      if (IsOp(".")) {
        Advance();
        // The field may be quoted, which allows names with spaces, as in Orders."Unit price".
        if (tok_.type != Token::Name && tok_.type != Token::String) Fail("ожидается имя поля после \"" + name + ".\"");
        n->qualifier = name;
        n->name = tok_.text;
        Advance();
      } else {
        n->name = name;
      }
      return n;
    }
    if (tok_.type == Token::End) Fail("выражение не закончено");
    Fail("непонятный знак \"" + tok_.text + "\"");
  }

  std::string_view src_;
  size_t pos_ = 0;
  Token tok_;
  int depth_ = 0;
};

bool IsText(const ReportValue& v) { return v.type == ReportValue::Type::Text; }

// Returns -1, 0 or 1. Text on either side makes both sides compare as text, byte by byte, unless
// both count as numbers; as texts "10" comes before "9". Otherwise both are taken as doubles,
// where Null against a number counts as 0.
int Compare(const ReportValue& a, const ReportValue& b, char sep) {
  if (a.IsNull() && b.IsNull()) return 0;
  if ((IsText(a) || IsText(b)) && !(a.IsNumber() && b.IsNumber())) {
    std::string x = ValueToText(a, sep), y = ValueToText(b, sep);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  double x = a.AsDouble(), y = b.AsDouble();
  return x < y ? -1 : (x > y ? 1 : 0);
}

[[noreturn]] void Overflow() { throw JQException(0, "Переполнение целого числа в выражении отчета"); }
[[noreturn]] void DivisionByZero() { throw JQException(0, "Деление на ноль в выражении отчета"); }

// Null and Bool count as integers, so Null + 5 stays the integer 5 and true + 1 gives 2.
bool IsIntLike(const ReportValue& v) {
  return v.type == ReportValue::Type::Int || v.type == ReportValue::Type::Bool || v.IsNull();
}
int64_t IntOf(const ReportValue& v) {
  return v.type == ReportValue::Type::Int ? v.i : v.type == ReportValue::Type::Bool ? (v.b ? 1 : 0) : 0;
}

// The whole part of a value as a 64-bit integer; a value beyond that range
// (or not a number) is an overflow.
int64_t WholeOf(const ReportValue& v) {
  if (IsIntLike(v)) return IntOf(v);
  double d = std::trunc(v.AsDouble());
  // The test is negated so that NaN, which fails both comparisons, also ends in Overflow. The
  // upper bound is excluded because 2^63 is the first double past the largest 64-bit integer.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) Overflow();
  return static_cast<int64_t>(d);
}

// The same, clamped into the range (for counts and positions).
int64_t ClampedWholeOf(const ReportValue& v) {
  if (IsIntLike(v)) return IntOf(v);
  double d = v.AsDouble();
  // NaN would pass both range tests below and reach the cast, which has no defined result for it.
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

ReportValue Arith(const std::string& op, const ReportValue& a, const ReportValue& b, char sep) {
  // Two empty values give an empty value (a device without rows shows
  // nothing rather than 0).
  if (a.IsNull() && b.IsNull()) return {};
  // One text operand is enough to make "+" join texts. For the other operators text is read as a
  // number, so "3" * 2 gives the floating-point value 6.
  if (op == "+" && (IsText(a) || IsText(b))) return ReportValue::Text(ValueToText(a, sep) + ValueToText(b, sep));
  if (op == "div" || op == "mod") {
    // Fractions are dropped before dividing: 7.9 div 2 is 3. Signs follow C++ division, so -7 div
    // 2 is -3 and -7 mod 2 is -1.
    int64_t x = WholeOf(a), y = WholeOf(b);
    if (y == 0) DivisionByZero();
    if (y == -1) {
      // INT64_MIN div -1 is the one quotient that does not fit.
      if (op == "mod") return ReportValue::Int(0);
      if (x == INT64_MIN) Overflow();
    }
    return ReportValue::Int(op == "div" ? x / y : x % y);
  }
  if (op == "/") {
    double y = b.AsDouble();
    if (y == 0) DivisionByZero();
    // Always floating point, even for two integers: 7 / 2 is 3.5. Whole division is "div".
    return ReportValue::Float(a.AsDouble() / y);
  }
  if (IsIntLike(a) && IsIntLike(b)) {
    int64_t x = IntOf(a), y = IntOf(b), r = 0;
    // Integers stay exact beyond the 53 bits of a double, and a result that doesn't fit raises an
    // error instead of wrapping.
    bool over = op == "+" ? __builtin_add_overflow(x, y, &r)
                : op == "-" ? __builtin_sub_overflow(x, y, &r)
                            : __builtin_mul_overflow(x, y, &r);
    if (over) Overflow();
    return ReportValue::Int(r);
  }
  double x = a.AsDouble(), y = b.AsDouble();
  double r = op == "+" ? x + y : op == "-" ? x - y : x * y;
  // The left operand decides: a date plus or minus a number stays a date, while a number plus a
  // date becomes a plain number.
  if (a.type == ReportValue::Type::Date && op != "*") return ReportValue::Date(r);
  return ReportValue::Float(r);
}

// Called before the arguments are indexed by position, so a wrong count gives a message rather
// than an access past the end.
void NeedArgs(const ExprNode& n, size_t count) {
  if (n.args.size() != count)
    throw JQException(0, "Функция " + n.name + " ожидает " + std::to_string(count) + " аргумент(а)");
}

}  // namespace

ExprPtr ParseExpression(std::string_view text) { return Parser(text).ParseAll(); }

// Splits text into literal and expression parts in their original order: "Sum: [a+1] kg" gives
// "Sum: ", the tree for a+1, and " kg". "[[" stands for a literal "[", while a "]" outside
// brackets is ordinary text. Empty input gives no parts.
std::vector<TextPart> ParseTemplateText(std::string_view text) {
  std::vector<TextPart> parts;
  std::string lit;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '[') {
      if (i + 1 < text.size() && text[i + 1] == '[') { lit += '['; i += 2; continue; }
      // The expression ends at the matching "]" outside quotes.
      size_t j = i + 1;
      int depth = 1;
      // Holds the opening quote while inside a string, so brackets there don't count: in [a + "]"]
      // the last bracket closes. A doubled quote closes and reopens the string at once, which has
      // the same effect.
      char quote = 0;
      for (; j < text.size(); ++j) {
        char c = text[j];
        if (quote) { if (c == quote) quote = 0; continue; }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '[') ++depth;
        else if (c == ']' && --depth == 0) break;
      }
      if (j >= text.size()) throw JQException(0, "Ошибка в тексте \"" + std::string(text) + "\": нет закрывающей \"]\"");
      // The text collected so far must go out before the expression to keep the order; adjoining
      // expressions get no empty part between them.
      if (!lit.empty()) { parts.push_back({lit, nullptr}); lit.clear(); }
      parts.push_back({{}, ParseExpression(text.substr(i + 1, j - i - 1))});
      i = j + 1;
    } else {
      lit += text[i++];
    }
  }
  if (!lit.empty()) parts.push_back({lit, nullptr});
  return parts;
}

bool IsAggregate(const ExprNode& n) {
  if (n.kind != ExprNode::Kind::Call) return false;
  for (const char* f : {"SUM", "COUNT", "MIN", "MAX", "AVG"})
    if (EqualsNoCaseAscii(n.name, f)) return true;
  return false;
}

void CollectAggregates(const ExprPtr& n, std::vector<const ExprNode*>& out) {
  if (!n) return;
  // Doesn't look inside an aggregate, so SUM(a * MAX(b)) yields only the SUM node. The collected
  // pointers refer into the tree and hold only as long as it does.
  if (IsAggregate(*n)) { out.push_back(n.get()); return; }
  for (const auto& a : n->args) CollectAggregates(a, out);
}

namespace {

ReportValue Eval(const ExprNode& n, EvalScope& scope, int depth);

// A chain of operators of one precedence, left to right; "and" and "or"
// stop at the first operand that decides the result.
ReportValue EvalBinary(const ExprNode& n, EvalScope& scope, int depth) {
  char sep = scope.DecimalSeparator();
  ReportValue a = Eval(*n.args[0], scope, depth);
  for (size_t k = 1; k < n.args.size(); ++k) {
    const std::string& op = n.ops[k - 1];
    if (op == "and" || op == "or") {
      bool v = a.AsBool();
      // True decides an "or", false an "and". The value then stays deciding for the rest of the
      // chain, so the remaining operands are passed over without being evaluated.
      if (v == (op == "or")) { a = ReportValue::Bool(v); continue; }
      a = ReportValue::Bool(Eval(*n.args[k], scope, depth).AsBool());
      continue;
    }
    // The result so far is the left operand of the next step: 10 - 3 + 2 goes 7, then 9.
    ReportValue b = Eval(*n.args[k], scope, depth);
    if (op == "=") a = ReportValue::Bool(Compare(a, b, sep) == 0);
    else if (op == "<>") a = ReportValue::Bool(Compare(a, b, sep) != 0);
    else if (op == "<") a = ReportValue::Bool(Compare(a, b, sep) < 0);
    else if (op == ">") a = ReportValue::Bool(Compare(a, b, sep) > 0);
    else if (op == "<=") a = ReportValue::Bool(Compare(a, b, sep) <= 0);
    else if (op == ">=") a = ReportValue::Bool(Compare(a, b, sep) >= 0);
    else a = Arith(op, a, b, sep);
  }
  return a;
}

ReportValue Eval(const ExprNode& n, EvalScope& scope, int depth) {
  // A parsed expression holds at most six nodes (or, and, comparison, sum,
  // product, the nested one) per level of nesting.
  if (++depth > 6 * kMaxExprDepth) throw JQException(0, "Слишком глубокая вложенность выражения отчета");
  char sep = scope.DecimalSeparator();
  switch (n.kind) {
    case ExprNode::Kind::Const: return n.value;
    case ExprNode::Kind::Ident: return scope.Resolve(n.qualifier, n.name);
    case ExprNode::Kind::Unary: {
      ReportValue a = Eval(*n.args[0], scope, depth);
      if (n.name == "not") return ReportValue::Bool(!a.AsBool());
      if (a.type == ReportValue::Type::Int) {
        // The smallest integer has no positive counterpart in 64 bits.
        if (a.i == INT64_MIN) Overflow();
        return ReportValue::Int(-a.i);
      }
      return ReportValue::Float(-a.AsDouble());
    }
    case ExprNode::Kind::Binary: return EvalBinary(n, scope, depth);
    case ExprNode::Kind::Call: {
      // The scope gets the node itself, before any argument is evaluated, because an aggregate's
      // argument concerns many rows and not just the current one.
      if (IsAggregate(n)) return scope.Aggregate(n);
      auto is = [&](const char* f) { return EqualsNoCaseAscii(n.name, f); };
      if (is("IIF")) {
        NeedArgs(n, 3);
        // Only the chosen branch is evaluated, so IIF(n = 0, 0, 10 / n) doesn't divide by zero.
        // This is why IIF comes before the loop that evaluates all arguments.
        return Eval(*n.args[0], scope, depth).AsBool() ? Eval(*n.args[1], scope, depth) : Eval(*n.args[2], scope, depth);
      }
      std::vector<ReportValue> a;
      for (const auto& x : n.args) a.push_back(Eval(*x, scope, depth));
      if (is("FormatFloat")) { NeedArgs(n, 2); return ReportValue::Text(FormatNumber(ValueToText(a[0], sep), a[1].AsDouble(), sep)); }
      if (is("FormatDateTime")) { NeedArgs(n, 2); return ReportValue::Text(FormatDate(ValueToText(a[0], sep), a[1].AsDouble())); }
      if (is("HM")) { NeedArgs(n, 1); return ReportValue::Text(FormatMinutesHM(a[0].AsDouble())); }
      if (is("Trim")) {
        NeedArgs(n, 1);
        std::string s = ValueToText(a[0], sep);
        size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
        // Text of blanks alone has no first position and gives an empty result. For "  ab " the
        // positions are 2 and 3, so two bytes are kept.
        return ReportValue::Text(b == std::string::npos ? "" : s.substr(b, e - b + 1));
      }
      if (is("Length")) { NeedArgs(n, 1); return ReportValue::Int(static_cast<int64_t>(Utf8Length(ValueToText(a[0], sep)))); }
      if (is("Copy")) {
        NeedArgs(n, 3);
        std::string s = ValueToText(a[0], sep);
        int64_t start = ClampedWholeOf(a[1]), count = ClampedWholeOf(a[2]);
        // Raised to 1 before 1 is subtracted, as a negative number would turn into a huge size. A
        // start of 0 therefore behaves like 1 and doesn't shorten the count.
        if (start < 1) start = 1;
        if (count < 0) count = 0;
        // Skip start-1 characters, then take count characters.
        std::string head = Utf8Left(s, static_cast<size_t>(start - 1));
        // Positions count characters but the cut is made in bytes, hence head.size().
        // Copy("отчет", 2, 3) skips "о" and returns "тче"; a start past the end leaves nothing to
        // take.
        return ReportValue::Text(Utf8Left(std::string_view(s).substr(head.size()), static_cast<size_t>(count)));
      }
      // Function names are checked only here, so a misspelt one parses and fails when it is
      // evaluated, after its arguments.
      throw JQException(0, "Неизвестная функция " + n.name + " в выражении отчета");
    }
  }
  return {};
}

}  // namespace

ReportValue Evaluate(const ExprNode& n, EvalScope& scope) { return Eval(n, scope, 0); }

}  // namespace dortex::report
