/*
 * Exercises the numeric key filter, the choice of Russian plural forms, unit conversions, an
 * owning byte buffer, and the listing and naming of serial ports. The key filter depends on
 * process-wide state, the beep handler and the numeric locale, so its tests share a fixture that
 * sets the handler and afterwards restores both. The port listing runs on pseudo-terminals linked
 * into temporary folders, so it needs no serial hardware.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "TestEnv.h"
#include "runtime/Extfunctions.h"

namespace {
int g_beeps = 0;
void CountBeep() { ++g_beeps; }

class FilterNumericKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_beeps = 0;
    SetBeepHandler(CountBeep);
  }
  // Runs after a failed or skipped test body too, so a comma locale cannot leak into Table, which
  // expects a point.
  void TearDown() override {
    SetBeepHandler(nullptr);
    std::setlocale(LC_NUMERIC, "C");
  }
};
}  // namespace

TEST_F(FilterNumericKeyTest, Table) {
  struct Case {
    const char* text;
    char32_t key;
    bool isFloat;
    char32_t expectKey;
  } cases[] = {
      {"12", ',', true, '.'},    // the C locale's separator is "."
      {"12.", '.', true, 0},     // a second separator is refused
      {"", '-', false, 0},       // minus refused
      {"", '-', true, 0},
      {"12", 'a', false, 0},     // letters refused
      {"12", ' ', true, 0},      // blanks refused
      {"12", '5', false, '5'},
      {"214748364", '7', false, '7'},  // 2147483647 fits
      {"214748364", '8', false, 0},    // beyond the 32-bit range
      {"12", 8, false, 8},             // backspace passes
      {"", '.', false, 0},             // no separator in an integer field
  };
  for (const auto& c : cases) {
    // The filter rewrites the key in place, so each row passes a copy; 0 afterwards means the key
    // was refused.
    char32_t key = c.key;
    FilterNumericKey(c.text, &key, c.isFloat);
    EXPECT_EQ(key, c.expectKey) << c.text << " + " << static_cast<uint32_t>(c.key);
  }
  // Seven of the eleven rows expect 0. The total therefore stands for one beep per refusal and
  // none for a key that passes or is translated.
  EXPECT_EQ(g_beeps, 7);
}

TEST_F(FilterNumericKeyTest, CommaLocaleTurnsPointIntoComma) {
  // setlocale returns null for a locale that is not installed, so the German one is tried only
  // when the Russian one is missing.
  if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  char32_t key = '.';
  std::string text = FilterNumericKey("12", &key, true);
  EXPECT_EQ(key, U',');
  // The returned text already includes the accepted key, in its translated form.
  EXPECT_EQ(text, "12,");
  key = ',';
  FilterNumericKey("12,5", &key, true);
  EXPECT_EQ(key, 0u);
}

TEST(WordEndingIndex, RussianAgreement) {
  const char* forms[21] = {" приборов", " прибор",   " прибора",  " прибора",  " прибора",  " приборов", " приборов",
                           " приборов", " приборов", " приборов", " приборов", " приборов", " приборов", " приборов",
                           " приборов", " приборов", " приборов", " приборов", " приборов", " приборов", " приборов"};
  // The last two digits decide before the last one does: 101 agrees like 1, but 111 and 112 agree
  // like 11 and 12.
  struct Case {
    int count;
    const char* form;
  } cases[] = {{0, " приборов"},  {1, " прибор"},    {4, " прибора"},   {11, " приборов"}, {20, " приборов"},
               {21, " прибор"},   {22, " прибора"},  {25, " приборов"}, {30, " приборов"}, {101, " прибор"},
               {111, " приборов"}, {112, " приборов"}, {1004, " прибора"}};
  for (const auto& c : cases) EXPECT_STREQ(forms[WordEndingIndex(c.count)], c.form) << c.count;
  // Up to 20 the index is the count itself, which is why forms needs 21 entries; larger counts
  // must fold back into that range, as 1004 does to the form of 4.
  for (int n = 0; n <= 20; ++n) EXPECT_EQ(WordEndingIndex(n), n);
}

TEST(UnitConversions, Factors) {
  EXPECT_DOUBLE_EQ(CalToJoule(1), 4.1868);
  EXPECT_NEAR(JouleToCal(4.1868), 1.0, 1e-12);
  EXPECT_NEAR(KgfToBar(1), 0.980665, 1e-12);
  EXPECT_DOUBLE_EQ(KgfToPascal(1), 98066.5);
  // 3600 calories are 3600 × 4.1868 joules and a watt-hour is 3600 joules, so the bare factor
  // remains.
  EXPECT_NEAR(CalToWattHour(3600), 4.1868, 1e-12);
  EXPECT_NEAR(WattHourToCal(CalToWattHour(2.5)), 2.5, 1e-9);
  EXPECT_NEAR(BarToKgf(KgfToBar(3)), 3.0, 1e-9);
  EXPECT_DOUBLE_EQ(BarToPascal(1.5), 150000.0);
  EXPECT_NEAR(PascalToBar(150000), 1.5, 1e-12);
  EXPECT_NEAR(ToMega(2e6), 2.0, 1e-12);
  EXPECT_NEAR(ToGiga(3e9), 3.0, 1e-12);
}

// Each result to the bit: the calorie factor is the double 4.1868, the
// fractional factors are extended, the products extended and rounded once.
TEST(UnitConversions, ResultsToTheBit) {
  struct Case {
    const char* name;
    double (*f)(double);
    double x;
    double expected;
  };
  const Case cases[] = {
      {"CalToJoule 0.3", CalToJoule, 0.3, 0x1.418bd66277c45p+0},
      {"CalToJoule 1", CalToJoule, 1, 0x1.0bf487fcb923ap+2},
      {"CalToWattHour 7", CalToWattHour, 7, 0x1.0ac3a860dcb9ap-7},
      {"CalToWattHour 3600", CalToWattHour, 3600, 0x1.0bf487fcb923ap+2},
  };
  // EXPECT_DOUBLE_EQ tolerates a difference of a few last-place units; plain equality is what
  // catches a change in factor precision or in the rounding.
  for (const Case& c : cases) EXPECT_EQ(c.f(c.x), c.expected) << c.name;
}

TEST(AutoBuffer, OwnsItsBytes) {
  AutoBuffer none(0);
  EXPECT_EQ(none.data(), nullptr);
  AutoBuffer some(16);
  ASSERT_NE(some.data(), nullptr);
  some.data()[15] = 0x5A;
  EXPECT_EQ(some.size(), 16u);
  static_assert(!std::is_copy_constructible_v<AutoBuffer>);
}

TEST(SerialPorts, ListsOnlyPortsThatOpen) {
  TempDir dev;
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // A working USB adapter (a pseudo-terminal stands for it), a vanished one,
  // and a built-in UART slot without hardware.
  std::filesystem::create_symlink(name, dev / "ttyUSB0");
  std::filesystem::create_symlink("/nonexistent/tty", dev / "ttyUSB1");
  // This link opens just as ttyUSB0 does, so its absence from the list shows that a ttyS name has
  // to pass more than an open.
  std::filesystem::create_symlink(name, dev / "ttyS0");
  std::filesystem::create_symlink(name, dev / "ttyACM10");
  std::filesystem::create_symlink(name, dev / "console");
  // The links were made in another order, so the result also shows that names come sorted, each
  // ended by CR LF.
  EXPECT_EQ(ListSerialPortsIn(dev.path()), "ttyACM10\r\nttyUSB0\r\n");
  // A port that another program of the suite holds (it keeps the port's
  // lock) is not offered.
  TempDir held;
  char heldName[128];
  int heldMaster = -1, heldSlave = -1;
  ASSERT_EQ(openpty(&heldMaster, &heldSlave, heldName, nullptr, nullptr), 0);
  std::filesystem::create_symlink(heldName, held / "ttyUSB3");
  std::filesystem::create_symlink(name, held / "ttyUSB4");
  const int holder = open(heldName, O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  // flock belongs to the open file, not to the process, so this lock conflicts with a separate
  // open of the port even from within the same test.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ListSerialPortsIn(held.path()), "ttyUSB4\r\n");
  // Closing the only descriptor of that open file drops the lock, and the port is offered again.
  close(holder);
  EXPECT_EQ(ListSerialPortsIn(held.path()), "ttyUSB3\r\nttyUSB4\r\n");
  close(heldMaster);
  close(heldSlave);
  TempDir empty;
  EXPECT_EQ(ListSerialPortsIn(empty.path()), "");
  close(master);
  close(slave);
}

TEST(SerialPorts, ResolvesNamesAndRefusesPaths) {
  TestSettings settings;
  EXPECT_EQ(ResolveSerialPort("ttyUSB0"), "/dev/ttyUSB0");
  // COM numbers start at 1 and ttyS numbers at 0, so COM12 becomes ttyS11.
  EXPECT_EQ(ResolveSerialPort("COM1"), "/dev/ttyS0");
  EXPECT_EQ(ResolveSerialPort("com12"), "/dev/ttyS11");
  // A stored mapping wins over the arithmetic, which would have given ttyS2.
  settings.store().WriteString(dortex::kPortsKey, "COM3", "/dev/ttyUSB2");
  EXPECT_EQ(ResolveSerialPort("COM3"), "/dev/ttyUSB2");
  EXPECT_EQ(ResolveSerialPort("../etc/passwd"), "");
  // Even a well-formed device path is refused: only bare names are accepted, and an empty result
  // marks refusal.
  EXPECT_EQ(ResolveSerialPort("/dev/ttyS0"), "");
  EXPECT_EQ(ResolveSerialPort("a..b"), "");
  EXPECT_EQ(ResolveSerialPort(""), "");
}
