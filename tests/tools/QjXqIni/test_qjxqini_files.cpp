// The configurator's files byte for byte, and the refusal of damaged ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestEnv.h"
#include "runtime/Extfunctions.h"
#include "tools/QjXqIni/ConfigFiles.h"

namespace {

using namespace dortex::qjxqini;

// These tests pin the exact layout of three file kinds: the connection list, the modem type and
// the adapter configuration. Each is written to bytes, checked at fixed offsets and read back, and
// then damaged copies are offered to the reader. Numbers are stored low byte first and a CRC-16
// follows the data it covers. Where a checksum would hide the rule under test, it is computed anew
// after the change. The folder tests use temporary directories and show which files are found,
// hidden or skipped.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint16_t CrcOf(const Bytes& b, size_t from, size_t n) { return CalcCrc16(b.data() + from, static_cast<int32_t>(n)); }

// The binary mode keeps the bytes as they are; a text mode could change line ends on some
// platforms and so spoil the checksum.
void Put(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(ModemConFile, EmptyAndOneRecord) {
  // An empty list is a four-byte length of 0 and the checksum of no bytes, which is its start
  // value 0xFFFF.
  EXPECT_EQ(WriteModemConnections({}), (Bytes{0, 0, 0, 0, 0xFF, 0xFF}));
  const Bytes one = WriteModemConnections({{"Котельная №2", "+7 (812) 555-01-02"}});
  // 4 bytes of length, one record of 160 and 2 of checksum.
  ASSERT_EQ(one.size(), 166u);
  EXPECT_EQ(Le16(one, 0), 160);
  EXPECT_EQ(Le16(one, 2), 0);
  EXPECT_EQ(one[4], 0xCA);  // "К" in Windows-1251
  // The name has 12 characters at one byte each, so its terminator is at offset 12.
  EXPECT_EQ(one[4 + 12], 0);
  // The name field takes 128 bytes and the phone the remaining 32.
  EXPECT_EQ(one[4 + 128], '+');
  // The checksum covers the records only, not the length before them.
  EXPECT_EQ(Le16(one, 164), CrcOf(one, 4, 160));
  const auto back = ReadModemConnections(one);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].name, "Котельная №2");
  EXPECT_EQ((*back)[0].phone, "+7 (812) 555-01-02");
  // Texts longer than their fields are cut, the terminator kept.
  const Bytes cut = WriteModemConnections({{std::string(200, 'n'), std::string(40, '9')}});
  EXPECT_EQ(ReadModemConnections(cut)->at(0).name, std::string(127, 'n'));
  EXPECT_EQ(ReadModemConnections(cut)->at(0).phone, std::string(31, '9'));
}

TEST(ModemConFile, DamagedFilesAreRefused) {
  const Bytes good = WriteModemConnections({{"a", "1"}, {"b", "2"}});
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes changed = good;
  changed[10] ^= 1;
  Bytes shortened(good.begin(), good.end() - 1);
  Bytes longer = good;
  longer.push_back(0);
  Bytes odd = good;
  // The length 320 is 0x0140; with the low byte 0xA1 it reads 417, which is no multiple of 160 and
  // also more than the file holds.
  odd[0] = 161;
  Bytes huge = good;
  huge[3] = 0x7F;  // a length far beyond the file
  const Case cases[] = {{"changed byte", changed}, {"short", shortened}, {"no whole record", odd},
                        {"huge length", huge}, {"tiny", Bytes{0, 0}}};
  for (const Case& c : cases) EXPECT_FALSE(ReadModemConnections(c.bytes)) << c.what;
  // Bytes behind the checksum are not read: the list loads.
  ASSERT_TRUE(ReadModemConnections(longer));
  EXPECT_EQ(ReadModemConnections(longer)->size(), 2u);
  // Every record is written; past 409 records the checksum's 16-bit count
  // covers the first (length modulo 65536) bytes only.
  std::vector<TModemConnection> many(410, {"x", "1"});
  many.back() = {"последнее", "555"};
  const Bytes all = WriteModemConnections(many);
  // The sum is 65606 bytes, with 65600 of them records.
  ASSERT_EQ(all.size(), 4 + 410 * 160 + 2);
  EXPECT_EQ(Le16(all, 0) | Le16(all, 2) << 16, 410 * 160);
  // 65600 modulo 65536 leaves 64, so the checksum is taken over the first 64 bytes.
  EXPECT_EQ(Le16(all, 4 + 410 * 160), CrcOf(all, 4, 410 * 160 - 65536));
  const auto back = ReadModemConnections(all);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 410u);
  // The last record lies far behind the checksummed bytes and is still read.
  EXPECT_EQ(back->back().name, "последнее");
}

TEST(ModemConFile, DamagedFileIsKeptAsBackup) {
  TestSettings settings;
  TConfigFolders folders(settings.dir().path(), settings.dir() / "program");
  // Starting from true shows that loading clears the flag itself: a missing file is an empty list,
  // not a damaged one.
  bool damaged = true;
  EXPECT_TRUE(folders.LoadModemConnections(&damaged).empty());
  EXPECT_FALSE(damaged);
  ASSERT_EQ(folders.SaveModemConnections({{"Узел", "123"}}), "");
  EXPECT_EQ(folders.LoadModemConnections(&damaged).size(), 1u);
  Bytes b = *ReadFileBytes(settings.dir() / "Modem.con");
  // Byte 20 lies in the first record's name, so the length still fits and only the checksum
  // reveals the change.
  b[20] ^= 0x40;
  Put(settings.dir() / "Modem.con", b);
  EXPECT_TRUE(folders.LoadModemConnections(&damaged).empty());
  EXPECT_TRUE(damaged);
  // The backup holds the damaged bytes unchanged, so the operator's data is not lost when a new
  // list is saved.
  EXPECT_EQ(*ReadFileBytes(settings.dir() / "Modem.con.bak"), b);
}

TEST(QjiFile, BytesAndList) {
  TQji q;
  q.name = "Zyxel";
  q.init = "AT&F0S0=1";
  q.ok = "OK";
  q.answer = "ATA";
  q.ring = "RING";
  const Bytes b = WriteQji(q);
  ASSERT_EQ(b.size(), kQjiSize);
  EXPECT_EQ(b[0], 1);
  // The text starts at 33, behind one flag byte and a 32-byte name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[33]), 9), "AT&F0S0=1");
  EXPECT_EQ(b[33 + 9], 0);
  // Here the checksum covers everything before it, the flag included.
  EXPECT_EQ(Le16(b, 193), CrcOf(b, 0, 193));
  EXPECT_EQ(ReadQji(b)->ring, "RING");

  TestSettings settings;
  const std::string program = settings.dir() / "program";
  std::filesystem::create_directories(program);
  TConfigFolders folders(settings.dir().path(), program);
  Put(folders.QjiPath("Zyxel"), b);
  q.name = "Shipped";
  Put(program + "/Shipped.qji", WriteQji(q));
  Put(program + "/Zyxel.qji", WriteQji(q));  // hidden by the user's own file
  Put(settings.dir() / "Short.qji", Bytes(b.begin(), b.end() - 1));
  Bytes bad = b;
  bad[40] ^= 1;
  Put(settings.dir() / "Bad.qji", bad);
  const auto list = folders.LoadModemList();
  // Three entries remain: the built-in unknown modem, the user's file and the shipped one. The
  // short file, the one with a bad checksum and the hidden double are left out without an error.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Неизвестный модем");
  EXPECT_EQ(list[0].flag, 0);
  // The user's folder is listed before the program's, although Shipped would sort first by name.
  EXPECT_EQ(list[1].name, "Zyxel");
  EXPECT_EQ(list[2].name, "Shipped");
}

TEST(QjiFile, OnlySafeNames) {
  TConfigFolders folders("/u", "/p");
  // Outer blanks go, the one inside the name stays.
  EXPECT_EQ(folders.QjiPath("  US Robotics \t"), "/u/US Robotics.qji");
  // The last literal is split because \x would otherwise take the b as a further hex digit.
  for (const char* bad : {"", "  ", "..", "../x", "a/b", "a\\b", "a\x01" "b"})
    EXPECT_EQ(folders.QjiPath(bad), "") << bad;
  // A name longer than the record's field names the file whole; the record
  // keeps its first 31 characters.
  const std::string longName(40, 'm');
  EXPECT_EQ(folders.QjiPath(longName), "/u/" + longName + ".qji");
  TQji q;
  q.name = longName;
  EXPECT_EQ(ReadQji(WriteQji(q))->name, std::string(31, 'm'));
}

TConfigValues Sample() {
  TConfigValues v;
  // A flagged meter, a plain one and both forms of an empty slot, so a round trip shows whether
  // each word is kept as it is.
  v.devices = {0x0085, 0x0009, 0, 0xFFFF, 0};
  v.lineSeize = 450;
  v.lineRelease = 1439;
  v.init = "ATZ";
  v.ok = "OK";
  v.answer = "ATA";
  v.ring = "RING";
  v.rtc = -30;
  return v;
}

TEST(CfgFile, BytesAndBack) {
  const Bytes b = WriteConfig(Sample());
  ASSERT_EQ(b.size(), kCfgSize);
  EXPECT_EQ(Le16(b, 0), 0x85);
  EXPECT_EQ(Le16(b, 6), 0xFFFF);
  EXPECT_EQ(Le16(b, 2011), 450);
  EXPECT_EQ(b[2013], 0x9F);
  EXPECT_EQ(b[2014], 0x05);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[2015]), 3), "ATZ");
  // ATZ fills 3 of the field's 255 bytes; the other 252 must be zero.
  EXPECT_EQ(Bytes(b.begin() + 2018, b.begin() + 2270), Bytes(252, 0));
  // The correction -30 is stored with 30 added, hence 0.
  EXPECT_EQ(b[3035], 0);
  // The checksum covers the 3343 bytes before it.
  EXPECT_EQ(Le16(b, 3343), CrcOf(b, 0, 3343));
  // The name, the clock and everything else of the block stay zero.
  for (size_t at : {size_t{10}, size_t{2000}, size_t{2004}, size_t{2010}, size_t{3036}, size_t{3342}})
    EXPECT_EQ(b[at], 0) << at;
  const TConfigRead r = ReadConfig(b);
  ASSERT_TRUE(r.values) << r.error;
  EXPECT_EQ(r.values->devices, Sample().devices);
  EXPECT_EQ(r.values->lineSeize, 450);
  EXPECT_EQ(r.values->rtc, -30);
  EXPECT_EQ(r.values->init, "ATZ");
  EXPECT_EQ(r.values->ring, "RING");
}

TEST(CfgFile, Refusals) {
  const Bytes good = WriteConfig(Sample());
  // Gives a changed block a matching checksum, so that the reader gets as far as the value itself.
  auto withCrc = [](Bytes b) {
    const uint16_t c = CalcCrc16(b.data(), 3343);
    b[3343] = static_cast<uint8_t>(c);
    b[3344] = static_cast<uint8_t>(c >> 8);
    return b;
  };
  Bytes crc = good;
  crc[100] ^= 1;
  Bytes rtc = good;
  // 61 less 30 reads as 31, one past the range of corrections the tabs' command record is tested
  // with.
  rtc[3035] = 61;
  Bytes time = good;
  // 450 is 0x01C2; the high byte 6 makes it 0x06C2.
  time[2012] = 0x06;  // 1730 minutes
  Bytes word = good;
  word[1] = 0x01;  // high byte of the first device word
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {"3344 bytes", Bytes(good.begin(), good.end() - 1), "Файл не содержит параметров ЯЖ/ЦЯ"},
      {"bad checksum", crc, "Несовпадение контрольной суммы"},
  };
  for (const Case& c : cases) {
    const TConfigRead r = ReadConfig(c.bytes);
    EXPECT_FALSE(r.values) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
  // A longer file with a good checksum over its first bytes loads.
  Bytes longer = good;
  // The checksum is looked for at its fixed offset, not at the end of the file, so the filler is
  // ignored.
  longer.resize(4000, 0xEE);
  EXPECT_TRUE(ReadConfig(longer).values);
  // Values are read and written as the file and the window hold them,
  // whatever their range.
  const TConfigRead odd[] = {ReadConfig(withCrc(rtc)), ReadConfig(withCrc(time)), ReadConfig(withCrc(word))};
  for (const TConfigRead& r : odd) ASSERT_TRUE(r.values) << r.error;
  EXPECT_EQ(odd[0].values->rtc, 31);
  EXPECT_EQ(odd[1].values->lineSeize, 1730);
  EXPECT_EQ(odd[2].values->devices[0], 0x0185);
  TConfigValues v = Sample();
  v.rtc = 31;
  v.lineRelease = 1536;
  const Bytes written = WriteConfig(v);
  // The writer does not limit values either: 31 plus 30 is stored as 61.
  EXPECT_EQ(written[3035], 61);
  EXPECT_EQ(Le16(written, 2013), 1536);
}

TEST(CfgFile, ModemTextsOfAnyLengthAreKeptWhole) {
  // Texts longer than the operator may type (an adapter or a modem type's
  // file gave them) are written whole into their 255-byte fields and read
  // back whole; only the field's width cuts, at 254 bytes.
  struct Case {
    const char* what;
    size_t at;
    // A pointer to member lets one loop set and read back whichever text the case names.
    std::string TConfigValues::*text;
    size_t length;
    size_t stored;
  };
  const Case cases[] = {
      {"init 29", 2015, &TConfigValues::init, 29, 29},   {"init 254", 2015, &TConfigValues::init, 254, 254},
      {"init 300", 2015, &TConfigValues::init, 300, 254}, {"ok 10", 2270, &TConfigValues::ok, 10, 10},
      {"answer 9", 2525, &TConfigValues::answer, 9, 9},   {"ring 10", 2780, &TConfigValues::ring, 10, 10},
      {"ring 254", 2780, &TConfigValues::ring, 254, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TConfigValues v = Sample();
    v.*c.text = std::string(c.length, 'K');
    Bytes b;
    ASSERT_NO_THROW(b = WriteConfig(v));
    ASSERT_EQ(b.size(), kCfgSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[c.at]), c.stored), std::string(c.stored, 'K'));
    // The rest of the field up to its 255th byte is zero; a text of 254 leaves just the
    // terminator.
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(c.at + c.stored), b.begin() + static_cast<long>(c.at + 255)),
              Bytes(255 - c.stored, 0));
    const TConfigRead r = ReadConfig(b);
    ASSERT_TRUE(r.values) << r.error;
    EXPECT_EQ((*r.values).*c.text, std::string(c.stored, 'K'));
  }
}

TEST(ConfigTexts, TimesAndTrim) {
  EXPECT_EQ(MinutesOf("07:30"), 450);
  EXPECT_EQ(MinutesOf("23:59"), 1439);
  // Exactly two digits, a colon and two digits are accepted; a blank in place of the leading zero
  // is not.
  EXPECT_EQ(MinutesOf(" 7:30"), std::nullopt);
  EXPECT_EQ(MinutesOf("07:3"), std::nullopt);
  EXPECT_EQ(TimeText(450), "07:30");
  EXPECT_EQ(TimeText(0), "00:00");
  EXPECT_EQ(TrimText("\t AT Z \r\n"), "AT Z");
  // Control characters are trimmed at the ends like blanks, so nothing is left here.
  EXPECT_EQ(TrimText(" \x01 "), "");
}

}  // namespace
