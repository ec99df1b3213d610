// The Nrv100 data window on a real X server with a window manager: the info
// panel's consumer and supplier read from the start of their names, also
// after the window has filled the panel again as its rows opened and the
// operator moved through them.

#include <gtest/gtest.h>

#include <string>

#include "InfoEditOnScreen.h"
#include "NrvWindowSuite.h"
#include "devices/Nrv100/window/Nrv100Window.h"
#include "runtime/DateTime.h"

namespace {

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
  NameConsumerAndSupplier([](const std::string& sql, const DbParams& p) { Exec(sql, p); }, devId);
  Td_Nrv100 w;
  w.OpenDevice(db_, devId);
  ExpectNamesFromTheirStart(w, w.DBEdit4, w.DBEdit5);
}

}  // namespace
