// The templates the suite ships, as the program finds them in its folder.
#include <gtest/gtest.h>

#include "ReportTestUtil.h"
#include "TestEnv.h"
#include "platform/report/Report.h"
#include "platform/report/ReportRender.h"

using namespace dortex::report;

namespace {
// Takes the copy under the binary directory, whereas the print tests walk the report folder of the
// source tree.
std::string Shipped(const std::string& name) { return std::string(DORTEX_BIN_DIR) + "/report/" + name; }
}  // namespace

TEST(ShippedTemplates, EveryTemplateLoadsAndLaysOutWithoutData) {
  TestApp();
  for (const char* name : {"Devices.fr3", "_Nrv3.fr3", "_Yqi.fr3", "_Nrv100.fr3", "template.fr3"}) {
    Report r;
    ASSERT_TRUE(r.LoadFromFile(Shipped(name))) << name << ": " << r.LastError();
    // Has neither columns nor rows, so the layout must cope with fields it cannot find. It is
    // bound by address and has to live until Prepare has run.
    MemoryDataSet empty;
    // Both names are bound for every template, whichever of them it uses.
    r.BindDataSet("Devices", &empty);
    r.BindDataSet("SelectDevices", &empty);
    EXPECT_EQ(r.Prepare().pages.size(), 1u) << name;
  }
}

TEST(ShippedTemplates, DeviceListPrintsThroughDevicesTemplate) {
  TestApp();
  TempDir dir;
  Report r;
  ASSERT_TRUE(r.LoadFromFile(Shipped("Devices.fr3")));
  MemoryDataSet ds({"DEV_DATEREAD", "DEV_NOTES", "DEV_NUM", "MODEL_ID", "MODEL_NAME", "DEV_PTR", "DEV_PST", "NUMBER",
                    "DEV_BUSY", "DEV_ID", "PTR_ID", "PST_ID", "TYPE_ID", "CON_ID", "HDR_ID", "NUM_MASK", "DLL_ID"});
  using V = ReportValue;
  // Values go by position, in the order of the 17 column names above. DEV_NUM 1234 with the mask
  // of eight zeros has to print as 00001234.
  ds.AddRow({V::Date(EncodeDateTime(2024, 2, 1, 13, 45, 0)), V::Text("подвал"), V::Int(1234), V::Int(3),
             V::Text("НРВ-Н3"), V::Text("Школа №5"), V::Text("Теплосеть"), V::Text("+7 900 000-00-00"), V::Int(0),
             V::Int(1), V::Int(1), V::Int(2), V::Int(1), V::Null(), V::Int(1), V::Text("00000000"), V::Int(10)});
  // The sparse row: nulls for the date, notes, supplier and phone must not stop the printing. Its
  // number has bit 0x8000 set over 77, and the expected text is 00077, so that bit must not show.
  ds.AddRow({V::Null(), V::Null(), V::Int(0x8000 | 77), V::Int(7), V::Text("VA-Z"), V::Text("Аптека"), V::Null(),
             V::Null(), V::Int(0), V::Int(2), V::Null(), V::Null(), V::Int(2), V::Null(), V::Null(), V::Text("00000"),
             V::Int(4)});
  r.BindDataSet("Devices", &ds);
  std::string pdf = dir / "devices.pdf";
  ASSERT_TRUE(ExportPdf(r.Prepare(), pdf));
  std::string text = PdfText(pdf);
  // Checks that each text is present, not where it stands. The date is expected with a two-digit
  // year and no seconds, and the total counts both rows.
  for (const char* s : {"Таблица приборов", "Дата архива", "Номер прибора", "Исполнение", "Потребитель", "Поставщик",
                        "Номер телефона (IP)", "Примечание", "01.02.24 13:45", "00001234", "00077", "Школа №5",
                        "Теплосеть", "подвал", "Всего приборов: 2", "Страница 1 из 1"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n---\n" << text;
}
