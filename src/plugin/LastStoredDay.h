#pragma once

// The newest day a device already has in the database, for reads that
// fetch only what is new: the device is found by its type name, model
// name and number, then the family's day query runs with its Dev_Id.

#include <cstdint>
#include <string>

#include "runtime/DateTime.h"

namespace dortex::plugin {

class ExchangeThread;

// `select` has one parameter, :Dev_Id, and gives the newest stored day in
// its first column. Runs on the transfer's store transaction and commits
// it. 0 when the device or its rows are missing, or when a query fails (an
// open transaction is committed; the read then fetches everything).
TDateTime LookUpLastStoredDay(ExchangeThread& t, const std::string& typeName, const std::string& modelName,
                              const std::string& select, int32_t number);

}  // namespace dortex::plugin
