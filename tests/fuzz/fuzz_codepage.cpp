// Code pages at the boundaries: any bytes read as Windows-1251 or CP866 and
// any text written to them.

#include "runtime/text/Codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string a = dortex::Cp1251ToUtf8(bytes);
  std::string b = dortex::Cp866ToUtf8(bytes);
  dortex::Utf8ToCp1251(bytes);
  dortex::Utf8ToCp866(bytes);
  // Every byte has a character in both, so a round trip gives the bytes back
  // (bytes with no character would come back changed).
  if (dortex::Utf8ToCp866(b).size() != size) __builtin_trap();
  (void)a;
  return 0;
}
