/*
 * Measures, cuts, shortens and case-folds UTF-8 text. Counting, cutting and lowercasing all step
 * through Decode, directly or by way of CharBytes, so they agree on where a character ends. Decode
 * moves on by at least one byte even on malformed input, which is what ends their loops.
 * EqualsNoCaseAscii stands apart and compares plain bytes. The functions share no state.
 */
#include "runtime/TextUtil.h"

#include <cstring>

namespace {
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point at s[i]; advances i. Invalid bytes count as one
// character each.
char32_t Decode(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the number of bytes that follow: 0xD0 >> 5 is 6, so one
  // more. A stray continuation byte matches no pattern and gets 0, like ASCII.
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
  // The second test catches a sequence cut off by the end of the text, so the loop below never
  // reads past it.
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return c;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
  // bytes. For D0 81 this gives 0x10, and the loop makes it 0x401.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(cc)) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh and
      // a valid character there is not lost.
      ++i;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += extra + 1;
  return cp;
}

void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Byte length of the character starting at s[i] (1 for a stray byte).
size_t CharBytes(std::string_view s, size_t i) {
  size_t j = i;
  Decode(s, j);
  return j - i;
}
}  // namespace

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += CharBytes(s, i)) ++n;
  return n;
}

std::string Utf8Left(std::string_view s, size_t maxChars) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < maxChars) {
    i += CharBytes(s, i);
    ++n;
  }
  return std::string(s.substr(0, i));
}

void CopyTextCut(char* dst, size_t capacity, std::string_view src, size_t maxChars) {
  // Without this test capacity - 1 would wrap round to a huge number, and there is no room even
  // for the NUL.
  if (capacity == 0) return;
  size_t i = 0, n = 0;
  while (i < src.size() && n < maxChars) {
    size_t len = CharBytes(src, i);
    // One byte stays reserved for the NUL. With capacity 4 and two 2-byte characters, the first
    // fits (2 <= 3), the second does not (4 > 3), and dst gets 2 bytes and the NUL.
    if (i + len > capacity - 1) break;
    i += len;
    ++n;
  }
  std::memcpy(dst, src.data(), i);
  dst[i] = '\0';
}

namespace {
// The text with every double-quoted file path cut to its file name.
std::string DropPathFolders(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('"', i);
    const size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    // A quote without a partner ends the search; the rest of the text, that quote included, is
    // appended unchanged after the loop.
    if (close == std::string_view::npos) break;
    const std::string_view quoted = text.substr(open + 1, close - open - 1);
    const size_t slash = quoted.find_last_of("/\\");
    out.append(text.substr(i, open + 1 - i));
    // The quoted part stays whole when it has no separator, when it ends in one (the file name
    // would be empty), or when it spans lines and so is hardly a single path.
    out.append(slash == std::string_view::npos || slash + 1 == quoted.size() || quoted.find('\n') != std::string_view::npos
                   ? quoted
                   : quoted.substr(slash + 1));
    out.push_back('"');
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}
}  // namespace

std::string FitErrorText(std::string_view text, size_t maxChars) {
  if (Utf8Length(text) <= maxChars) return std::string(text);
  std::string out = DropPathFolders(text);
  if (Utf8Length(out) <= maxChars) return out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Trailing newlines are gone by now, so rfind finds the break before the last line that has
  // text, not an empty line after it.
  const size_t firstEnd = out.find('\n');
  const size_t lastStart = out.rfind('\n');
  // One or two lines: nothing stands between the heading and the last line.
  if (firstEnd == std::string::npos || lastStart == firstEnd) return out;
  const std::string last = out.substr(lastStart + 1);
  // The middle part is taken with its leading newline, which then separates it from the moved
  // line: "A\nB\nC" has breaks at 1 and 3 and becomes "A\n" + "C" + "\nB".
  return out.substr(0, firstEnd + 1) + last + out.substr(firstEnd, lastStart - firstEnd);
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  // ASCII folding never changes the length, so texts of different size cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Utf8ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = Decode(s, i);
    // Each range is shifted by its fixed distance to the small letters: 0x410 + 32 = 0x430, and
    // 0x401 + 80 = 0x451.
    if (cp >= 'A' && cp <= 'Z') cp += 32;
    else if (cp >= 0x410 && cp <= 0x42F) cp += 32;  // А-Я
    else if (cp >= 0x400 && cp <= 0x40F) cp += 80;  // Ѐ-Џ, Ё among them
    Encode(cp, out);
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return Utf8ToLower(a) == Utf8ToLower(b); }
