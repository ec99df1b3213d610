// Printing laid-out reports: every page on its template's paper whatever
// paper the print dialog left on the printer, marked-up texts drawn as text,
// and numbers wider than their column drawn inside it.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QtGlobal>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ReportTestUtil.h"
#include "TestEnv.h"
#include "platform/report/Report.h"
#include "platform/report/ReportRender.h"

using namespace dortex::report;

namespace {

// 72 points and 25.4 mm to the inch, the unit PDF sizes come in: 210 mm gives 595.3 and 297 mm
// gives 841.9.
double Pt(double mm) { return mm / 25.4 * 72.0; }

PreparedItem TextAt(double x, double y, double w, double h, const std::string& text, double size = 6) {
  PreparedItem it;
  it.x = x, it.y = y, it.w = w, it.h = h;
  it.text = text;
  it.font.size = size;
  it.vAlign = 1;
  it.hAlign = 1;
  it.wordWrap = true;
  return it;
}

// A printer writing a PDF whose paper is what a print dialog may leave on
// it: US Letter, portrait.
struct LetterPrinter {
  // Letter is 612 by 792 points, about 17 narrower and 50 shorter than portrait A4, so a page left
  // on this paper falls far outside the 1.5 point tolerance used below.
  explicit LetterPrinter(const std::string& pdf) : printer(QPrinter::HighResolution) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF()));
  }
  QPrinter printer;
};

class ReportPrint : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
  // gtest builds a new fixture for each test, so the PDF names of one test cannot meet those of
  // another.
  TempDir dir;
};

TEST_F(ReportPrint, EveryShippedTemplatePrintsEachPageOnItsOwnPaper) {
  int templates = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(DORTEX_SOURCE_DIR) / "report")) {
    if (e.path().extension() != ".fr3") continue;
    ++templates;
    const std::string name = e.path().filename().string();
    Report r;
    ASSERT_TRUE(r.LoadFromFile(e.path().string())) << name << ": " << r.LastError();
    // One page per template page, in its size.
    PreparedReport prepared;
    for (const ReportPage& p : r.pages) {
      PreparedPage page;
      page.width = p.width;
      page.height = p.height;
      // The item gives the page something to draw; the checks below look at page sizes alone.
      page.items.push_back(TextAt(10, 10, 100, 10, p.name));
      prepared.pages.push_back(page);
    }
    const std::string pdf = dir / "print.pdf";
    // Each template prints to the same name. Without the removal, a print that wrote nothing would
    // be measured on the PDF of the template before it.
    std::filesystem::remove(pdf);
    {
      // The inner scope destroys the printer, and with it its hold on the file, before
      // PdfPageSizes reads the PDF.
      LetterPrinter lp(pdf);
      ASSERT_TRUE(PrintReport(lp.printer, prepared)) << name;
    }
    const auto sizes = PdfPageSizes(pdf);
    // Must stop the test on a mismatch, because the loop below indexes r.pages by the number of
    // pages found in the PDF.
    ASSERT_EQ(sizes.size(), r.pages.size()) << name;
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_NEAR(sizes[i].first, Pt(r.pages[i].width), 1.5) << name << " page " << i + 1;
      EXPECT_NEAR(sizes[i].second, Pt(r.pages[i].height), 1.5) << name << " page " << i + 1;
    }
  }
  // Keeps the test from passing on an empty or wrong folder, where the loop would check nothing.
  EXPECT_GT(templates, 40);
}

TEST_F(ReportPrint, TheTemplatesLandscapeSheetIsA4Landscape) {
  const QPageLayout l = PageLayoutOf(PreparedPage{297, 210, {}});
  EXPECT_EQ(l.pageSize().id(), QPageSize::A4);
  EXPECT_EQ(l.orientation(), QPageLayout::Landscape);
  const QPageLayout p = PageLayoutOf(PreparedPage{210, 297, {}});
  EXPECT_EQ(p.pageSize().id(), QPageSize::A4);
  EXPECT_EQ(p.orientation(), QPageLayout::Portrait);
}

TEST_F(ReportPrint, PagesOfDifferentSizesKeepTheirOwnPaper) {
  PreparedReport prepared;
  // Landscape comes back after portrait, so the paper has to change twice within one print job.
  for (auto [w, h] : {std::pair{297.0, 210.0}, {210.0, 297.0}, {297.0, 210.0}}) {
    PreparedPage page;
    page.width = w, page.height = h;
    page.items.push_back(TextAt(10, 10, 100, 10, "Страница"));
    prepared.pages.push_back(page);
  }
  // The printer never refuses its paper while it prints.
  static QStringList warnings;
  // Static because a Qt message handler is a plain function pointer: the lambda may not capture,
  // yet it can reach a static. Cleared so that a repeated run starts empty.
  warnings.clear();
  const QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    warnings << m;
  });
  const std::string pdf = dir / "mixed.pdf";
  {
    LetterPrinter lp(pdf);
    ASSERT_TRUE(PrintReport(lp.printer, prepared));
  }
  qInstallMessageHandler(old);
  // Other Qt messages are tolerated; one with this text means a layout change was refused in the
  // middle of the job.
  EXPECT_TRUE(warnings.filter("Cannot be changed").isEmpty()) << warnings.join("\n").toStdString();
  const auto sizes = PdfPageSizes(pdf);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_NEAR(sizes[0].first, Pt(297), 1.5);
  EXPECT_NEAR(sizes[1].first, Pt(210), 1.5);
  EXPECT_NEAR(sizes[2].first, Pt(297), 1.5);
}

TEST_F(ReportPrint, MarkupIsDrawnNotPrinted) {
  PreparedReport prepared;
  PreparedPage page{297, 210, {}};
  page.items.push_back(TextAt(10, 10, 40, 8, "P1, кгс/см<sup>2</sup>", 10));
  page.items.push_back(TextAt(60, 10, 40, 8, "t<tх, g<g_пор", 10));
  prepared.pages.push_back(page);
  const std::string pdf = dir / "markup.pdf";
  ASSERT_TRUE(ExportPdf(prepared, pdf));
  const std::string text = PdfText(pdf);
  EXPECT_EQ(text.find("<sup>"), std::string::npos) << text;
  // Looks for the bare tag name too, which would remain if the brackets were drawn apart from it.
  EXPECT_EQ(text.find("sup"), std::string::npos) << text;
  EXPECT_NE(text.find("кгс/см"), std::string::npos) << text;
  EXPECT_NE(text.find("t<tх"), std::string::npos) << text;  // a "<" that is no tag stays
  // The tags go and their content stays, so the raised 2 follows the unit directly.
  EXPECT_EQ(PlainTextOf("P1, кгс/см<sup>2</sup>"), "P1, кгс/см2");
  EXPECT_EQ(PlainTextOf("t<tх"), "t<tх");
}

TEST_F(ReportPrint, NumbersWiderThanTheirColumnStayInsideIt) {
  // Two columns of 11 mm side by side, as the totals of М1 and М2.
  PreparedReport prepared;
  PreparedPage page{297, 210, {}};
  // The boxes cover 20 to 31 mm and 31 to 42 mm. They share an edge, so a number that spills over
  // would run into its neighbour.
  page.items.push_back(TextAt(20, 20, 11, 5, "123456789.123"));
  page.items.push_back(TextAt(31, 20, 11, 5, "987654321.987"));
  prepared.pages.push_back(page);
  const std::string pdf = dir / "numbers.pdf";
  ASSERT_TRUE(ExportPdf(prepared, pdf));
  // With -bbox pdftotext lists every word with its box in points, which is why the limits below go
  // through Pt.
  const std::string bbox = CommandOutput("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  static const std::regex word(R"re(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re");
  int seen = 0;
  for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
    const double x0 = std::stod((*it)[1]), x1 = std::stod((*it)[2]);
    const std::string w = (*it)[3];
    // The first digits tell the column: "1234" belongs to the left one, 56.7 to 87.9 points, and
    // other words to the right one, 87.9 to 119.1.
    const double left = w.rfind("1234", 0) == 0 ? 20 : 31;
    EXPECT_GE(x0, Pt(left) - 0.5) << w;
    EXPECT_LE(x1, Pt(left + 11) + 0.5) << w;
    ++seen;
  }
  // Fails if a number was broken into two words or dropped, and also if the pattern matched
  // nothing and the loop checked no box.
  EXPECT_EQ(seen, 2) << bbox;
}

}  // namespace
