#pragma once

#include <string>
#include <string_view>

#include "runtime/Export.h"

namespace dortex {

// Conversions between the suite's UTF-8 texts and the single-byte code pages
// that devices, file formats and the database use. A character the target
// cannot hold becomes "?"; invalid input bytes are skipped.
DORTEX_API std::string Utf8ToCp1251(std::string_view utf8);
DORTEX_API std::string Cp1251ToUtf8(std::string_view cp1251);
DORTEX_API std::string Utf8ToCp866(std::string_view utf8);
DORTEX_API std::string Cp866ToUtf8(std::string_view cp866);

}  // namespace dortex
