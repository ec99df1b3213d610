// The charts' points from an hourly or daily query: time order, hours placed
// at their end on their day, whatever the rows' CURDAY carries.

#include <gtest/gtest.h>

#include <QChart>
#include <QDateTime>
#include <QFontMetrics>

#include <string>
#include <vector>

#include "DbTestEnv.h"
#include "QtTestApp.h"
#include "plugin/datawin/ChartWindowBase.h"
#include "runtime/DateTime.h"

namespace {

using dortex::datawin::ChartMoment;
using dortex::datawin::ChartMs;
using dortex::datawin::ChartPoints;

TDateTime At(int d, int h = 0) { return EncodeDateTime(2024, 3, d, h, 0, 0); }

struct Row {
  TDateTime curday;
  int curhour;
  double value;
};

class ChartPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    c_.Exec("create table H (CURDAY timestamp, CURHOUR smallint, V double precision, ORD integer)");
  }
  // The rows in the given order (ORD), then the points of V.
  std::vector<QPointF> Points(const std::vector<Row>& rows, bool hourly) {
    for (size_t i = 0; i < rows.size(); ++i)
      c_.Exec("insert into H values (:D, :H, :V, :O)",
              {{"D", DbValue::Timestamp(rows[i].curday)}, {"H", rows[i].curhour}, {"V", rows[i].value},
               {"O", static_cast<int>(i)}});
    TIBQuery q(*c_.trn);
    q.SetSQL("select * from H order by ORD");
    q.Open();
    const QList<QPointF> p = ChartPoints(q, "V", hourly);
    return {p.begin(), p.end()};
  }
  TestConnection c_;
};

TEST(ChartAxis, MomentsGoThereAndBack) {
  for (TDateTime t : {At(14), At(14, 23), At(15) + 0.5 / 24, EncodeDateTime(2023, 12, 31, 23, 0, 0)})
    EXPECT_NEAR(ChartMoment(ChartMs(t)), t, 1e-7) << FormatDateTime(t);
  // One hour apart on the axis.
  EXPECT_DOUBLE_EQ(ChartMs(At(14, 5)) - ChartMs(At(14, 4)), 3600000.0);
}

TEST_F(ChartPointsTest, HoursOfSeveralDaysRunForwardAtTheEndOfEachHour) {
  // As the VKT-7 store keeps them: CURDAY the moment the hour began, CURHOUR
  // the hour it ends; two days, the newest first as a reader might store them.
  std::vector<Row> rows;
  for (int d : {15, 14})
    for (int h = 1; h <= 24; ++h) rows.push_back({At(d, h - 1), h, d * 100.0 + h});
  const auto p = Points(rows, true);
  ASSERT_EQ(p.size(), 48u);
  for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1].x(), p[i].x()) << i;
  EXPECT_NEAR(ChartMoment(p.front().x()), At(14, 1), 1e-7);
  EXPECT_DOUBLE_EQ(p.front().y(), 1401);
  EXPECT_NEAR(ChartMoment(p[23].x()), At(15), 1e-7);  // hour 24 ends at midnight
  EXPECT_NEAR(ChartMoment(p.back().x()), At(16), 1e-7);
  EXPECT_DOUBLE_EQ(p.back().y(), 1524);
}

TEST_F(ChartPointsTest, DaysAtTheirDatesAndHoursOfDayOnlyRows) {
  struct Case {
    bool hourly;
    std::vector<Row> rows;
    std::vector<TDateTime> want;
  };
  const Case cases[] = {
      {false, {{At(12), 0, 1}, {At(11), 0, 2}, {At(13), 0, 3}}, {At(11), At(12), At(13)}},
      // Hour rows whose CURDAY is the day alone.
      {true, {{At(14), 2, 1}, {At(14), 1, 2}, {At(13), 24, 3}}, {At(14), At(14, 1), At(14, 2)}},
  };
  for (const Case& c : cases) {
    c_.Exec("delete from H");
    const auto p = Points(c.rows, c.hourly);
    ASSERT_EQ(p.size(), c.want.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(ChartMoment(p[i].x()), c.want[i], 1e-7) << c.hourly << i;
  }
}

}  // namespace

namespace {

class TitledChart : public dortex::datawin::ChartWindowBase {
 public:
  TitledChart() : ChartWindowBase(nullptr, 1) {}
  using ChartWindowBase::SetTitle;
  void rgParamClick() override {}

 protected:
  std::string DayTable() const override { return "D"; }
  std::string HourTable() const override { return "H"; }
  std::string StoragePath() const override { return "chart-test"; }
};

TEST(ChartTitle, TheWindowIsWideEnoughForItsLongestTitleLine) {
  TestApp();
  TitledChart w;
  const QString longest =
      "Период теплопотребления с 01.03.2024 00:00:00 по 15.03.2024 14:00:00, прибор ВКТ-7 №12345678";
  w.SetTitle({"Тепловая энергия", longest});
  const QFontMetrics fm(w.chart->titleFont());
  ASSERT_GT(fm.horizontalAdvance(longest), 600);  // wider than the window's own width
  EXPECT_GE(w.minimumWidth(), fm.horizontalAdvance(longest));
  EXPECT_GE(w.width(), w.minimumWidth());
  // A short title keeps the window's own width.
  TitledChart small;
  small.SetTitle({"Q"});
  EXPECT_EQ(small.minimumWidth(), 600);
}

}  // namespace
