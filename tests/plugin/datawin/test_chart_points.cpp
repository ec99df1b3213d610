// The charts' points from an hourly or daily query: time order, hours placed
// at their end on their day, whatever the rows' CURDAY carries.

#include <gtest/gtest.h>

#include <QChart>
#include <QDateTime>
#include <QFontMetrics>
#include <QApplication>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QCheckBox>
#include <QImage>
#include <QPageSize>
#include <QPrinter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "DbTestEnv.h"
#include "TestEnv.h"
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

// A mark reads as the grid reads the charted quantity: the column's own
// format, else that of its calculated twin the grid shows (the stored
// energy "C1_QO" under "C1_QO_CALC"), else the value as stored.
TEST_F(ChartPointsTest, MarksInTheFormatTheGridShowsTheQuantityIn) {
  struct Case {
    const char* own;   // the charted column's format
    const char* twin;  // its "_CALC" twin's (nullptr: no twin)
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"", "0.000", 0.721099972724915, "0.721"}, {"", "0.000", 0.0347400009632111, "0.035"},
      {"", "0.000", 0, "0.000"},                 {"0.00", "0.000", 55.123, "55.12"},
      {"", "", 1.4638, "1.4638"},                {"", nullptr, 1.4638, "1.4638"},
      {"0.000", nullptr, 1.4638, "1.464"},
  };
  for (const Case& c : cases) {
    c_.Exec("delete from H");
    c_.Exec("insert into H values (:D, 0, :V, 0)", {{"D", DbValue::Timestamp(At(5))}, {"V", c.value}});
    TIBQuery q(*c_.trn);
    q.SetSQL("select * from H order by ORD");
    if (c.twin) q.AddCalcField("V_CALC", DbFieldType::Float).DisplayFormat = c.twin;
    q.Open();
    q.FieldByName("V").DisplayFormat = c.own;
    const auto values = dortex::datawin::ChartValues(q, "V", false);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(QString(values[0].text).replace(',', '.').toStdString(), c.text)
        << c.value << " own '" << c.own << "' twin '" << (c.twin ? c.twin : "none") << "'";
  }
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

namespace {

// A chart of one line V over the tables D (days) and H (hours).
class DataChart : public dortex::datawin::ChartWindowBase {
 public:
  DataChart() : ChartWindowBase(nullptr, 1) {}
  void rgParamClick() override {
    ClearSeries();
    ConfigureSeries(0, "V", "V");
  }

 protected:
  std::string DayTable() const override { return "D"; }
  std::string HourTable() const override { return "H"; }
  std::string StoragePath() const override { return "chart-test"; }
  std::string PeriodWords() const override { return "Период теплопотребления с "; }
};

// The texts the chart shows: its title and the labels of its axes.
QStringList SceneTexts(QChartView* view) {
  QStringList out;
  for (QGraphicsItem* item : view->scene()->items())
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
      out << text->toPlainText();
  return out;
}

struct SpanCase {
  const char* name;
  bool hourly;
  int days;
  int firstHour = 1;  // the hours of each day run from it to 24
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

// The chart tables D (days) and H (hours) of one line V.
class ChartTables : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    c_.Exec("create table D (HDR_ID integer, CURDAY timestamp, V double precision)");
    c_.Exec("create table H (HDR_ID integer, CURDAY timestamp, CURHOUR smallint, V double precision)");
  }
  TestConnection c_;
};

class ChartLabels : public ChartTables, public ::testing::WithParamInterface<SpanCase> {};

// The operator reads the dates under the chart: each whole, none twice, at
// whole days a fixed step apart from the first; hours by their numbers; and
// the title whole.
TEST_P(ChartLabels, EachDayOnceAndWhole) {
  const SpanCase& c = GetParam();
  const TDateTime first = EncodeDateTime(2024, 3, 12, 0, 0, 0);
  for (int d = 0; d < c.days; ++d) {
    c_.Exec("insert into D values (1, :D, :V)", {{"D", DbValue::Timestamp(first + d)}, {"V", 10.0 + d}});
    for (int h = c.firstHour; h <= 24; ++h)
      c_.Exec("insert into H values (1, :D, :H, :V)",
              {{"D", DbValue::Timestamp(first + d)}, {"H", h}, {"V", d * 100.0 + h}});
  }
  TIBQuery day(*c_.trn), hour(*c_.trn);
  DataChart w;
  w.dayQuery = &day;
  w.hourQuery = &hour;
  w.Prepare(DbValue(1), {});
  w.SetHourly(c.hourly);
  stPeriod period{};
  period.first = first;
  period.last = first + c.days - 1 + 0.99;
  w.ApplyPeriod(&period);
  // As small as the window goes.
  w.resize(w.minimumSize());
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  const QString title = "Период теплопотребления с " + QString::fromStdString(FormatDate(first)) + " по " +
                        QString::fromStdString(FormatDate(first + c.days - 1));
  const QStringList texts = SceneTexts(w.dbChart);
  EXPECT_TRUE(texts.contains(title)) << texts.join(" | ").toStdString();
  if (c.hourly) {
    // Hours by their CURHOUR numbers (the one ending at midnight is 24), a
    // fixed step apart from the first.
    std::vector<int> hours;
    for (const QString& t : texts)
      if (t.contains(QRegularExpression(R"(^\d{1,2}$)"))) hours.push_back(t.toInt());
    ASSERT_GE(hours.size(), 2u) << texts.join(" | ").toStdString();
    for (const QString& t : texts) EXPECT_FALSE(t.contains(QRegularExpression(R"(^\d\d\.\d\d\.)"))) << t.toStdString();
    // An hour that comes again on the next day reads as plainly.
    for (const QString& t : texts) EXPECT_FALSE(t.contains('<')) << t.toStdString();
    for (int h : hours) EXPECT_TRUE(h >= c.firstHour && h <= 24) << h;
    EXPECT_TRUE(std::find(hours.begin(), hours.end(), c.firstHour) != hours.end()) << texts.join(" | ").toStdString();
    // A short evening names every hour, the last one 24.
    if (c.days == 1 && c.firstHour >= 19) {
      std::sort(hours.begin(), hours.end());
      std::vector<int> all;
      for (int h = c.firstHour; h <= 24; ++h) all.push_back(h);
      EXPECT_EQ(hours, all) << texts.join(" | ").toStdString();
    }
    return;
  }
  const QString format = "dd.MM.yyyy";
  const QRegularExpression shape(R"(^\d\d\.\d\d\.\d{4}$)");
  std::vector<QDateTime> labels;
  for (const QString& t : texts) {
    // The time axis's labels (the value axis's read "12.50").
    if (!t.contains(QRegularExpression(R"(^\d\d\.\d\d\.)"))) continue;
    EXPECT_TRUE(shape.match(t).hasMatch()) << "cut label: " << t.toStdString();
    labels.push_back(QDateTime::fromString(t, format));
  }
  std::sort(labels.begin(), labels.end());
  ASSERT_GE(labels.size(), 2u) << texts.join(" | ").toStdString();
  // From the first point: the first day.
  EXPECT_EQ(labels.front(), QDateTime(QDate(2024, 3, 12), QTime(0, 0)));
  const qint64 unit = 86400;
  const qint64 step = labels[0].secsTo(labels[1]);
  EXPECT_GT(step, 0) << "a label twice";
  EXPECT_EQ(step % unit, 0) << "labels between whole days";
  for (size_t i = 1; i < labels.size(); ++i) EXPECT_EQ(labels[i - 1].secsTo(labels[i]), step) << i;
  // The points' whole span is labelled.
  EXPECT_GE(labels.back(), QDateTime(QDate(2024, 3, 12).addDays(c.days - 1), QTime(0, 0)));
  // A short period names every day.
  if (c.days <= 5) EXPECT_EQ(labels.size(), static_cast<size_t>(c.days));
}

INSTANTIATE_TEST_SUITE_P(Spans, ChartLabels,
                         ::testing::Values(SpanCase{"ThreeDays", false, 3}, SpanCase{"TwoDays", false, 2},
                                           SpanCase{"FortyFiveDays", false, 45},
                                           SpanCase{"TwoDaysOfHours", true, 2},
                                           SpanCase{"AnEveningOfHours", true, 1, 19}),
                         [](const ::testing::TestParamInfo<SpanCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

using dortex::datawin::PlaceValueMarks;

// Marks of crowded points, of points at the plot's edges and of points
// beyond it: every point in the plot shows its value.
TEST(ValueMarks, EveryPointInThePlotHasItsMarkBesideItInsideThePlot) {
  const QRectF plot(100, 50, 400, 300);
  const QSizeF size(40, 12);
  std::vector<QPointF> points;
  for (int i = 0; i <= 40; ++i) points.push_back(QPointF(100 + i * 10, 200));  // every 10 px
  points.push_back(QPointF(100, 50));    // the top left corner
  points.push_back(QPointF(500, 350));   // the bottom right corner
  points.push_back(QPointF(520, 200));   // beyond the plot
  std::vector<QRectF> taken;
  const auto placed = PlaceValueMarks(plot, points, std::vector<QSizeF>(points.size(), size), taken);
  ASSERT_EQ(placed.size(), points.size());
  std::vector<QRectF> rects;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (!placed[i]) continue;
    const QRectF r(*placed[i], size);
    EXPECT_TRUE(plot.contains(r)) << i;
    // Beside its point: centred over or under it unless the edge moved it.
    EXPECT_TRUE(r.bottom() <= points[i].y() || r.top() >= points[i].y()) << i;
    EXPECT_LE(std::abs(r.center().x() - points[i].x()), size.width() / 2 + 0.01) << i;
    rects.push_back(r);
  }
  // Each of the dense ones and the corners; none beyond the plot.
  for (size_t i = 0; i + 1 < points.size(); ++i) EXPECT_TRUE(placed[i].has_value()) << i;
  EXPECT_EQ(rects.size(), points.size() - 1);
  EXPECT_FALSE(placed[points.size() - 1].has_value());
  EXPECT_EQ(taken.size(), rects.size());
}

// The marks the chart shows.
struct Mark {
  QString text;
  QRectF rect;  // in the chart's coordinates
};
std::vector<Mark> ShownMarks(QChart* chart) {
  std::vector<Mark> out;
  for (QGraphicsItem* item : chart->scene()->items())
    if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item); t && t->isVisible())
      out.push_back({t->text(), chart->mapFromScene(t->sceneBoundingRect()).boundingRect()});
  return out;
}

using ChartMarks = ChartTables;

// "Показать значения" on an hourly chart of two days: each point's mark is
// its value alone as its column shows it, none cut by the plot's edges; the
// chart's own point labels stay off.
TEST_F(ChartMarks, TheValueAloneInTheColumnsFormatReadableAndWhole) {
  const TDateTime first = EncodeDateTime(2024, 3, 12, 0, 0, 0);
  for (int d = 0; d < 2; ++d)
    for (int h = 1; h <= 24; ++h)
      c_.Exec("insert into H values (1, :D, :H, :V)",
              {{"D", DbValue::Timestamp(first + d)}, {"H", h}, {"V", 70.0 + (h % 7) * 1.3}});
  TIBQuery day(*c_.trn), hour(*c_.trn);
  DataChart w;
  w.dayQuery = &day;
  w.hourQuery = &hour;
  w.Prepare(DbValue(1), {});
  w.SetHourly(true);
  hour.FindField("V")->DisplayFormat = "0.000";
  stPeriod period{};
  period.first = first;
  period.last = first + 1.99;
  w.ApplyPeriod(&period);
  w.chkMarks->setChecked(true);
  w.resize(w.minimumSize());
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  for (QLineSeries* s : w.series) EXPECT_FALSE(s->pointLabelsVisible());
  std::set<QString> values;
  for (int h = 0; h < 7; ++h) values.insert(QString::number(70.0 + h * 1.3, 'f', 3));
  const std::vector<Mark> marks = ShownMarks(w.chart);
  ASSERT_GE(marks.size(), 4u);
  const QRectF plot = w.chart->plotArea();
  for (size_t i = 0; i < marks.size(); ++i) {
    // Three places after the point (whichever the workstation's separator).
    EXPECT_TRUE(values.count(QString(marks[i].text).replace(',', '.'))) << marks[i].text.toStdString();
    EXPECT_TRUE(plot.adjusted(-1, -1, 1, 1).contains(marks[i].rect)) << marks[i].text.toStdString();
  }
  // A mark for every point.
  EXPECT_EQ(marks.size(), 48u);
  // Unticked: no mark.
  w.chkMarks->setChecked(false);
  QApplication::processEvents();
  EXPECT_TRUE(ShownMarks(w.chart).empty());
}

// «Печать в файл (PDF)» of an hourly chart with its marks: the chart takes
// the page under its header title, and every mark stands inside the printed
// plot.
TEST_F(ChartMarks, ThePrintedChartUsesItsPageWithEveryMarkInsideThePlot) {
  const TDateTime first = EncodeDateTime(2024, 3, 12, 0, 0, 0);
  for (int d = 0; d < 2; ++d)
    for (int h = 1; h <= 24; ++h)
      c_.Exec("insert into H values (1, :D, :H, :V)",
              {{"D", DbValue::Timestamp(first + d)}, {"H", h}, {"V", 0.0347400009632111 * h}});
  TIBQuery day(*c_.trn), hour(*c_.trn);
  DataChart w;
  w.dayQuery = &day;
  w.hourQuery = &hour;
  w.Prepare(DbValue(1), {"СПТ-941, зав. №00001234"});
  w.SetHourly(true);
  hour.FindField("V")->DisplayFormat = "0.000";
  stPeriod period{};
  period.first = first;
  period.last = first + 1.99;
  w.ApplyPeriod(&period);
  w.chkMarks->setChecked(true);
  w.resize(w.minimumSize());
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  TempDir dir;
  const std::string pdf = dir / "chart.pdf";
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageSize(QPageSize(QPageSize::A4));
    w.PrintChart(printer);
  }
  // The page as an image (50 dpi), and what is drawn on it.
  CommandOutput("pdftoppm -r 50 -png -singlefile '" + pdf + "' '" + (dir / "page") + "'");
  QImage page(QString::fromStdString(dir / "page.png"));
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(page.width(), page.height());  // landscape
  int right = 0, bottom = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qGray(page.pixel(x, y)) < 200) right = std::max(right, x), bottom = std::max(bottom, y);
  EXPECT_GT(right, page.width() * 85 / 100) << right << " of " << page.width();
  EXPECT_GT(bottom, page.height() * 80 / 100) << bottom << " of " << page.height();

  // The header lines are the printed chart's title.
  EXPECT_EQ(w.PrintedTitle(), w.PrintHeader().join("\n"));
  EXPECT_TRUE(w.PrintedTitle().startsWith("СПТ-941, зав. №00001234\n")) << w.PrintedTitle().toStdString();
  const QRectF plot = w.PrintedPlot();
  ASSERT_GE(w.PrintedMarks().size(), 4u);
  for (const QRectF& m : w.PrintedMarks()) EXPECT_TRUE(plot.adjusted(-1, -1, 1, 1).contains(m)) << m.x() << "," << m.y();
  // The window's chart is as it was.
  for (const Mark& m : ShownMarks(w.chart))
    EXPECT_TRUE(w.chart->plotArea().adjusted(-1, -1, 1, 1).contains(m.rect)) << m.text.toStdString();
}

}  // namespace
