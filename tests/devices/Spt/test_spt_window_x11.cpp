// The SPT-941 data window on a real X server with a window manager: the
// device box's consumer and supplier read from the start of their names,
// also after the window has filled the box again as its rows opened and the
// operator moved through them.

#include <gtest/gtest.h>

#include <string>

#include "InfoEditOnScreen.h"
#include "SptWindowDb.h"
#include "devices/Spt/window/SptWindow.h"

namespace {

class SptWindowOnScreen : public SptWindow {
 protected:
  void Exec(const std::string& sql, const DbParams& params) {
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
  NameConsumerAndSupplier([this](const std::string& sql, const DbParams& p) { Exec(sql, p); }, devId);
  Td_Spt w;
  w.OpenDevice(db_.get(), devId);
  ExpectNamesFromTheirStart(w, w.edPtr, w.edPst);
}

}  // namespace
