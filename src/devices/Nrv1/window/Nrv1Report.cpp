/*
 * Fits a loaded report template to one device by changing its objects in place. The scheme index
 * gives two page suffixes and a column layout; the options and settings then decide which pages,
 * bands and columns remain. Pages to drop are only noted at first and removed at the very end,
 * since the steps between still work on the full template.
 */
#include "devices/Nrv1/window/Nrv1Report.h"

#include <set>
#include <string>

#include "devices/Nrv1/window/Nrv1Calc.h"
#include "plugin/datawin/ReportRun.h"

namespace nrv1win {

namespace {

using dortex::report::Report;
using dortex::report::ReportObject;
using dortex::datawin::Hide;
using dortex::datawin::PageOf;


}  // namespace

bool AdaptNrv1Report(Report& r, const stReportOptions& o, const stSettingsReport& settings, int schemeIndex,
                     bool secondPages) {
  const std::optional<ReportScheme> scheme = ReportSchemeOf(schemeIndex);
  if (!scheme) return false;
  const std::string s1 = scheme->first, s2 = scheme->second;

  // 1. Pages: the first suffix's pages of the chosen sections stay, the
  // second's only when the scheme has channels for them.
  std::set<int> hidden;
  // A template without the page is accepted: PageOf then gives a negative index and nothing is
  // noted. With Pages = 6 and secondPages false, the second Total, Day and Hour pages are dropped.
  auto second = [&](const std::string& object) {
    const int p = PageOf(r, object + s2);
    if (p < 0) return;
    if (secondPages)
      hidden.erase(p);
    else
      hidden.insert(p);
  };
  second("Total");
  if (o.Pages & 2) second("Day");
  if (o.Pages & 4) second("Hour");
  if (o.Pages & 1) second("Current");
  if (!(o.Pages & 8))
    if (const int p = PageOf(r, "Error"); p >= 0) hidden.insert(p);
  if (o.Pages & 64)
    for (const char* b : {"hTotalFirst", "dTotalFirst", "hTotalLast", "dTotalLast"}) {
      Hide(r, b + s1);
      Hide(r, b + s2);
    }

  // 2. The layout of the scheme.
  const auto layout = ReportLayout(scheme->layout);

  // 3. Title page objects.
  for (const stFieldProperty& f : settings.Title)
    if (ReportObject* obj = r.FindObject(f.Name)) obj->visible = f.Shown != 0;

  // 4. Columns.
  for (const dortex::datawin::ReportSection& sec : dortex::datawin::ReportSections())
    for (const std::string& s : {s1, s2}) {
      double x0 = 0, left0 = 0, w[2] = {0, 0};
      if (*sec.start)
        if (ReportObject* so = r.FindObject(sec.start + std::string(sec.header) + s)) {
          x0 = so->left + so->width;
          left0 = so->left;
        }
      double x = x0;
      for (int c = 1; c <= 4; ++c)
        for (const stFieldProperty& f : *settings.Page(sec.list)) {
          const std::string base = f.Name + std::to_string(c);
          ReportObject* head = r.FindObject(base + sec.header + s);
          ReportObject* cell = r.FindObject(base + sec.data + s);
          // A column counts only if this page has both its header and its data cell; otherwise x
          // stays put and leaves no gap.
          if (!head || !cell) continue;
          if (f.Shown)
            for (const auto& [name, group] : layout)
              if (name == base) {
                w[group] += head->width;
                break;
              }
          if (f.Shown) {
            head->left = cell->left = x;
            x += head->width;
          } else {
            head->visible = cell->visible = false;
          }
        }
      for (int g = 0; g < 2; ++g)
        if (ReportObject* title = r.FindObject("TitleK" + std::to_string(g + 1) + sec.header + s)) {
          // The second title starts where the first group's width ends, which relies on group 0
          // columns standing before group 1 on the page. With x0 = 60 and widths 80 and 40, the
          // titles start at 60 and 140.
          if (w[g] > 0) {
            title->left = g == 0 ? x0 : x0 + w[0];
            title->width = w[g];
          } else {
            title->visible = false;
          }
        }
      if (std::string(sec.header) == "_Hour_t")
        if (ReportObject* d = r.FindObject("DATE_Hour_t" + s)) {
          // The date object covers the start object and the packed columns, so it is sized only
          // after x has reached its final value.
          d->left = left0;
          d->width = x - left0;
        }
    }

  // Erasing from the highest index down keeps the remaining ones valid: with pages 1 and 3 noted,
  // removing 1 first would move page 3 to 2.
  for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) r.pages.erase(r.pages.begin() + *it);
  return true;
}

}  // namespace nrv1win
