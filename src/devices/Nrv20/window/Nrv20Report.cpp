/*
 * Places the columns of the built-in reports inside an already built Report, finding each object
 * by name. Both layout functions turn the page, system and column options into a table of
 * Sections; LayOut walks a section's column list in its order, decides what is shown from the
 * options and the ReportScheme, and Place moves or hides each title and value pair. Names the
 * report lacks are passed over, so one column list can serve several sections.
 */
#include "devices/Nrv20/window/Nrv20Report.h"

#include <string>
#include <vector>

#include "devices/Nrv20/window/Nrv20Schemes.h"
#include "plugin/datawin/ReportRun.h"

namespace nrv20win {

namespace {

using dortex::report::Report;
using dortex::report::ReportObject;

constexpr int kSystem1 = 1, kChannelV3 = 4;

// A section of a report: the column list walked, the suffixes of the title
// and value objects, the object whose width is the start, and where the
// section title is measured.
struct Section {
  const TFieldList* list;
  std::string title, value;
  std::string start;  // "" starts at 0
  bool current = false;  // the current-values section: group 1 rules
};

bool Is(const std::string& n, std::initializer_list<const char*> names) {
  for (const char* x : names)
    if (n == x) return true;
  return false;
}

void Place(Report& r, const std::string& title, const std::string& value, bool shown, double& cursor) {
  ReportObject* t = r.FindObject(title);
  ReportObject* v = r.FindObject(value);
  if (!t || !v) return;
  if (shown) {
    t->left = v->left = cursor;
    cursor += t->width;
  } else {
    t->visible = v->visible = false;
  }
}

void LayOut(Report& r, const Section& s, const stReportOptions& o, const ReportScheme& sc) {
  const ReportObject* startObject = s.start.empty() ? nullptr : r.FindObject(s.start);
  const double start = startObject ? startObject->width : 0;
  // One cursor for each group, so groups 0 and 1 pack independently from the same start.
  double cursor[2] = {start, start};
  const bool system = (o.Systems & kSystem1) != 0, v3channel = (o.Systems & kChannelV3) != 0;
  for (const stFieldProperty& e : *s.list) {
    const std::string& n = e.Name;
    int g = e.Group;
    if (s.current && Is(n, {"T", "DT", "P", "NSCHN", "NSCON"})) g = 1;
    if (g != 0 && g != 1) continue;  // no cursor of its own: left as the template has it
    if (Is(n, {"G", "V", "_G", "_V", "T", "P", "DT"})) {
      // One entry stands for two objects: "G" with "_Day_t" becomes C1_G1_Day_t and C1_G2_Day_t,
      // each tested against the flag of its own number.
      for (int k = 1; k <= 2; ++k) {
        bool shown = e.Shown != 0 && system;
        const bool flow = Is(n, {"G", "V", "_G", "_V"}), sensors = Is(n, {"T", "P"});
        if ((k == 1 && flow && !(sc.flags & kFlowChannel1)) || (k == 2 && flow && !(sc.flags & kFlowChannel2)) ||
            (k == 1 && sensors && !(sc.flags & kSensors1)) || (k == 2 && sensors && !(sc.flags & kSensors2)) ||
            (k == 1 && n == "DT" && !(sc.flags & kTemperatureDifference)))
          shown = false;
        const std::string c = "C1_" + n + std::to_string(k);
        Place(r, c + s.title, c + s.value, shown, cursor[g]);
      }
      continue;
    }
    const bool additional = Is(n, {"V3", "_V3", "Tv3"});
    bool shown = e.Shown != 0 && (additional ? v3channel : system);
    // A chosen column still drops out when the scheme has no heat formula or no mass difference,
    // or the meter has no channel V3.
    if (shown) {
      if (sc.formula == 0 && Is(n, {"QO", "_QO"}))
        shown = false;
      else if (!(sc.flags & kMassDifference) && Is(n, {"G12", "_G12"}))
        shown = false;
      else if (!sc.v3 && additional)
        shown = false;
    }
    Place(r, "C1_" + n + s.title, "C1_" + n + s.value, shown, cursor[g]);
  }
  // The section title spans the packed columns: start 2.0 and an end at 4.7 give width 2.7. In a
  // section starting at 0, a cursor[0] still at 0 means that nothing was placed in group 0, and
  // the title is hidden.
  if (ReportObject* t = r.FindObject("C1_Title" + s.title)) {
    const int g = s.current ? 1 : 0;
    if (cursor[0] <= 0) {
      t->visible = false;
    } else {
      t->left = start;
      t->width = cursor[g] - start;
    }
  }
  // cursor[0] is measured from 0, so this width takes in the hour column as well as the group 0
  // columns after it. The full hourly report passes the same suffix.
  if (s.title == "_Hour_t")
    if (ReportObject* d = r.FindObject("C1_DATE_Hour_t")) d->width = cursor[0];
}

void SetText(Report& r, const char* name, const std::string& text) {
  if (ReportObject* o = r.FindObject(name)) o->text = text;
}

}  // namespace

// Takes the effective flags, since kTemperatureDifference comes from the formula's word and not
// from the scheme's own.
ReportScheme ReportSchemeOf(int scheme, bool v3) { return {EffectiveFlags(scheme), SchemeOf(scheme).formula, v3}; }

void LayoutStandardReport(Report& r, const stReportOptions& o, const stSettingsReport& settings,
                          const ReportScheme& scheme, const std::string* settingsText) {
  using dortex::datawin::Hide;
  // Collects the pages left out: a clear bit in Pages adds its page here, and bit 8 governs both
  // error pages.
  std::vector<std::string> pages;
  if (!(o.Pages & 1)) pages.push_back("C1_Current");
  if (!(o.Pages & 2)) pages.push_back("C1_Day");
  if (!(o.Pages & 4)) pages.push_back("C1_Hour");
  if (!(o.Pages & 8)) pages.insert(pages.end(), {"SYS_Error", "C1_Error"});
  if (o.Pages & 64)
    for (const char* n : {"C1_hTotalFirst", "C1_dTotalFirst", "C1_hTotalLast", "C1_dTotalLast"}) Hide(r, n);
  if (o.Pages & 16) {
    if (settingsText) r.SetVariableText("Settings", *settingsText);
  } else {
    pages.push_back("Settings");
  }
  for (const stFieldProperty& e : settings.Title)
    if (ReportObject* obj = r.FindObject(e.Name)) obj->visible = e.Shown != 0;
  if (!(o.Systems & kSystem1)) {
    const std::string period = "\nза период с [FirstDateF] по [LastDateF]";
    SetText(r, "C1_rt_Total_t", "Итоговые значения параметров для доп. канала V3" + period);
    SetText(r, "C1_rt_Current_t", "Текущие значения параметров для доп. канала V3" + period);
    SetText(r, "C1_rt_Day_t", "Среднесуточные значения параметров для доп. канала V3" + period);
    SetText(r, "C1_rt_Hour_t", "Среднечасовые значения параметров для доп. канала V3" + period);
  }
  const Section sections[] = {
      {&settings.Total, "_Total_t", "_Total_d", ""},
      {&settings.Total, "_TotalFirst_t", "_TotalFirst_d", ""},
      {&settings.Total, "_TotalLast_t", "_TotalLast_d", ""},
      {&settings.Current, "_Current_t", "_Current_d", "C1_DATE_Current_t", true},
      {&settings.Day, "_Day_t", "_Day_d", "C1_DATE_Day_t"},
      {&settings.Hour, "_Hour_t", "_Hour_d", "C1_HOUR_Hour_t"},
  };
  for (const Section& s : sections) LayOut(r, s, o, scheme);
  // Pages go last: the layout looks its objects up on every page.
  dortex::datawin::HidePagesOf(r, pages);
}

void LayoutFullReport(Report& r, bool hourly, const stReportOptions& o, const stSettingsReport& settings,
                      const ReportScheme& scheme) {
  const std::string k = hourly ? "Hour" : "Day";
  if (!(o.Systems & kSystem1)) {
    for (const char* n : {"C1_rt_TCW_", "C1_rt_PCW_", "C1_rt_SHM_"}) dortex::datawin::Hide(r, n + k + "_t");
    for (const char* n : {"C1_rt_", "C1_rt_PST_", "C1_rt_PTR_"})
      if (ReportObject* obj = r.FindObject(n + k + "_t")) obj->left = 0.3;
    if (ReportObject* obj = r.FindObject("C1_Title_" + k + "_t")) obj->text = "Доп. канал V3";
  }
  const TFieldList* list = hourly ? &settings.Hour : &settings.Day;
  const std::string start = hourly ? "C1_HOUR_Hour_t" : "C1_DATE_Day_t";
  // The average and total rows name one object for a column, so both suffixes are the same and
  // Place sets that object twice. The _first and _last suffixes move two value rows together. The
  // sections share list and start, which keeps the rows in line as long as their objects have
  // equal widths.
  const Section sections[] = {
      {list, "_" + k + "_t", "_" + k + "_d", start},
      {list, "_avg" + k + "_d", "_avg" + k + "_d", start},
      {list, "_total" + k + "_d", "_total" + k + "_d", start},
      {list, "_total" + k + "_t", "_total" + k + "_t", start},
      {list, "_first" + k + "_d", "_last" + k + "_d", start},
  };
  for (const Section& s : sections) LayOut(r, s, o, scheme);
}

}  // namespace nrv20win
