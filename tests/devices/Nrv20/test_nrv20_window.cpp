// The Nrv20 data window, offscreen, on what the plug-in stored from the
// simulated meter: scheme-driven columns, the system boxes, heat units,
// period totals and the cell texts.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>

#include <string>

#include "NrvPluginTest.h"
#include "Nrv20Memory.h"
#include "QtTestApp.h"
#include "devices/Nrv20/window/Nrv20Window.h"

namespace {

using nrv20win::Td_Nrv20;

class Nrv20Window : public NrvPluginTestOf {
 protected:
  Nrv20Window() : NrvPluginTestOf("Nrv20_Dev", nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory()) {}
  void SetUp() override {
    TestApp();
    NrvPluginTestOf::SetUp();
    Finished f = Run(Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    devId_ = f.devId;
  }
  static bool Shown(TIBQuery* q, const char* field) {
    TField* f = q->FindField(field);
    return f && f->Visible;
  }
  static double Num(TIBQuery* q, const char* field) { return q->FieldByName(field).AsFloat(); }
  void Exec(const std::string& sql) { ExecSql(*tdb_.Connect(), sql); }
  int32_t devId_ = 0;
};

TEST_P(Nrv20Window, SchemeUnitsTotalsAndTexts) {
  Td_Nrv20 w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  // Scheme 2.1 (C1_SHM 0xC4), ГДж, channel V3: nothing hidden.
  EXPECT_EQ(w.Scheme, 4);
  EXPECT_EQ(w.GridLayoutPath, "Nrv20\\DataForm\\dbGrid\\2.1");
  EXPECT_TRUE(w.UnitAction(1)->isChecked());
  EXPECT_EQ(w.actQdim->text().toStdString(), "ЕИ (ГДж)");
  EXPECT_EQ(w.qrCur->FieldByName("C1_QO_TOTAL_CALC").DisplayLabel, "Qот, ГДж");
  EXPECT_TRUE(w.chkV3->isEnabled() && w.chkV3->isChecked());
  for (const char* f : {"C1_G2_PER", "C1_V3_PER", "C1_QO_PER_CALC", "C1_DT1_CALC", "C1_SHM_CALC"})
    EXPECT_TRUE(Shown(w.qrDay, f)) << f;
  EXPECT_FALSE(Shown(w.qrDay, "C1_QO_PER"));
  EXPECT_EQ(w.qrDay->RecordCount(), 6);
  EXPECT_EQ(w.edScheme->text().toStdString(), "2.1");
  EXPECT_DOUBLE_EQ(Num(w.qrCur, "C1_QO_TOTAL_CALC"), 1234.25);

  // The cell texts of a day: times, flag codes, the scheme.
  w.qrDay->First();
  w.qrDay->Next();
  w.qrDay->Next();
  w.qrDay->Next();
  w.qrDay->Next();  // 14 March
  const int row = w.qrDay->RecNo();
  auto cell = [&](const char* field) { return w.dbgDay->CellTextAt(row, w.dbgDay->ColumnOf(field)); };
  EXPECT_EQ(cell("WORKTIME_PER"), "24:00");
  EXPECT_EQ(cell("SYSERR"), "4");
  EXPECT_EQ(cell("C1_NS_CHN"), "2");  // bit 31 lies beyond the 20 shown
  EXPECT_EQ(cell("C1_SHM_CALC"), "2.1");
  EXPECT_EQ(w.dbgDay->CellTextAt(0, w.dbgDay->ColumnOf("C1_SHM_CALC")), "1.1");  // each day its own scheme
  EXPECT_EQ(w.dbgDay->ColumnOf("C1_SHM"), -1);

  // The whole period: no day before 10 March, so the totals run from 10
  // March's start (its total less its own minutes) to 15 March.
  ASSERT_FALSE(w.qrTotalLast->IsEmpty());
  EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInteger(), 1440 * 5 + 600);
  EXPECT_NEAR(Num(w.qrTotalLast, "C1_T1_CALC"), Num(w.qrTotal, "C1_T1"), 1e-9);

  // Гкал: every heat value by 1 / 4.1868.
  w.actQdimExecute(w.UnitAction(0));
  EXPECT_EQ(w.qrCur->FieldByName("C1_QO_TOTAL_CALC").DisplayLabel, "Qот, Гкал");
  EXPECT_EQ(w.qrTotalLast->FieldByName("C1_QO_CALC").DisplayLabel, "Qот, Гкал");
  EXPECT_NEAR(Num(w.qrCur, "C1_QO_TOTAL_CALC"), 1234.25 * 0.23884589662749595, 1e-6);

  // The system box hides every system-1 column, the scheme column too.
  w.chkS1->setChecked(false);
  w.chkSystemClick();
  EXPECT_FALSE(Shown(w.qrTotalLast, "C1_G1_CALC"));
  EXPECT_FALSE(Shown(w.qrDay, "C1_SHM_CALC"));
  EXPECT_FALSE(Shown(w.qrCur, "C1_T1"));
  EXPECT_TRUE(Shown(w.qrDay, "C1_V3_PER"));
  w.chkS1->setChecked(true);
  w.chkSystemClick();
  EXPECT_TRUE(Shown(w.qrDay, "C1_SHM_CALC"));
  w.close();
}

TEST_P(Nrv20Window, SchemeFourOneAndTheDeviceUnit) {
  // The newest read says scheme 4.1, Гкал, no V3; one day's heat is 1.000.
  Exec("update NRV120_CUR set C1_SHM = 9, UNITOFMEASUREHEAT = 0, V3VIS = 0");
  Exec("update NRV120_DAY set C1_QO_PER = 1 where CURDAY = '2024-03-14'");
  Td_Nrv20 w;
  w.OpenDevice(db_.mainDb.get(), devId_);
  EXPECT_EQ(w.GridLayoutPath, "Nrv20\\DataForm\\dbGrid\\4.1");
  EXPECT_TRUE(w.UnitAction(0)->isChecked());
  EXPECT_FALSE(w.chkV3->isEnabled());
  for (const char* f : {"C1_QO_PER_CALC", "C1_G2_PER", "C1_V2_PER", "C1_T2", "C1_P2", "C1_G12_PER_CALC", "C1_DT1_CALC",
                        "C1_V3_PER"})
    EXPECT_FALSE(Shown(w.qrDay, f)) << f;
  for (const char* f : {"C1_G1_PER", "C1_V1_PER", "C1_T1", "C1_P1"}) EXPECT_TRUE(Shown(w.qrDay, f)) << f;
  EXPECT_FALSE(Shown(w.qrCur, "C1_WO_CURR_CALC"));
  EXPECT_FALSE(Shown(w.qrTotalLast, "C1_QO_CALC"));
  EXPECT_TRUE(Shown(w.qrTotalLast, "C1_P1_CALC"));

  // Shown in ГДж: the stored 1.000 Гкал is 4.187.
  w.actQdimExecute(w.UnitAction(1));
  w.qrDay->First();
  while (!w.qrDay->Eof() && w.qrDay->FieldByName("CURDAY").AsDateTime() != EncodeDate(2024, 3, 14)) w.qrDay->Next();
  EXPECT_EQ(w.qrDay->FieldByName("C1_QO_PER_CALC").DisplayText(), "4.187");
  w.close();
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv20Window, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace
