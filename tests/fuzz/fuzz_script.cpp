// Analyser scripts: compiled, the main block run, then the three analysis
// functions called, each with a small step budget.

#include "platform/script/ScriptEngine.h"

using namespace dortex::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  ScriptEngine engine;
  engine.AddFunction("val", 1, 1, [](const std::vector<Value>& a) {
    const std::string n = a[0].AsText();
    if (n == "NONE") return Value();
    if (n == "TEXT") return Value(std::string("12,5"));
    if (n == "BIG") return Value(int64_t{INT64_MIN});
    return Value(1e300);
  });
  engine.AddFunction("log", 1, 1, [](const std::vector<Value>& a) {
    a[0].AsText();
    return Value();
  });
  engine.SetStepLimit(20000);
  engine.SetProgram(std::string(reinterpret_cast<const char*>(data), size));
  if (!engine.Compile()) return 0;
  for (const char* f : {"", "AnalizeCurrentParams", "AnalizeDayRecord", "AnalizeHourRecord"}) {
    try {
      if (!*f) engine.Execute();
      else if (engine.HasFunction(f)) engine.CallFunction(f);
    } catch (const std::exception&) {
      // Script errors, value errors and the host functions' exceptions.
    }
  }
  return 0;
}
