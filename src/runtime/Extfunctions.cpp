/*
 * Collects runtime helpers that are largely independent of each other: checking numeric input key
 * by key, finding and naming serial ports, owning a byte buffer, computing a CRC-16 and converting
 * heat and pressure units. Key checking depends on the process locale for its decimal separator
 * and signals a refused key through a replaceable beep handler. Port listing filters and sorts
 * device names before it tries to open them, whereas resolving a port name only consults the
 * settings and opens nothing.
 */
#include "runtime/Extfunctions.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/settings/SettingsStore.h"

namespace {
// Null means no sound. The pointer is atomic, so it can be replaced while another thread is in
// Beep.
std::atomic<BeepHandler> g_beep{nullptr};

// Appends cp as one to four UTF-8 bytes, with no check that it is a valid code point. U+066B, for
// example, becomes D9 AB.
void AppendUtf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Rewrites the separator as a point because from_chars ignores the locale. With a comma as
// separator "3,5" passes and "3.5" is refused.
bool IsFloatText(const std::string& text, char32_t sep) {
  std::string t;
  std::string sepText;
  AppendUtf8(sepText, sep);
  // Only the locale's separator may stand for the decimal point.
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, sepText.size(), sepText) == 0) {
      t.push_back('.');
      i += sepText.size();
    } else {
      char c = text[i++];
      if (c == '.' && sepText != ".") return false;
      t.push_back(c);
    }
  }
  if (t.empty()) return false;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed; otherwise "12x" would pass as 12.
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool IsInt32Text(const std::string& t) {
  if (t.empty()) return false;
  int32_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // A value outside 32 bits, such as 2147483648, sets ec and is refused.
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Whether a serial device can be opened now. A built-in UART slot without
// hardware behind it reports the unknown port type and is left out.
bool CanOpenPort(const std::string& path, bool checkUart) {
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A port another program of the suite holds carries its lock (which also
  // keeps out a program running with privileges past the tty's exclusion).
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (ok && checkUart) {
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0 || ss.type == PORT_UNKNOWN) ok = false;
  }
  ::close(fd);
  // Closing the descriptor has released the lock, so the answer describes only the moment of the
  // test and reserves nothing.
  return ok;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Natural order: ttyS2 before ttyS10.
bool PortLess(const std::string& a, const std::string& b) {
  // Splits off the trailing digits as a number: "ttyS10" gives ("ttyS", 10). A name without them
  // gets -1 and sorts before number 0.
  auto split = [](const std::string& s) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    return std::pair<std::string, long>(s.substr(0, i), i < s.size() ? std::atol(s.c_str() + i) : -1);
  };
  return split(a) < split(b);
}
}  // namespace

char32_t DecimalSeparator() {
  const lconv* lc = std::localeconv();
  if (lc && lc->decimal_point && lc->decimal_point[0]) {
    std::string_view dp = lc->decimal_point;
    unsigned char c = static_cast<unsigned char>(dp[0]);
    if (c < 0x80) return c;
    // Decodes a two-byte UTF-8 separator, whose lead byte has the form 110xxxxx. Longer sequences
    // fall through to the point.
    if (dp.size() >= 2 && (c >> 5) == 6) return ((c & 0x1F) << 6) | (dp[1] & 0x3F);
  }
  return '.';
}

void SetBeepHandler(BeepHandler handler) { g_beep.store(handler); }

void Beep() {
  // The handler is loaded once, so a reset to null between the test and the call does no harm.
  if (BeepHandler h = g_beep.load()) h();
}

// Tests the text as it would read with the key appended at its end. A refused key is set to 0, but
// the returned text still contains it, so the caller must look at *key to learn the outcome.
std::string FilterNumericKey(const std::string& text, char32_t* key, bool floatAllowed) {
  if (*key == 8) return text;  // backspace
  char32_t sep = DecimalSeparator();
  if (floatAllowed && (*key == ',' || *key == '.')) *key = sep;
  std::string result = text;
  AppendUtf8(result, *key);
  bool ok = floatAllowed ? IsFloatText(result, sep) : IsInt32Text(result);
  if (!ok) {
    *key = 0;
    Beep();
  }
  return result;
}

std::string ListSerialPortsIn(const std::string& devDir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(devDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Digits must run from the first one to the end of the name. The last condition is needed
      // because a name without digits would pass the search before it. The length limit admits
      // "ttyUSB10" but not "ttyUSB100".
      if ((StartsWith(n, "ttyS") || StartsWith(n, "ttyUSB") || StartsWith(n, "ttyACM")) && n.size() <= 8 &&
          n.find_first_not_of("0123456789", n.find_first_of("0123456789")) == std::string::npos &&
          n.find_first_of("0123456789") != std::string::npos)
        names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), PortLess);
  std::string out;
  for (const auto& n : names) {
    // Each name, including the last, ends in CR LF. Only ttyS names get the UART check.
    if (CanOpenPort(devDir + "/" + n, StartsWith(n, "ttyS"))) out += n + "\r\n";
  }
  return out;
}

std::string ListSerialPorts() { return ListSerialPortsIn("/dev"); }

std::string ResolveSerialPort(const std::string& name) {
  // An empty result means the name was refused. Excluding slashes and ".." keeps the path built at
  // the end directly under /dev.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    return {};
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    std::string digits = name.substr(3);
    int n = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size() && n >= 1) {
      // COM numbers start at 1 and ttyS numbers at 0, so COM3 defaults to /dev/ttyS2. A setting
      // stored under "COM3" takes precedence.
      std::string def = "/dev/ttyS" + std::to_string(n - 1);
      std::string upper = "COM" + digits;
      return dortex::SettingsStore::Instance().ReadString(dortex::kPortsKey, upper, def);
    }
  }
  return "/dev/" + name;
}

// Size 0 allocates nothing and leaves a null pointer. Otherwise the bytes start uninitialized.
AutoBuffer::AutoBuffer(size_t size) : data_(size ? new uint8_t[size] : nullptr), size_(size) {}
AutoBuffer::~AutoBuffer() { delete[] data_; }

int WordEndingIndex(int count) {
  if (count < 0) count = -count;
  if (count <= 20) return count;
  int m100 = count % 100;
  // 11 to 19 keep their own value instead of being cut to the last digit: 111 gives 11, while 121
  // gives 1.
  if (m100 >= 11 && m100 <= 19) return m100;
  return count % 10;
}

namespace {
struct CrcTable {
  uint16_t t[256];
  constexpr CrcTable() : t() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      // Works from the lowest bit up, so the polynomial is in its bit-reversed form. Entry 1 runs
      // through A001, F001, D801, CC01, C601, C301 and C181 to C0C1.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;
static_assert(kCrc.t[1] == 0xC0C1 && kCrc.t[2] == 0xC181 && kCrc.t[3] == 0x0140);
}  // namespace

// A count of zero or less returns 0xFFFF without reading data. A single zero byte selects entry
// 0xFF, 0x4040, and gives 0x4040 ^ 0x00FF = 0x40BF.
uint16_t CalcCrc16(const uint8_t* data, int32_t count) {
  uint16_t crc = 0xFFFF;
  for (int32_t i = 0; i < count; ++i) crc = static_cast<uint16_t>(kCrc.t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

// The calorie factor is a double; the fractional factors are kept in
// extended precision. Products are computed in extended precision and
// rounded to double on return.
namespace {
constexpr double kCal = 4.1868;
constexpr long double kInv3600 = 1.0L / 3600.0L;
constexpr long double kJouleToCal = 0.23884589662749595L;
constexpr long double k1e5 = 0.00001L;
constexpr long double kPaToKgf = 0.000010197162129779282L;
constexpr long double k1e6 = 0.000001L;
constexpr long double k1e9 = 0.000000001L;
}  // namespace

double CalToJoule(double x) { return static_cast<double>(static_cast<long double>(x) * kCal); }
double CalToWattHour(double x) { return static_cast<double>(static_cast<long double>(x) * kCal * kInv3600); }
double JouleToCal(double x) { return static_cast<double>(x * kJouleToCal); }
double JouleToWattHour(double x) { return static_cast<double>(x * kInv3600); }
double WattHourToJoule(double x) { return static_cast<double>(x * 3600.0L); }
// The inner cast rounds the joules to double, so the result equals WattHourToJoule followed by
// JouleToCal. Dropping it could change the last digit.
double WattHourToCal(double x) { return static_cast<double>(static_cast<double>(x * 3600.0L) * kJouleToCal); }
double KgfToPascal(double x) { return static_cast<double>(x * 98066.5L); }
// Goes through pascals without rounding in between: 1 becomes 98066.5 Pa, then 0.980665 bar.
double KgfToBar(double x) { return static_cast<double>(x * 98066.5L * k1e5); }
double PascalToKgf(double x) { return static_cast<double>(x * kPaToKgf); }
double PascalToBar(double x) { return static_cast<double>(x * k1e5); }
double BarToPascal(double x) { return static_cast<double>(x * 100000.0L); }
// Rounds the pascals to double midway, matching BarToPascal followed by PascalToKgf.
double BarToKgf(double x) { return static_cast<double>(static_cast<double>(x * 100000.0L) * kPaToKgf); }
double ToMega(double x) { return static_cast<double>(x * k1e6); }
double ToGiga(double x) { return static_cast<double>(x * k1e9); }
