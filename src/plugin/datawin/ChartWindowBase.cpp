/*
 * Shows archived day or hour rows of a database query as line series over a local time axis, in a
 * dialog with a panel of choices beside the chart. Every new selection takes the same path:
 * OpenData binds the header id and dates to the query chartQuery_ points at, Refill turns the
 * columns named in columns_ into points, texts and hours, then SpaceTimeTicks labels the axis and
 * PlaceMarks puts the values beside the points. Series, columns, check boxes, colour squares and
 * line actions are parallel lists under one index. The first show event loads the data and the
 * stored settings, so the header id and the queries must be set before it; closing writes the
 * settings back.
 */
#include "plugin/datawin/ChartWindowBase.h"

#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "common/ui/FormDatePeriod.h"
#include "common/ui/SeriesEdit.h"
#include "platform/gui/WindowFit.h"
#include "plugin/report/FormSettingsFormReport.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::datawin {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Red sits in the lowest byte here, so 0xFF0000 is blue and 255 is red. ColourFromWindows must
// translate these before Qt sees them.
const int kDefaultColours[] = {255, 32768, 65535, 0xFF0000, 0xFF00FF, 0x808080};  // red, green, yellow, ...

}  // namespace

// Day 0 is 30.12.1899, so 1.5 becomes noon on 31.12.1899. Taking the floor keeps the time of day
// non-negative for earlier dates too: -0.25 is day -1 plus 0.75.
double ChartMs(TDateTime t) {
  // The moment as the axis shows it: the day and time of day in local time.
  const double day = std::floor(t);
  // Rounded, since a fraction such as 1/24 has no exact binary form and truncation could land a
  // millisecond before the hour.
  const qint64 ms = std::llround((t - day) * 86400000.0);
  // The milliseconds are added to midnight instead of being passed to QTime, because rounding may
  // give a full 86400000, which has to carry into the next day.
  const QDateTime dt(QDate(1899, 12, 30).addDays(static_cast<qint64>(day)), QTime(0, 0));
  return static_cast<double>(dt.addMSecs(ms).toMSecsSinceEpoch());
}

// Inverse of ChartMs, again in local time: whole days since 30.12.1899 plus the elapsed part of
// the day, so 18:00 adds 0.75.
TDateTime ChartMoment(double ms) {
  const QDateTime dt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)));
  return QDate(1899, 12, 30).daysTo(dt.date()) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// Red goes to the low byte and blue to the third: (255, 128, 0) gives 255 + 128 * 256 = 33023.
int ColourToWindows(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }
// The masks drop bits above the third byte, so any stored integer yields components within 0 to
// 255.
QColor ColourFromWindows(int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// The loops over lines fill actLine, series, columns_, chkK and Shape in the same order, and the
// other methods use one index k across them. A list that got out of step would pair a check box
// with the wrong series.
ChartWindowBase::ChartWindowBase(QWidget* owner, int lines) : QDialog(owner) {
  setWindowTitle("График");
  setMinimumSize(600, 461);
  auto* root = new QVBoxLayout(this);
  auto* tb = new QToolBar(this);
  root->addWidget(tb);
  actPrint = tb->addAction("Печать графика");
  actPrint->setShortcut(QKeySequence("Ctrl+P"));
  actDatePeriod = tb->addAction("Выбор периода");
  actDatePeriod->setShortcut(QKeySequence("Ctrl+D"));
  tb->addSeparator();
  for (int k = 0; k < lines; ++k) {
    QAction* a = tb->addAction(Q("К" + std::to_string(k + 1)));
    a->setToolTip(Q("Канал №" + std::to_string(k + 1) + " (Ctrl+" + std::to_string(k + 1) + ")"));
    a->setShortcut(QKeySequence(Q("Ctrl+" + std::to_string(k + 1))));
    connect(a, &QAction::triggered, this, [this, k] { actLineExecute(k); });
    actLine.push_back(a);
  }
  tb->addSeparator();
  actClose = tb->addAction("Закрыть");
  actClose->setShortcut(QKeySequence("Ctrl+C"));
  connect(actPrint, &QAction::triggered, this, [this] { actPrintExecute(); });
  connect(actDatePeriod, &QAction::triggered, this, [this] { actDatePeriodExecute(); });
  connect(actClose, &QAction::triggered, this, [this] { close(); });

  auto* body = new QHBoxLayout();
  body_ = body;
  root->addLayout(body, 1);
  chart = new QChart();
  chart->legend()->setAlignment(Qt::AlignTop);
  chart->legend()->hide();
  dbChart = new QChartView(chart, this);
  dbChart->setRenderHint(QPainter::Antialiasing);
  body->addWidget(dbChart, 1);
  const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::yellow, Qt::blue, Qt::magenta, Qt::gray};
  for (int k = 0; k < lines; ++k) {
    auto* s = new QLineSeries();
    s->setName(Q("Канал №" + std::to_string(k + 1)));
    // The first six lines take their colours from the table; from the seventh on, the Qt colours
    // repeat every six, starting at red for k = 6.
    s->setColor(k < 6 ? ColourFromWindows(kDefaultColours[k]) : colours[k % 6]);
    s->setPointLabelsVisible(false);
    chart->addSeries(s);
    series.push_back(s);
    columns_.emplace_back();
  }
  // The time axis's labels stand at the moments they name.
  axisX_ = new QCategoryAxis();
  axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axisY_ = new QValueAxis();
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  // A series can be attached only to axes its chart already holds, so this loop follows both
  // addSeries and addAxis.
  for (QLineSeries* s : series) {
    s->attachAxis(axisX_);
    s->attachAxis(axisY_);
  }
  // The labels of the time axis and the value marks follow the chart's size.
  connect(chart, &QChart::plotAreaChanged, this, [this] {
    SpaceTimeTicks();
    ScheduleMarks();
  });

  auto* side = new QVBoxLayout();
  side_ = side;
  body->addLayout(side);
  auto* gSystem = new QGroupBox("Тепловой ввод", this);
  gSystem_ = gSystem;
  cbSystem = new QComboBox(gSystem);
  (new QVBoxLayout(gSystem))->addWidget(cbSystem);
  side->addWidget(gSystem);
  auto* gView = new QGroupBox(" Вид графика ", this);
  chkMarks = new QCheckBox("Показать значения", gView);
  (new QVBoxLayout(gView))->addWidget(chkMarks);
  side->addWidget(gView);
  rgParam = new QGroupBox(" Параметр ", this);
  new QVBoxLayout(rgParam);
  rgParamGroup = new QButtonGroup(this);
  side->addWidget(rgParam);
  auto* gLines = new QGroupBox("Номер параметра", this);
  gLines_ = gLines;
  auto* gl = new QGridLayout(gLines);
  for (int k = 0; k < lines; ++k) {
    auto* shape = new QFrame(gLines);
    shape->setFixedSize(12, 12);
    // Without a filled background the square would not paint the palette's Window colour, which
    // UpdateShapes uses to show the line's colour.
    shape->setAutoFillBackground(true);
    auto* cb = new QCheckBox(Q("Параметр №" + std::to_string(k + 1)), gLines);
    gl->addWidget(shape, k, 0);
    gl->addWidget(cb, k, 1);
    connect(cb, &QCheckBox::toggled, this, [this] { chkKClick(); });
    chkK.push_back(cb);
    Shape.push_back(shape);
  }
  side->addWidget(gLines);
  auto* gData = new QGroupBox(" Архивные данные ", this);
  gData_ = gData;
  auto* dl = new QVBoxLayout(gData);
  rgDataGroup = new QButtonGroup(this);
  auto* rDay = new QRadioButton("Суточные", gData);
  auto* rHour = new QRadioButton("Часовые", gData);
  rDay->setChecked(true);
  rgDataGroup->addButton(rDay, 0);
  rgDataGroup->addButton(rHour, 1);
  dl->addWidget(rDay);
  dl->addWidget(rHour);
  side->addWidget(gData);
  side->addStretch(1);
  UpdateShapes();

  connect(chkMarks, &QCheckBox::toggled, this, [this] { chkMarksClick(); });
  connect(cbSystem, &QComboBox::currentIndexChanged, this, [this] {
    // Before the first show a change of the box is ignored; FormShow calls rgParamClick itself
    // once the data is open.
    if (shown_) rgParamClick();
  });
  // idClicked comes from a user's click and not from setChecked, so code that checks a button,
  // such as SetHourly and FormShow, has to call the handler as well.
  connect(rgParamGroup, &QButtonGroup::idClicked, this, [this] { rgParamClick(); });
  connect(rgDataGroup, &QButtonGroup::idClicked, this, [this] { rgDataClick(); });
}

ChartWindowBase::~ChartWindowBase() = default;

// Trailing backslashes are stripped from the storage path so that one section has one key, whether
// or not the path was given with a separator at its end.
std::string ChartWindowBase::Key() const {
  std::string p = StoragePath();
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return std::string(kGuiKey) + "\\" + p;
}

// The ascending order is relied on elsewhere: GetDataPeriod and ChartedDays take the first and
// last rows as the earliest and latest days. With whole set, the text has no FIRSTDATE or
// LASTDATE; otherwise both bounds are inclusive.
std::string ChartWindowBase::Sql(bool hourly, bool whole) const {
  const std::string table = hourly ? HourTable() : DayTable();
  const std::string order = hourly ? " order by CURDAY, CURHOUR" : " order by CURDAY";
  if (whole) return "select * from " + table + " where (HDR_ID=:HDR_ID)" + order;
  return "select * from " + table + " where (HDR_ID=:HDR_ID) and (CURDAY between :FIRSTDATE and :LASTDATE)" + order;
}

// Id 1 is the hour button. When nothing is checked the id is -1, which counts as daily.
bool ChartWindowBase::Hourly() const { return rgDataGroup->checkedId() == 1; }

void ChartWindowBase::SetHourly(bool hourly) {
  rgDataGroup->button(hourly ? 1 : 0)->setChecked(true);
  rgDataClick();
}

// Shows the window without waiting, while ShowChart runs it modally. The fields are set first
// because the first show event runs FormShow, which opens the query with hdrId_ and takes its
// starting period from the day query.
void ChartWindowBase::Prepare(const DbValue& hdrId, const QStringList& titles) {
  hdrId_ = hdrId;
  titles_ = titles;
  chartQuery_ = dayQuery;
  show();
}

void ChartWindowBase::ShowChart(const DbValue& hdrId, const QStringList& titles) {
  hdrId_ = hdrId;
  titles_ = titles;
  chartQuery_ = dayQuery;
  exec();
}

void ChartWindowBase::SetTitle(const QStringList& lines) {
  title_ = lines;
  chart->setTitle(lines.join("\n"));
  // The chart cuts a title wider than itself: the window is made wide
  // enough for its longest line beside the panel of choices (within the
  // screen).
  const QFontMetrics fm(chart->titleFont());
  int widest = 0;
  // The lines are measured separately because the joined title is drawn with one line under
  // another; the longest decides the width.
  for (const QString& l : lines) widest = std::max(widest, fm.horizontalAdvance(l));
  const QMarginsF cm = chart->margins();
  const QMargins rm = layout()->contentsMargins();
  const int chartFrame = static_cast<int>(std::ceil(cm.left() + cm.right())) + 2 * dbChart->frameWidth() + 24;
  const int beside = side_->sizeHint().width() + std::max(body_->spacing(), 6) + rm.left() + rm.right();
  int want = widest + chartFrame + beside;
  const QMargins frame = FrameMargins(this);
  // Limited to the screen's free width less the window frame, so a very long title is still cut
  // there instead of pushing the window off the screen.
  want = std::min(want, AvailableArea(this).width() - frame.left() - frame.right());
  // The minimum width only grows: a shorter title later leaves the wider window as it is.
  if (want > minimumWidth()) setMinimumWidth(want);
  if (width() < minimumWidth()) resize(minimumWidth(), height());
}

// Opens chartQuery_ with the given text; a null period means the whole archive, and the title is
// set to match. An exception, including one from DataOpened, is reported and gives false. The
// callers here go on to Refill either way, so the chart follows whatever state the query is left
// in.
bool ChartWindowBase::OpenData(const std::string& sql, const stPeriod* period) {
  try {
    TIBQuery& q = *chartQuery_;
    q.Close();
    // The query is detached from its master, and the header id is bound from hdrId_ further down.
    q.SetMaster(nullptr);
    q.SetSQL(sql);
    if (period) {
      q.ParamByName("FIRSTDATE") = DbValue::Timestamp(period->first);
      q.ParamByName("LASTDATE") = DbValue::Timestamp(period->last);
      SetTitle({Q(PeriodWords() + FormatDate(period->first) + " по " + FormatDate(period->last))});
    } else {
      // A dated text opened without a period keeps no dates of an earlier
      // opening: it shows nothing.
      q.SetParams({{"FIRSTDATE", DbValue()}, {"LASTDATE", DbValue()}});
      SetTitle({Q(WholePeriodWords())});
    }
    q.ParamByName("HDR_ID") = hdrId_;
    q.Open();
    DataOpened();
    return true;
  } catch (const std::exception& e) {
    ReportOpenError(e.what());
    return false;
  }
}

void ChartWindowBase::ReportOpenError(const std::string& text) { reportui::ShowError(text); }

// Reads the charted period from the first and last rows. A closed or empty query returns out just
// as the caller set it, so callers pass a zeroed period; null comes back only for a null out or an
// exception.
stPeriod* ChartWindowBase::GetDataPeriod(stPeriod* out) {
  if (!out) return nullptr;
  try {
    TIBQuery* q = chartQuery_;
    if (!q || !q->Active() || q->IsEmpty()) return out;
    // Whole days: an hour row's CURDAY may carry its hour.
    const int idx = q->FieldByName("CURDAY").Index();
    out->first = std::floor(q->ValueAt(0, idx).AsDateTime());
    // The last bound is moved on from midnight by kDayEnd, since an hour row's CURDAY may carry a
    // time later that day, which a bound at midnight would leave out.
    out->last = std::floor(q->ValueAt(q->RecordCount() - 1, idx).AsDateTime()) + kDayEnd;
    q->Last();
    return out;
  } catch (...) {
    return nullptr;
  }
}

// Turns one column into points with their display texts, ordered by time. A closed query, an empty
// column name, or a missing value or day column gives an empty list, which draws an empty line.
// Rows without a day are skipped, so the result may be shorter than the query.
std::vector<ChartValue> ChartValues(TIBQuery& q, const std::string& column, bool hourly) {
  std::vector<ChartValue> values;
  if (!q.Active() || column.empty()) return values;
  TField* y = q.FindField(column);
  TField* day = q.FindField("CURDAY");
  TField* hour = hourly ? q.FindField("CURHOUR") : nullptr;
  if (!y || !day) return values;
  // The marks read as the grid reads the quantity: a stored column the
  // grid shows through its calculated twin ("C1_QO" as "C1_QO_CALC") takes
  // the twin's format.
  const TField* look = y;
  if (y->DisplayFormat.empty())
    if (const TField* twin = q.FindField(column + "_CALC"); twin && !twin->DisplayFormat.empty()) look = twin;
  // An index of -1 marks a missing CURHOUR; hour rows are then placed at the midnight their day
  // begins with.
  const int yi = y->Index(), di = day->Index(), hi = hour ? hour->Index() : -1;
  for (int r = 0; r < q.RecordCount(); ++r) {
    const DbValue& d = q.ValueAt(r, di);
    if (d.IsNull()) continue;
    // An hour row's CURDAY may carry the moment of its hour; the hour is
    // placed at its end (CURHOUR:00) on its day.
    double t = std::floor(d.AsDateTime());
    // CURHOUR 6 adds 6/24 = 0.25 of a day; CURHOUR 24 adds a whole day and lands on the next
    // midnight.
    if (hourly) t += (hi >= 0 ? q.ValueAt(r, hi).AsDouble() : 0) / 24.0;
    const DbValue& v = q.ValueAt(r, yi);
    // The hour is kept as stored, because the moment alone cannot tell hour 24 of one day from
    // 0:00 of the next. SpaceTimeTicks labels the axis with it.
    const int h = hourly && hi >= 0 ? q.ValueAt(r, hi).AsInteger() : 0;
    values.push_back({QPointF(ChartMs(t), v.AsDouble()), Q(look->FormatValue(v)), h});
  }
  // The lines run forward in time whatever order the rows came in.
  std::stable_sort(values.begin(), values.end(),
                   [](const ChartValue& a, const ChartValue& b) { return a.at.x() < b.at.x(); });
  return values;
}

QList<QPointF> ChartPoints(TIBQuery& q, const std::string& column, bool hourly) {
  QList<QPointF> points;
  for (const ChartValue& v : ChartValues(q, column, hourly)) points.append(v.at);
  return points;
}

// Finds the top left corner of a mark for each point, all in the plot's coordinates. The result
// has one entry per point, left empty where no mark fits, so the caller can match entries to texts
// by index. Placed rectangles are appended to taken.
std::vector<std::optional<QPointF>> PlaceValueMarks(const QRectF& plot, const std::vector<QPointF>& points,
                                                    const std::vector<QSizeF>& sizes,
                                                    std::vector<QRectF>& taken) {
  // The gap between a mark and its point.
  constexpr double kGap = 3;
  std::vector<std::optional<QPointF>> placed(points.size());
  for (size_t i = 0; i < points.size() && i < sizes.size(); ++i) {
    const QPointF at = points[i];
    const QSizeF size = sizes[i];
    // PlaceMarks passes an empty size for a point without text, which ends here with no mark. A
    // mark larger than the plot is refused too, and the shifts below depend on that.
    if (size.isEmpty() || size.width() > plot.width() || size.height() > plot.height()) continue;
    // A point outside the plot (beyond the axes' ranges) has no mark.
    if (!plot.adjusted(-0.5, -0.5, 0.5, 0.5).contains(at)) continue;
    // Above the point; below it when the top of the plot would cut it.
    QRectF r(QPointF(at.x() - size.width() / 2, at.y() - kGap - size.height()), size);
    // With the plot's top at 10, a point at 20 and a mark 14 high, the top would be 20 - 3 - 14 =
    // 3, so the mark moves below the point, to 23.
    if (r.top() < plot.top()) r.moveTop(at.y() + kGap);
    // Shifted to stay inside the plot.
    if (r.left() < plot.left()) r.moveLeft(plot.left());
    // The mark is no wider than the plot, so pulling it back from the right edge cannot push it
    // out at the left. The same holds for the height.
    if (r.right() > plot.right()) r.moveRight(plot.right());
    if (r.bottom() > plot.bottom()) r.moveBottom(plot.bottom());
    taken.push_back(r);
    placed[i] = r.topLeft();
  }
  return placed;
}

// Rebuilds points, texts and hours from chartQuery_ with the current columns_, then fits the axes.
// It has to run after a new opening or a change of columns. texts_[k] stays parallel to the points
// of series[k], which PlaceMarks counts on.
void ChartWindowBase::Refill() {
  TIBQuery* q = chartQuery_;
  const bool hourly = Hourly();
  texts_.assign(series.size(), {});
  hours_.clear();
  for (int k = 0; k < LineCount(); ++k) {
    QList<QPointF> points;
    if (q)
      for (ChartValue& v : ChartValues(*q, columns_[k], hourly)) {
        points.append(v.at);
        texts_[k].push_back(std::move(v.text));
        // emplace keeps the first hour seen for a moment, so further lines with a point at the
        // same moment do not change its label.
        if (hourly) hours_.emplace(v.at.x(), v.hour);
      }
    series[k]->replace(points);
  }
  // The axes stay; they are only reset, as a chart redraws removed axes at
  // times.
  axisX_->setLabelsAngle(0);
  QValueAxis* y = axisY_;
  y->setTitleText(Q(axisTitle_));
  double lo = 0, hi = 0, xlo = 0, xhi = 0;
  bool any = false;
  for (QLineSeries* s : series) {
    // Hidden lines do not stretch the axes. Ticking a box later only changes visibility, so the
    // ranges stay as they are until the next Refill.
    if (!s->isVisible()) continue;
    for (const QPointF& p : s->points()) {
      // The commas put both assignments under the condition: the first point starts the value and
      // the time bounds together.
      if (!any) lo = hi = p.y(), xlo = xhi = p.x();
      lo = std::min(lo, p.y()), hi = std::max(hi, p.y());
      xlo = std::min(xlo, p.x()), xhi = std::max(xhi, p.x());
      any = true;
    }
  }
  xKnown_ = any;
  if (any) {
    // A flat line still needs some height: when all values are 5 the axis runs from 5 to 6.
    y->setRange(lo, hi > lo ? hi : lo + 1);
    xFirst_ = xlo;
    xLast_ = xhi;
  } else {
    y->setRange(0, 1);
  }
  SpaceTimeTicks();
  ScheduleMarks();
}

// Picks a whole number of days or hours between labels so that the texts fit the axis width. It
// runs again whenever the plot area changes and does nothing until Refill has found a visible
// point.
void ChartWindowBase::SpaceTimeTicks() {
  if (!xKnown_) return;
  const bool hourly = Hourly();
  const double unit = hourly ? 3600000.0 : 86400000.0;
  // Whole days (hours) from the first point; one at least.
  const int units = std::max(1, static_cast<int>(std::ceil((xLast_ - xFirst_) / unit - 1e-6)));
  // A label takes its text's width with a gap; the plot area is the chart less its axis and
  // margins until the chart has laid it out.
  const char* const dayFormat = "dd.MM.yyyy";
  const QFontMetrics fm(axisX_->labelsFont());
  const int label =
      (hourly ? fm.horizontalAdvance("24") : fm.horizontalAdvance(QDate(2000, 12, 28).toString(dayFormat))) + 16;
  const QRectF plot = chart->plotArea();
  // Until the chart is laid out its plot area is too small to measure by, so the width is
  // estimated from the view, at 200 or more.
  const int width = plot.width() > 50 ? static_cast<int>(plot.width()) : std::max(dbChart->width() - 140, 200);
  // The chart gives each label the axis's width over the number of ticks.
  const int fits = std::max(1, width / label - 1);
  // Every `step` days (hours), the axis running to the last tick.
  const int step = (units + fits - 1) / fits;
  // Both divisions round up. With 31 days, a width of 700 and labels of 86, fits is 700 / 86 - 1 =
  // 7, step is 37 / 7 = 5 and ticks is 35 / 5 = 7: eight labels over 35 days, the last beyond the
  // data.
  const int ticks = (units + step - 1) / step;
  // The old labels go first, as the category axis accepts a new one only above the last end value
  // and the new scale starts again at the first point.
  for (const QString& l : axisX_->categoriesLabels()) axisX_->remove(l);
  axisX_->setStartValue(xFirst_);
  for (int i = 0; i <= ticks; ++i) {
    const double x = xFirst_ + i * step * unit;
    QString text;
    if (!hourly) {
      text = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(x))).toString(dayFormat);
    } else if (auto at = hours_.lower_bound(x - 1000); at != hours_.end() && at->first < x + 1000) {
      // A tick takes the hour of a row lying within a second of it. At midnight this gives the
      // hour the row stores.
      text = QString::number(at->second);
    } else {
      // No point there: the hour that ends at that moment (at midnight the
      // 24th).
      const TDateTime t = ChartMoment(x);
      const int h = static_cast<int>(std::lround((t - std::floor(t)) * 24));
      text = QString::number(h == 0 ? 24 : h);
    }
    // The axis keeps each text once: a repeated hour differs by markup the
    // label does not show.
    QString key = text;
    // Each further repeat gets one more wrapping: the first "12" stays plain, the second has one
    // span and the third two.
    for (int n = 0; axisX_->categoriesLabels().contains(key); ++n) key = "<span>" + key + "</span>";
    axisX_->append(key, x);
  }
  axisX_->setRange(xFirst_, xFirst_ + ticks * step * unit);
}


// The period is read before chartQuery_ is switched, so the new kind of data opens over the days
// shown so far. Reading it afterwards would take the period from the other query.
void ChartWindowBase::rgDataClick() {
  stPeriod z{};
  stPeriod* p = GetDataPeriod(&z);
  chartQuery_ = Hourly() ? hourQuery : dayQuery;
  // Without a period (the chart's rows could not be read) the dates stay
  // unset and the chart stays empty.
  stPeriod copy = p ? *p : stPeriod{};
  OpenData(Sql(Hourly(), false), p ? &copy : nullptr);
  Refill();
}

// Unticks every line and forgets its column. Fixed boxes stay in view but disabled; the others are
// hidden with their squares.
void ChartWindowBase::ClearSeries() {
  for (int k = 0; k < LineCount(); ++k) {
    // Signals are blocked so that chkKClick runs once at the end, not once per box while the lists
    // are half cleared.
    QSignalBlocker block(chkK[k]);
    chkK[k]->setChecked(false);
    if (fixedBoxes_) {
      chkK[k]->setEnabled(false);
    } else {
      chkK[k]->hide();
      Shape[k]->hide();
    }
    columns_[k].clear();
  }
  chkKClick();
}

// Gives line k its column and ticks its box, normally after ClearSeries. The tick is made with
// signals blocked, so the series stays hidden until chkKClick runs and has no points from the new
// column until Refill.
void ChartWindowBase::ConfigureSeries(int k, const std::string& caption, const std::string& column) {
  if (k < 0 || k >= LineCount()) return;
  // If the quality cannot be read it stays 0 and the line is set up as usual.
  int quality = 0;
  try {
    if (chartQuery_ && chartQuery_->Active())
      if (TField* f = chartQuery_->FindField(column + "_Q")) quality = f->AsInteger();
  } catch (...) {
  }
  // A companion column, "C1_QO_Q" for "C1_QO", that reads 4 leaves the line as ClearSeries left
  // it.
  if (quality == 4) return;
  columns_[k] = column;
  // The series keep their own titles ("Канал №1"), which the printed
  // legend lists; only the check box names the parameter.
  if (!fixedBoxes_) chkK[k]->setText(Q(caption));
  chkK[k]->setEnabled(true);
  chkK[k]->show();
  Shape[k]->show();
  QSignalBlocker block(chkK[k]);
  chkK[k]->setChecked(true);
  UpdateLineActions();
}

// Only stored here; the next Refill writes it to the axis.
void ChartWindowBase::SetAxisTitle(const std::string& title) { axisTitle_ = title; }
std::string ChartWindowBase::AxisTitle() const { return axisTitle_; }

// A closed query, a missing field and a failed read all give 0, which a caller cannot tell from a
// stored 0.
int ChartWindowBase::CurrentInteger(const std::string& field) const {
  try {
    if (curQuery && curQuery->Active())
      if (TField* f = curQuery->FindField(field)) return f->AsInteger();
  } catch (...) {
  }
  return 0;
}

// Lines are shown or hidden without reading data again; the marks are placed anew because they
// belong to visible lines.
void ChartWindowBase::chkKClick() {
  for (int k = 0; k < LineCount(); ++k) series[k]->setVisible(chkK[k]->isChecked());
  UpdateLineActions();
  ScheduleMarks();
}

void ChartWindowBase::UpdateLineActions() {
  if (!actionsFollowBoxes_) return;
  // isHidden tells whether the box itself was hidden. isVisible would be false for every box
  // before the window is shown and would disable all the actions.
  for (int k = 0; k < LineCount(); ++k) actLine[k]->setEnabled(chkK[k]->isChecked() && !chkK[k]->isHidden());
}

void ChartWindowBase::chkMarksClick() { ScheduleMarks(); }

// Several requests within one event lead to a single placement. The zero timer runs once control
// returns to the event loop, and with this as its context it is dropped if the window is destroyed
// first.
void ChartWindowBase::ScheduleMarks() {
  if (marksPending_) return;
  marksPending_ = true;
  QTimer::singleShot(0, this, [this] { PlaceMarks(); });
}

// Reuses the text items in marks_: items are taken in order, new ones are added when the list runs
// out, and the rest are hidden at the end. With the box unticked none is taken, so all are hidden.
void ChartWindowBase::PlaceMarks() {
  marksPending_ = false;
  size_t used = 0;
  if (chkMarks->isChecked()) {
    // The chart's own point labels would show the moment beside the value
    // in a number format of their own: the marks are the chart's items,
    // with the column's texts, placed by PlaceValueMarks.
    const QRectF plot = chart->plotArea();
    const QFont font = axisY_->labelsFont();
    const QFontMetricsF fm(font);
    std::vector<QRectF> taken;
    for (int k = 0; k < LineCount(); ++k) {
      QLineSeries* s = series[k];
      if (!s->isVisible()) continue;
      const QList<QPointF> points = s->points();
      // Before the first Refill texts_ may be shorter than series; an empty list then stands in
      // and its points get no marks.
      const std::vector<QString>& texts = texts_.size() > static_cast<size_t>(k) ? texts_[k] : std::vector<QString>();
      std::vector<QPointF> at;
      std::vector<QSizeF> sizes;
      for (int i = 0; i < points.size(); ++i) {
        // The positions are in the chart's own coordinates, like plotArea and the mark items,
        // which are the chart's children.
        at.push_back(chart->mapToPosition(points[i], s));
        const QString text = static_cast<size_t>(i) < texts.size() ? texts[i] : QString();
        sizes.push_back(text.isEmpty() ? QSizeF() : QSizeF(std::ceil(fm.horizontalAdvance(text)), std::ceil(fm.height())));
      }
      const auto placed = PlaceValueMarks(plot, at, sizes, taken);
      // The line's colour, darkened where it is too light to read on white
      // (yellow).
      QColor colour = s->pen().color();
      // Pure yellow weighs 0.299 * 255 + 0.587 * 255, about 226, and is halved in brightness; pure
      // red weighs about 76 and stays.
      if (0.299 * colour.red() + 0.587 * colour.green() + 0.114 * colour.blue() > 150) colour = colour.darker(200);
      for (size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i]) continue;
        if (used == marks_.size()) {
          auto* mark = new QGraphicsSimpleTextItem(chart);
          mark->setZValue(1000);
          marks_.push_back(mark);
        }
        QGraphicsSimpleTextItem* mark = marks_[used++];
        mark->setFont(font);
        mark->setBrush(colour);
        // A placed mark had a non-empty size, which means a text at this index, so the access
        // stays in range.
        mark->setText(texts[i]);
        mark->setPos(*placed[i]);
        mark->show();
      }
    }
  }
  for (size_t i = used; i < marks_.size(); ++i) marks_[i]->hide();
}

void ChartWindowBase::SetDefaultColour(int k, int windowsColour) {
  if (k < 0 || k >= LineCount()) return;
  series[k]->setColor(ColourFromWindows(windowsColour));
  UpdateShapes();
}

void ChartWindowBase::SetTitleColour(const QColor& colour) { chart->setTitleBrush(QBrush(colour)); }

void ChartWindowBase::PlaceParamBelowData() {
  // Removed before the index is taken: its removal moves the data box up by one. An index taken
  // earlier would put the group after the stretch, at the bottom of the panel.
  side_->removeWidget(rgParam);
  side_->insertWidget(side_->indexOf(gData_) + 1, rgParam);
}

// Must follow any change of a line's colour, since the squares and the marks hold copies of it.
void ChartWindowBase::UpdateShapes() {
  for (int k = 0; k < LineCount(); ++k) {
    QPalette pal = Shape[k]->palette();
    pal.setColor(QPalette::Window, series[k]->color());
    Shape[k]->setPalette(pal);
  }
  ScheduleMarks();
}

// A whole period opens the text without dates; otherwise the chosen dates are bound. Null, a
// cancelled choice, leaves the chart untouched.
void ChartWindowBase::ApplyPeriod(const stPeriod* chosen) {
  if (!chosen) return;
  if (chosen->whole)
    OpenData(Sql(Hourly(), true), nullptr);
  else
    OpenData(Sql(Hourly(), false), chosen);
  Refill();
}

void ChartWindowBase::actDatePeriodExecute() {
  TFormDatePeriod dlg(this);
  stPeriod z{};
  stPeriod* current = GetDataPeriod(&z);
  const stPeriod* chosen = dlg.Execute(current);
  if (!chosen) return;
  const stPeriod copy = *chosen;
  ApplyPeriod(&copy);
}

void ChartWindowBase::EditSeries(QLineSeries* s) {
  TFormSeriesEdit form(s, this);
  form.exec();
}

void ChartWindowBase::actLineExecute(int index) {
  if (index < 0 || index >= LineCount()) return;
  EditSeries(series[index]);
  UpdateShapes();
}

// Takes the days from the first and last rows, relying on the order Sql asks for. Both texts are
// empty when there are no rows.
std::pair<std::string, std::string> ChartWindowBase::ChartedDays() const {
  std::string first, last;
  if (chartQuery_ && chartQuery_->Active() && !chartQuery_->IsEmpty()) {
    const int idx = chartQuery_->FindField("CURDAY") ? chartQuery_->FindField("CURDAY")->Index() : -1;
    if (idx >= 0) {
      first = FormatDate(chartQuery_->ValueAt(0, idx).AsDateTime());
      last = FormatDate(chartQuery_->ValueAt(chartQuery_->RecordCount() - 1, idx).AsDateTime());
    }
  }
  return {first, last};
}

QStringList ChartWindowBase::PrintHeader() const {
  QStringList lines = titles_;
  const auto [first, last] = ChartedDays();
  lines << Q(std::string(Hourly() ? "Среднечасовые значения " : "Среднесуточные значения ") + QuantityWords() +
             "за период с " + first + " по " + last);
  return lines;
}

void ChartWindowBase::PrintChart(QPrinter& printer) {
  // Orientation and full page are set before the painter starts on the printer, as an open page
  // keeps its layout. With the full page the origin is the paper's corner.
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setFullPage(true);
  QPainter painter(&printer);
  // The page in the chart's own measure: the printer's pixels over its
  // resolution against the screen's, so that texts keep their size.
  const double scale = std::max(1.0, printer.logicalDpiX() / 96.0);
  PaintPage(painter, painter.viewport(), scale);
  painter.end();
}

// Prints by borrowing the chart on screen: it takes the page's size, header and legend, is drawn,
// and then gets its geometry, hidden legend and window title back. The steps depend on one
// another, since ticks and marks are measured from the layout of the moment.
void ChartWindowBase::PaintPage(QPainter& painter, const QRect& page, double scale) {
  const QStringList header = PrintHeader();
  // The header is the chart's title while it prints; the legend names the
  // lines.
  chart->setTitle(header.join("\n"));
  printedTitle_ = chart->title();
  chart->legend()->show();
  painter.save();
  painter.translate(page.topLeft());
  painter.scale(scale, scale);
  // At 600 dots per inch the scale is 600 / 96 = 6.25, so a page 7016 pixels wide becomes a chart
  // about 1123 units wide.
  const QSizeF area(page.width() / scale, page.height() / scale);
  // The chart is laid out at the size it takes on the page, its marks
  // placed again in that plot, then drawn; afterwards it goes back to the
  // window's size.
  const QRectF target(QPointF(0, 0), area);
  const QRectF shown = chart->geometry();
  chart->setGeometry(QRectF(QPointF(0, 0), target.size()));
  if (QGraphicsLayout* l = chart->layout()) l->activate();
  SpaceTimeTicks();
  // Laid out a second time because the new time labels may change the plot area the marks are
  // placed in.
  if (QGraphicsLayout* l = chart->layout()) l->activate();
  // Called directly: ScheduleMarks would wait for the event loop and the page would be drawn with
  // the window's marks.
  PlaceMarks();
  printedPlot_ = chart->plotArea();
  printedMarks_.clear();
  for (QGraphicsSimpleTextItem* m : marks_)
    if (m->isVisible()) printedMarks_.push_back(m->mapRectToParent(m->boundingRect()));
  // The source is the chart's rectangle in scene coordinates, of the same size as the target, so
  // the drawing is not stretched.
  chart->scene()->render(&painter, target, chart->mapRectToScene(QRectF(QPointF(0, 0), target.size())));
  painter.restore();
  chart->setGeometry(shown);
  chart->legend()->hide();
  if (QGraphicsLayout* l = chart->layout()) l->activate();
  // The title then names the days the chart shows.
  const auto [first, last] = ChartedDays();
  SetTitle({Q(PrintedPeriodWords() + first + " по " + last)});
  SpaceTimeTicks();
  PlaceMarks();
}

void ChartWindowBase::actPrintExecute() {
  QPrinter printer;
  QPrintDialog dlg(&printer, this);
  if (dlg.exec() != QDialog::Accepted) return;
  PrintChart(printer);
}

// A colour missing from the settings falls back to the one the series has now, which keeps colours
// given by SetDefaultColour.
int ChartWindowBase::StoredColourDefault(int k) const { return ColourToWindows(series[k]->color()); }

// Loads the chart with its starting choices, then applies the stored ones and loads again. Without
// attached storage it ends after the first part. If a read throws, the settings applied up to then
// remain.
void ChartWindowBase::FormShow() {
  rgDataClick();
  rgParamClick();
  chkKClick();
  chkMarksClick();
  if (!storageAttached) return;
  try {
    auto& s = SettingsStore::Instance();
    for (int k = 0; k < LineCount(); ++k) {
      const std::string n = "Series" + std::to_string(k + 1);
      QPen pen = series[k]->pen();
      pen.setColor(ColourFromWindows(s.ReadInteger(Key(), n + "Color", StoredColourDefault(k))));
      const int style = s.ReadInteger(Key(), n + "Style", 0);
      // The setting holds an entry number of the series editor, not a Qt pen style; FormClose
      // writes it with the matching EntryOfStyle.
      pen.setStyle(TFormSeriesEdit::StyleOfEntry(style));
      pen.setWidth(s.ReadInteger(Key(), n + "Width", 1));
      series[k]->setPen(pen);
    }
    if (keepsPlace_)
      if (const auto g = s.GetBinary(Key(), "Geometry"))
        restoreGeometry(QByteArray(reinterpret_cast<const char*>(g->data()), static_cast<qsizetype>(g->size())));
    // Clamped because the stored position may lie beyond a list that is shorter this time.
    if (cbSystem->count() > 0) cbSystem->setCurrentIndex(std::clamp(s.ReadInteger(Key(), "cbSystem.ItemIndex", 0), 0, cbSystem->count() - 1));
    chkMarks->setChecked(s.ReadBool(Key(), "chkMarks.Checked", chkMarks->isChecked()));
    // An unknown id gives no button, and the present choice stays.
    if (auto* b = rgParamGroup->button(s.ReadInteger(Key(), "rgParam.ItemIndex", 0))) b->setChecked(true);
    if (auto* b = rgDataGroup->button(s.ReadInteger(Key(), "rgData.ItemIndex", 0))) b->setChecked(true);
    // Checking the buttons above sends no idClicked, so the restored choices take effect only
    // through these calls.
    rgDataClick();
    rgParamClick();
  } catch (...) {
  }
  UpdateShapes();
}

// Writes under the same value names FormShow reads, so a renamed value has to change in both. If a
// write throws, the remaining values are skipped and the window still closes.
void ChartWindowBase::FormClose() {
  if (!storageAttached) return;
  try {
    auto& s = SettingsStore::Instance();
    for (int k = 0; k < LineCount(); ++k) {
      const std::string n = "Series" + std::to_string(k + 1);
      s.WriteInteger(Key(), n + "Color", ColourToWindows(series[k]->pen().color()));
      s.WriteInteger(Key(), n + "Style", TFormSeriesEdit::EntryOfStyle(series[k]->pen().style()));
      s.WriteInteger(Key(), n + "Width", series[k]->pen().width());
    }
    if (keepsPlace_) {
      const QByteArray g = saveGeometry();
      s.WriteBinary(Key(), "Geometry", std::vector<uint8_t>(g.begin(), g.end()));
    }
    if (cbSystem->count() > 0) s.WriteInteger(Key(), "cbSystem.ItemIndex", cbSystem->currentIndex());
    s.WriteBool(Key(), "chkMarks.Checked", chkMarks->isChecked());
    // A chart without a parameter choice keeps none.
    if (!rgParamGroup->buttons().isEmpty())
      s.WriteInteger(Key(), "rgParam.ItemIndex", std::max(rgParamGroup->checkedId(), 0));
    // With no button checked the id is -1, stored as 0.
    s.WriteInteger(Key(), "rgData.ItemIndex", std::max(rgDataGroup->checkedId(), 0));
  } catch (...) {
  }
}

void ChartWindowBase::SetFirstSize(int width, int height) { firstSize_ = QSize(width, height); }

QSize ChartWindowBase::sizeHint() const {
  if (!firstSize_.isValid()) return QDialog::sizeHint();
  // The form's own first size, as large as the least size and the content's
  // least size need.
  QSize least = minimumSize();
  if (const QLayout* l = layout()) least = least.expandedTo(l->minimumSize());
  // Each dimension is raised on its own: a first size of 500 by 700 against a least size of 600 by
  // 461 gives 600 by 700.
  return firstSize_.expandedTo(least);
}

void ChartWindowBase::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!shown_) {
    // Set before FormShow, because the system box's handler tests it while the stored selection is
    // being restored.
    shown_ = true;
    FormShow();
  }
}

// Accepting, rejecting and closing the dialog all pass through here, and closed_ keeps the
// settings from being written twice. They are saved before the base class hides the window.
void ChartWindowBase::done(int result) {
  if (!closed_) {
    closed_ = true;
    FormClose();
  }
  QDialog::done(result);
}

// The position in the list becomes the button's id, which is also what is stored as
// rgParam.ItemIndex. Reordering the items would change what a stored choice selects.
void ChartWindowBase::SetParamItems(const std::vector<std::string>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(Q(items[i]), rgParam);
    rgParam->layout()->addWidget(b);
    rgParamGroup->addButton(b, static_cast<int>(i));
    if (i == 0) b->setChecked(true);
  }
}

// Switches to boxes with constant captions: ConfigureSeries no longer renames them and ClearSeries
// disables instead of hiding them. The series take the captions too, so the printed legend shows
// them. Surplus captions are ignored.
void ChartWindowBase::UseFixedLineBoxes(const std::string& groupTitle, const std::vector<std::string>& captions) {
  fixedBoxes_ = true;
  gSystem_->hide();
  gLines_->setTitle(Q(groupTitle));
  for (int k = 0; k < LineCount() && k < static_cast<int>(captions.size()); ++k) {
    chkK[k]->setText(Q(captions[k]));
    series[k]->setName(Q(captions[k]));
  }
}

void ChartWindowBase::SetSystemBoxTitle(const std::string& title) { gSystem_->setTitle(Q(title)); }

void ChartWindowBase::SetSystemItems(const std::vector<std::string>& items) {
  // The first item added to an empty box becomes current and would signal a change while the list
  // is still being filled.
  QSignalBlocker block(cbSystem);
  for (const std::string& i : items) cbSystem->addItem(Q(i));
}

}  // namespace dortex::datawin
