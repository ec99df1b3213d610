#include "devices/NrvTables/window/Nrv3Report.h"

#include <algorithm>
#include <set>
#include <string>

#include "plugin/datawin/ReportRun.h"

namespace nrvwin {

namespace {

using dortex::report::Report;
using dortex::report::ReportObject;

// The pages left out, found by their own name or by a band or object they hold.
class Pages {
 public:
  explicit Pages(Report& r) : r_(r) {}
  int Find(const std::string& name) const {
    for (size_t p = 0; p < r_.pages.size(); ++p)
      if (r_.pages[p].name == name) return static_cast<int>(p);
    return dortex::datawin::PageOf(r_, name);
  }
  bool Visible(const std::string& name) const {
    const int p = Find(name);
    return p >= 0 && !hidden_.count(p);
  }
  void Set(const std::string& name, bool visible) {
    const int p = Find(name);
    if (p < 0) return;
    if (visible)
      hidden_.erase(p);
    else
      hidden_.insert(p);
  }
  void Apply() {
    for (auto it = hidden_.rbegin(); it != hidden_.rend(); ++it) r_.pages.erase(r_.pages.begin() + *it);
  }

 private:
  Report& r_;
  std::set<int> hidden_;
};

struct Section {
  const char* title;
  const char* data;
  int list;          // the column settings page
  const char* date;  // the date column object ("" none)
};
const Section kSections[] = {
    {"_Total_t", "_Total_d", 1, ""},
    {"_TotalFirst_t", "_TotalFirst_d", 1, ""},
    {"_TotalLast_t", "_TotalLast_d", 1, ""},
    {"_Current_t", "_Current_d", 2, "DATE1_Current_t"},
    {"_Day_t", "_Day_d", 3, "DATE1_Day_t"},
    {"_Hour_t", "_Hour_d", 4, "HOUR1_Hour_t"},
};

// The rows of the full daily report, all over the daily list: the first
// suffix names the row's title objects; equal suffixes name one object.
struct Row {
  const char* first;
  const char* second;
};
const Row kFullDayRows[] = {
    {"_Day_t", "_Day_d"},
    {"_avgDay_d", "_avgDay_d"},
    {"_totalDay_d", "_totalDay_d"},
    {"_totalDay_t", "_totalDay_t"},
    {"_firstDay_d", "_lastDay_d"},
};

void KeepOneLegend(Pages& pages, const std::string& keep) {
  for (const char* legend : {"Legend1", "Legend2", "Legend3", "Legend4"})
    if (legend != keep) pages.Set(legend, false);
}

// One column: shown, its two objects at `pos` and `pos` moved on by the
// first one's width; not shown, both hidden. A column the template lacks
// (either object) is left alone.
void PlaceColumn(Report& r, const stFieldProperty& f, const char* first, const char* second, double& pos) {
  ReportObject* t = r.FindObject(f.Name + first);
  ReportObject* d = r.FindObject(f.Name + second);
  if (!t || !d) return;
  if (f.Shown) {
    t->left = d->left = pos;
    pos += t->width;
  } else {
    t->visible = d->visible = false;
  }
}

// The columns of one band or row packed from the left: the heat-system
// groups (0, 1) after the date column, the additional columns (group 2)
// after them. `additional` tells, over all bands, whether an additional
// column was chosen; `shown` whether a column of each group was;
// `additionalPlaced` whether an additional column was placed in this band.
struct Packing {
  double pos[3] = {0, 0, 0}, start[3] = {0, 0, 0};
  bool additionalPlaced = false;
};
Packing PackColumns(Report& r, const TFieldList& list, const char* first, const char* second, const char* date,
                    const ReportLayoutRules& rules, bool fullDay, bool& additional, bool shown[3]) {
  Packing p;
  // After the date column: the heat system(s); in the full report of two
  // circuits circuit 2 follows circuit 1 instead.
  const bool chained = fullDay && rules.additionalEntries.empty();
  if (const ReportObject* d = *date ? r.FindObject(date) : nullptr) {
    p.pos[0] = p.start[0] = d->width;
    if (!chained) p.pos[1] = p.start[1] = d->width;
  }
  for (const stFieldProperty& f : list) {
    const int g = std::clamp(f.Group, 0, 2);
    if (f.Shown) shown[g] = true;
    if (!rules.additionalEntries.empty()) {
      // One system: the additional channel's entries by name; their group
      // starts where the heat system's columns end.
      if (std::find(rules.additionalEntries.begin(), rules.additionalEntries.end(), f.Name) !=
          rules.additionalEntries.end()) {
        if (f.Shown) additional = true;
        if (p.pos[g] == 0) p.pos[g] = p.pos[0];
        if (f.Shown && r.FindObject(f.Name + first) && r.FindObject(f.Name + second)) p.additionalPlaced = true;
      }
    } else if (chained) {
      // A group starts where the one before it ends (or after the date).
      if (g > 0 && p.pos[g] == 0) p.pos[g] = p.start[g] = p.pos[g - 1] != 0 ? p.pos[g - 1] : p.pos[0];
      if (g == 2 && f.Shown) additional = true;
    } else {
      if (g == 2 && p.pos[2] == 0) p.pos[2] = p.start[2] = p.pos[1];
      if (g == 2 && f.Shown) additional = true;
    }
    PlaceColumn(r, f, first, second, p.pos[g]);
  }
  return p;
}

// The headers over the columns of the two circuits ("TitleK1", "TitleK2")
// and over the additional columns ("TitleAddK", after circuit 2, or after
// the one system). A header whose group has a place in the band (after the
// date column or the group before it) spans its columns, none of them
// shown: zero units; one without a place is hidden.
void PlaceGroupTitles(Report& r, const std::string& suffix, const Packing& p, bool additional,
                      const ReportLayoutRules& rules) {
  for (int k = 1; k <= 2; ++k) {
    if (ReportObject* title = r.FindObject("TitleK" + std::to_string(k) + suffix)) {
      if (p.pos[k - 1] > 0) {
        title->left = p.start[k - 1];
        title->width = p.pos[k - 1] - p.start[k - 1];
      } else {
        title->visible = false;
      }
    }
  }
  if (ReportObject* add = r.FindObject("TitleAddK" + suffix)) {
    if (additional)
      add->left = rules.additionalEntries.empty() ? p.pos[1] : p.pos[0];
    else
      add->visible = false;
  }
}

}  // namespace

void AdaptNrv3Report(Report& r, const stReportOptions& o, const stSettingsReport& settings, bool second,
                     const std::string& legend, const ReportLayoutRules& rules) {
  const bool oneSystem = !rules.additionalEntries.empty();
  Pages pages(r);
  KeepOneLegend(pages, legend);
  pages.Set("Total2", second);
  const struct {
    int flag;
    const char* stem;
  } kinds[] = {{1, "Current"}, {2, "Day"}, {4, "Hour"}};
  for (const auto& k : kinds) {
    if (o.Pages & k.flag) {
      pages.Set(std::string(k.stem) + "2", second);
    } else {
      pages.Set(std::string(k.stem) + "1", false);
      pages.Set(std::string(k.stem) + "2", false);
    }
  }
  if (!(o.Pages & 8)) pages.Set("Error", false);
  // The counters at the period's start and end: one pair of bands per
  // circuit, or one for the one system.
  if (o.Pages & 64) {
    const std::vector<std::string> numbers = oneSystem ? std::vector<std::string>{""} : std::vector<std::string>{"1", "2"};
    for (const char* b : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"})
      for (const std::string& n : numbers) dortex::datawin::Hide(r, b + n);
  }

  for (const stFieldProperty& f : settings.Title)
    if (ReportObject* obj = r.FindObject(f.Name)) obj->visible = f.Shown != 0;

  bool shown[3] = {false, false, false}, additional = false;
  for (const Section& sec : kSections) {
    const Packing p =
        PackColumns(r, *settings.Page(sec.list), sec.title, sec.data, sec.date, rules, false, additional, shown);
    PlaceGroupTitles(r, sec.title, p, additional, rules);
    // The hour band's date heading spans the date and the heat system's
    // columns (circuit by circuit); one system's also the additional
    // channel's when its family says so and one is placed.
    if (std::string(sec.title) == "_Hour_t")
      for (int k = 1; k <= 2; ++k)
        if (ReportObject* d = r.FindObject("DATE" + std::to_string(k) + "_Hour_t"))
          d->width = k == 1 && oneSystem && rules.hourHeadingOverAdditional && p.additionalPlaced ? p.pos[2]
                                                                                                  : p.pos[k - 1];
  }
  if (!oneSystem)
    for (const char* stem : {"Total", "Current", "Day", "Hour"}) {
      const std::string one = std::string(stem) + "1", two = std::string(stem) + "2";
      pages.Set(one, pages.Visible(one) && shown[0]);
      pages.Set(two, pages.Visible(two) && (shown[1] || shown[2]));
    }
  pages.Apply();
}

void LayoutNrv3FullDayReport(Report& r, const stSettingsReport& settings, const std::string& legend,
                             const ReportLayoutRules& rules) {
  Pages pages(r);
  KeepOneLegend(pages, legend);
  bool additional = false, shown[3] = {false, false, false};  // over all rows
  for (const Row& row : kFullDayRows) {
    const Packing p = PackColumns(r, *settings.Page(3), row.first, row.second, "DATE1_Day_t", rules, true,
                                  additional, shown);
    PlaceGroupTitles(r, row.first, p, additional, rules);
  }
  pages.Apply();
}

void BlankReportCells(Report& r, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (ReportObject* cell = r.FindObject(name)) {
      cell->text = "---";
      cell->format.clear();
    }
}

}  // namespace nrvwin
