#pragma once

// A report template and its layout. Templates are XML files of our own
// format (docs/report-templates.md); positions and sizes are millimetres.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/ReportDataSet.h"
#include "platform/report/ReportValue.h"

namespace dortex::report {

enum class BandType {
  ReportTitle,    // once, at the top of the first page
  PageHeader,     // at the top of every page
  Header,         // column header, before the rows of the data band it precedes
  GroupHeader,    // before a group of rows whose condition value is the same
  MasterData,     // once per row of its data set
  DetailData,     // per row of its data set that belongs to the master row
  GroupFooter,    // after each group
  Footer,         // after the rows of the data band it follows
  ReportSummary,  // once, after everything else
  PageFooter,     // at the bottom of every page
};
const char* BandTypeName(BandType t);
bool BandTypeFromName(const std::string& name, BandType& t);

enum class ObjectKind { Text, Line, Frame };

struct ReportFont {
  std::string family = "DejaVu Sans";
  double size = 10;  // points
  bool bold = false, italic = false, underline = false;
};

enum FrameSide : unsigned { kFrameLeft = 1, kFrameTop = 2, kFrameRight = 4, kFrameBottom = 8, kFrameAll = 15 };

struct ReportObject {
  ObjectKind kind = ObjectKind::Text;
  std::string name;
  double left = 0, top = 0, width = 0, height = 0;  // inside the band
  bool visible = true;
  // Text objects.
  std::string text;
  ReportFont font;
  int hAlign = 0;  // 0 left, 1 centre, 2 right
  int vAlign = 0;  // 0 top, 1 centre, 2 bottom
  bool wordWrap = false;
  std::string format;     // display format of the expressions' values
  unsigned frame = 0;     // FrameSide bits (text objects)
  double lineWidth = 0.2; // frames and lines
  std::string color = "#000000";
  std::string fill;       // background, empty: none
};

struct ReportBand {
  BandType type = BandType::MasterData;
  std::string name;
  double height = 5;
  bool visible = true;
  std::string dataSet;      // MasterData, DetailData
  std::string condition;    // GroupHeader: expression whose change starts a group
  std::string masterField;  // DetailData: field of the master row ...
  std::string detailField;  // ... equal to this field of the detail row
  bool repeatOnEveryPage = false;  // Header, GroupHeader: repeated after a page break
  std::vector<ReportObject> objects;
};

struct ReportPage {
  std::string name;
  double width = 210, height = 297;
  double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
  std::vector<ReportBand> bands;
};

// One laid-out item of a page (millimetres from the page's top left corner).
struct PreparedItem {
  ObjectKind kind = ObjectKind::Text;
  double x = 0, y = 0, w = 0, h = 0;
  std::string text;
  ReportFont font;
  int hAlign = 0, vAlign = 0;
  bool wordWrap = false;
  unsigned frame = 0;
  double lineWidth = 0.2;
  std::string color = "#000000";
  std::string fill;
};

struct PreparedPage {
  double width = 210, height = 297;
  std::vector<PreparedItem> items;
};

struct PreparedReport {
  std::vector<PreparedPage> pages;
  // The separator the report's numbers were written with.
  char decimalSeparator = ',';
  // The texts of all pages, top to bottom, one line per item (for tests and
  // plain exports).
  std::string PlainText() const;
};

class Report {
 public:
  Report();
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Loading returns false and keeps the message in LastError() when the file
  // is missing or not a report template; the report is then empty.
  bool LoadFromFile(const std::string& path);
  bool LoadFromXml(const std::string& xml);
  bool SaveToFile(const std::string& path) const;
  std::string ToXml() const;
  const std::string& LastError() const { return error_; }
  const std::string& FileName() const { return fileName_; }
  void Clear();

  std::vector<ReportPage> pages;
  std::string title;
  char decimalSeparator = ',';

  // The object or band of that name on any page, or null.
  ReportObject* FindObject(const std::string& name);
  ReportBand* FindBand(const std::string& name);

  // Variables: an expression text ("\"Гкал\"", "True", "Q1 * 2"), a quoted
  // text or a value given as it is.
  void SetVariable(const std::string& name, const std::string& expression);
  void SetVariableText(const std::string& name, const std::string& text);
  void SetVariableBool(const std::string& name, bool value);
  void SetVariableValue(const std::string& name, const ReportValue& value);
  bool HasVariable(const std::string& name) const;
  std::vector<std::string> VariableNames() const;
  std::string VariableExpression(const std::string& name) const;

  // Data sets by the names the data bands give; the report does not own them.
  void BindDataSet(const std::string& name, ReportDataSet* dataSet);
  ReportDataSet* DataSet(const std::string& name) const;

  // Lays the report out. Throws JQException on an expression error.
  PreparedReport Prepare();
  // Whether a report is being laid out now (its data sets' cursors walk
  // their rows).
  static bool Preparing();

 private:
  friend class LayoutEngine;
  struct Variable {
    std::string name;
    std::string expression;
    bool hasValue = false;
    ReportValue value;
  };
  // Whether an expression of the report names TotalPages#.
  bool MentionsTotalPages() const;
  Variable* FindVariable(const std::string& name);
  const Variable* FindVariable(const std::string& name) const;

  std::vector<Variable> variables_;
  std::map<std::string, ReportDataSet*> dataSets_;  // keys upper-case ASCII
  std::string error_;
  std::string fileName_;
};

// Quotes a text as an expression text: "Гкал" -> "\"Гкал\"".
std::string QuoteText(const std::string& text);

}  // namespace dortex::report
