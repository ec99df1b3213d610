/*
 * Converts text between UTF-8 and two Cyrillic code pages through iconv. The public functions only
 * name the direction; Convert does the work and steps over what iconv rejects.
 */
#include "runtime/text/Codepage.h"

#include <iconv.h>

#include <cerrno>

namespace dortex {
namespace {

std::string Convert(const char* from, const char* to, std::string_view in) {
  std::string out;
  if (in.empty()) return out;
  iconv_t cd = ::iconv_open(to, from);
  // When iconv does not know the pair, the input comes back unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  // Room for the worst case: one code page byte becomes at most three bytes of UTF-8, and the
  // other direction does not grow.
  out.resize(in.size() * 4 + 4);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ) {
      // A character the target lacks: write "?" and step over the source
      // character (a whole UTF-8 sequence, or one byte otherwise).
      size_t step = 1;
      unsigned char c = static_cast<unsigned char>(*src);
      bool fromUtf8 = std::string_view(from) == "UTF-8";
      if (fromUtf8) step = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (step > srcLeft) step = srcLeft;
      // A stray byte from 0x80 to 0xBF is dropped without a mark, while a lead byte gives one "?"
      // for its whole sequence.
      bool validSeq = !fromUtf8 || c >= 0xC0;
      src += step;
      srcLeft -= step;
      if (validSeq && dstLeft > 0) {
        *dst++ = '?';
        --dstLeft;
      }
    } else if (errno == EINVAL) {
      break;  // incomplete sequence at the end
    } else {
      break;
    }
  }
  out.resize(out.size() - dstLeft);
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view s) { return Convert("UTF-8", "CP1251", s); }
std::string Cp1251ToUtf8(std::string_view s) { return Convert("CP1251", "UTF-8", s); }
std::string Utf8ToCp866(std::string_view s) { return Convert("UTF-8", "CP866", s); }
std::string Cp866ToUtf8(std::string_view s) { return Convert("CP866", "UTF-8", s); }

}  // namespace dortex
