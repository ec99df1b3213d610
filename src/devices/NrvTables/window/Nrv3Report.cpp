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

}  // namespace

void AdaptNrv3Report(Report& r, const stReportOptions& o, const stSettingsReport& settings, bool second) {
  Pages pages(r);
  for (const char* legend : {"Legend1", "Legend2", "Legend3"}) pages.Set(legend, false);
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
  if (o.Pages & 64)
    for (const char* b : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"})
      for (const char* n : {"1", "2"}) dortex::datawin::Hide(r, std::string(b) + n);

  for (const stFieldProperty& f : settings.Title)
    if (ReportObject* obj = r.FindObject(f.Name)) obj->visible = f.Shown != 0;

  bool shown[3] = {false, false, false};
  for (const Section& sec : kSections) {
    double pos[3] = {0, 0, 0}, start[3] = {0, 0, 0};
    if (const ReportObject* d = *sec.date ? r.FindObject(sec.date) : nullptr)
      pos[0] = pos[1] = start[0] = start[1] = d->width;
    for (const stFieldProperty& f : *settings.Page(sec.list)) {
      const int g = std::clamp(f.Group, 0, 2);
      if (f.Shown) shown[g] = true;
      if (g == 2 && pos[2] == 0) pos[2] = start[2] = pos[1];
      ReportObject* t = r.FindObject(f.Name + sec.title);
      ReportObject* d = r.FindObject(f.Name + sec.data);
      if (!t || !d) continue;
      if (f.Shown) {
        t->left = d->left = pos[g];
        pos[g] += t->width;
      } else {
        t->visible = d->visible = false;
      }
    }
    for (int k = 1; k <= 2; ++k) {
      if (ReportObject* title = r.FindObject("TitleK" + std::to_string(k) + sec.title)) {
        if (pos[k - 1] > 0) {
          title->left = start[k - 1];
          title->width = pos[k - 1] - start[k - 1];
        } else {
          title->visible = false;
        }
      }
      if (std::string(sec.title) == "_Hour_t")
        if (ReportObject* d = r.FindObject("DATE" + std::to_string(k) + "_Hour_t")) d->width = pos[k - 1];
    }
    if (ReportObject* add = r.FindObject(std::string("TitleAddK") + sec.title)) {
      if (shown[2])
        add->left = pos[1];
      else
        add->visible = false;
    }
  }
  for (const char* stem : {"Total", "Current", "Day", "Hour"}) {
    const std::string one = std::string(stem) + "1", two = std::string(stem) + "2";
    pages.Set(one, pages.Visible(one) && shown[0]);
    pages.Set(two, pages.Visible(two) && (shown[1] || shown[2]));
  }
  pages.Apply();
}

}  // namespace nrvwin
