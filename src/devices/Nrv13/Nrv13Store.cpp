#include "devices/Nrv13/Nrv13Store.h"

#include "devices/Nrv13/Nrv13Family.h"
#include "runtime/Plugin.h"

namespace {

// The error columns of Nrv13's day and hour rows.
template <class R>
void AddErrors(Nrv3Row& row, const R& r) {
  row.Add("GG_Error", static_cast<int>(r.GG_Error));
  row.Add("ZG_Error", static_cast<int>(r.ZG_Error));
}

}  // namespace

Nrv13StoreResult SaveNrv13Archive(TIBTransaction& trn, const Nrv13StoreInput& in) {
  Nrv3TableStoreInput<archive_nrv13> t;
  static_cast<dortex::plugin::StoreRequest&>(t) = in;
  t.archive = in.archive;
  t.meter = kNrv13Family;
  // A failed closing is tried again by the read's step, in the open
  // transaction.
  t.failures.closingLeavesOpen = true;
  t.dayColumns = [](Nrv3Row& row, const archive_nrv13::day_record& d) { AddErrors(row, d); };
  t.hourColumns = [](Nrv3Row& row, const archive_nrv13::hour_record& r) { AddErrors(row, r); };
  t.currentColumns = [](Nrv3Row& row, const archive_nrv13& a) {
    row.Add("ST_ERR_AF1", static_cast<int>(a.ST_ERR_AF1));
    row.Add("ST_ERR_AF2", static_cast<int>(a.ST_ERR_AF2));
    row.Add("ST_ERR_14", static_cast<int>(a.ST_ERR_14));
    AddErrors(row, a);
  };
  return SaveNrv3TableArchive(trn, t);
}
