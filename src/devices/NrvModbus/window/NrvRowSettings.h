#pragma once

// The stored settings block of the current row of a current-values query.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"

namespace nrvwin {

// The SETTINGS blob of the current row, zero-filled (or cut) to `size`
// bytes; empty when the query has no row or the row keeps no settings.
inline std::vector<uint8_t> RowSettings(TIBQuery& cur, size_t size) {
  if (!cur.Active() || cur.IsEmpty()) return {};
  TField* f = cur.FindField("SETTINGS");
  if (!f || f->IsNull()) return {};
  const std::string bytes = f->AsString();
  if (bytes.empty()) return {};
  std::vector<uint8_t> block(size, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  return block;
}

}  // namespace nrvwin
