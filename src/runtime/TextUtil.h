#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/Export.h"

// Number of characters (code points) of a UTF-8 text.
DORTEX_API size_t Utf8Length(std::string_view s);

// The first maxChars characters of a UTF-8 text, never cutting a character.
DORTEX_API std::string Utf8Left(std::string_view s, size_t maxChars);

// Copies at most maxChars characters of src into dst (capacity bytes,
// NUL-terminated), never cutting a character, also when the byte capacity
// is the tighter bound.
DORTEX_API void CopyTextCut(char* dst, size_t capacity, std::string_view src, size_t maxChars);

// A failure's text made to keep its cause within maxChars characters (the
// error text of a transfer's result holds 127). A text that fits stays as
// it is. Otherwise the folders of quoted file paths are dropped
// ("\"/data/bases/read.fdb\"" becomes "\"read.fdb\""), and when that is not
// enough either, the last line (the server's last word, e.g. "No space left
// on device") moves up to stand right after the first (the heading). The
// result may still be longer than maxChars: its end is what a cut loses.
DORTEX_API std::string FitErrorText(std::string_view text, size_t maxChars);

// ASCII case-insensitive comparison (enough for keys, value names and
// identifiers the suite itself defines).
DORTEX_API bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

// Lower case of a UTF-8 text for Latin and Cyrillic letters (Ё included);
// other characters are kept.
DORTEX_API std::string Utf8ToLower(std::string_view s);

// Case-insensitive comparison of two UTF-8 texts (Latin and Cyrillic).
DORTEX_API bool EqualsNoCase(std::string_view a, std::string_view b);
