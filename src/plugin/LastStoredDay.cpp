/*
 * Up to three id lookups, each needing the one before, lead to the caller's day query; all share
 * the transfer's transaction, and an exception at any step turns into the result 0.
 */
#include "plugin/LastStoredDay.h"

#include "platform/db/DataSet.h"
#include "plugin/ExchangeThread.h"

namespace dortex::plugin {

TDateTime LookUpLastStoredDay(ExchangeThread& t, const std::string& typeName, const std::string& modelName,
                              const std::string& select, int32_t number) {
  try {
    // No row and a NULL id both give 0, which the steps below take as "not found".
    auto id = [&](const std::string& sql, const DbParams& values) -> int32_t {
      TIBSQL q(t.Trn());
      q.SetSQL(sql);
      q.SetParams(values);
      q.ExecQuery();
      const int32_t v = q.Eof() || q.Field(0).IsNull() ? 0 : q.Field(0).AsInteger();
      q.Close();
      return v;
    };
    const int32_t type = id("select Type_Id from DEVTYPES where Type_Name = :Name", {{"Name", typeName}});
    const int32_t model =
        type ? id("select Model_Id from DEVMODELS where Model_Name = :Name", {{"Name", modelName}}) : 0;
    // An unknown type name leaves type, model and dev at 0 after a single query.
    const int32_t dev = type && model ? id("select Dev_Id from DEVICES where (Dev_Num = :Num) and (Type_Id = :Type) "
                                           "and (Model_Id = :Model)",
                                           {{"Num", std::to_string(number)}, {"Type", type}, {"Model", model}})
                                      : 0;
    // Runs even with dev 0, so a missing device normally ends as an empty result.
    TIBSQL q(t.Trn());
    q.SetSQL(select);
    q.ParamByName("Dev_Id") = dev;
    q.ExecQuery();
    // An aggregate such as max() over no rows yields one NULL row, so Eof alone would not catch
    // it.
    const TDateTime day = !q.Eof() && !q.Field(0).IsNull() ? q.Field(0).AsDateTime() : 0;
    q.Close();
    t.Trn().Commit();
    return day;
  } catch (...) {
    // The read then fetches everything; nothing else is said of it.
    try {
      // A failure here is swallowed too, so the caller still gets 0.
      if (t.Trn().InTransaction()) t.Trn().Commit();
    } catch (...) {
    }
    return 0;
  }
}

}  // namespace dortex::plugin
