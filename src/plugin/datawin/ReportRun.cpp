/*
 * Prepares report templates for a run: lists the files on offer, sets the variables that a report
 * kind takes, and fits a standard template to the chosen options. The fitting works by object
 * names alone, built from input number, field name and section suffix, so a name absent from the
 * template is passed over. Pages to drop are first collected as indexes and erased at the end,
 * from the last to the first.
 */
#include "plugin/datawin/ReportRun.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace dortex::datawin {

// Each row holds the header suffix, the data suffix, the index of the settings list with its
// columns, and the name stem of the object that stands left of them. The three total sections
// share list 1 and have no such object, so their columns begin at 0.
const std::vector<ReportSection>& ReportSections() {
  static const std::vector<ReportSection> sections = {
      {"_Total_t", "_Total_d", 1, ""},         {"_TotalFirst_t", "_TotalFirst_d", 1, ""},
      {"_TotalLast_t", "_TotalLast_d", 1, ""}, {"_Current_t", "_Current_d", 2, "DATE"},
      {"_Day_t", "_Day_d", 3, "DATE"},         {"_Hour_t", "_Hour_d", 4, "HOUR"},
  };
  return sections;
}

// Matches bands as well as objects and returns the first page holding the name, or -1.
int PageOf(report::Report& r, const std::string& name) {
  for (size_t p = 0; p < r.pages.size(); ++p)
    for (const report::ReportBand& b : r.pages[p].bands) {
      if (b.name == name) return static_cast<int>(p);
      for (const report::ReportObject& o : b.objects)
        if (o.name == name) return static_cast<int>(p);
    }
  return -1;
}

// An object takes precedence over a band of the same name; an unknown name changes nothing.
void Hide(report::Report& r, const std::string& name) {
  if (report::ReportObject* o = r.FindObject(name))
    o->visible = false;
  else if (report::ReportBand* b = r.FindBand(name))
    b->visible = false;
}

std::vector<std::string> ReportNames(const std::string& reportFolder, const std::string& prefix,
                                     const std::vector<std::string>& builtIns, bool offerBlank) {
  // Built-in names come first in their given order, and the files found follow, sorted among
  // themselves.
  std::vector<std::string> names = builtIns;
  std::set<std::string> skip;
  if (!offerBlank) skip.insert(prefix + "template.fr3");
  // The file of a built-in report is skipped, or its name would appear twice.
  for (const std::string& b : builtIns) skip.insert(prefix + b + ".fr3");
  std::vector<std::string> found;
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing; the list then holds the
  // built-in names and whatever was found before the error.
  for (fs::directory_iterator it(reportFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The 4 is the length of ".fr3", and a file with nothing between prefix and extension is
    // refused. With prefix "Doz7_", "Doz7_My.fr3" has 11 characters and gives the 2 from position
    // 5, "My".
    if (file.size() <= prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - 4, 4, ".fr3") != 0 || skip.count(file))
      continue;
    found.push_back(file.substr(prefix.size(), file.size() - prefix.size() - 4));
  }
  std::sort(found.begin(), found.end());
  names.insert(names.end(), found.begin(), found.end());
  return names;
}

std::string MissingReportText(int kind, const std::string& file) {
  switch (kind) {
    case 5:   // Jz1_
    case 6:   // Yqi_
    case 7:   // Wz01_
    case 8:   // Wz02_
    case 12:  // Jz2_
    case 14:  // Spt941_
    case 15:  // Spt943_
      return "Файл отчета не найден\n" + file;
    default:
      return "Файл отчета не найден";
  }
}

bool IsSafeReportName(const std::string& name) {
  // The name stays inside the report folder: no separator, no parent
  // folder; dots inside a name ("a..b") are the operator's own.
  return !name.empty() && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

const std::vector<std::string>& ReportVariableNames(int kind) {
  using Names = std::vector<std::string>;
  static const Names plain = {"FirstDate", "LastDate", "Qdim", "PgNums"};
  static const Names nrv1 = {"FirstDate", "LastDate", "Qdim", "Gdim", "G4dim", "V4vis", "PgNums"};
  static const Names nrv2 = {"FirstDate", "LastDate", "Qdim", "V3vis", "T_CW", "PgNums"};
  static const Names nrv3 = {"FirstDate", "LastDate", "Qdim", "V5vis", "T_CW", "PgNums"};
  static const Names nrv13 = {"FirstDate", "LastDate", "Qdim", "V5vis", "PgNums"};
  static const Names nrv12 = {"FirstDate", "LastDate", "Qdim", "V3vis", "PgNums"};
  static const Names copies = {"FirstDate", "LastDate", "FirstDateF", "LastDateF", "Qdim", "PgNums"};
  static const Names jz1 = {"FirstDate", "LastDate", "FirstDateF", "LastDateF", "PgNums"};
  static const Names dates = {"FirstDate", "LastDate", "PgNums"};
  static const Names heat = {"FirstDate", "LastDate", "Qdim", "Pdim", "PgNums"};
  static const Names wz03 = {"FirstDate",   "LastDate",    "ShowPageNums", "ShowFirstLast",   "ShowCurPage",
                             "ShowDayPage", "ShowHourPage", "ShowErrPage",  "ShowSettingsPage"};
  switch (kind) {
    case 0: return nrv1;                       // Nrv1_
    case 1: return nrv2;                       // Nrv2_
    case 2: case 4: return nrv3;               // Nrv3_, Nrv5_
    case 5: case 6: case 7: return jz1;        // Jz1_, Yqi_, Wz01_
    case 8: case 12: return dates;             // Wz02_, Jz2_
    case 9: return nrv13;                      // Nrv13_
    case 10: return nrv12;                     // Nrv12_
    case 11: case 16: case 17: return copies;  // Nrv100_, Nrv120_, Nrv130_
    case 13: case 14: case 15: return heat;    // Doz7_, Spt941_, Spt943_
    case 18: return wz03;                      // Wz03_
    // Kinds without a case of their own, 3 among them, take the plain list.
    default: return plain;
  }
}

void SetReportVariables(report::Report& r, int kind, const std::vector<ReportVariable>& values) {
  // The kind's list decides: a value whose name is not in it is ignored, and a listed name without
  // a value leaves the template's variable as it is.
  for (const std::string& name : ReportVariableNames(kind)) {
    const auto v = std::find_if(values.begin(), values.end(), [&](const ReportVariable& x) { return x.name == name; });
    if (v == values.end()) continue;
    switch (v->value.type) {
      case report::ReportValue::Type::Text: r.SetVariableText(name, v->value.s); break;
      case report::ReportValue::Type::Bool: r.SetVariableBool(name, v->value.b); break;
      default: r.SetVariableValue(name, v->value); break;
    }
  }
}

bool EndsRunBeforeMissingBox(int kind) {
  switch (kind) {
    case 5: case 6: case 7: case 8: case 12:  // the byte families' windows
    case 9:                                   // Nrv13_
    case 14: case 15:                         // Spt941_, Spt943_
    case 18:                                  // Wz03_
      return false;
    default:
      return true;
  }
}

bool RestoresCurrentOnEveryEnd(int kind) { return kind != 18; }

void HidePagesOf(report::Report& r, const std::vector<std::string>& names) {
  // Two names on the same page give one entry, so that page is erased once.
  std::set<int> hidden;
  for (const std::string& n : names)
    if (const int p = PageOf(r, n); p >= 0) hidden.insert(p);
  // Erasing from the highest index keeps the lower ones valid: with pages 1 and 3, page 3 goes
  // first and page 1 is still page 1.
  for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) r.pages.erase(r.pages.begin() + *it);
}

void AdaptStandardReport(report::Report& r, const stReportOptions& o, const stSettingsReport& settings, int inputs,
                         bool numberedTotals) {
  // Indexes refer to the untouched page list, so no page may be erased before the last name has
  // been looked up.
  std::set<int> hidden;  // pages left out of the report
  auto hidePageOf = [&](const std::string& name) {
    const int p = PageOf(r, name);
    if (p >= 0) hidden.insert(p);
  };
  // 1. Pages and the start and end bands.
  for (int n = 1; n <= inputs; ++n) {
    const std::string s = std::to_string(n);
    // A set bit keeps the page: Pages 3 keeps current and day values and drops the hour and error
    // pages.
    if (!(o.Pages & 1)) hidePageOf("Current" + s);
    if (!(o.Pages & 2)) hidePageOf("Day" + s);
    if (!(o.Pages & 4)) hidePageOf("Hour" + s);
  }
  if (!(o.Pages & 8)) hidePageOf("Error");
  // This bit works the other way round: when set, it hides the bands of the start and end totals.
  if (o.Pages & 64)
    for (int n = 1; n <= (numberedTotals ? inputs : 1); ++n)
      for (const char* b : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"})
        Hide(r, b + (numberedTotals ? std::to_string(n) : std::string()));

  // 2. Title page objects.
  for (const stFieldProperty& f : settings.Title)
    if (report::ReportObject* obj = r.FindObject(f.Name)) obj->visible = f.Shown != 0;

  // 3. Columns of each chosen input (a kind without column lists keeps its
  // template's columns and pages as they are; a kind with them and nothing
  // in them shows no column, so its inputs lose their pages).
  bool columnLists = reportui::KindHasColumnTemplates(settings.Kind);
  for (int p = 1; p < kReportPageCount; ++p) columnLists = columnLists || !settings.Page(p)->empty();
  for (int n = 1; n <= inputs && columnLists; ++n) {
    const std::string s = std::to_string(n);
    // Input n is bit n - 1, so Systems 2 chooses input 2 alone.
    const bool chosen = (o.Systems >> (n - 1)) & 1;
    bool anyShown = false;
    if (chosen) {
      for (const ReportSection& sec : ReportSections()) {
        // The columns begin after the date or hour column, whose width is read from the template;
        // without that object they begin at 0.
        double start = 0;
        if (*sec.start)
          if (report::ReportObject* so = r.FindObject(sec.start + s + sec.header)) start = so->width;
        double x = start;
        // Shown columns close up to the left in list order. With start 60 and widths 40, 50 and
        // 30, the second hidden, the first lands at 60, the third at 100, and x ends at 130.
        for (const stFieldProperty& f : *settings.Page(sec.list)) {
          // Counted before the objects are looked up, so a shown field keeps the input's pages
          // even where this section has no such column.
          if (f.Shown) anyShown = true;
          report::ReportObject* head = r.FindObject("C" + s + "_" + f.Name + sec.header);
          report::ReportObject* cell = r.FindObject("C" + s + "_" + f.Name + sec.data);
          // A column needs both its heading and its data cell; with one absent, neither is moved
          // and no room is taken.
          if (!head || !cell) continue;
          if (f.Shown) {
            head->left = cell->left = x;
            x += head->width;
          } else {
            head->visible = cell->visible = false;
          }
        }
        // The input's title spans its shown columns: with start 60 and x 130 it gets left 60 and
        // width 70.
        if (report::ReportObject* title = r.FindObject("TitleK" + s + sec.header)) {
          if (x > 0) {
            title->left = start;
            title->width = x - start;
          } else {
            title->visible = false;
          }
        }
        // In the hour section the date heading runs across the whole table, hour column included,
        // so it takes the full x as its width.
        if (std::string(sec.header) == "_Hour_t")
          if (report::ReportObject* d = r.FindObject("DATE" + s + "_Hour_t")) d->width = x;
      }
    }
    // 4. The input's pages stay only with a shown column and the input chosen.
    if (!chosen || !anyShown)
      for (const char* p : {"Total", "Current", "Day", "Hour"}) hidePageOf(p + s);
  }
  for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) r.pages.erase(r.pages.begin() + *it);
}

}  // namespace dortex::datawin
