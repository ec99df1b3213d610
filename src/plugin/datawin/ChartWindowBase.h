#pragma once

// The base of the device families' chart windows ("График"): line charts
// of one parameter of the daily or hourly archive over a period, drawn from
// the data window's own daily and hourly queries, which the chart re-points
// at its own texts and period (the data window puts them back afterwards).
//
// The base does the opening, the daily/hourly switch, the period dialog,
// the line check boxes and marks, the line editor, the storage of the line
// looks and printing. A family gives its tables, its storage path, its
// parameter choice (rgParamClick, through ConfigureSeries) and the words of
// its period titles and print header.

#include <QDialog>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DataSet.h"
#include "runtime/Period.h"

class QAbstractButton;
class QButtonGroup;
class QChart;
class QChartView;
class QCategoryAxis;
class QGraphicsSimpleTextItem;
class QValueAxis;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLineSeries;
class QPainter;
class QPrinter;
class QRect;
class QAction;
class QVBoxLayout;

namespace dortex::datawin {

// Windows colour values (red in the low byte) of the stored line looks.
int ColourToWindows(const QColor& c);
QColor ColourFromWindows(int v);

// The X value of a moment on the charts' time axis (milliseconds of the
// local date and time), and back.
double ChartMs(TDateTime t);
TDateTime ChartMoment(double ms);

// The points of one line from a chart query: X the day of CURDAY (daily) or
// the end of the hour CURHOUR on that day (hourly), Y the column; in time
// order. Rows without a day are left out.
QList<QPointF> ChartPoints(TIBQuery& q, const std::string& column, bool hourly);

// A point with its value as the column shows it (the field's display
// format, or, for a stored column without one, the format of its
// calculated twin "<column>_CALC" that the grid shows; empty for a null
// value).
struct ChartValue {
  QPointF at;
  QString text;
  int hour = 0;  // CURHOUR of an hourly point
};
std::vector<ChartValue> ChartValues(TIBQuery& q, const std::string& column, bool hourly);

// Where the value marks of the points go: every point inside the plot area
// gets its mark beside it (above it, else below), wholly inside the plot;
// `points` are positions in the chart's coordinates, `sizes` the sizes of
// their texts; gives the top-left corner of each mark (nothing for a point
// outside the plot) and adds the marks to `taken`.
std::vector<std::optional<QPointF>> PlaceValueMarks(const QRectF& plot, const std::vector<QPointF>& points,
                                                    const std::vector<QSizeF>& sizes,
                                                    std::vector<QRectF>& taken);

class ChartWindowBase : public QDialog {
 public:
  ChartWindowBase(QWidget* owner, int lines);
  ~ChartWindowBase() override;

  // Handed over by the data window before ShowChart.
  TIBQuery* dayQuery = nullptr;
  TIBQuery* hourQuery = nullptr;
  TIBQuery* curQuery = nullptr;
  // The data window's layout storage is attached (looks are read and kept).
  bool storageAttached = false;

  // Keeps the header row and the titles, charts the daily query and shows
  // the window modally; returns when it has closed.
  void ShowChart(const DbValue& hdrId, const QStringList& titles);
  // The same without the modal loop (the window is prepared and shown).
  void Prepare(const DbValue& hdrId, const QStringList& titles);

  // Reopens the chart query with a text and a period (null: the whole
  // period); false after the failure message.
  bool OpenData(const std::string& sql, const stPeriod* period);
  // The first day and the end of the last day of the chart query; the
  // record unchanged when it is empty; null for a null record.
  stPeriod* GetDataPeriod(stPeriod* out);
  TIBQuery* ChartQuery() const { return chartQuery_; }
  bool Hourly() const;
  void SetHourly(bool hourly);

  // Handlers.
  void FormShow();
  void FormClose();
  void rgDataClick();
  virtual void rgParamClick() = 0;
  void chkKClick();
  void chkMarksClick();
  void actDatePeriodExecute();
  void ApplyPeriod(const stPeriod* chosen);
  void actLineExecute(int index);
  void actPrintExecute();
  // Prints the chart with its header on a printer (landscape, whole page).
  void PrintChart(QPrinter& printer);
  // Paints the printed page into `page` of the painter's device: the header
  // lines, then the chart laid out anew over the rest of the page (`scale`:
  // device pixels per pixel of the chart's own measure).
  void PaintPage(QPainter& painter, const QRect& page, double scale);
  // The plot area and the value marks of the last printed page, in the
  // chart's coordinates at its printed size.
  QRectF PrintedPlot() const { return printedPlot_; }
  const std::vector<QRectF>& PrintedMarks() const { return printedMarks_; }
  // The chart's title on the last printed page.
  QString PrintedTitle() const { return printedTitle_; }

  // The header lines of a print and the chart's title lines.
  QStringList PrintHeader() const;
  // The first and last day (CURDAY) of the chart query as dates; empty
  // without rows.
  std::pair<std::string, std::string> ChartedDays() const;
  QStringList TitleLines() const { return title_; }

  // Series k: its check box, colour mark, column and points.
  int LineCount() const { return static_cast<int>(series.size()); }
  std::string SeriesColumn(int k) const { return columns_[k]; }

  QChart* chart = nullptr;
  QChartView* dbChart = nullptr;
  std::vector<QLineSeries*> series;
  QComboBox* cbSystem = nullptr;
  QCheckBox* chkMarks = nullptr;
  QGroupBox* rgParam = nullptr;
  QButtonGroup* rgParamGroup = nullptr;
  QButtonGroup* rgDataGroup = nullptr;
  std::vector<QCheckBox*> chkK;
  std::vector<QFrame*> Shape;
  QAction *actPrint = nullptr, *actDatePeriod = nullptr, *actClose = nullptr;
  std::vector<QAction*> actLine;

 protected:
  virtual std::string DayTable() const = 0;
  virtual std::string HourTable() const = 0;
  // "Doz7\\GraphForm\\"
  virtual std::string StoragePath() const = 0;
  virtual std::string PeriodWords() const { return "Период теплопотребления с "; }
  virtual std::string WholePeriodWords() const { return "Весь период теплопотребления"; }
  // The words of the title a printed chart leaves behind (the charted days
  // follow them); a chart whose print keeps its period words says so.
  virtual std::string PrintedPeriodWords() const { return "Период потребления воды с "; }
  // Words naming the charted quantity in the print header ("объема (V), ").
  virtual std::string QuantityWords() const { return std::string(); }
  // The colour a line takes at showing when none is stored for it (Windows
  // value): by default the colour it has.
  virtual int StoredColourDefault(int k) const;
  // Shows the line editor for a series (modal); tests replace it.
  virtual void EditSeries(QLineSeries* s);
  // Reports a failed open (the exception's own message).
  virtual void ReportOpenError(const std::string& text);
  // Runs after every opening of the chart query (a family that lists its
  // heat systems anew selects here).
  virtual void DataOpened() {}

  // For rgParamClick: resets the lines, then configures one; a line whose
  // quality code on the chart query's current row is 4 stays hidden.
  void ClearSeries();
  void ConfigureSeries(int k, const std::string& caption, const std::string& column);
  void SetAxisTitle(const std::string& title);
  std::string AxisTitle() const;
  // Redraws the points of the configured lines from the chart query.
  void Refill();
  // The current-values query's value (null: 0).
  int CurrentInteger(const std::string& field) const;

  // The items of the parameter choice and of the heat-input box.
  void SetParamItems(const std::vector<std::string>& items);
  void SetSystemItems(const std::vector<std::string>& items);
  // The title of the box around the system list ("Тепловой ввод" by default).
  void SetSystemBoxTitle(const std::string& title);
  // For a chart of channels without a heat-input choice: the heat-input box
  // goes, the line boxes get fixed captions under a group title, and
  // ClearSeries leaves them shown, unticked and disabled (ConfigureSeries
  // enables a line's box again).
  void UseFixedLineBoxes(const std::string& groupTitle, const std::vector<std::string>& captions);
  // A line's default colour (a Windows colour value), until a stored one
  // replaces it; its colour mark follows.
  void SetDefaultColour(int k, int windowsColour);
  // The colour of the chart's title (black unless the family's chart has
  // another one).
  void SetTitleColour(const QColor& colour);
  // The parameter choice below the choice of daily or hourly data (by
  // default it stands above the line boxes).
  void PlaceParamBelowData();
  // The line actions K1..Kn are enabled only while their line's box is
  // ticked and shown (by default they always are).
  void SetLineActionsFollowBoxes() { actionsFollowBoxes_ = true; }
  // The window's state, size and position are kept with its choices.
  void SetKeepsPlace() { keepsPlace_ = true; }
  // The client size the window opens with (never below its least size);
  // without one it opens at the size its content asks for.
  void SetFirstSize(int width, int height);
  QSize sizeHint() const override;

  void done(int result) override;
  void showEvent(QShowEvent* e) override;
  // The chart's title lines; the window widens to show the longest whole.
  void SetTitle(const QStringList& lines);

 private:
  QSize firstSize_;
  std::string Key() const;
  std::string Sql(bool hourly, bool whole) const;
  void UpdateShapes();
  void UpdateLineActions();
  // The value marks of the shown lines (with "Показать значения") are laid
  // out again once the chart has settled.
  void ScheduleMarks();
  void PlaceMarks();
  // Labels of the time axis at whole days (hours), as many as the chart's
  // width holds whole labels, each day (hour) at most once: days by their
  // dates, hours by the CURHOUR numbers of their points.
  void SpaceTimeTicks();

  TIBQuery* chartQuery_ = nullptr;
  DbValue hdrId_;
  QStringList titles_;
  QStringList title_;
  std::vector<std::string> columns_;
  std::string axisTitle_;
  bool shown_ = false;
  bool closed_ = false;
  bool fixedBoxes_ = false;
  bool actionsFollowBoxes_ = false;
  bool keepsPlace_ = false;
  QCategoryAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  QGroupBox* gSystem_ = nullptr;
  QGroupBox* gLines_ = nullptr;
  QGroupBox* gData_ = nullptr;
  QHBoxLayout* body_ = nullptr;
  QVBoxLayout* side_ = nullptr;
  // The time span of the points (milliseconds of the axis); none when the
  // lines are empty.
  double xFirst_ = 0, xLast_ = 0;
  bool xKnown_ = false;
  // The hour numbers of the hourly points by their X values.
  std::map<double, int> hours_;
  // Each line's values as the column shows them, in the order of its points.
  std::vector<std::vector<QString>> texts_;
  std::vector<QGraphicsSimpleTextItem*> marks_;
  QRectF printedPlot_;
  QString printedTitle_;
  std::vector<QRectF> printedMarks_;
  bool marksPending_ = false;
};

}  // namespace dortex::datawin
