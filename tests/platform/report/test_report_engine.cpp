/*
 * Runs report templates through the engine from XML to finished pages and compares the result as
 * page items, as plain text and as exported files. The usual path is to load a template, bind data
 * sets by name, change objects or variables if wanted, and then call Prepare, which evaluates the
 * expressions and lays out the pages. A malformed template is refused at loading, while a bad
 * expression or an unbound data set surfaces only in Prepare, as a JQException. The designer and
 * the preview window are driven over the same Report object, and the number, date and minute
 * formats are checked directly, without a template.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QFile>

#include <fstream>

#include "ReportTestUtil.h"
#include "TestEnv.h"
#include "runtime/JQException.h"
#include "platform/report/Report.h"
#include "platform/report/ReportDesigner.h"
#include "platform/report/ReportExpr.h"
#include "platform/report/ReportFormat.h"
#include "platform/report/ReportRender.h"

using namespace dortex::report;

namespace {

// A small report: title with a variable, a group per consumer with a
// footer sum, rows with formatted numbers, a summary total and page numbers.
const char* kSmall = R"(<?xml version="1.0" encoding="UTF-8"?>
<report title="Проба" decimalSeparator=",">
 <variable name="Unit" expression="&quot;ГДж&quot;"/>
 <page name="P" width="210" height="297">
  <band type="ReportTitle" name="Title" height="10">
   <text name="TitleText" left="0" top="0" width="190" height="8" text="Отчет о теплопотреблении, [Unit]" fontSize="12" fontStyle="b"/>
  </band>
  <band type="GroupHeader" name="GH" height="6" condition="PTR">
   <text name="GroupName" left="0" top="0" width="100" height="6" text="Потребитель: [PTR]"/>
  </band>
  <band type="MasterData" name="Rows" height="6" dataSet="Data">
   <text name="Num" left="0" top="0" width="30" height="6" text="[FormatFloat('00000', NUM)]"/>
   <text name="Q" left="40" top="0" width="40" height="6" text="[Q]" format="number:0.000" frame="ltrb"/>
   <text name="Tau" left="90" top="0" width="40" height="6" text="[TAU]" format="hm"/>
  </band>
  <band type="GroupFooter" name="GF" height="6">
   <text name="GroupSum" left="0" top="0" width="100" height="6" text="Итого по [PTR]: [FormatFloat('0.000', SUM(Q))]"/>
  </band>
  <band type="ReportSummary" name="Sum" height="6">
   <text name="Total" left="0" top="0" width="150" height="6" text="Всего: [SUM(Q)] за [COUNT()] строк" format="number:0.00"/>
  </band>
  <band type="PageFooter" name="PF" height="6">
   <text name="PageNo" left="0" top="0" width="190" height="6" text="Страница [Page#] из [TotalPages#]"/>
  </band>
 </page>
</report>)";

// Rows of one consumer stand together, so the group on PTR changes just once. Q adds up to 1.5 +
// 2.25 = 3.75 for the first consumer and 10 for the second, 13.75 in all. TAU holds minutes, and
// the last row leaves it null.
MemoryDataSet SmallData() {
  MemoryDataSet ds({"PTR", "NUM", "Q", "TAU"});
  ds.AddRow({ReportValue::Text("Аптека"), ReportValue::Int(12), ReportValue::Float(1.5), ReportValue::Int(1500)});
  ds.AddRow({ReportValue::Text("Аптека"), ReportValue::Int(13), ReportValue::Float(2.25), ReportValue::Int(59)});
  ds.AddRow({ReportValue::Text("Школа"), ReportValue::Int(7), ReportValue::Float(10), ReportValue::Null()});
  return ds;
}

class ReportEngine : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
  TempDir dir;
};

}  // namespace

TEST_F(ReportEngine, RendersDataSetToPdfWithGroupsTotalsAndFormats) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(kSmall)) << r.LastError();
  MemoryDataSet ds = SmallData();
  // The name matches the dataSet attribute of the Rows band. The report is given a pointer, so the
  // rows have to outlive Prepare.
  r.BindDataSet("Data", &ds);
  PreparedReport p = r.Prepare();
  ASSERT_EQ(p.pages.size(), 1u);
  std::string pdf = dir / "small.pdf";
  ASSERT_TRUE(ExportPdf(p, pdf));
  std::string text = PdfText(pdf);
  // The commas come from the template's decimalSeparator. 1500 minutes print as 25:00, since hours
  // do not wrap at a day. The format of the Total object applies to both expressions in its text,
  // which is why the count of 3 prints as 3,00, while the group sum is formatted inside its own
  // expression.
  for (const char* s : {"Отчет о теплопотреблении, ГДж", "Потребитель: Аптека", "Потребитель: Школа", "00012",
                        "1,500", "2,250", "10,000", "25:00", "00:59", "Итого по Аптека: 3,750",
                        "Итого по Школа: 10,000", "Всего: 13,75 за 3,00 строк", "Страница 1 из 1"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n---\n" << text;
  // The group footer of the first group comes before the second group.
  EXPECT_LT(text.find("Итого по Аптека"), text.find("Потребитель: Школа"));
}

TEST_F(ReportEngine, ObjectsAndVariablesChangedBeforeLayout) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(kSmall));
  MemoryDataSet ds = SmallData();
  r.BindDataSet("Data", &ds);
  ReportObject* tau = r.FindObject("Tau");
  ASSERT_NE(tau, nullptr);
  // A hidden object yields no item, which the missing 25:00 below confirms.
  tau->visible = false;
  ReportObject* q = r.FindObject("q");  // names are found without regard to case
  ASSERT_NE(q, nullptr);
  q->left = 100;
  q->width = 50;
  // The template declares no Flag; SetVariableBool below adds it, and true prints as True.
  r.FindObject("TitleText")->text = "Заголовок [Unit] [Flag]";
  // In the template Unit is an expression with its own quotes, but this call takes plain text, so
  // the quotes inside the value must come out unchanged.
  r.SetVariableText("Unit", "Гкал \"новая\"");
  r.SetVariableBool("Flag", true);
  PreparedReport p = r.Prepare();
  std::string all = p.PlainText();
  EXPECT_NE(all.find("Заголовок Гкал \"новая\" True"), std::string::npos) << all;
  EXPECT_EQ(all.find("25:00"), std::string::npos);
  bool found = false;
  for (const auto& it : p.pages[0].items)
    if (it.text == "1,500") {
      found = true;
      // Item positions are measured from the page edge: the object's left of 100 plus a left
      // margin of 10, which applies because the template names none.
      EXPECT_DOUBLE_EQ(it.x, 10 + 100.0);
      EXPECT_DOUBLE_EQ(it.w, 50.0);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(r.FindObject("NoSuchObject"), nullptr);
}

TEST_F(ReportEngine, PageBreaksRepeatPageHeaderAndCountPages) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(R"(<report><page width="100" height="60" marginTop="5" marginBottom="5">
    <band type="PageHeader" name="PH" height="5"><text name="H" width="50" height="5" text="Шапка"/></band>
    <band type="MasterData" name="D" height="10" dataSet="Rows"><text name="V" width="50" height="10" text="Строка [Line#]"/></band>
    <band type="PageFooter" name="PF" height="5"><text name="F" width="50" height="5" text="[Page#]/[TotalPages#]"/></band>
    </page></report>)"));
  MemoryDataSet rows({"X"});
  // Nine rows at four a page split into 4 + 4 + 1, hence three pages.
  for (int i = 0; i < 9; ++i) rows.AddRow({ReportValue::Int(i)});
  // The template says Rows and the binding says rows: data set names match without regard to case.
  r.BindDataSet("rows", &rows);
  PreparedReport p = r.Prepare();
  // 60 - 5 - 5 - 5 (header) - 5 (footer) = 40 mm: four rows a page.
  ASSERT_EQ(p.pages.size(), 3u);
  std::string all = p.PlainText();
  // Line# counts from 1 and runs on over page breaks, so the only row of the last page is number
  // 9.
  EXPECT_NE(all.find("Строка 9"), std::string::npos);
  EXPECT_NE(all.find("3/3"), std::string::npos);
  for (const auto& page : p.pages) EXPECT_EQ(page.items.front().text, "Шапка");
}

// A report walks its rows twice only when it names TotalPages# (the first
// walk counts the pages); the pages are the same either way.
TEST_F(ReportEngine, OnlyAReportThatNamesTheTotalPagesWalksItsRowsTwice) {
  // Counts calls of First, which begins a walk over the rows, and otherwise behaves as the plain
  // data set. The count can be read after Prepare because the report works on this very object.
  struct Counting : MemoryDataSet {
    using MemoryDataSet::MemoryDataSet;
    int walks = 0;
    void First() override {
      ++walks;
      MemoryDataSet::First();
    }
  };
  struct Case {
    const char* footer;
    const char* variable;
    int walks;
    const char* lastFooter;
  };
  // In the last case the footer itself does not name the total: it reaches it through the variable
  // Pages, spelled in lower case. The second walk is still needed, so looking at the band texts
  // alone would not be enough.
  const Case cases[] = {
      {"[Page#]", "", 1, "3"},
      {"[Page#]/[TotalPages#]", "", 2, "3/3"},
      {"[Page#] [Pages]", "totalpages#", 2, "3 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.footer);
    Report r;
    ASSERT_TRUE(r.LoadFromXml(std::string(R"(<report><page width="100" height="60" marginTop="5" marginBottom="5">
    <band type="MasterData" name="D" height="10" dataSet="Rows"><text name="V" width="50" height="10" text="Строка [Line#]"/></band>
    <band type="PageFooter" name="PF" height="5"><text name="F" width="50" height="5" text=")") +
                              c.footer + R"("/></band></page></report>)"));
    if (*c.variable) r.SetVariable("Pages", c.variable);
    Counting rows({"X"});
    // With no page header 45 mm are left for rows. Four rows of 10 mm fit, so nine rows take three
    // pages here too.
    for (int i = 0; i < 9; ++i) rows.AddRow({ReportValue::Int(i)});
    r.BindDataSet("rows", &rows);
    PreparedReport p = r.Prepare();
    EXPECT_EQ(rows.walks, c.walks);
    ASSERT_EQ(p.pages.size(), 3u);
    // The page footer is the last item on its page, so the last item of the last page shows both
    // numbers as finally known.
    EXPECT_EQ(p.pages.back().items.back().text, c.lastFooter);
  }
}

TEST_F(ReportEngine, DetailRowsFollowTheirMasterRow) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(R"(<report><page>
    <band type="MasterData" name="M" height="5" dataSet="Dev"><text name="A" width="50" height="5" text="Прибор [ID]"/></band>
    <band type="DetailData" name="D" height="5" dataSet="Day" masterField="ID" detailField="DEV"><text name="B" width="50" height="5" text="день [Day.V]"/></band>
    </page></report>)"));
  // The day rows are stored in the opposite order to the devices. Pairing by position would put b
  // under device 1; matching DEV with ID gives a.
  MemoryDataSet dev({"ID"}), day({"DEV", "V"});
  dev.AddRow({ReportValue::Int(1)});
  dev.AddRow({ReportValue::Int(2)});
  day.AddRow({ReportValue::Int(2), ReportValue::Text("b")});
  day.AddRow({ReportValue::Int(1), ReportValue::Text("a")});
  r.BindDataSet("Dev", &dev);
  r.BindDataSet("Day", &day);
  // PlainText gives one line for each item and closes a page with a form feed.
  EXPECT_EQ(r.Prepare().PlainText(), "Прибор 1\nдень a\nПрибор 2\nдень b\n\f");
}

TEST_F(ReportEngine, ExpressionErrorsAndUnboundDataSetsAreReported) {
  struct Case { const char* text; const char* fragment; };
  // Each text breaks one rule, and the fragment is the part of the message that names it. Only the
  // fragment is compared, so the rest of the wording may change.
  for (const Case& c : {Case{"[1 +]", "выражение не закончено"}, Case{"[Nothing]", "Неизвестное имя"},
                        Case{"[Foo(1)]", "Неизвестная функция"}, Case{"[1 div 0]", "Деление на ноль"},
                        Case{"[(1]", "ожидается"}, Case{"[1", "нет закрывающей"}}) {
    Report r;
    ASSERT_TRUE(r.LoadFromXml(std::string("<report><page><band type=\"ReportTitle\" name=\"T\"><text name=\"X\" text=\"") +
                              c.text + "\"/></band></page></report>"));
    try {
      // The template has already loaded, so the error must come from this call; getting past it
      // counts as a failure.
      r.Prepare();
      ADD_FAILURE() << c.text;
    } catch (const JQException& e) {
      EXPECT_NE(e.text.find(c.fragment), std::string::npos) << c.text << ": " << e.text;
    }
  }
  // The band is well formed but its data set was never bound, which is an error and not an empty
  // report.
  Report r;
  ASSERT_TRUE(r.LoadFromXml(R"(<report><page><band type="MasterData" name="M" dataSet="Missing"/></page></report>)"));
  EXPECT_THROW(r.Prepare(), JQException);
}

TEST_F(ReportEngine, LoadRefusesMissingAndForeignFiles) {
  Report r;
  EXPECT_FALSE(r.LoadFromFile(dir / "none.fr3"));
  EXPECT_FALSE(r.LastError().empty());
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // report reads it. The same holds for the files below.
  std::ofstream(dir / "bad.fr3") << "<foreign Version=\"4\"><garbage";
  EXPECT_FALSE(r.LoadFromFile(dir / "bad.fr3"));
  // A refused file must leave no half-read pages behind.
  EXPECT_TRUE(r.pages.empty());
  std::ofstream(dir / "cut.fr3") << "<report><page><band type=\"MasterData\" name=\"x\"><text name=\"a\"";
  EXPECT_FALSE(r.LoadFromFile(dir / "cut.fr3"));
  // This one is well-formed XML; it is refused for the unknown band type alone.
  std::ofstream(dir / "kind.fr3") << "<report><page><band type=\"Sideways\" name=\"x\"/></page></report>";
  EXPECT_FALSE(r.LoadFromFile(dir / "kind.fr3"));
}

TEST_F(ReportEngine, SavedTemplateLoadsBackTheSame) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(kSmall));
  r.SetVariableBool("Flag", false);
  // The template gives this object all four sides, so a frame of two sides shows that the changed
  // value was saved and not the loaded one.
  r.FindObject("Q")->frame = kFrameLeft | kFrameBottom;
  ASSERT_TRUE(r.SaveToFile(dir / "copy.fr3"));
  Report back;
  ASSERT_TRUE(back.LoadFromFile(dir / "copy.fr3")) << back.LastError();
  // Comparing the XML of both reports covers the properties that are not checked one by one.
  EXPECT_EQ(back.ToXml(), r.ToXml());
  EXPECT_EQ(back.VariableExpression("Flag"), "False");
  EXPECT_EQ(back.FindObject("Q")->frame, unsigned(kFrameLeft | kFrameBottom));
}

// A value that rounds to zero loses its minus sign, as -0.0004 and -0.2 minutes show. At the far
// end, 2^63 minutes are 153722867280912930.13 hours, but doubles of that size lie 32 apart, so the
// hours end in 928.
TEST(ReportFormat, NumbersDatesAndMinutes) {
  struct Case { const char* pattern; double v; const char* out; };
  // Zeros in a pattern are required digits and # marks optional ones: 2.5 and 2 under 0.## give
  // 2,5 and 2. Groups of three are parted by a space, an empty pattern prints the plain value, and
  // text after the digits is kept.
  for (const Case& c : {Case{"0.000", 1234.5, "1234,500"}, Case{"0.000", -0.0004, "0,000"}, Case{"00000", 123, "00123"},
                        Case{"#,##0.00", 1234567.891, "1 234 567,89"}, Case{"0.##", 2.5, "2,5"}, Case{"0.##", 2, "2"},
                        Case{"00000000", 1234, "00001234"}, Case{"0", -7.6, "-8"}, Case{"", 0.25, "0,25"},
                        Case{"0.0 т", 3.14, "3,1 т"}})
    EXPECT_EQ(FormatNumber(c.pattern, c.v), c.out) << c.pattern << " " << c.v;
  TDateTime t = EncodeDateTime(2024, 3, 5, 7, 8, 9);
  // The same mm stands for the month in the date and for minutes after hh; nn means minutes as
  // well.
  EXPECT_EQ(FormatDate("dd.mm.yyyy hh:mm:ss", t), "05.03.2024 07:08:09");
  EXPECT_EQ(FormatDate("dd.mm.yy  hh:nn", t), "05.03.24  07:08");
  EXPECT_EQ(FormatMinutesHM(1500), "25:00");
  EXPECT_EQ(FormatMinutesHM(6001), "100:01");
  // Half a minute rounds away from zero: 90.5 becomes 91, that is 1 hour 31, and the sign goes in
  // front.
  EXPECT_EQ(FormatMinutesHM(-90.5), "-01:31");
  EXPECT_EQ(FormatMinutesHM(-0.2), "00:00");
  // Minutes beyond any integer type, or none at all.
  EXPECT_EQ(FormatMinutesHM(-9223372036854775808.0), "-153722867280912928:00");
  EXPECT_EQ(FormatMinutesHM(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(ValueToText(ReportValue::Date(EncodeDate(2024, 1, 2))), "02.01.2024");
}

TEST_F(ReportEngine, OdtExportWritesADocument) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(kSmall));
  MemoryDataSet ds = SmallData();
  r.BindDataSet("Data", &ds);
  std::string odt = dir / "small.odt";
  ASSERT_TRUE(ExportOdt(r.Prepare(), odt));
  QFile f(QString::fromStdString(odt));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray data = f.readAll();
  // An ODT file is a zip archive, which begins with PK and keeps member names uncompressed, so a
  // plain search of the bytes finds content.xml.
  EXPECT_TRUE(data.startsWith("PK"));
  EXPECT_TRUE(data.contains("content.xml"));
}

TEST_F(ReportEngine, DesignerEditsPropertiesPreviewsAndSaves) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(kSmall));
  MemoryDataSet ds = SmallData();
  // Bound before the designer is made, because its preview lays out the report with this data.
  r.BindDataSet("Data", &ds);
  std::string file = dir / "designed.fr3";
  ReportDesigner d(r, file);
  EXPECT_EQ(d.PreviewPageCount(), 1);
  ASSERT_TRUE(d.Select("TitleText"));
  EXPECT_EQ(d.Property("fontStyle"), "b");
  EXPECT_TRUE(d.SetProperty("text", "Новый [Unit]"));
  // An unknown word for an enumerated property and a non-number for a size are refused with false.
  EXPECT_FALSE(d.SetProperty("align", "sideways"));
  EXPECT_FALSE(d.SetProperty("width", "wide"));
  // A broken expression is accepted as text, since a template may be unfinished while it is
  // edited. The preview reports the error instead, and a correct text clears it.
  EXPECT_TRUE(d.SetProperty("text", "[Broken"));
  EXPECT_FALSE(d.PreviewError().empty());
  EXPECT_TRUE(d.SetProperty("text", "Новый [Unit]"));
  EXPECT_TRUE(d.PreviewError().empty());
  ASSERT_TRUE(d.Select("Rows"));
  // Two rows of 200 mm cannot share a page of 297 mm, so the three rows now take a page each.
  EXPECT_TRUE(d.SetProperty("height", "200"));
  EXPECT_EQ(d.PreviewPageCount(), 3);
  ASSERT_TRUE(d.Save());
  Report back;
  // Save takes no path: it writes to the file given to the constructor.
  ASSERT_TRUE(back.LoadFromFile(file));
  EXPECT_EQ(back.FindObject("TitleText")->text, "Новый [Unit]");
  EXPECT_DOUBLE_EQ(back.FindBand("Rows")->height, 200);
}

TEST_F(ReportEngine, HeadersRepeatAfterPageBreakAndFooterSumsTheBlock) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(R"(<report><page width="100" height="50" marginTop="5" marginBottom="5">
    <band type="Header" name="H" height="5" repeatOnEveryPage="true"><text name="HT" width="50" height="5" text="Колонки"/></band>
    <band type="GroupHeader" name="G1" height="5" condition="A"><text name="G1T" width="50" height="5" text="A=[A]"/></band>
    <band type="GroupHeader" name="G2" height="5" condition="B" repeatOnEveryPage="true"><text name="G2T" width="50" height="5" text="B=[B]"/></band>
    <band type="MasterData" name="D" height="5" dataSet="Rows"><text name="V" width="50" height="5" text="v[V]"/></band>
    <band type="GroupFooter" name="F2" height="5"><text name="F2T" width="50" height="5" text="сумма B=[B]: [SUM(V)]"/></band>
    <band type="GroupFooter" name="F1" height="5"><text name="F1T" width="50" height="5" text="сумма A=[A]: [SUM(V)]"/></band>
    <band type="Footer" name="F" height="5"><text name="FT" width="50" height="5" text="всего [SUM(V)]"/></band>
    </page></report>)"));
  // The page leaves 50 - 5 - 5 = 40 mm, room for eight bands of 5 mm, so the data breaks in the
  // middle of a group.
  MemoryDataSet rows({"A", "B", "V"});
  // Rows 1 and 2 have A=1, B=1, rows 3 to 5 have A=1, B=2, and rows 6 and 7 have A=2, B=3. This
  // gives B sums of 3, 12 and 13, A sums of 15 and 13, and 28 in all.
  for (int v : {1, 2, 3, 4, 5, 6, 7}) rows.AddRow({ReportValue::Int(v <= 5 ? 1 : 2), ReportValue::Int(v <= 2 ? 1 : v <= 5 ? 2 : 3), ReportValue::Int(v)});
  r.BindDataSet("Rows", &rows);
  PreparedReport p = r.Prepare();
  ASSERT_GT(p.pages.size(), 1u);
  // Every page starts with the column header; later pages repeat the
  // current B group (not the unmarked A group).
  for (size_t i = 0; i < p.pages.size(); ++i) {
    ASSERT_FALSE(p.pages[i].items.empty());
    EXPECT_EQ(p.pages[i].items[0].text, "Колонки") << i;
    if (i > 0) {
      ASSERT_GT(p.pages[i].items.size(), 1u);
      // A prefix test: rfind with position 0 can match only at the start.
      EXPECT_EQ(p.pages[i].items[1].text.rfind("B=", 0), 0u) << p.pages[i].items[1].text;
    }
  }
  std::string all = p.PlainText();
  for (const char* s : {"сумма B=1: 3", "сумма B=2: 12", "сумма A=1: 15", "сумма B=3: 13", "сумма A=2: 13", "всего 28"})
    EXPECT_NE(all.find(s), std::string::npos) << s << "\n" << all;
  // The inner group closes before the outer one when both end on the same row.
  EXPECT_LT(all.find("сумма B=2: 12"), all.find("сумма A=1: 15"));
  EXPECT_EQ(all.find("A=1\f"), std::string::npos);
}

#include <QTimer>
#include <QWidget>

TEST_F(ReportEngine, PreviewWindowOpensAndCloses) {
  Report r;
  ASSERT_TRUE(r.LoadFromXml(kSmall));
  MemoryDataSet ds = SmallData();
  r.BindDataSet("Data", &ds);
  bool seen = false;
  // Set up before ShowPreview, which returns only when its modal window closes. The timer fires
  // inside that window's event loop, compares the title with the report's and closes the window.
  QTimer::singleShot(200, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      seen = w->windowTitle() == QString::fromUtf8("Проба");
      w->close();
    }
  });
  ShowPreview(r);
  EXPECT_TRUE(seen);
}
