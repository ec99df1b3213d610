// A loadable library that throws JQException out of its C entry points, as
// transports and plug-ins do.
#include <string>

#include "runtime/Export.h"
#include "runtime/JQException.h"

namespace {
std::string ComposeText(const char* name, int repeat) {
  std::string s = "Невозможно создать Таблицу ";
  for (int i = 0; i < repeat; ++i) s += name;
  return s;
}
}  // namespace

DORTEX_EXPORT void ThrowComposed(const char* name, int repeat) {
  throw JQException(jq::kCreateTable, ComposeText(name, repeat));
}

DORTEX_EXPORT void ThrowLiteral() { throw jq::Make(jq::kNoAnswer); }

DORTEX_EXPORT void _ThrowComposed(const char* name, int repeat) __attribute__((alias("ThrowComposed")));
