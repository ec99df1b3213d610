/*
 * Places the columns of the built-in reports for one system at a time and decides which pages a
 * report drops. LayoutReportColumns walks the tables that ReportGroups gives, finds each cell by
 * its composed name, hides what is not to show and moves the rest together from the left.
 * ChooseReportPages hides single objects at once but merely collects the names of whole pages, so
 * the columns can still be laid out before those pages go.
 */
#include "devices/NrvModbus/window/NrvReportLayout.h"

#include <algorithm>

#include "plugin/datawin/ReportRun.h"

namespace nrvwin {

namespace {

// LayoutReportColumns picks tables by their position: entry 3 is the current values with a second
// line of columns, entry 5 the hours with their date cell. Moving or inserting an entry means
// changing those tests as well.
constexpr ColumnGroup kStandard[] = {
    {"_Total_t", "_Total_d", 1, ""},         {"_TotalFirst_t", "_TotalFirst_d", 1, ""},
    {"_TotalLast_t", "_TotalLast_d", 1, ""}, {"_Current_t", "_Current_d", 2, "DATE_Current_t"},
    {"_Day_t", "_Day_d", 3, "DATE_Day_t"},   {"_Hour_t", "_Hour_d", 4, "HOUR_Hour_t"},
};
constexpr ColumnGroup kFullDay[] = {
    {"_Day_t", "_Day_d", 3, "DATE_Day_t"},           {"_avgDay_d", "_avgDay_d", 3, "DATE_Day_t"},
    {"_totalDay_d", "_totalDay_d", 3, "DATE_Day_t"}, {"_totalDay_t", "_totalDay_t", 3, "DATE_Day_t"},
    {"_firstDay_d", "_lastDay_d", 3, "DATE_Day_t"},
};
constexpr ColumnGroup kFullHour[] = {
    {"_Hour_t", "_Hour_d", 4, "HOUR_Hour_t"},           {"_avgHour_d", "_avgHour_d", 4, "HOUR_Hour_t"},
    {"_totalHour_d", "_totalHour_d", 4, "HOUR_Hour_t"}, {"_totalHour_t", "_totalHour_t", 4, "HOUR_Hour_t"},
    {"_firstHour_d", "_lastHour_d", 4, "HOUR_Hour_t"},
};

}  // namespace

std::span<const ColumnGroup> ReportGroups(int index) {
  switch (index) {
    case 0: return kStandard;
    case 1: return kFullDay;
    case 2: return kFullHour;
    default: return {};
  }
}

bool IsChannelColumn(const std::string& c) {
  for (const char* p : {"G", "V", "_G", "_V", "T", "P", "DT"})
    if (c == p) return true;
  return false;
}

void LayoutReportColumns(dortex::report::Report& r, int index, int n, const stSettingsReport& settings,
                         const ColumnRules& rules) {
  using dortex::report::ReportObject;
  const std::span<const ColumnGroup> groups = ReportGroups(index);
  const std::string c = "C" + std::to_string(n) + "_";
  for (size_t g = 0; g < groups.size(); ++g) {
    const ColumnGroup& grp = groups[g];
    double start = 0;
    if (*grp.start)
      if (ReportObject* so = r.FindObject(c + grp.start)) start = so->width;
    double x[2] = {start, start};
    // Stem and suffix make the object name: system 1, column G, channel 2 gives C1_G2_Total_t in
    // the first standard table. x[row] is the next free left edge of a line: from a start of 60,
    // shown columns 40 and 50 wide land at 60 and 100 and leave 150, while a hidden one moves
    // nothing.
    auto place = [&](const std::string& stem, const std::string& name, int k, bool chosen, int row) {
      ReportObject* t = r.FindObject(stem + grp.title);
      ReportObject* d = r.FindObject(stem + grp.data);
      // Where both suffixes are equal, as with _avgDay_d, the two lookups find one cell, and a
      // header would overwrite its data text.
      if (t && t != d && rules.header)
        if (const std::string h = rules.header(name, n, k); !h.empty()) t->text = h;
      if (!t || !d) return;
      if (index == 0 && rules.width)
        if (const double w = rules.width(name, k > 0); w > 0) t->width = d->width = w;
      if (chosen && (!rules.shown || rules.shown(name, n, k))) {
        t->left = d->left = x[row];
        x[row] += t->width;
      } else {
        t->visible = d->visible = false;
      }
    };
    for (const stFieldProperty& f : *settings.Page(grp.list)) {
      // Two lines of columns: any other row number takes the nearer line.
      int row = std::clamp<int>(f.Group, 0, 1);
      // In the current-values table these columns go to the second line whatever line the settings
      // store.
      if (index == 0 && g == 3)
        for (const char* second : {"T", "DT", "P", "NSCHN", "NSCON"})
          if (f.Name == second) row = 1;
      if (IsChannelColumn(f.Name)) {
        for (int k = 1; k <= rules.channels; ++k) place(c + f.Name + std::to_string(k), f.Name, k, f.Shown != 0, row);
      } else {
        place(c + f.Name, f.Name, 0, f.Shown != 0, row);
      }
    }
    if (ReportObject* title = r.FindObject(c + "Title" + grp.title)) {
      if (x[0] > 0) {
        title->left = start;
        // The current-values title spans the second line of columns, the other titles the first.
        title->width = (index == 0 && g == 3 ? x[1] : x[0]) - start;
      } else {
        title->visible = false;
      }
    }
    // This needs the final x[0], so it must follow the column loop.
    if ((index == 0 && g == 5) || (index == 2 && g == 0))
      if (ReportObject* d = r.FindObject(c + "DATE_Hour_t")) d->width = x[0];
  }
}

// A name can be returned more than once: SYS_Error is added for each system while flag 8 is off.
// With standard report flags 17 (1 + 16) and one chosen system the list is C1_Day, C1_Hour,
// SYS_Error, C1_Error.
std::vector<std::string> ChooseReportPages(dortex::report::Report& r, int index, const stReportOptions& o,
                                           std::span<const uint8_t> systemFlags, const stSettingsReport& settings,
                                           bool errorsBySystem) {
  std::vector<std::string> hidden;
  if (index < 0 || index > 2) return hidden;
  for (size_t i = 0; i < systemFlags.size(); ++i) {
    const std::string c = "C" + std::to_string(i + 1);
    if (!(o.Systems & systemFlags[i])) {
      for (const char* p : {"_Total", "_Current", "_Day", "_Hour"}) hidden.push_back(c + p);
      if (errorsBySystem) hidden.push_back(c + "_Error");
    }
    if (index != 0) continue;
    if (!(o.Pages & 1)) hidden.push_back(c + "_Current");
    if (!(o.Pages & 2)) hidden.push_back(c + "_Day");
    if (!(o.Pages & 4)) hidden.push_back(c + "_Hour");
    if (!(o.Pages & 8)) {
      hidden.push_back("SYS_Error");
      hidden.push_back(c + "_Error");
    }
    if (o.Pages & 64)
      for (const char* b : {"_hTotalFirst", "_dTotalFirst", "_hTotalLast", "_dTotalLast"})
        dortex::datawin::Hide(r, c + b);
  }
  if (index == 0) {
    if (!(o.Pages & 16)) hidden.push_back("Settings");
    for (const stFieldProperty& f : settings.Title)
      if (dortex::report::ReportObject* obj = r.FindObject(f.Name)) obj->visible = f.Shown != 0;
  }
  return hidden;
}

}  // namespace nrvwin
