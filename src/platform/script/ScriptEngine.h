#pragma once

// An interpreter of the "C++Script" dialect in which operators write the
// checks of archive rows (the supported subset is described in
// docs/script-language.md). The embedder sets the program text, registers
// its host functions, compiles, and then runs the main block or calls the
// script's functions by name. Every run has a step budget, so that an
// endless loop ends with an error instead of hanging the caller.
//
// An engine is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Export.h"
#include "platform/script/ScriptValue.h"

namespace dortex::script {

// A compile or run-time error with its position in the program text (row and
// column from 1; 0 when unknown).
class DORTEX_API ScriptError : public std::runtime_error {
 public:
  enum class Kind { Syntax, Runtime, StepLimit };
  ScriptError(Kind kind, const std::string& message, int row, int column)
      : std::runtime_error(message), kind(kind), row(row), column(column) {}
  Kind kind;
  int row;
  int column;
};

// A host function: called with the argument values, returns the result
// (Null for a procedure). It may throw: a ScriptError, ValueError or any
// other exception ends the run and reaches the caller of the engine.
using HostFunction = std::function<Value(const std::vector<Value>& args)>;

class Program;   // the compiled form
class RunStack;  // the stack runs take

class DORTEX_API ScriptEngine {
 public:
  // The default step budget of one run: far beyond any check of one row.
  static constexpr uint64_t kDefaultStepLimit = 1000000;

  // The deepest a run goes: nested calls, statements and expressions
  // counted together (each block of a function's body and each call of a
  // recursion is a level). A deeper run ends with a ScriptError of kind
  // Runtime. A run takes a stack of its own (on the calling thread), large
  // enough for kMaxDepth levels and kStackReserve beyond them, so it ends at
  // the same place whatever thread it runs on and however the program was
  // built; should it still come within kStackReserve of that stack's end it
  // ends there the same way, so a script never overflows a stack.
  static constexpr int kMaxDepth = 4000;
  static constexpr size_t kStackReserve = size_t{1} << 20;
  // The stack of a thread that runs scripts.
  static constexpr size_t kThreadStackSize = size_t{16} << 20;

  ScriptEngine();
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Registers a function that scripts may call; names are matched without
  // regard to case. maxArgs < 0: any number from minArgs on.
  void AddFunction(const std::string& name, int minArgs, int maxArgs, HostFunction fn);

  void SetProgram(std::string text);
  const std::string& ProgramText() const { return text_; }

  // Compiles the program text. On failure returns false; ErrorMessage() and
  // ErrorPos() ("row:column") tell what and where.
  bool Compile();
  bool IsCompiled() const { return program_ != nullptr; }

  const std::string& ErrorMessage() const { return errorMessage_; }
  std::string ErrorPos() const;
  int ErrorRow() const { return errorRow_; }
  int ErrorColumn() const { return errorColumn_; }

  // The budget of statements and loop tests of one run (Execute or
  // CallFunction); exceeding it throws ScriptError of kind StepLimit.
  void SetStepLimit(uint64_t steps) { stepLimit_ = steps; }
  uint64_t StepLimit() const { return stepLimit_; }

  // Runs the main block (the top-level blocks in order). Throws ScriptError
  // on a run-time error; a host function's exception passes unchanged.
  void Execute();

  bool HasFunction(std::string_view name) const;
  // Calls a script function by name (any case) with the given arguments and
  // returns its result (Null for a void function). Throws ScriptError when
  // there is no such function or on a run-time error.
  Value CallFunction(std::string_view name, const std::vector<Value>& args = {});

 private:
  std::string text_;
  std::unique_ptr<Program> program_;
  std::string errorMessage_;
  int errorRow_ = 0;
  int errorColumn_ = 0;
  uint64_t stepLimit_ = kDefaultStepLimit;
  struct Host {
    std::string name;  // lower case
    int minArgs;
    int maxArgs;
    HostFunction fn;
  };
  std::vector<Host> hosts_;
  std::unique_ptr<RunStack> stack_;  // made by the first run
  friend class Compiler;
};

}  // namespace dortex::script
