/*
 * Compiles a small C-like script language and runs it with a tree-walking interpreter. Compile
 * turns the text into tokens and then into a tree in which variables are already slot numbers and
 * calls are table indexes. Execute runs the top-level statements and CallFunction runs one script
 * function; both compile first when no program is held, and both run on a separately mapped stack.
 * Global values live in the program, so they last from one run to the next until the program is
 * dropped, as a new text or a new host function does.
 */
#include "platform/script/ScriptEngine.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define DORTEX_SCRIPT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The test is nested
// because a preprocessor without __has_feature could not parse it on the same line as the
// defined() check.
#define DORTEX_SCRIPT_ASAN 1
#endif
#endif
#ifdef DORTEX_SCRIPT_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#include "runtime/DateTime.h"

namespace dortex::script {

namespace {

// ---- tokens ---------------------------------------------------------------

enum class Tok { End, Ident, Number, String, Punct };

// The lexer ends its list with a token of kind End that carries the position just past the text,
// so an error about a sudden end still has a row and a column.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifiers in lower case; punctuators as written
  std::string shown; // identifiers as written
  Value value;       // numbers and strings
  int row = 0;
  int col = 0;
};

// Changes A to Z and leaves other bytes as they are, so UTF-8 text passes through whole. Script
// identifiers, type words and host function names all go through here, which makes the language
// case-insensitive.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Longest first: the lexer takes the first entry that matches, so "<<=" must stand before "<<" and
// "<<" before "<". With "<" in front, "a <<= 1" would fall apart into "<", "<" and "=". The same
// rule reads "a--b" as a decrement, so subtracting a negative needs a blank: "a - -b".
const char* const kPuncts[] = {"<<=", ">>=", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "++",
                               "--",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "+",  "-",
                               "*",   "/",   "%",  "&",  "|",  "^",  "~",  "!",  "<",  ">",  "=",
                               "(",   ")",   "{",  "}",  "[",  "]",  ";",  ",",  ":",  "?",  "."};

// Splits the text into tokens in one pass. It holds a reference to the text, which must outlive
// the lexer; the tokens own copies of what they need and may outlive both.
class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      SkipBlanks();
      Token t;
      t.row = row_;
      t.col = col_;
      if (p_ >= s_.size()) {
        out.push_back(t);
        return out;
      }
      char c = s_[p_];
      // Letters are ASCII only here; a Cyrillic letter outside a string or comment ends in the
      // bad-character error below.
      if (IsAlpha(c)) {
        size_t b = p_;
        while (p_ < s_.size() && (IsAlpha(s_[p_]) || IsDigit(s_[p_]))) Advance();
        t.kind = Tok::Ident;
        t.shown = s_.substr(b, p_ - b);
        t.text = LowerAscii(t.shown);
      } else if (IsDigit(c) || (c == '.' && p_ + 1 < s_.size() && IsDigit(s_[p_ + 1]))) {
        t.kind = Tok::Number;
        t.value = Number(t);
      } else if (c == '"' || c == '\'') {
        t.kind = Tok::String;
        t.value = Value(Text(t));
      } else {
        t.kind = Tok::Punct;
        for (const char* pc : kPuncts) {
          size_t n = std::char_traits<char>::length(pc);
          // Near the end of the text compare sees fewer than n characters and reports a
          // difference, so no separate length test is needed.
          if (s_.compare(p_, n, pc) == 0) {
            t.text = pc;
            for (size_t i = 0; i < n; ++i) Advance();
            break;
          }
        }
        if (t.text.empty()) {
          size_t n = 1;
          unsigned char uc = static_cast<unsigned char>(c);
          // The lead byte of a UTF-8 character tells its length, so the message shows a whole
          // character and not a broken half. For "Ж" the lead byte is 0xD0, which gives n = 2.
          if (uc >= 0xC0) n = uc >= 0xF0 ? 4 : uc >= 0xE0 ? 3 : 2;
          throw ScriptError(ScriptError::Kind::Syntax,
                            "Недопустимый символ '" + s_.substr(p_, n) + "'", t.row, t.col);
        }
      }
      out.push_back(std::move(t));
    }
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Moves one byte on and keeps row and column in step, so p_ should be moved through here. UTF-8
  // continuation bytes (10xxxxxx) leave the column alone: a two-byte letter counts as one column,
  // which makes error positions match what an editor shows.
  void Advance() {
    char c = s_[p_++];
    if (c == '\n') {
      ++row_;
      col_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++col_;
    }
  }

  void SkipBlanks() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
        while (p_ < s_.size() && s_[p_] != '\n') Advance();
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        // An unclosed comment is reported where it opens, since the place where the text ends
        // would tell the script's author nothing.
        int r = row_, cl = col_;
        Advance();
        Advance();
        while (p_ < s_.size() && !(s_[p_] == '*' && p_ + 1 < s_.size() && s_[p_ + 1] == '/')) Advance();
        if (p_ >= s_.size())
          throw ScriptError(ScriptError::Kind::Syntax, "Незакрытый комментарий", r, cl);
        Advance();
        Advance();
      } else {
        break;
      }
    }
  }

  // Reads a number at p_; the token is passed for its position in errors. Digits alone give an
  // Int, a point or an exponent gives a Double, and "0x" gives an Int from the bit pattern.
  Value Number(const Token& t) {
    size_t b = p_;
    if (s_[p_] == '0' && p_ + 1 < s_.size() && (s_[p_ + 1] == 'x' || s_[p_ + 1] == 'X')) {
      Advance();
      Advance();
      size_t db = p_;
      while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) Advance();
      // Sixteen hex digits are 64 bits, the most std::stoull can take; a longer one would leave as
      // std::out_of_range, which Compile does not catch. The cast keeps the bits, so
      // 0xFFFFFFFFFFFFFFFF is -1.
      if (p_ == db || p_ - db > 16)
        throw ScriptError(ScriptError::Kind::Syntax, "Неверное число", t.row, t.col);
      return Value(static_cast<int64_t>(std::stoull(s_.substr(db, p_ - db), nullptr, 16)));
    }
    bool isFloat = false;
    while (p_ < s_.size() && IsDigit(s_[p_])) Advance();
    if (p_ < s_.size() && s_[p_] == '.' && !(p_ + 1 < s_.size() && s_[p_ + 1] == '.')) {
      isFloat = true;
      Advance();
      while (p_ < s_.size() && IsDigit(s_[p_])) Advance();
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      // An "e" without digits behind it is no exponent. The position goes back to the "e", where
      // the letter check below rejects the number, so "1e+" is an error and not 1 followed by
      // something else.
      size_t save = p_;
      int sr = row_, sc = col_;
      Advance();
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) Advance();
      if (p_ < s_.size() && IsDigit(s_[p_])) {
        isFloat = true;
        while (p_ < s_.size() && IsDigit(s_[p_])) Advance();
      } else {
        p_ = save;
        row_ = sr;
        col_ = sc;
      }
    }
    // A letter right behind a number, as in "12abc", is an error here and does not start a new
    // identifier.
    if (p_ < s_.size() && (IsAlpha(s_[p_])))
      throw ScriptError(ScriptError::Kind::Syntax, "Неверное число", t.row, t.col);
    std::string text = s_.substr(b, p_ - b);
    double d = 0;
    TryStrToFloat(text, &d);
    // The bound lies a little under 2^63 (about 9.223e18), so std::stoll still fits below it.
    // Whole numbers from the bound upwards become Double.
    if (!isFloat && d < 9.2e18) return Value(static_cast<int64_t>(std::stoll(text)));
    return Value(d);
  }

  // Reads a string that starts at p_ with either kind of quote; the other kind may stand inside
  // without a backslash. A bare line end or the end of the text before the closing quote is an
  // error, reported at the opening quote.
  std::string Text(const Token& t) {
    char quote = s_[p_];
    Advance();
    std::string out;
    for (;;) {
      if (p_ >= s_.size() || s_[p_] == '\n')
        throw ScriptError(ScriptError::Kind::Syntax, "Незавершённая строка", t.row, t.col);
      char c = s_[p_];
      if (c == quote) {
        Advance();
        return out;
      }
      if (c == '\\' && p_ + 1 < s_.size()) {
        Advance();
        char e = s_[p_];
        Advance();
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          case '0': out.push_back('\0'); break;
          // An unknown escape stands for the character itself, which covers the backslash and both
          // quotes. For a multi-byte character this pushes its first byte and the loop copies the
          // rest as ordinary text.
          default: out.push_back(e); break;
        }
        continue;
      }
      out.push_back(c);
      Advance();
    }
  }

  const std::string& s_;
  size_t p_ = 0;
  int row_ = 1;
  int col_ = 1;
};

}  // namespace

// ---- compiled form --------------------------------------------------------

enum class VarType { Variant, Int, Double, Bool, String, Void };

// Shared by unary, binary and compound-assignment nodes. IncDec nodes use Add and Sub with an
// operand of 1.
enum class Op {
  Add, Sub, Mul, Div, Mod, BitAnd, BitOr, BitXor, Shl, Shr,
  Eq, Ne, Lt, Le, Gt, Ge, Neg, Plus, Not, BitNot
};

// The order of a node's kids is a contract between Compiler and Runner. If: test, then, optional
// else. While: test, body. DoWhile: body, test. For: init, test or null, step, body. Switch: the
// value, then the Case nodes. Case: the label or null for default, then its statements. Decl: the
// initial value, if there is one. Calls: the arguments in order.
enum class NodeKind {
  // expressions
  Const, Var, Unary, Binary, And, Or, CallScript, CallHost,
  // statements
  Block, Decl, Assign, IncDec, ExprStmt, If, While, DoWhile, For, Switch, Case, Break, Continue,
  Return, Empty
};

// One node type serves statements and expressions alike, and the kind decides which fields count.
// The position is that of the token an error should point to. On a Block, hasOp marks a
// declaration list such as "int a, b;", which the parser wraps in a block.
struct Node {
  NodeKind kind;
  int row = 0;
  int col = 0;
  Op op = Op::Add;
  bool hasOp = false;   // Assign: compound assignment; Case: false for default
  int index = -1;       // variable slot, function or host index
  bool global = false;  // variable in the global frame
  VarType vtype = VarType::Variant;
  Value value;
  std::vector<std::unique_ptr<Node>> kids;
  std::vector<Op> ops;  // Binary: the operators between kids, left to right
};
using NodePtr = std::unique_ptr<Node>;

// paramTypes and paramSlots run in parallel, one entry per parameter. slots is the size of the
// frame a call allocates: it grows with each local declared while the body is parsed, and slots of
// closed scopes are not reused.
struct Function {
  std::string name;  // lower case
  VarType ret = VarType::Void;
  std::vector<VarType> paramTypes;
  std::vector<int> paramSlots;
  int slots = 0;
  NodePtr body;
  bool defined = false;
};

// The result of a compilation together with the values of its globals. globalTypes grows while
// parsing and globals is sized from it afterwards. globalsReady tells CallFunction that the global
// declarations have been started, by Execute or by an earlier call, and must not run again.
class Program {
 public:
  std::vector<Function> functions;
  std::unordered_map<std::string, int> functionIndex;
  Function main;  // the top-level statements
  std::vector<VarType> globalTypes;
  std::vector<Value> globals;
  bool globalsReady = false;
};

namespace {

// The value of a variable declared without an initial one. Variant falls to the default branch and
// starts as null.
Value DefaultOf(VarType t) {
  switch (t) {
    case VarType::Int: return Value(int64_t{0});
    case VarType::Double: return Value(0.0);
    case VarType::Bool: return Value(false);
    case VarType::String: return Value(std::string());
    default: return Value();
  }
}

// Declarations, assignments, increments and parameters store through here, which is how a typed
// variable keeps its type: assigning a Double to an int stores an Int. A variant takes the value
// as it is.
Value ConvertTo(VarType t, const Value& v) {
  switch (t) {
    case VarType::Int: return Value(v.AsInt());
    case VarType::Double: return Value(v.AsDouble());
    case VarType::Bool: return Value(v.AsBool());
    case VarType::String: return Value(v.AsText());
    default: return v;
  }
}

// Expects the word in lower case, as tokens hold it. Several words share a type: long is Int,
// float is Double, var is Variant. A null t asks only whether the word is a type.
bool TypeKeyword(const std::string& w, VarType* t) {
  static const std::map<std::string, VarType> kTypes = {
      {"int", VarType::Int},         {"long", VarType::Int},      {"double", VarType::Double},
      {"float", VarType::Double},    {"string", VarType::String}, {"bool", VarType::Bool},
      {"variant", VarType::Variant}, {"var", VarType::Variant},   {"void", VarType::Void}};
  auto it = kTypes.find(w);
  if (it == kTypes.end()) return false;
  if (t) *t = it->second;
  return true;
}

// Words that cannot name a variable, parameter or function. The type words count among them.
bool ReservedWord(const std::string& w) {
  static const char* const kWords[] = {"if",    "else",  "while",    "for",  "do",    "switch",
                                       "case",  "default", "break",  "continue", "return",
                                       "true",  "false", "null"};
  for (const char* k : kWords) {
    if (w == k) return true;
  }
  return TypeKeyword(w, nullptr);
}

}  // namespace

// ---- compiler -------------------------------------------------------------

class Compiler {
 public:
  // The engine is needed to find host functions, whose indexes go into the tree; a program
  // therefore fits only the host list it was compiled against.
  Compiler(const ScriptEngine& engine, std::vector<Token> tokens, Program& prog)
      : engine_(engine), t_(std::move(tokens)), prog_(prog) {}

  // Reads the top level, where three things may stand: a function, a declaration of globals, or a
  // statement. The first two both start with a type word, so the two tokens after it are
  // inspected: a name and "(" mean a function. CheckCalls has to follow once this has returned.
  void Run() {
    ScanFunctions();
    func_ = &prog_.main;
    scopes_.clear();
    while (!AtEnd()) {
      VarType vt;
      if (Cur().kind == Tok::Ident && TypeKeyword(Cur().text, &vt) && Peek(1).kind == Tok::Ident &&
          IsPunct(Peek(2), "(")) {
        ParseFunction();
      } else if (Cur().kind == Tok::Ident && TypeKeyword(Cur().text, &vt)) {
        // A declaration outside any block: a global variable.
        prog_.main.body->kids.push_back(ParseDeclaration(true));
        Expect(";");
      } else {
        func_ = &prog_.main;
        prog_.main.body->kids.push_back(ParseStatement());
      }
    }
  }

 private:
  // -- tokens
  const Token& Cur() const { return t_[pos_]; }
  // Looking past the end yields the End token, so callers need not check how many tokens are left.
  const Token& Peek(size_t n) const { return t_[std::min(pos_ + n, t_.size() - 1)]; }
  bool AtEnd() const { return Cur().kind == Tok::End; }
  static bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.text == p; }
  bool IsWord(const char* w) const { return Cur().kind == Tok::Ident && Cur().text == w; }
  bool Accept(const char* p) {
    if (IsPunct(Cur(), p)) {
      ++pos_;
      return true;
    }
    return false;
  }
  [[noreturn]] void Fail(const std::string& msg, const Token& at) const {
    throw ScriptError(ScriptError::Kind::Syntax, msg, at.row, at.col);
  }
  void Expect(const char* p) {
    if (!Accept(p)) Fail(std::string("Ожидается '") + p + "'", Cur());
  }
  NodePtr MakeNode(NodeKind k, const Token& at) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->row = at.row;
    n->col = at.col;
    return n;
  }

  // -- the script's functions are known before the bodies are read, so a
  // function may call one defined further down.
  void ScanFunctions() {
    // Brace depth keeps the scan to the top level; a type word and a name inside a body are not
    // taken for a function.
    int depth = 0;
    for (size_t i = 0; i + 2 < t_.size(); ++i) {
      const Token& t = t_[i];
      if (IsPunct(t, "{")) ++depth;
      if (IsPunct(t, "}")) --depth;
      VarType vt;
      if (depth == 0 && t.kind == Tok::Ident && TypeKeyword(t.text, &vt) && t_[i + 1].kind == Tok::Ident &&
          IsPunct(t_[i + 2], "(") && !ReservedWord(t_[i + 1].text)) {
        const std::string& name = t_[i + 1].text;
        // The first one keeps its index. ParseFunction later finds it already defined and reports
        // the repeated name with a position.
        if (prog_.functionIndex.count(name)) continue;  // reported when the second one is read
        Function f;
        f.name = name;
        f.ret = vt;
        prog_.functionIndex[name] = static_cast<int>(prog_.functions.size());
        prog_.functions.push_back(std::move(f));
      }
    }
    prog_.main.name = "";
    prog_.main.ret = VarType::Void;
    prog_.main.body = MakeNode(NodeKind::Block, Cur());
  }

  // Run has checked the type word, the name and the "(", so two tokens can be passed at once.
  void ParseFunction() {
    ++pos_;
    const Token& nameTok = Cur();
    ++pos_;
    // Must come before the lookup below: ScanFunctions leaves reserved names out, and at() would
    // throw std::out_of_range for them.
    if (ReservedWord(nameTok.text)) Fail("Ожидается идентификатор", nameTok);
    // The reference and func_ stay valid while the body is parsed because ScanFunctions has
    // already added the functions and the vector no longer grows.
    Function& f = prog_.functions[prog_.functionIndex.at(nameTok.text)];
    if (f.defined) Fail("Повторное объявление идентификатора: '" + nameTok.shown + "'", nameTok);
    // Set before the body is read, so a recursive call finds the function defined. Its parameter
    // list is complete by then, and the count can be checked on the spot.
    f.defined = true;
    func_ = &f;
    scopes_.clear();
    // Parameters get a scope of their own and ParseBlock opens a second one for the body, so a
    // local variable may hide a parameter of the same name.
    scopes_.emplace_back();
    Expect("(");
    if (!IsPunct(Cur(), ")")) {
      do {
        VarType pt;
        if (Cur().kind != Tok::Ident || !TypeKeyword(Cur().text, &pt) || pt == VarType::Void)
          Fail("Ожидается тип параметра", Cur());
        ++pos_;
        const Token& pn = Cur();
        if (pn.kind != Tok::Ident || ReservedWord(pn.text)) Fail("Ожидается идентификатор", pn);
        ++pos_;
        int slot = Declare(pn, pt);
        f.paramTypes.push_back(pt);
        f.paramSlots.push_back(slot);
      } while (Accept(","));
    }
    Expect(")");
    if (!IsPunct(Cur(), "{")) Fail("Ожидается '{'", Cur());
    f.body = ParseBlock();
    scopes_.clear();
    func_ = &prog_.main;
  }

  // -- variables
  struct VarInfo {
    int slot;
    bool global;
    VarType type;
  };

  // Gives a name its slot and returns it. With no open scope the name is global and its slot
  // counts in globalTypes; otherwise it goes into the innermost scope and takes the next slot of
  // func_. The same name twice in one scope is an error, while an inner scope may hide an outer
  // one.
  int Declare(const Token& name, VarType type) {
    bool global = scopes_.empty();
    auto& scope = global ? globalsScope_ : scopes_.back();
    if (scope.count(name.text))
      Fail("Повторное объявление идентификатора: '" + name.shown + "'", name);
    int slot;
    if (global) {
      slot = static_cast<int>(prog_.globalTypes.size());
      prog_.globalTypes.push_back(type);
    } else {
      slot = func_->slots++;
    }
    scope[name.text] = VarInfo{slot, global, type};
    return slot;
  }

  // Searches from the innermost scope outwards and the globals last. Names are found only if they
  // are already declared at this point of the text, so a function sees the globals written above
  // it.
  bool Lookup(const std::string& name, VarInfo* out) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto f = it->find(name);
      if (f != it->end()) {
        *out = f->second;
        return true;
      }
    }
    auto g = globalsScope_.find(name);
    if (g != globalsScope_.end()) {
      *out = g->second;
      return true;
    }
    return false;
  }

  // -- statements
  NodePtr ParseBlock() {
    auto n = MakeNode(NodeKind::Block, Cur());
    Expect("{");
    // Scopes exist only while compiling. At run time a block costs no frame, since each local
    // already has a slot of its own.
    scopes_.emplace_back();
    while (!IsPunct(Cur(), "}")) {
      if (AtEnd()) Fail("Ожидается '}'", Cur());
      n->kids.push_back(ParseStatement());
    }
    ++pos_;
    scopes_.pop_back();
    return n;
  }

  NodePtr ParseDeclaration(bool global) {
    VarType vt;
    TypeKeyword(Cur().text, &vt);
    const Token& typeTok = Cur();
    if (vt == VarType::Void) Fail("Переменная не может иметь тип void", typeTok);
    ++pos_;
    auto block = MakeNode(NodeKind::Block, typeTok);
    block->hasOp = true;  // a declaration list: no scope of its own
    do {
      const Token& name = Cur();
      if (name.kind != Tok::Ident || ReservedWord(name.text)) Fail("Ожидается идентификатор", name);
      ++pos_;
      NodePtr init;
      // The initial value is parsed before the name is declared, so in "int x = x + 1;" inside a
      // block the right-hand x is the outer one. In "int a = 1, b = a;" the second item sees the
      // first, because names are declared one by one.
      if (Accept("=")) init = ParseExpression();
      auto d = MakeNode(NodeKind::Decl, name);
      d->vtype = vt;
      d->global = global && scopes_.empty();
      d->index = Declare(name, vt);
      if (init) d->kids.push_back(std::move(init));
      block->kids.push_back(std::move(d));
    } while (Accept(","));
    // A single variable comes back as a plain Decl, several as a marked Block; InitGlobals has to
    // know both shapes.
    if (block->kids.size() == 1) return std::move(block->kids[0]);
    return block;
  }

  NodePtr ParseStatement() {
    // The parser recurses on the caller's stack, before any run stack exists, so nesting is
    // bounded here. The counter is shared with expressions and unary operators. An else-if chain
    // nests one level per link and counts against the same 200.
    if (++depth_ > 200) Fail("Слишком глубокая вложенность", Cur());
    auto n = ParseStatementInner();
    --depth_;
    return n;
  }

  // Chooses by the first token. What is no keyword and no declaration goes to ParseSimple, and a
  // stray else, case or default is refused before that.
  NodePtr ParseStatementInner() {
    const Token& at = Cur();
    if (IsPunct(at, "{")) return ParseBlock();
    if (IsPunct(at, ";")) {
      ++pos_;
      return MakeNode(NodeKind::Empty, at);
    }
    if (at.kind == Tok::Ident) {
      VarType vt;
      if (TypeKeyword(at.text, &vt)) {
        if (Peek(1).kind == Tok::Ident && IsPunct(Peek(2), "("))
          Fail("Функция не может быть объявлена внутри блока", at);
        auto d = ParseDeclaration(false);
        Expect(";");
        return d;
      }
      if (at.text == "if") {
        ++pos_;
        auto n = MakeNode(NodeKind::If, at);
        Expect("(");
        n->kids.push_back(ParseExpression());
        Expect(")");
        n->kids.push_back(ParseStatement());
        if (IsWord("else")) {
          ++pos_;
          n->kids.push_back(ParseStatement());
        }
        return n;
      }
      if (at.text == "while") {
        ++pos_;
        auto n = MakeNode(NodeKind::While, at);
        Expect("(");
        n->kids.push_back(ParseExpression());
        Expect(")");
        // Raised only around the body, so break and continue are accepted there and refused where
        // no loop encloses them.
        ++loops_;
        n->kids.push_back(ParseStatement());
        --loops_;
        return n;
      }
      if (at.text == "do") {
        ++pos_;
        auto n = MakeNode(NodeKind::DoWhile, at);
        ++loops_;
        n->kids.push_back(ParseStatement());
        --loops_;
        if (!IsWord("while")) Fail("Ожидается 'while'", Cur());
        ++pos_;
        Expect("(");
        n->kids.push_back(ParseExpression());
        Expect(")");
        Expect(";");
        return n;
      }
      if (at.text == "for") {
        ++pos_;
        auto n = MakeNode(NodeKind::For, at);
        // The scope opens before the initial part, so its variable covers the test, the step and
        // the body and ends with the loop.
        scopes_.emplace_back();
        Expect("(");
        NodePtr init, cond, step;
        if (!IsPunct(Cur(), ";")) {
          VarType t2;
          if (Cur().kind == Tok::Ident && TypeKeyword(Cur().text, &t2)) init = ParseDeclaration(false);
          else init = ParseSimple();
        }
        Expect(";");
        if (!IsPunct(Cur(), ";")) cond = ParseExpression();
        Expect(";");
        if (!IsPunct(Cur(), ")")) step = ParseSimple();
        Expect(")");
        ++loops_;
        NodePtr body = ParseStatement();
        --loops_;
        scopes_.pop_back();
        // Missing initial and step parts become Empty nodes that the interpreter can run like
        // others; just the test may stay null.
        n->kids.push_back(init ? std::move(init) : MakeNode(NodeKind::Empty, at));
        n->kids.push_back(std::move(cond));  // may be null: no test
        n->kids.push_back(step ? std::move(step) : MakeNode(NodeKind::Empty, at));
        n->kids.push_back(std::move(body));
        return n;
      }
      if (at.text == "switch") {
        ++pos_;
        auto n = MakeNode(NodeKind::Switch, at);
        Expect("(");
        n->kids.push_back(ParseExpression());
        Expect(")");
        Expect("{");
        // The cases share one scope. A variable declared under one label is visible under the
        // labels after it, even when the jump skips its declaration.
        scopes_.emplace_back();
        ++switches_;
        bool seenDefault = false;
        while (!IsPunct(Cur(), "}")) {
          if (AtEnd()) Fail("Ожидается '}'", Cur());
          const Token& ct = Cur();
          auto c = MakeNode(NodeKind::Case, ct);
          if (IsWord("case")) {
            ++pos_;
            c->hasOp = true;
            c->kids.push_back(ParseExpression());
          } else if (IsWord("default")) {
            if (seenDefault) Fail("Повторная метка default", ct);
            seenDefault = true;
            ++pos_;
            // The null keeps the label's place, so the statements of a case start at kid 1 whether
            // or not it has a label value.
            c->kids.push_back(nullptr);
          } else {
            Fail("Ожидается 'case'", ct);
          }
          Expect(":");
          while (!IsPunct(Cur(), "}") && !IsWord("case") && !IsWord("default")) {
            if (AtEnd()) Fail("Ожидается '}'", Cur());
            c->kids.push_back(ParseStatement());
          }
          n->kids.push_back(std::move(c));
        }
        ++pos_;
        --switches_;
        scopes_.pop_back();
        return n;
      }
      if (at.text == "break" || at.text == "continue") {
        ++pos_;
        bool isBreak = at.text == "break";
        // A switch lets break through but not continue, which needs a loop around it.
        if (isBreak ? (loops_ == 0 && switches_ == 0) : loops_ == 0)
          Fail("'" + at.text + "' вне цикла", at);
        Expect(";");
        return MakeNode(isBreak ? NodeKind::Break : NodeKind::Continue, at);
      }
      if (at.text == "return") {
        ++pos_;
        auto n = MakeNode(NodeKind::Return, at);
        if (!IsPunct(Cur(), ";")) n->kids.push_back(ParseExpression());
        Expect(";");
        return n;
      }
      if (at.text == "else" || at.text == "case" || at.text == "default")
        Fail("Неожиданное слово '" + at.shown + "'", at);
    }
    auto n = ParseSimple();
    Expect(";");
    return n;
  }

  // An assignment, an increment or an expression (a call) as a statement.
  NodePtr ParseSimple() {
    // The left side is parsed as an ordinary expression first and checked to be a variable once an
    // assignment operator follows; "(x) = 5" therefore works too. The right side takes no further
    // assignment: "a = b = c;" stops at the second "=", and "if (a = 1)" is a syntax error.
    const Token& at = Cur();
    if (IsPunct(at, "++") || IsPunct(at, "--")) {
      ++pos_;
      auto n = MakeNode(NodeKind::IncDec, at);
      n->op = at.text == "++" ? Op::Add : Op::Sub;
      SetTarget(n.get(), Cur());
      return n;
    }
    auto e = ParseExpression();
    const Token& opTok = Cur();
    static const std::map<std::string, Op> kAssign = {
        {"+=", Op::Add},    {"-=", Op::Sub},   {"*=", Op::Mul},    {"/=", Op::Div},
        {"%=", Op::Mod},    {"&=", Op::BitAnd}, {"|=", Op::BitOr}, {"^=", Op::BitXor},
        {"<<=", Op::Shl},   {">>=", Op::Shr}};
    if (opTok.kind == Tok::Punct && (opTok.text == "=" || kAssign.count(opTok.text))) {
      if (e->kind != NodeKind::Var) Fail("Ожидается переменная слева от присваивания", at);
      ++pos_;
      auto n = MakeNode(NodeKind::Assign, at);
      // The target's slot is copied out of the Var node, which is then dropped; at run time the
      // assignment reaches the slot directly.
      n->index = e->index;
      n->global = e->global;
      n->vtype = e->vtype;
      if (opTok.text != "=") {
        n->hasOp = true;
        n->op = kAssign.at(opTok.text);
      }
      n->kids.push_back(ParseExpression());
      return n;
    }
    if (IsPunct(opTok, "++") || IsPunct(opTok, "--")) {
      if (e->kind != NodeKind::Var) Fail("Ожидается переменная", at);
      ++pos_;
      auto n = MakeNode(NodeKind::IncDec, at);
      n->op = opTok.text == "++" ? Op::Add : Op::Sub;
      n->index = e->index;
      n->global = e->global;
      n->vtype = e->vtype;
      return n;
    }
    auto n = MakeNode(NodeKind::ExprStmt, at);
    n->kids.push_back(std::move(e));
    return n;
  }

  // Resolves the variable behind a prefix "++" or "--". The postfix form takes its slot from an
  // expression already parsed.
  void SetTarget(Node* n, const Token& name) {
    if (name.kind != Tok::Ident || ReservedWord(name.text)) Fail("Ожидается переменная", name);
    VarInfo vi;
    if (!Lookup(name.text, &vi)) Fail("Неизвестный идентификатор: '" + name.shown + "'", name);
    ++pos_;
    n->index = vi.slot;
    n->global = vi.global;
    n->vtype = vi.type;
  }

  // -- expressions, by falling precedence as in C
  NodePtr ParseExpression() {
    // Parentheses, arguments and case labels come back through here, so each nested pair of
    // brackets costs one level. The bound also limits how deep the finished tree is, and with it
    // the recursion that destroys the nodes.
    if (++depth_ > 200) Fail("Слишком сложное выражение", Cur());
    auto e = ParseOr();
    --depth_;
    return e;
  }

  // Operators of one precedence in a row ("a || b || c", "a + b - c") make
  // one node whose kids are the operands, so a long flat expression is
  // compiled and run without a level of recursion per term.
  NodePtr ParseOr() {
    auto l = ParseAnd();
    if (!IsPunct(Cur(), "||")) return l;
    auto n = MakeNode(NodeKind::Or, Cur());
    n->kids.push_back(std::move(l));
    while (Accept("||")) n->kids.push_back(ParseAnd());
    return n;
  }

  NodePtr ParseAnd() {
    auto l = ParseBinary(0);
    if (!IsPunct(Cur(), "&&")) return l;
    auto n = MakeNode(NodeKind::And, Cur());
    n->kids.push_back(std::move(l));
    while (Accept("&&")) n->kids.push_back(ParseBinary(0));
    return n;
  }

  // Parses the operators of one level, with level 0 binding weakest; operands come from the next
  // level, and past the last one from ParseUnary. "10 - 3 + 2" becomes one node with kids 10, 3, 2
  // and operators Sub, Add, and runs as 7, then 9. A lone operand is returned as it is, without a
  // node around it.
  NodePtr ParseBinary(size_t level) {
    static const std::vector<std::vector<std::pair<std::string, Op>>> kLevels = {
        {{"|", Op::BitOr}},
        {{"^", Op::BitXor}},
        {{"&", Op::BitAnd}},
        {{"==", Op::Eq}, {"!=", Op::Ne}},
        {{"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt}, {">=", Op::Ge}},
        {{"<<", Op::Shl}, {">>", Op::Shr}},
        {{"+", Op::Add}, {"-", Op::Sub}},
        {{"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}}};
    if (level >= kLevels.size()) return ParseUnary();
    auto l = ParseBinary(level + 1);
    NodePtr chain;
    for (;;) {
      const Token& t = Cur();
      const Op* found = nullptr;
      if (t.kind == Tok::Punct) {
        for (const auto& [text, op] : kLevels[level]) {
          if (t.text == text) found = &op;
        }
      }
      if (!found) return chain ? std::move(chain) : std::move(l);
      if (!chain) {
        chain = MakeNode(NodeKind::Binary, t);
        chain->kids.push_back(std::move(l));
      }
      chain->ops.push_back(*found);
      ++pos_;
      chain->kids.push_back(ParseBinary(level + 1));
    }
  }

  NodePtr ParseUnary() {
    const Token& t = Cur();
    static const std::map<std::string, Op> kUnary = {
        {"-", Op::Neg}, {"+", Op::Plus}, {"!", Op::Not}, {"~", Op::BitNot}};
    if (t.kind == Tok::Punct && kUnary.count(t.text)) {
      // Unary operators recurse without passing ParseExpression, so a long row such as "!!!!x"
      // needs its own count.
      if (++depth_ > 200) Fail("Слишком сложное выражение", t);
      ++pos_;
      auto n = MakeNode(NodeKind::Unary, t);
      n->op = kUnary.at(t.text);
      // Takes another unary operand and not a binary expression, so "-2 * 3" is (-2) * 3.
      n->kids.push_back(ParseUnary());
      --depth_;
      return n;
    }
    return ParsePrimary();
  }

  NodePtr ParsePrimary() {
    const Token& t = Cur();
    if (t.kind == Tok::Number || t.kind == Tok::String) {
      ++pos_;
      auto n = MakeNode(NodeKind::Const, t);
      n->value = t.value;
      return n;
    }
    if (IsPunct(t, "(")) {
      ++pos_;
      auto e = ParseExpression();
      Expect(")");
      return e;
    }
    if (t.kind == Tok::Ident) {
      // These three are reserved words as well and must be taken before the reserved-word check
      // refuses them.
      if (t.text == "true" || t.text == "false" || t.text == "null") {
        ++pos_;
        auto n = MakeNode(NodeKind::Const, t);
        n->value = t.text == "null" ? Value() : Value(t.text == "true");
        return n;
      }
      if (ReservedWord(t.text)) Fail("Ожидается выражение", t);
      // A "(" behind the name decides for a call before variables are looked up; function names
      // and variable names are kept apart and may coincide.
      if (IsPunct(Peek(1), "(")) return ParseCall();
      VarInfo vi;
      if (!Lookup(t.text, &vi)) Fail("Неизвестный идентификатор: '" + t.shown + "'", t);
      ++pos_;
      auto n = MakeNode(NodeKind::Var, t);
      n->index = vi.slot;
      n->global = vi.global;
      n->vtype = vi.type;
      return n;
    }
    if (t.kind == Tok::End) Fail("Неожиданный конец текста", t);
    Fail("Ожидается выражение", t);
  }

  // Script functions are looked up before host functions, so a script may replace a host function
  // by defining one of the same name.
  NodePtr ParseCall() {
    const Token& name = Cur();
    pos_ += 2;
    std::vector<NodePtr> args;
    if (!IsPunct(Cur(), ")")) {
      do {
        args.push_back(ParseExpression());
      } while (Accept(","));
    }
    Expect(")");
    NodePtr n;
    auto fi = prog_.functionIndex.find(name.text);
    if (fi != prog_.functionIndex.end()) {
      n = MakeNode(NodeKind::CallScript, name);
      n->index = fi->second;
      // Parameter counts of functions not read yet are checked at the end.
      const Function& f = prog_.functions[fi->second];
      if (f.defined && f.paramTypes.size() != args.size())
        Fail("Неверное число параметров: '" + name.shown + "'", name);
      // Noted for a second check after the whole text is read, since the parameter list of a
      // function further down is still empty now.
      pendingCalls_.push_back({fi->second, args.size(), name});
    } else {
      int host = -1;
      for (size_t i = engine_.hosts_.size(); i-- > 0;) {
        if (engine_.hosts_[i].name == name.text) {
          host = static_cast<int>(i);
          break;
        }
      }
      if (host < 0) Fail("Неизвестный идентификатор: '" + name.shown + "'", name);
      const auto& h = engine_.hosts_[host];
      int n_args = static_cast<int>(args.size());
      // A negative maxArgs means no upper bound. Since the count is settled here, a host function
      // called from a script may index its arguments up to minArgs without a test.
      if (n_args < h.minArgs || (h.maxArgs >= 0 && n_args > h.maxArgs))
        Fail("Неверное число параметров: '" + name.shown + "'", name);
      n = MakeNode(NodeKind::CallHost, name);
      n->index = host;
    }
    for (auto& a : args) n->kids.push_back(std::move(a));
    return n;
  }

 public:
  // To be called after Run, when the parameter lists are complete. A call with the wrong count is
  // reported at its own position, not at the function.
  void CheckCalls() {
    for (const auto& c : pendingCalls_) {
      const Function& f = prog_.functions[c.function];
      if (f.paramTypes.size() != c.args)
        Fail("Неверное число параметров: '" + c.at.shown + "'", c.at);
    }
  }

 private:
  // Holds a copy of the name token, for the error's position and the name as written.
  struct PendingCall {
    int function;
    size_t args;
    Token at;
  };
  const ScriptEngine& engine_;
  std::vector<Token> t_;
  size_t pos_ = 0;
  Program& prog_;
  // The function whose frame new locals are counted in: main at the top level, otherwise the one
  // being parsed.
  Function* func_ = nullptr;
  // Open scopes, the innermost last. Empty at the top level, which is how Declare recognises a
  // global.
  std::vector<std::unordered_map<std::string, VarInfo>> scopes_;
  std::unordered_map<std::string, VarInfo> globalsScope_;
  std::vector<PendingCall> pendingCalls_;
  int loops_ = 0;
  int switches_ = 0;
  int depth_ = 0;
};

// ---- interpreter ----------------------------------------------------------

namespace {

// How a statement ended. Blocks hand on what is not Normal; loops take Break and treat Continue as
// the end of a round; a switch takes Break and passes Continue outwards; Return travels up to
// Call, which ignores the flow and reads ret_.
enum class Flow { Normal, Break, Continue, Return };

bool IsIntLike(const Value& v) { return v.type() == ValueType::Int || v.type() == ValueType::Bool; }

// Applies a binary operator by the types of both values. The order of the tests is the rule: text
// joining first, then comparisons, then null, then whole numbers, and floating point last.
Value Arith(Op op, const Value& a, const Value& b) {
  // Stands before the null test, so joining a string with null gives text and not null. One string
  // operand is enough: "a" + 1 is "a1".
  if (op == Op::Add && (a.type() == ValueType::String || b.type() == ValueType::String))
    return Value(a.AsText() + b.AsText());
  if (op == Op::Eq || op == Op::Ne) {
    bool eq;
    if (a.IsNull() || b.IsNull()) {
      // Null equals null and nothing else.
      eq = a.IsNull() && b.IsNull();
    } else if (a.type() == ValueType::String && b.type() == ValueType::String) {
      eq = a.AsText() == b.AsText();
    } else if (a.type() == ValueType::String || b.type() == ValueType::String) {
      const Value& s = a.type() == ValueType::String ? a : b;
      const Value& o = a.type() == ValueType::String ? b : a;
      double d;
      // A string against another type is compared as a number if it reads as one, otherwise as
      // text. So "1.0" == 1 is true, while "1.0" == "1", two strings, compares the characters and
      // is false.
      eq = TryStrToFloat(s.AsText(), &d) ? d == o.AsDouble() : s.AsText() == o.AsText();
    } else if (IsIntLike(a) && IsIntLike(b)) {
      // Compared as int64 because a double is exact only up to 2^53: 9007199254740993 and
      // 9007199254740992 would come out equal.
      eq = a.AsInt() == b.AsInt();
    } else {
      eq = a.AsDouble() == b.AsDouble();
    }
    return Value(op == Op::Eq ? eq : !eq);
  }
  if (op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge) {
    // An ordering with null is false in all four forms, so null <= null is false although null ==
    // null is true.
    if (a.IsNull() || b.IsNull()) return Value(false);
    int c;
    if (a.type() == ValueType::String && b.type() == ValueType::String) {
      c = a.AsText().compare(b.AsText());
    } else if (IsIntLike(a) && IsIntLike(b)) {
      int64_t x = a.AsInt(), y = b.AsInt();
      c = x < y ? -1 : x > y ? 1 : 0;
    } else {
      double x = a.AsDouble(), y = b.AsDouble();
      c = x < y ? -1 : x > y ? 1 : 0;
    }
    switch (op) {
      case Op::Lt: return Value(c < 0);
      case Op::Le: return Value(c <= 0);
      case Op::Gt: return Value(c > 0);
      default: return Value(c >= 0);
    }
  }
  // Below this point null makes the result null, and that goes before division: null / 0 is null
  // and raises no error.
  if (a.IsNull() || b.IsNull()) return Value();
  switch (op) {
    case Op::BitAnd: return Value(a.AsInt() & b.AsInt());
    case Op::BitOr: return Value(a.AsInt() | b.AsInt());
    case Op::BitXor: return Value(a.AsInt() ^ b.AsInt());
    case Op::Shl: {
      int64_t s = b.AsInt();
      // Shifted as unsigned so that bits may leave at the top without undefined behaviour. C++
      // leaves counts outside 0 to 63 undefined; the script gets 0 for them.
      return Value(s < 0 || s > 63 ? int64_t{0} : static_cast<int64_t>(static_cast<uint64_t>(a.AsInt()) << s));
    }
    case Op::Shr: {
      int64_t s = b.AsInt();
      // A logical shift: zeros come in from the left, also for negative numbers. -8 >> 1 is
      // 9223372036854775804, not -4.
      return Value(s < 0 || s > 63 ? int64_t{0} : static_cast<int64_t>(static_cast<uint64_t>(a.AsInt()) >> s));
    }
    case Op::Mod: {
      int64_t y = b.AsInt();
      if (y == 0) throw ValueError("Деление на ноль");
      int64_t x = a.AsInt();
      // The smallest int64 modulo -1 overflows in the processor's division and would stop the
      // process, though the remainder is plainly 0. Otherwise the sign follows the dividend: -7 %
      // 3 is -1.
      if (y == -1) return Value(int64_t{0});
      return Value(x % y);
    }
    default: break;
  }
  bool ints = IsIntLike(a) && IsIntLike(b);
  // Whole numbers, Bool among them, stay Int as long as the result fits; 7 / 2 is 3. On overflow
  // the branch breaks out and the double arithmetic below repeats the operation, so the result
  // becomes an approximate Double and does not wrap round.
  if (ints) {
    int64_t x = a.AsInt(), y = b.AsInt(), r = 0;
    switch (op) {
      case Op::Add:
        if (!__builtin_add_overflow(x, y, &r)) return Value(r);
        break;
      case Op::Sub:
        if (!__builtin_sub_overflow(x, y, &r)) return Value(r);
        break;
      case Op::Mul:
        if (!__builtin_mul_overflow(x, y, &r)) return Value(r);
        break;
      case Op::Div:
        if (y == 0) throw ValueError("Деление на ноль");
        if (!(x == INT64_MIN && y == -1)) return Value(x / y);
        break;
      default: break;
    }
  }
  double x = a.AsDouble(), y = b.AsDouble();
  // True when exactly one side is a date. Date plus or minus a number is a date, and so is number
  // plus date. Date minus date is the plain number of days between, and number minus date is a
  // plain number too.
  bool date = (a.type() == ValueType::Date) != (b.type() == ValueType::Date) && (op == Op::Add || op == Op::Sub);
  double r = 0;
  switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    case Op::Div:
      if (y == 0) throw ValueError("Деление на ноль");
      r = x / y;
      break;
    default: break;
  }
  if (date && a.type() == ValueType::Date) return Value::FromDate(r);
  if (date && op == Op::Add) return Value::FromDate(r);
  return Value(r);
}

// The lowest stack address a run may reach on this thread: kStackReserve
// above the end of the thread's stack, which is left for host functions
// (the database client among them) and the error's way out.
uintptr_t StackFloor() {
  // Worked out once per thread, as reading the attributes is too slow for a check made at each
  // level. 0 means the bounds are unknown or the stack is smaller than the reserve; no address
  // lies below 0, so the check then does not trip.
  thread_local const uintptr_t floor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || size <= ScriptEngine::kStackReserve) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(addr) + ScriptEngine::kStackReserve;
  }();
  return floor;
}

// The lowest stack address the run on this thread may reach while it is on
// its own stack (RunStack); 0 elsewhere.
thread_local uintptr_t t_runFloor = 0;

// Stacks grow downwards here, so an address below the floor means that the reserve has been
// reached. The current frame's address stands for the stack pointer.
bool StackIsLow() {
  const uintptr_t floor = t_runFloor != 0 ? t_runFloor : StackFloor();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

// Walks the tree for one Execute or CallFunction. A new Runner is made for each, so steps and
// depth start from zero. It holds plain references to the program and the host table, and both
// must outlive it.
class Runner {
 public:
  Runner(Program& p, const std::vector<HostFunction>& hosts, uint64_t limit)
      : p_(p), hosts_(hosts), limit_(limit) {}

  // Runs one function in a fresh frame. Without a return statement, ret_ is still null here and is
  // converted to the declared type. Clearing ret_ afterwards lets go of a value that could be
  // large.
  Value Call(const Function& f, const std::vector<Value>& args) {
    Deeper deeper(*this, row_, col_);
    std::vector<Value> frame(static_cast<size_t>(f.slots));
    // Script calls have the right count already. A call from outside may bring fewer arguments,
    // which arrive as null converted to the parameter's type; surplus ones are ignored.
    for (size_t i = 0; i < f.paramSlots.size(); ++i)
      frame[f.paramSlots[i]] = ConvertTo(f.paramTypes[i], i < args.size() ? args[i] : Value());
    Value result;
    ret_ = Value();
    Exec(f.body.get(), frame);
    result = f.ret == VarType::Void ? Value() : ConvertTo(f.ret, ret_);
    ret_ = Value();
    return result;
  }

  // Runs only the global declarations (their initial values).
  void InitGlobals() {
    // Exec needs a frame even though the results go to the globals; main's size fits because these
    // nodes were compiled as part of main.
    std::vector<Value> frame(static_cast<size_t>(p_.main.slots));
    for (const auto& n : p_.main.body->kids) {
      if (n->kind == NodeKind::Decl && n->global) Exec(n.get(), frame);
      // A list such as "int a = 1, b = 2;" is a marked Block. An ordinary block at the top level
      // lacks the mark and is left out here.
      if (n->kind == NodeKind::Block && n->hasOp && !n->kids.empty() && n->kids[0]->global)
        Exec(n.get(), frame);
    }
  }

 private:
  // One level deeper: a call, a statement or an expression. The real depth
  // is limited, and so is the stack a run may take on any thread.
  struct Deeper {
    Deeper(Runner& r, int row, int col) : r_(r) {
      // Two bounds at once: the counter belongs to this Runner, while the stack check also covers
      // runs nested through host functions, which start counting anew on the same stack.
      if (++r_.depth_ > ScriptEngine::kMaxDepth || StackIsLow()) {
        // A destructor does not run for an object whose constructor throws, so the count is taken
        // back by hand.
        --r_.depth_;
        throw ScriptError(ScriptError::Kind::Runtime,
                          "Слишком глубокая рекурсия или вложенность блоков при выполнении скрипта (более " +
                              std::to_string(ScriptEngine::kMaxDepth) + " уровней)",
                          row, col);
      }
    }
    ~Deeper() { --r_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    Runner& r_;
  };

  // Counts statements and loop tests against the limit; expressions are not counted, apart from
  // the statements of functions they call. "while (i < 3) i++;" from 0 takes 8 steps: one for the
  // statement, four tests and three bodies.
  void Step(const Node* n) {
    row_ = n->row;
    col_ = n->col;
    if (++steps_ > limit_)
      throw ScriptError(ScriptError::Kind::StepLimit,
                        "Превышен предел шагов выполнения скрипта (" + std::to_string(limit_) +
                            "): возможно, бесконечный цикл",
                        n->row, n->col);
  }

  Value& Slot(const Node* n, std::vector<Value>& frame) {
    return n->global ? p_.globals[n->index] : frame[n->index];
  }

  Flow Exec(const Node* n, std::vector<Value>& frame) {
    Deeper deeper(*this, n->row, n->col);
    Step(n);
    try {
      // A ValueError from arithmetic, a conversion or a host function carries no position. The
      // innermost running statement catches it first and adds its own.
      return ExecInner(n, frame);
    } catch (const ValueError& e) {
      throw ScriptError(ScriptError::Kind::Runtime, e.what(), n->row, n->col);
    }
  }

  Flow ExecInner(const Node* n, std::vector<Value>& frame) {
    switch (n->kind) {
      case NodeKind::Block:
        for (const auto& k : n->kids) {
          Flow f = Exec(k.get(), frame);
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeKind::Decl:
        // A declaration stores a value each time it is run, so a variable declared in a loop body
        // without an initial value starts from its default in each round.
        Slot(n, frame) = n->kids.empty() ? DefaultOf(n->vtype) : ConvertTo(n->vtype, Eval(n->kids[0].get(), frame));
        return Flow::Normal;
      case NodeKind::Assign: {
        // The right side is evaluated before the variable is read. With x = 1 and a function f
        // that sets x to 10 and returns 5, "x += f()" gives 15.
        Value v = Eval(n->kids[0].get(), frame);
        Value& s = Slot(n, frame);
        s = ConvertTo(n->vtype, n->hasOp ? Arith(n->op, s, v) : v);
        return Flow::Normal;
      }
      case NodeKind::IncDec: {
        Value& s = Slot(n, frame);
        // Null counts as 0, so a variant without a value becomes 1 after "++"; Arith alone would
        // leave it null.
        s = ConvertTo(n->vtype, Arith(n->op, s.IsNull() ? Value(int64_t{0}) : s, Value(int64_t{1})));
        return Flow::Normal;
      }
      case NodeKind::ExprStmt:
        Eval(n->kids[0].get(), frame);
        return Flow::Normal;
      case NodeKind::If:
        if (Eval(n->kids[0].get(), frame).AsBool()) return Exec(n->kids[1].get(), frame);
        if (n->kids.size() > 2) return Exec(n->kids[2].get(), frame);
        return Flow::Normal;
      case NodeKind::While:
        for (;;) {
          Step(n);
          if (!Eval(n->kids[0].get(), frame).AsBool()) return Flow::Normal;
          Flow f = Exec(n->kids[1].get(), frame);
          if (f == Flow::Break) return Flow::Normal;
          if (f == Flow::Return) return f;
        }
      case NodeKind::DoWhile:
        for (;;) {
          Flow f = Exec(n->kids[0].get(), frame);
          if (f == Flow::Break) return Flow::Normal;
          if (f == Flow::Return) return f;
          Step(n);
          if (!Eval(n->kids[1].get(), frame).AsBool()) return Flow::Normal;
        }
      case NodeKind::For: {
        Flow f = Exec(n->kids[0].get(), frame);
        if (f == Flow::Return) return f;
        for (;;) {
          Step(n);
          if (n->kids[1] && !Eval(n->kids[1].get(), frame).AsBool()) return Flow::Normal;
          // Continue ends the body early but still reaches the step below, so a counting loop
          // moves on.
          f = Exec(n->kids[3].get(), frame);
          if (f == Flow::Break) return Flow::Normal;
          if (f == Flow::Return) return f;
          Exec(n->kids[2].get(), frame);
        }
      }
      case NodeKind::Switch: {
        Value v = Eval(n->kids[0].get(), frame);
        size_t start = 0;
        // Labels are expressions, evaluated in order up to the first match and compared by the
        // rules of ==, so case 1 also takes the text "1". Kid 0 is the value, which leaves 0 free
        // to mean that nothing matched.
        for (size_t i = 1; i < n->kids.size() && start == 0; ++i) {
          const Node* c = n->kids[i].get();
          if (c->hasOp && Arith(Op::Eq, v, Eval(c->kids[0].get(), frame)).AsBool()) start = i;
        }
        if (start == 0) {
          // Default counts only after the labels have failed, wherever it is written among them.
          for (size_t i = 1; i < n->kids.size(); ++i) {
            if (!n->kids[i]->hasOp) start = i;
          }
        }
        if (start == 0) return Flow::Normal;
        // Runs on through the following cases until a break, as in C.
        for (size_t i = start; i < n->kids.size(); ++i) {
          const Node* c = n->kids[i].get();
          for (size_t k = 1; k < c->kids.size(); ++k) {
            Flow f = Exec(c->kids[k].get(), frame);
            if (f == Flow::Break) return Flow::Normal;
            if (f != Flow::Normal) return f;
          }
        }
        return Flow::Normal;
      }
      case NodeKind::Break: return Flow::Break;
      case NodeKind::Continue: return Flow::Continue;
      case NodeKind::Return:
        // The expression is evaluated before ret_ is written, because a function called in it sets
        // and clears ret_ itself.
        ret_ = n->kids.empty() ? Value() : Eval(n->kids[0].get(), frame);
        return Flow::Return;
      case NodeKind::Empty: return Flow::Normal;
      default:
        Eval(n, frame);
        return Flow::Normal;
    }
  }

  Value Eval(const Node* n, std::vector<Value>& frame) {
    Deeper deeper(*this, n->row, n->col);
    switch (n->kind) {
      case NodeKind::Const: return n->value;
      case NodeKind::Var: return Slot(n, frame);
      case NodeKind::Unary: {
        Value v = Eval(n->kids[0].get(), frame);
        switch (n->op) {
          case Op::Not: return Value(!v.AsBool());
          case Op::BitNot: return v.IsNull() ? v : Value(~v.AsInt());
          // Unary plus turns text and null into a number; other values pass unchanged.
          case Op::Plus: return v.IsNull() || v.type() == ValueType::String ? Value(v.AsDouble()) : v;
          default:
            if (v.IsNull()) return v;
            // The smallest int64 has no positive counterpart, so it is negated as a Double.
            if (IsIntLike(v) && v.AsInt() != INT64_MIN) return Value(-v.AsInt());
            return Value(-v.AsDouble());
        }
      }
      case NodeKind::Binary: {
        Value v = Eval(n->kids[0].get(), frame);
        // Evaluates the operands from left to right and folds each into the result so far.
        for (size_t i = 1; i < n->kids.size(); ++i) v = Arith(n->ops[i - 1], v, Eval(n->kids[i].get(), frame));
        return v;
      }
      case NodeKind::And:
      case NodeKind::Or: {
        // The first operand that decides the result ends the evaluation.
        const bool decisive = n->kind == NodeKind::Or;
        for (const auto& k : n->kids) {
          if (Eval(k.get(), frame).AsBool() == decisive) return Value(decisive);
        }
        return Value(!decisive);
      }
      case NodeKind::CallScript: {
        std::vector<Value> args;
        args.reserve(n->kids.size());
        for (const auto& k : n->kids) args.push_back(Eval(k.get(), frame));
        // The position of the call is set only once the arguments are evaluated, so a recursion
        // error in Call points at the call. The old position comes back afterwards, since the rest
        // of the statement is still to run.
        int r = row_, c = col_;
        row_ = n->row;
        col_ = n->col;
        Value v = Call(p_.functions[n->index], args);
        row_ = r;
        col_ = c;
        return v;
      }
      case NodeKind::CallHost: {
        std::vector<Value> args;
        args.reserve(n->kids.size());
        for (const auto& k : n->kids) args.push_back(Eval(k.get(), frame));
        return hosts_[n->index](args);
      }
      default:
        return Value();
    }
  }

  Program& p_;
  const std::vector<HostFunction>& hosts_;
  uint64_t limit_;
  uint64_t steps_ = 0;
  int depth_ = 0;
  int row_ = 0;
  int col_ = 0;
  Value ret_;
};

// The standard library.
Value NullOr(const Value& v, const std::function<Value()>& f) { return v.IsNull() ? Value() : f(); }

}  // namespace

// ---- the stack of a run ----------------------------------------------------

namespace {

// The stack one level of a run takes at most, with room to spare (a level
// of an optimized build takes some 400 bytes; the address sanitizer's
// frames are five times as large, an unoptimized build's larger too).
#if defined(DORTEX_SCRIPT_ASAN)
constexpr size_t kLevelBytes = 8192;
#elif !defined(__OPTIMIZE__)
constexpr size_t kLevelBytes = 4096;
#else
constexpr size_t kLevelBytes = 2048;
#endif
constexpr size_t kGuardBytes = size_t{64} << 10;  // unmapped below the stack
// Above the guard and the reserve there remain kMaxDepth times kLevelBytes, so the depth limit
// should be met before the stack floor. Raising kMaxDepth enlarges the stack along with it.
constexpr size_t kRunStackBytes =
    kGuardBytes + ScriptEngine::kStackReserve + static_cast<size_t>(ScriptEngine::kMaxDepth) * kLevelBytes;

}  // namespace

// A stack of kRunStackBytes that runs take on the calling thread (the host
// functions, and whatever they show or ask, stay on that thread). A run
// started while another one runs on this thread (from a host function)
// stays on the stack it is on.
class RunStack {
 public:
  RunStack() {
    // MAP_NORESERVE and the lazy paging of anonymous memory keep the cost to the pages a run has
    // touched, although the whole range is mapped.
    void* p = ::mmap(nullptr, kRunStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(p);
    ::mprotect(base_, kGuardBytes, PROT_NONE);
  }
  ~RunStack() {
#ifdef DORTEX_SCRIPT_ASAN
    // The memory may come back as anything else: no mark of the runs' frames
    // stays on it.
    __asan_unpoison_memory_region(base_, kRunStackBytes);
#endif
    ::munmap(base_, kRunStackBytes);
  }
  RunStack(const RunStack&) = delete;
  RunStack& operator=(const RunStack&) = delete;

  // Runs fn on this stack and returns when it has; its exception comes
  // back here.
  template <class F>
  void Run(F&& fn) {
    // A floor that is set means that this thread is already on a run stack. Starting again from
    // its top would overwrite the frames of the outer run.
    if (t_runFloor != 0) {
      fn();
      return;
    }
    // Lives in the caller's frame, which stays in place until the run is over, so the other stack
    // may refer to it.
    Body<F> body(fn);
    body_ = &body;
    error_ = nullptr;
    if (::getcontext(&run_) != 0) throw std::bad_alloc();
    run_.uc_stack.ss_sp = base_;
    run_.uc_stack.ss_size = kRunStackBytes;
    // Entry leaves through setcontext and does not return. If it did, an empty uc_link would end
    // the thread.
    run_.uc_link = nullptr;
    ::makecontext(&run_, &RunStack::Entry, 0);
    // makecontext passes int arguments only, too narrow for a pointer, so Entry picks up the
    // object from this thread-local.
    t_starting = this;
    // The run comes back through caller_: getcontext returns a second time.
    volatile bool started = false;
    // Passed twice: first when the context is saved, then when Entry jumps back. The flag tells
    // the two apart; it is volatile so that the second pass reads it from memory and not from a
    // register restored to its old value.
    if (::getcontext(&caller_) != 0) throw std::bad_alloc();
    if (!started) {
      started = true;
#ifdef DORTEX_SCRIPT_ASAN
      // Nothing an earlier run left on the stack counts.
      __asan_unpoison_memory_region(base_ + kGuardBytes, kRunStackBytes - kGuardBytes);
      // Tells the sanitizer that the stack is about to change; without it the new frames would
      // look like accesses outside the thread's stack.
      __sanitizer_start_switch_fiber(&fake_, base_, kRunStackBytes);
#endif
      ::setcontext(&run_);
    }
#ifdef DORTEX_SCRIPT_ASAN
    __sanitizer_finish_switch_fiber(fake_, nullptr, nullptr);
#endif
    body_ = nullptr;
    // Rethrown once back on the caller's stack. The exchange empties error_ first, so the stack
    // object does not keep the exception alive.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  // Hides the type of the function to run, because Entry must be a plain function. The destructor
  // is protected since bodies are not deleted through the base.
  struct BodyBase {
    virtual void Run() = 0;

   protected:
    ~BodyBase() = default;
  };
  template <class F>
  struct Body final : BodyBase {
    explicit Body(F& f) : fn(f) {}
    void Run() override { fn(); }
    F& fn;
  };

  // The first frame on the new stack. An exception cannot unwind past it, as no caller lies
  // beneath, so it is caught here and carried over in error_. The handler is left before the jump
  // back, so the exception machinery is not abandoned halfway.
  static void Entry() {
    RunStack* self = t_starting;
    t_starting = nullptr;
#ifdef DORTEX_SCRIPT_ASAN
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
    __sanitizer_finish_switch_fiber(nullptr, &callerBottom, &callerSize);
#endif
    // Guard and reserve lie below the floor: script levels stop there, and host functions can
    // still use the reserve.
    t_runFloor = reinterpret_cast<uintptr_t>(self->base_) + kGuardBytes + ScriptEngine::kStackReserve;
    try {
      self->body_->Run();
    } catch (...) {
      self->error_ = std::current_exception();
    }
    // Cleared before the switch, because after it the thread is on its ordinary stack again, where
    // StackFloor applies.
    t_runFloor = 0;
#ifdef DORTEX_SCRIPT_ASAN
    // The null first argument says that this fiber is finished and its fake stack can go.
    __sanitizer_start_switch_fiber(nullptr, callerBottom, callerSize);
#endif
    ::setcontext(&self->caller_);
  }

  static thread_local RunStack* t_starting;
  char* base_ = nullptr;
  ucontext_t caller_{}, run_{};
  BodyBase* body_ = nullptr;
  std::exception_ptr error_;
#ifdef DORTEX_SCRIPT_ASAN
  void* fake_ = nullptr;  // the caller's fake stack while the run is on this one
#endif
};

thread_local RunStack* RunStack::t_starting = nullptr;

// ---- engine ---------------------------------------------------------------

ScriptEngine::ScriptEngine() {
  // Registers the standard library. The argument bounds given here are enforced by the compiler,
  // so the functions read a[0] and a[1] without a test.
  auto add = [this](const char* name, int minA, int maxA, HostFunction fn) {
    hosts_.push_back(Host{LowerAscii(name), minA, maxA, std::move(fn)});
  };
  add("IntToStr", 1, 1, [](const std::vector<Value>& a) { return Value(std::to_string(a[0].AsInt())); });
  add("FloatToStr", 1, 1, [](const std::vector<Value>& a) { return Value(FloatToStr(a[0].AsDouble())); });
  add("FormatFloat", 2, 2, [](const std::vector<Value>& a) {
    return Value(FormatFloat(a[0].AsText(), a[1].AsDouble()));
  });
  add("StrToFloat", 1, 1, [](const std::vector<Value>& a) {
    double d = 0;
    // Thrown without a position; the running statement adds one on the way out.
    if (!TryStrToFloat(a[0].AsText(), &d)) throw ValueError("'" + a[0].AsText() + "' не является числом");
    return Value(d);
  });
  add("Abs", 1, 1, [](const std::vector<Value>& a) {
    const Value& v = a[0];
    if (v.IsNull()) return Value();
    // The smallest int64 has no absolute value in its type and goes through the Double branch.
    if (IsIntLike(v) && v.AsInt() != INT64_MIN) return Value(std::abs(v.AsInt()));
    return Value(std::fabs(v.AsDouble()));
  });
  add("Round", 1, 1, [](const std::vector<Value>& a) {
    // std::nearbyint in the default rounding mode takes halves to the even neighbour: 2.5 gives 2
    // and 3.5 gives 4.
    return NullOr(a[0], [&] { return Value(Value(std::nearbyint(a[0].AsDouble())).AsInt()); });
  });
  add("Trunc", 1, 1, [](const std::vector<Value>& a) {
    return NullOr(a[0], [&] { return Value(a[0].AsInt()); });
  });
  add("DateToStr", 1, 1, [](const std::vector<Value>& a) {
    // Null gives an empty text here, unlike Abs, Round and Trunc, which hand null on.
    return a[0].IsNull() ? Value(std::string()) : Value(FormatDate(a[0].AsDouble()));
  });
  add("DateTimeToStr", 1, 1, [](const std::vector<Value>& a) {
    return a[0].IsNull() ? Value(std::string()) : Value(DateTimeToStr(a[0].AsDouble()));
  });
  add("VarIsNull", 1, 1, [](const std::vector<Value>& a) { return Value(a[0].IsNull()); });
}

ScriptEngine::~ScriptEngine() = default;

// Adds a host function or replaces one of the same name in its place. The program is dropped
// either way, along with its global values: its calls were checked against the old argument bounds
// and hold indexes into this list.
void ScriptEngine::AddFunction(const std::string& name, int minArgs, int maxArgs, HostFunction fn) {
  std::string lower = LowerAscii(name);
  for (auto& h : hosts_) {
    if (h.name == lower) {
      h = Host{lower, minArgs, maxArgs, std::move(fn)};
      program_.reset();
      return;
    }
  }
  hosts_.push_back(Host{lower, minArgs, maxArgs, std::move(fn)});
  program_.reset();
}

// Compiles nothing yet; an error in the text shows at the next Compile, Execute or CallFunction.
void ScriptEngine::SetProgram(std::string text) {
  text_ = std::move(text);
  program_.reset();
}

// Builds into a local program and hands it over only when everything has succeeded. After a
// failure no program is held, and the message and position are left for the caller, who gets false
// and no ScriptError.
bool ScriptEngine::Compile() {
  program_.reset();
  errorMessage_.clear();
  errorRow_ = errorColumn_ = 0;
  try {
    auto prog = std::make_unique<Program>();
    Lexer lexer(text_);
    Compiler compiler(*this, lexer.Run(), *prog);
    compiler.Run();
    compiler.CheckCalls();
    for (const auto& f : prog->functions) {
      if (!f.defined) {
        errorMessage_ = "Функция '" + f.name + "' объявлена без тела";
        return false;
      }
    }
    // Slots exist from here on but hold null until the declarations run.
    prog->globals.resize(prog->globalTypes.size());
    program_ = std::move(prog);
    return true;
  } catch (const ScriptError& e) {
    errorMessage_ = e.what();
    errorRow_ = e.row;
    errorColumn_ = e.column;
    return false;
  }
}

std::string ScriptEngine::ErrorPos() const {
  // Rows count from 1, so 0 means that there is no error or that it has no position. Row 3, column
  // 7 gives "3:7".
  if (errorRow_ <= 0) return std::string();
  return std::to_string(errorRow_) + ":" + std::to_string(errorColumn_);
}

namespace {
// Copies the functions in the order of hosts_, so that the indexes in the tree fit. The copy keeps
// the table of a running script unchanged if hosts_ changes meanwhile.
std::vector<HostFunction> HostTable(const auto& hosts) {
  std::vector<HostFunction> out;
  out.reserve(hosts.size());
  for (const auto& h : hosts) out.push_back(h.fn);
  return out;
}
}  // namespace

void ScriptEngine::Execute() {
  if (!program_ && !Compile())
    throw ScriptError(ScriptError::Kind::Syntax, errorMessage_, errorRow_, errorColumn_);
  auto hosts = HostTable(hosts_);
  Runner r(*program_, hosts, stepLimit_);
  // Set before the run because main carries out the global declarations itself, in their place
  // among the statements. A host function that calls back into CallFunction during the run must
  // not start them again. A second Execute runs them anew and resets the globals.
  program_->globalsReady = true;
  // Made at the first run and kept for later ones, which saves mapping the memory each time.
  if (!stack_) stack_ = std::make_unique<RunStack>();
  stack_->Run([&] { r.Call(program_->main, {}); });
}

// Looks at the compiled program and does not compile: before the first successful Compile the
// answer is false.
bool ScriptEngine::HasFunction(std::string_view name) const {
  return program_ && program_->functionIndex.count(LowerAscii(std::string(name))) > 0;
}

// Calls a script function by name, in any case of ASCII letters. The top-level statements are not
// run for it; just the global declarations are, if no run has done so yet. An unknown name throws
// a Runtime error without a position.
Value ScriptEngine::CallFunction(std::string_view name, const std::vector<Value>& args) {
  if (!program_ && !Compile())
    throw ScriptError(ScriptError::Kind::Syntax, errorMessage_, errorRow_, errorColumn_);
  auto it = program_->functionIndex.find(LowerAscii(std::string(name)));
  if (it == program_->functionIndex.end())
    throw ScriptError(ScriptError::Kind::Runtime, "Функция '" + std::string(name) + "' не найдена", 0, 0);
  auto hosts = HostTable(hosts_);
  Runner r(*program_, hosts, stepLimit_);
  if (!stack_) stack_ = std::make_unique<RunStack>();
  Value result;
  // Initial values are script code too, so they run on the same stack as the call, and both draw
  // on one step limit because they share the Runner.
  stack_->Run([&] {
    if (!program_->globalsReady) {
      // Set before the initial values are evaluated, so that one of them calling back through a
      // host function does not start them over.
      program_->globalsReady = true;
      r.InitGlobals();
    }
    result = r.Call(program_->functions[it->second], args);
  });
  return result;
}

}  // namespace dortex::script
