// The Nrv100 data window on a real X server with a window manager: the info
// panel's consumer and supplier read from the start of their names, also
// after the window has filled the panel again as its rows opened and the
// operator moved through them.

#include <gtest/gtest.h>

#include <string>

#include "InfoEditOnScreen.h"
#include "NrvWindowSuite.h"
#include "devices/Nrv100/window/Nrv100Window.h"
#include "platform/gui/WindowFit.h"
#include "runtime/DateTime.h"

namespace {

const char* const kConsumer = "Товарищество собственников жилья Школьная улица дом 12 корпус 3";
const char* const kSupplier = "Муниципальное унитарное предприятие Тепловые сети города";

class Nrv100WindowOnScreen : public NrvWindowSuite {
 protected:
  static void SetUpTestSuite() { OpenSuite("nrv100x11.fdb", {"Nrv100_Dev"}); }
};

TEST_F(Nrv100WindowOnScreen, ConsumerAndSupplierReadFromTheStartOfTheirNames) {
  int hdr = 0;
  const int32_t devId = AddDevice("НРВ-Н100.1.1", 12001, hdr);
  for (int day : {9, 10})
    Insert("NRV100_CUR",
           {{"HDR_ID", hdr}, {"CURDATE", DbValue::Timestamp(EncodeDateTime(2024, 3, day, 12, 0, 0))}, {"C1_SHM", 1}},
           "CUR_ID");
  Exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (5, 0, :N)", {{"N", kConsumer}});
  Exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (6, 1, :N)", {{"N", kSupplier}});
  Exec("update DEVICES set PTR_ID = 5, PST_ID = 6 where DEV_ID = :D", {{"D", devId}});
  Td_Nrv100 w;
  w.OpenDevice(db_, devId);
  dortex::ShowPainted(&w, 5000);
  auto check = [&](const char* when) {
    ExpectNameFromItsStart(w.DBEdit4, kConsumer, when);
    ExpectNameFromItsStart(w.DBEdit5, kSupplier, when);
  };
  check("opened");
  // The operator moves through the current values.
  w.qrCur->First();
  w.qrCur->Last();
  w.update();
  check("after moving");
  w.close();
}

}  // namespace
