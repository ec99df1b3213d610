// The Nrv3 data window on a real embedded database seeded with an НРВ-Н5
// comparing flows and a plain НРВ-Н3: the scheme's columns, the version's
// codes, texts and formats, units, the whole period by default, the report
// on the family's template, and the plug-in opening and exporting it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QPushButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "WindowLayoutCheck.h"
#include "LoadedPlugin.h"
#include "QtTestApp.h"
#include "ScriptedDataWindow.h"
#include "TestEnv.h"
#include "WindowTestText.h"
#include "app/db/MainSchema.h"
#include "devices/PluginWindows.h"
#include "devices/Nrv3/Nrv3Family.h"
#include "devices/Nrv3/window/Nrv3Window.h"
#include "devices/NrvTables/window/Nrv3Chart.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/excel/XlsxBook.h"
#include "plugin/store/SchemaSteps.h"
#include "runtime/DateTime.h"

namespace {

using nrv3win::VersionTraits;
using nrvwin::RowErrors;

TDateTime Day(int d, int h = 0, int mi = 0) { return EncodeDateTime(2024, 3, d, h, mi, 0); }

RowErrors Errors(std::initializer_list<int> err, int p = 0) {
  RowErrors r;
  int i = 0;
  for (int e : err) r.err[i++] = e;
  r.pError = p;
  return r;
}

const VersionTraits kNrv3{false, false}, kNrv5{true, false}, kNrv5Compare{true, true};

// ---- the codes and texts ---------------------------------------------------------------------------

TEST(Nrv3Conditions, CodesByVersionMaskAndHeat) {
  struct Case {
    RowErrors r;
    int channel;
    double q1, q3;
    VersionTraits v;
    const char* codes;
  };
  const Case cases[] = {
      {Errors({0x02}), 1, 0, 0, kNrv3, "7"},
      {Errors({0x04}), 1, 0, 0, kNrv3, ""},  // masked
      {Errors({0x04}), 1, 0, 0, kNrv5, "6"},
      {Errors({0, 0x09}), 2, 0, 0, kNrv3, ""},
      {Errors({0, 0, 0x08}), 3, 0, 0, kNrv3, "5"},  // 0xFA keeps bit 3 on channel 3
      {Errors({0, 0, 0x08}), 3, 0, 0, kNrv5Compare, "5_2"},
      {Errors({0, 0, 0x08}), 3, 0, 2.5, kNrv5Compare, "5_1"},
      {Errors({0, 0, 0x08}), 3, 2.5, 0, kNrv5Compare, "5_2"},  // system 2 takes Q3
      {Errors({0, 0x08}), 2, 1, 0, kNrv5Compare, "5_1"},
      {Errors({}, 4), 3, 0, 0, kNrv3, "P"},
      {Errors({0x82}, 1), 1, 0, 0, kNrv3, "7,1,P"},
      {Errors({0, 0, 0, 0, 0x08}), 5, 0, 0, kNrv3, ""},
      {Errors({0, 0, 0, 0, 0x08}), 5, 0, 0, kNrv5, "5"},
      {Errors({0, 0, 0, 0, 0x08}), 5, 9, 9, kNrv5Compare, "5_2"},  // channel 5 has no heat
      {Errors({0xFF}), 1, 0, 0, kNrv5, "7,6,5,4,3,2,1"},
      {Errors({0xFF}), 2, 0, 0, kNrv3, ""},
      {Errors({0, 0xFF}), 2, 0, 0, kNrv3, "7,4,3,2,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codes) + " channel " + std::to_string(c.channel));
    EXPECT_EQ(nrv3win::ChannelCodes(c.r, c.channel, c.q1, c.q3, c.v), c.codes);
  }
  EXPECT_EQ(nrvwin::SystemCodes(Errors({0, 1, 1, 1})), "9,0,8");
}

TEST(Nrv3Conditions, TheDetailsSpellTheVersionsTexts) {
  using L = std::vector<std::string>;
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({0x02}), 0, 0, false, kNrv3),
            (L{"H", "", "", "Канал №1", " 7 - Разность температур меньше 3 °C"}));
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({0x02}), 0, 0, false, kNrv5)[4],
            " 7 - Разность температур теплоносителя между подающим и обратным трубопроводами меньше 3°C");
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({0, 0x09}), 0, 0, false, kNrv3),
            (L{"H", "", "9 - Пониженное напряжение питания", "", "Канал №2"}));
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({}, 4), 0, 0, false, kNrv3),
            (L{"H", "", "", "Канал №3", " P - Ошибка измерения давления"}));
  const L compare = nrv3win::DecodeConditions("H", Errors({0, 0, 0x08}), 0, 1, false, kNrv5Compare);
  ASSERT_EQ(compare.size(), 5u);
  EXPECT_EQ(compare[4].rfind(" 5_1 - Значение массового расхода", 0), 0u);
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({0, 0, 0x08}), 0, 0, false, kNrv5)[4],
            " 5 - Тепловая мощность меньше 0 (Err5)");
  // Channel 5 only when in use; bit 0 of ERR1 alone still opens channel 1.
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({0, 0, 0, 0, 2}), 0, 0, false, kNrv3).size(), 2u);
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({0, 0, 0, 0, 2}), 0, 0, true, kNrv3).size(), 5u);
  EXPECT_EQ(nrv3win::DecodeConditions("H", Errors({1}), 0, 0, false, kNrv3), (L{"H", "", "", "Канал №1"}));
  EXPECT_EQ(nrv3win::ChannelMask(1, false), 0xFA);
  EXPECT_EQ(nrv3win::ChannelMask(4, false), 0xF2);
  EXPECT_EQ(nrv3win::ChannelMask(5, true), 0xFE);
}

// ---- the window on a seeded database ---------------------------------------------------------------

class TestWindow : public Td_Nrv3 {
 public:
  using Td_Nrv3::Td_Nrv3;
  QStringList shown;

 protected:
  void ShowDecoding(const QString&, const QStringList& lines) override { shown = lines; }
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  std::string ExportBaseFolder() const override { return DORTEX_TEST_DIR; }

 public:
  std::string ReportLegendName() const { return ReportLegend(); }
};

class Nrv3Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    tdb_ = new TestDatabase();
    db_ = tdb_->Connect().release();
    dortex::app::CheckDatabaseSchema(*db_);
    ids_ = dortex::plugin::CheckFamilySchema(*db_, Nrv3Schema(&procedures_));
    dortex::app::WriteInfoBaseName(*db_, "Котельная");
    // An НРВ-Н5 comparing flows, scheme 5, channel 5 in use, counting in Гкал.
    nrv5_ = Seed(555, 195, 10, 5, 0x10, 1, 4);
    Exec("update NRV3_DAY set ERR3 = 8, Q3 = 0, ERR2 = 9 where CURDAY = '2024-03-10' and HDR_ID = :H",
         {{"H", Hdr(nrv5_)}});
    // A plain НРВ-Н3, scheme 9, in ГДж.
    nrv3_ = Seed(333, 248, 9, 9, 0, 0, 0);
    // An НРВ-Н5 not comparing flows, scheme 1, channel 5 not in use.
    nrv5plain_ = Seed(556, 195, 10, 1, 0, 0, 0);
    Exec("update NRV3_DAY set ERR1 = 2, ERR2 = 9, ERR3 = 4 where CURDAY = '2024-03-10' and HDR_ID = :H",
         {{"H", Hdr(nrv3_)}});
    plugin_ = new LoadedPlugin("Nrv3_Dev");
  }
  static void TearDownTestSuite() {
    delete plugin_;
    delete db_;
    delete tdb_;
  }

  // A current row of 15 March (STAT2, STAT5, STATTP, P1 5.26) and three
  // days 10..12 March with hours 14 and 24 of the 12th. Returns DEV_ID.
  static int Seed(int number, int ver, int global, int shm, int stat2, int stat5, int stattp) {
    const int model = Nrv3ModelId(ids_, ver);
    Exec("insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) values (:N, :T, :M, 0)",
         {{"N", number}, {"T", ids_.typeId}, {"M", model}});
    const int dev = Int("select max(DEV_ID) from DEVICES");
    Exec("insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_VER, GLOBAL_VER) values (:D, :S, :V, :G)",
         {{"D", dev}, {"S", shm}, {"V", ver}, {"G", global}});
    const int hdr = Hdr(dev);
    Exec("insert into NRV3_CUR (HDR_ID, CURDATE, STAT2, STAT5, STATTP, Q1, W1, T_CW, P_CW, P1) "
         "values (:H, :D, :S2, :S5, :TP, 1, 2, 5, 2, 5.26)",
         {{"H", hdr}, {"D", DbValue::Timestamp(Day(15, 14, 5))}, {"S2", stat2}, {"S5", stat5}, {"TP", stattp}});
    for (int d = 10; d <= 12; ++d)
      Exec("insert into NRV3_DAY (HDR_ID, CURDAY, Q1, Q3, G1, G2, G3, V5, T1, T2, P1, TAU1) "
           "values (:H, :D, 1, 1, 10, 8, 3, 4, 60, 40, 5, 1440)",
           {{"H", hdr}, {"D", DbValue::Timestamp(Day(d))}});
    const int day12 = Int("select DAY_ID from NRV3_DAY where CURDAY = '2024-03-12' and HDR_ID = " + std::to_string(hdr));
    for (int h : {14, 24})
      Exec("insert into NRV3_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, T1, G1, ERR1) values (:H, :DI, :D, :HR, 55, 1, 4)",
           {{"H", hdr}, {"DI", day12}, {"D", DbValue::Timestamp(Day(12, h - 1))}, {"HR", h}});
    return dev;
  }
  static int Hdr(int dev) { return Int("select HDR_ID from NRV_HDR where DEV_ID = " + std::to_string(dev)); }
  static void Exec(const std::string& sql, const DbParams& p = {}) { ExecSql(*db_, sql, p); }
  static int Int(const std::string& sql) { return QueryValue(*db_, sql).AsInteger(); }

  std::unique_ptr<TestWindow> Open(int dev) {
    auto w = std::make_unique<TestWindow>(&procedures_);
    w->OpenDevice(db_, dev);
    return w;
  }

  static inline TestDatabase* tdb_ = nullptr;
  static inline TIBDatabase* db_ = nullptr;
  static inline dortex::plugin::FamilySchemaIds ids_;
  static inline uint32_t procedures_ = 0;
  static inline int nrv5_ = 0, nrv3_ = 0, nrv5plain_ = 0;
  static inline LoadedPlugin* plugin_ = nullptr;
};

TEST_F(Nrv3Window, EverySchemeRowShowsItsColumns) {
  ASSERT_EQ(Nrv3SchemeColumns().size(), 29u);
  auto w = Open(nrv3_);
  const auto& names = nrvwin::SchemeColumnNames();
  auto shownOf = [&](int index) {
    w->SetSchemeFieldsVisible(*w->qrDay, index);
    std::string s;
    for (const char* n : names) s += w->qrDay->FieldByName(n).Visible ? 'x' : '-';
    return s;
  };
  struct Case {
    int shm;
    const char* shown;  // Q3c G1 G2 G3 G4 G12 G34 T2 T3 T4 T_CW DT12 DT13 DT23 DT34 P2 P3 P4
  };
  for (Case c : {Case{1, "-x-----x---x---x--"}, Case{9, "-x--------x-------"}, Case{13, "xxxxxxxxxx-x--xxxx"},
                 Case{22, "xxx-xx-xxxxx--xxxx"}, Case{25, "-xxx-x-xx--x-x-xx-"}, Case{27, "--xx---xx--xx--xx-"},
                 Case{29, "------------------"}})
    EXPECT_EQ(shownOf(c.shm - 1), c.shown) << c.shm;
  // Every row as its table says; DT13 only in 27, DT23 only in 25 and 26.
  for (int s = 0; s < 29; ++s) {
    const std::string shown = shownOf(s);
    for (int c = 0; c < nrvwin::kSchemeColumnCount; ++c)
      EXPECT_EQ(shown[c] == 'x', Nrv3SchemeColumns()[s][c] != 0) << s << " " << names[c];
    EXPECT_EQ(shown[12] == 'x', s == 26) << s;
    EXPECT_EQ(shown[13] == 'x', s == 24 || s == 25) << s;
  }
  // Outside the table nothing changes.
  const std::string before = ShownFields(*w->qrDay);
  w->SetSchemeFieldsVisible(*w->qrDay, -1);
  w->SetSchemeFieldsVisible(*w->qrDay, 29);
  EXPECT_EQ(ShownFields(*w->qrDay), before);
}

TEST_F(Nrv3Window, TheVersionGovernsCodesChannelFiveAndFormats) {
  auto w = Open(nrv5_);
  EXPECT_TRUE(w->extendedVersion);
  EXPECT_TRUE(w->IsFlowCompareScheme());
  EXPECT_TRUE(w->hasChannel5);
  EXPECT_EQ(w->GridLayoutPath, "Nrv3\\DataForm\\dbGrid\\4");
  EXPECT_EQ(w->edScheme->text().toStdString(), "F5");
  EXPECT_TRUE(w->qrCur->FieldByName("C5").Visible);
  EXPECT_TRUE(w->qrDay->FieldByName("TAU5").Visible);
  EXPECT_TRUE(w->qrDay->FieldByName("SERR5").Visible);
  EXPECT_EQ(GridText(*w->dbgCur, 0, "P1"), "5.26");
  w->qrDay->First();
  EXPECT_EQ(w->qrDay->FieldByName("SERR3").AsString(), "5_2");
  EXPECT_EQ(w->qrDay->FieldByName("SERR_SYS").AsString(), "9");
  EXPECT_EQ(w->qrDay->FieldByName("SERR2").AsString(), "5_1");  // Q1 > 0
  w->qrDay->Last();
  w->qrHour->First();
  EXPECT_EQ(w->qrHour->FieldByName("SERR1").AsString(), "6");
  w->qrDay->First();
  const QStringList lines = w->DecodingLines(*w->qrDay);
  EXPECT_TRUE(lines.contains("9 - Пониженное напряжение питания"));
  EXPECT_TRUE(lines.contains("Канал №3"));

  auto p = Open(nrv3_);
  EXPECT_FALSE(p->extendedVersion);
  EXPECT_FALSE(p->IsFlowCompareScheme());
  EXPECT_EQ(p->edScheme->text().toStdString(), "9");
  EXPECT_FALSE(p->qrCur->FieldByName("C5").Visible);
  EXPECT_FALSE(p->qrDay->FieldByName("TAU5").Visible);
  EXPECT_FALSE(p->qrDay->FieldByName("SERR5").Visible);
  EXPECT_EQ(GridText(*p->dbgCur, 0, "P1"), "5.3");
  p->qrDay->First();
  EXPECT_EQ(p->qrDay->FieldByName("SERR1").AsString(), "7");
  EXPECT_EQ(p->qrDay->FieldByName("SERR2").AsString(), "");
  EXPECT_EQ(p->qrDay->FieldByName("SERR3").AsString(), "");
  EXPECT_NE(p->qrDay->FieldByName("ERR").AsInteger(), 0);
  p->qrDay->Last();
  p->qrHour->First();
  EXPECT_EQ(p->qrHour->FieldByName("ERR1").AsInteger(), 4);
  EXPECT_EQ(p->qrHour->FieldByName("SERR1").AsString(), "");
  p->qrDay->First();
  EXPECT_TRUE(p->DecodingLines(*p->qrDay).contains(" 7 - Разность температур меньше 3 °C"));
}

// The grids show heat system 1 (channels 1, 2) with its codes, then heat
// system 2 (channels 3, 4) with its codes, channel 5 and the cold water;
// the totals name the cold water's temperature "tx, °C".
TEST_F(Nrv3Window, TheGridsGoHeatSystemByHeatSystem) {
  auto w = Open(nrv5_);  // scheme 5, channel 5 in use, an НРВ-Н5 model
  EXPECT_EQ(ShownFields(*w->qrDay), "CURDAY Q1c G1 T1 T2 DT12 P1 P2 TAU1 SERR1 SERR2 Q3c G3 T3 P3 TAU3 SERR3 "
                                    "V5 TAU5 SERR5 T_CW SERR_SYS ");
  EXPECT_EQ(ShownFields(*w->qrHour), "CURHOUR Q1c G1 T1 T2 DT12 P1 P2 TAU1 SERR1 SERR2 Q3c G3 T3 P3 TAU3 SERR3 "
                                     "V5 TAU5 SERR5 T_CW SERR_SYS ");
  EXPECT_EQ(ShownFields(*w->qrCur), "CURDATE W1c Q1c C1 G1 T1 T2 DT12 P1 P2 TAU1 SERR1 SERR2 W3c Q3c C3 G3 T3 P3 "
                                    "TAU3 SERR3 C5 V5 TAU5 SERR5 T_CW P_CW SERR_SYS ");
  EXPECT_EQ(ShownFields(*w->qrTotal), "Q1c G1 T1 T2 DT12 P1 P2 TAU1 Q3c G3 T3 P3 TAU3 V5 TAU5 T_CW ");
  struct Case {
    TIBQuery* q;
    const char* label;
  };
  for (Case c : {Case{w->qrTotal, "tx, °C"}, Case{w->qrDay, "txв, °C"}, Case{w->qrHour, "txв, °C"},
                 Case{w->qrCur, "txв, °C"}})
    EXPECT_EQ(c.q->FieldByName("T_CW").DisplayLabel, c.label);
  // The current values' situations column is captioned as designed.
  EXPECT_EQ(w->qrCur->FieldByName("SERR_SYS").DisplayLabel, "Системые НС");
  EXPECT_EQ(w->qrDay->FieldByName("SERR_SYS").DisplayLabel, "Системные НС");
}

// An НРВ-Н5 whose older current row compares flows (bit 4 of STAT2) and
// whose newest does not: each current row shows its own scheme text and
// codes; the days and hours follow the current row the grid stands on.
TEST_F(Nrv3Window, TheFlowComparisonIsTheCurrentRowsOwn) {
  const int dev = Seed(558, 195, 10, 5, 0, 1, 0);
  const int hdr = Hdr(dev);
  Exec("insert into NRV3_CUR (HDR_ID, CURDATE, STAT2, STAT5, STATTP, Q1, Q3, ERR3) "
       "values (:H, :D, 16, 1, 0, 1, 0, 8)",
       {{"H", hdr}, {"D", DbValue::Timestamp(Day(14, 10))}});
  Exec("update NRV3_CUR set Q3 = 0, ERR3 = 8 where HDR_ID = :H", {{"H", hdr}});
  Exec("update NRV3_DAY set Q3 = 0, ERR3 = 8 where HDR_ID = :H", {{"H", hdr}});
  auto w = Open(dev);
  ASSERT_EQ(w->qrCur->RecordCount(), 2);
  EXPECT_EQ(w->qrCur->RecNo(), 1);  // the newest
  EXPECT_EQ(w->edScheme->text().toStdString(), "5");
  EXPECT_FALSE(w->IsFlowCompareScheme());
  struct Row {
    int row;
    const char* scheme;
    const char* serr3;
  };
  for (Row r : {Row{0, "F5", "5_2"}, Row{1, "5", "5"}}) {
    EXPECT_EQ(w->qrCur->ValueAt(r.row, w->qrCur->FieldByName("SSHM").Index()).AsString(), r.scheme) << r.row;
    EXPECT_EQ(w->qrCur->ValueAt(r.row, w->qrCur->FieldByName("SERR3").Index()).AsString(), r.serr3) << r.row;
  }
  w->qrDay->First();
  EXPECT_EQ(w->qrDay->FieldByName("SERR3").AsString(), "5");
  EXPECT_EQ(w->ReportLegendName(), "Legend2");
  // The operator stands on the older current row.
  w->qrCur->First();
  EXPECT_EQ(w->edScheme->text().toStdString(), "F5");
  EXPECT_TRUE(w->IsFlowCompareScheme());
  EXPECT_EQ(w->ReportLegendName(), "Legend3");
  w->qrDay->Close();
  w->qrDay->Open();
  w->qrDay->First();
  EXPECT_EQ(w->qrDay->FieldByName("SERR3").AsString(), "5_2");
  EXPECT_TRUE(w->DecodingLines(*w->qrDay).contains(
      " 5_2 - Значение массового расхода теплоносителя в обратном трубопроводе превышает значение массового "
      "расхода в подающем трубопроводе: g_обр>1,04g_пр"));
}

TEST_F(Nrv3Window, TemperaturesAndTheDeviceBoxShowWhatTheTablesHold) {
  // A channel's out-of-range flag (bit 6) leaves its temperature as stored.
  Exec("update NRV3_DAY set ERR1 = 64, T2 = 150.01 where CURDAY = '2024-03-11' and HDR_ID = :H", {{"H", Hdr(nrv5plain_)}});
  auto w = Open(nrv5plain_);
  EXPECT_EQ(GridText(*w->dbgDay, 1, "T1"), "60.00");
  EXPECT_EQ(GridText(*w->dbgDay, 1, "T2"), ">150");
  EXPECT_EQ(GridText(*w->dbgDay, 0, "T2"), "40.00");
  // No line of flow sensor groups in the device box.
  EXPECT_TRUE(w->lbGroups->isHidden());
}

TEST_F(Nrv3Window, UnitsRescaleBothWays) {
  // Counting in Гкал, shown in ГДж: 1.0 reads 4.187; in ГДж shown in Гкал: 0.239.
  auto w = Open(nrv5_);
  EXPECT_EQ(w->deviceQdim, 1);
  w->actQdimExecute(w->UnitAction(0));
  EXPECT_EQ(GridText(*w->dbgDay, 1, "Q1c"), "4.187");
  EXPECT_EQ(w->qrDay->FieldByName("Q1c").DisplayLabel, "Q1, ГДж");
  w->actQdimExecute(w->UnitAction(1));
  EXPECT_EQ(GridText(*w->dbgDay, 1, "Q1c"), "1.000");
  auto p = Open(nrv3_);
  EXPECT_EQ(p->deviceQdim, 0);
  p->actQdimExecute(p->UnitAction(1));
  EXPECT_EQ(GridText(*p->dbgDay, 1, "Q1c"), "0.239");
  EXPECT_EQ(p->qrCur->FieldByName("W1c").DisplayLabel, "W1, Гкал/ч");
}

// A row whose calculation fails shows what was computed before the failure,
// and nothing is told (the windows on the NRV tables share this).
TEST_F(Nrv3Window, TheProgressPanelsBreakButtonStopsAnExport) {
  ScriptedDataWindow<Td_Nrv3, nrvwin::Nrv3ChartWindow> w;
  EXPECT_FALSE(w.ExportBreak);
  w.BitBtn1->click();
  EXPECT_TRUE(w.ExportBreak);
}

TEST_F(Nrv3Window, AFailingCalculationIsQuietAndKeepsWhatWasComputed) {
  ScriptedDataWindow<Td_Nrv3, nrvwin::Nrv3ChartWindow> w;
  w.failCalc = true;
  w.OpenDevice(db_, nrv3_);
  w.qrDay->Close();
  w.qrDay->Open();
  ASSERT_EQ(w.qrDay->RecordCount(), 3);
  EXPECT_EQ(w.calcMessages, 0);
  EXPECT_FALSE(w.qrDay->FieldByName("Q1c").IsNull());
}

TEST_F(Nrv3Window, DatesOfZeroShowTheWholePeriodBound) {
  // The window opens on the whole period: both dates stay 0, and the
  // totals cover the range of all stored days.
  auto w = Open(nrv3_);
  EXPECT_EQ(w->qrDay->RecordCount(), 3);
  EXPECT_EQ(w->actDatePeriod->text().toStdString(), "Весь период потребления");
  EXPECT_DOUBLE_EQ(w->FirstDate, 0);
  EXPECT_DOUBLE_EQ(w->LastDate, 0);
  // The period's dates reach the server as parameters, never as text.
  EXPECT_NE(w->qrTotal->SQL().find(":FIRSTDATE"), std::string::npos);
  EXPECT_EQ(w->qrTotal->SQL().find("2024"), std::string::npos);
  EXPECT_DOUBLE_EQ(w->qrTotal->FieldByName("G1").AsFloat(), 30);
}

TEST_F(Nrv3Window, BothBuiltInReportsPrintTheLegendOfTheVersion) {
  const std::string kLegends[] = {"Условные обозначения (НРВ-Н3)", "Условные обозначения (НРВ-Н5)",
                                  "Условные обозначения (НРВ-Н5, сравнение расходов)"};
  const struct {
    int* dev;
    int legend;      // index into kLegends
    bool channel5;   // НРВ-Н5: channel 5's running time prints; others "---"
  } cases[] = {{&nrv3_, 0, false}, {&nrv5plain_, 1, true}, {&nrv5_, 2, true}};
  const std::filesystem::path pdf = std::filesystem::path(DORTEX_TEST_DIR) / "nrv3_full_day.pdf";
  for (const auto& c : cases) {
    for (int row : {0, 1}) {
      SCOPED_TRACE(std::to_string(*c.dev) + " report " + std::to_string(row));
      ScriptedDataWindow<Td_Nrv3, nrvwin::Nrv3ChartWindow> w;
      w.OpenDevice(db_, *c.dev);
      w.reportRow = row;
      w.reportChoice = [](TFormCreateRep& m) {
        for (QCheckBox* c : {m.chkCur, m.chkDay, m.chkErr}) c->setChecked(true);
        m.chkHour->setChecked(false);
      };
      std::filesystem::remove(pdf);
      if (row == 1) w.reportPdf = pdf.string();
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "");
      const std::string& text = w.reportText;
      for (int l = 0; l < 3; ++l) EXPECT_EQ(text.find(kLegends[l]) != std::string::npos, l == c.legend) << l;
      if (row == 0) {
        EXPECT_NE(text.find("Отчет о теплопотреблении"), std::string::npos);
        EXPECT_EQ(text.find("Среднесуточные значения (каналы 3, 4, 5)") != std::string::npos, c.dev == &nrv5_);
      } else {
        EXPECT_NE(text.find("Полный отчет по суточным данным"), std::string::npos);
        EXPECT_EQ(text.find("Tp5 - время работы канала 5, мин") != std::string::npos, c.channel5);
        EXPECT_EQ(text.find("---") != std::string::npos, !c.channel5);
        ASSERT_TRUE(std::filesystem::exists(pdf));
        EXPECT_GT(std::filesystem::file_size(pdf), 1000u);
      }
    }
  }
}

TEST_F(Nrv3Window, ReportsGetTheColdWaterAndAUsersTemplateTheDaySums) {
  // A device whose newest hour is within two hours of its current values:
  // the built-in reports take the period's opening and closing readings
  // from the procedures, a user's template from the sums of the day rows.
  const int dev = Seed(777, 248, 9, 5, 0, 0, 0);
  const int hdr = Hdr(dev);
  Exec("insert into NRV3_DAY (HDR_ID, CURDAY, Q1, T_CW) values (:H, :D, 1, 7)",
       {{"H", hdr}, {"D", DbValue::Timestamp(Day(15))}});
  const int day = Int("select DAY_ID from NRV3_DAY where CURDAY = '2024-03-15' and HDR_ID = " + std::to_string(hdr));
  Exec("insert into NRV3_HOUR (HDR_ID, DAY_ID, CURDAY, CURHOUR, T1) values (:H, :DI, :D, 14, 55)",
       {{"H", hdr}, {"DI", day}, {"D", DbValue::Timestamp(Day(15, 13))}});
  const std::filesystem::path mine = std::filesystem::path(DORTEX_BIN_DIR) / "report" / "Nrv3_Проверка.fr3";
  std::filesystem::copy_file(std::filesystem::path(DORTEX_BIN_DIR) / "report" / "Nrv3_Стандартный отчет.fr3", mine,
                             std::filesystem::copy_options::overwrite_existing);
  struct Case {
    int row;
    bool procedures;
  };
  for (Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.row);
    ScriptedDataWindow<Td_Nrv3, nrvwin::Nrv3ChartWindow> w(&procedures_);
    w.OpenDevice(db_, dev);
    w.reportRow = c.row;
    w.actReportExecute();
    EXPECT_EQ(w.reportError, "");
    EXPECT_EQ(w.qrTotalFirst->SQL().find("NRV3_TOTAL_FIRST3") != std::string::npos, c.procedures);
    EXPECT_EQ(w.qrTotalLast->SQL().find("NRV3_TOTAL_LAST3") != std::string::npos, c.procedures);
    EXPECT_NE(std::find(w.reportVariables.begin(), w.reportVariables.end(), "T_CW"), w.reportVariables.end());
    EXPECT_DOUBLE_EQ(w.NewestDayColdWater(), 7);
  }
  std::filesystem::remove(mine);
}

TEST_F(Nrv3Window, TheChartDrawsV5AlwaysAndQ3ByItsColumn) {
  const struct {
    int* dev;
    const char* energy;  // ticked boxes 1..5 for Q
    const char* mass;    // for G
  } cases[] = {{&nrv3_, "10000", "10001"}, {&nrv5_, "10100", "10101"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.dev);
    ScriptedDataWindow<Td_Nrv3, nrvwin::Nrv3ChartWindow> w;
    w.OpenDevice(db_, *c.dev);
    std::string energy, mass;
    w.chartSteps = [&](nrvwin::Nrv3ChartWindow& chart) {
      auto ticked = [&] {
        std::string t;
        for (int k = 0; k < 5; ++k) t += chart.chkK[k]->isChecked() ? '1' : '0';
        return t;
      };
      chart.rgParamGroup->button(0)->click();
      energy = ticked();
      chart.rgParamGroup->button(1)->click();
      mass = ticked();
      // A printed chart names its days again: "Период теплопотребления с …".
      {
        TempDir printDir;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(printDir / "chart.pdf"));
        chart.PrintChart(printer);
        const std::string title = chart.TitleLines().join("").toStdString();
        EXPECT_EQ(title.rfind("Период теплопотребления с ", 0), 0u) << title;
      }
    };
    w.actGraphExecute();
    EXPECT_EQ(energy, c.energy);
    EXPECT_EQ(mass, c.mass);
  }
}

TEST_F(Nrv3Window, SyncroFuncOpensTheWindowOnceAndExports) {
  ASSERT_TRUE(plugin_->Loaded() && plugin_->sync);
  ASSERT_TRUE(plugin_->init(db_));
  auto windows = [] { return VisibleWindows("Nrv3_"); };
  ASSERT_EQ(OpenedTwice(*plugin_, nrv5_, "Nrv3_").size(), 1u);
  ExpectDefaultLayout(windows()[0]);
  EXPECT_EQ(windows()[0]->windowTitle().toStdString(), "№555 [НРВ-Н5-1.0] - Котельная");

  dortex::excel::Workbook book;
  ASSERT_TRUE(ExportedWorkbook(*plugin_, nrv3_, "00333(НРВ-Н3-1.0).xlsx", &book));
  const dortex::excel::Sheet* day = book.Find("Суточные");
  ASSERT_NE(day, nullptr);
  int serr = -1, g2 = -1;
  for (int c = 0; c < 60; ++c) {
    if (!day->At(0, c)) continue;
    if (day->At(0, c)->text == "НС1") serr = c;
    if (day->At(0, c)->text == "G2, т") g2 = c;
  }
  ASSERT_GE(serr, 0);
  EXPECT_EQ(g2, -1);  // scheme 9 hides it
  EXPECT_EQ(day->At(1, serr)->text, "7");
  // The sheets keep the grids' order: heat system 1 with its codes, then
  // the cold water (running times in minutes).
  auto headings = [&](const char* sheet) {
    std::string h;
    const dortex::excel::Sheet* s = book.Find(sheet);
    for (int c = 0; s && c < 60; ++c)
      if (s->At(0, c)) h += s->At(0, c)->text + "|";
    return h;
  };
  EXPECT_EQ(headings("Суточные"), "Дата|Q1, ГДж|G1, т|t1, °C|P1, кг/см2|Tp1, мин.|НС1|txв, °C|Системные НС|");
  EXPECT_EQ(headings("Итоговые"), "Q1, ГДж|G1, т|t1, °C|P1, кг/см2|Tp1, мин.|tx, °C|");
  // The export closes its window; the shown one stays until unloading.
  EXPECT_EQ(windows().size(), 1u);
  plugin_->deinit();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(windows().empty());
}

}  // namespace
