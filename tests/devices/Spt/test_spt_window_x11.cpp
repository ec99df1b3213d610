// The SPT-941 data window on a real X server with a window manager: the
// device box's consumer and supplier read from the start of their names,
// also after the window has filled the box again as its rows opened and the
// operator moved through them.

#include <gtest/gtest.h>

#include <string>

#include "InfoEditOnScreen.h"
#include "SptWindowDb.h"
#include "devices/Spt/window/SptWindow.h"
#include "platform/gui/WindowFit.h"

namespace {

const char* const kConsumer = "Товарищество собственников жилья Школьная улица дом 12 корпус 3";
const char* const kSupplier = "Муниципальное унитарное предприятие Тепловые сети города";

class SptWindowOnScreen : public SptWindow {
 protected:
  void Exec(const std::string& sql, const DbParams& params = {}) {
    TIBTransaction trn(*db_, {"concurrency", "nowait"});
    trn.StartTransaction();
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.SetParams(params);
    q.ExecQuery();
    trn.Commit();
  }
};

TEST_F(SptWindowOnScreen, ConsumerAndSupplierReadFromTheStartOfTheirNames) {
  const int32_t devId = Seed(kSpt941Model, Archive(kSpt941Model), 1);
  Exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (5, 0, :N)", {{"N", kConsumer}});
  Exec("insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (6, 1, :N)", {{"N", kSupplier}});
  Exec("update DEVICES set PTR_ID = 5, PST_ID = 6 where DEV_ID = :D", {{"D", devId}});
  Td_Spt w;
  w.OpenDevice(db_.get(), devId);
  dortex::ShowPainted(&w, 5000);
  auto check = [&](const char* when) {
    ExpectNameFromItsStart(w.edPtr, kConsumer, when);
    ExpectNameFromItsStart(w.edPst, kSupplier, when);
  };
  check("opened");
  // The operator moves through the current values and the days.
  w.qrCur->First();
  w.qrCur->Last();
  w.update();
  check("after moving");
  w.close();
}

}  // namespace
