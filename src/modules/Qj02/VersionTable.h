#pragma once

// The meters' version codes and the model names that go with them, and the
// identification bytes the Modbus readers accept. Codes are compared as
// 32-bit integers; a family has one or more rows of codes and one row of
// names, and a code's column in its rows is the index of its name.

#include <cstdint>
#include <string>
#include <vector>

namespace qj02 {

// Family selectors of the version table.
enum VersionFamily : int32_t {
  kVerNrv1 = 0,
  kVerNrv2 = 1,
  kVerNrv3 = 2,
  kVerJz1 = 3,
  kVerNrv100 = 7,
  kVerWz02 = 8,
  kVerJz2 = 9,
  kVerNrv120 = 14,
  kVerNrv130 = 15,
  kVerNrv20 = 16,
  kVerNrv30 = 17,
  kVerWz03 = 18,
};

// Column of the code in the family's code rows (the first column in which
// any row holds it), or -1; -1 for a selector the table does not have.
int32_t FindVersionIndex(int32_t family, int32_t code);
bool IsNrv5Code(int32_t code);

// The model name of a column, or "" when there is none. Nrv3 and Nrv5 share
// selector 2; Nrv12 and Nrv13 have names only (their columns come from
// selectors 1 and 2).
enum class NameRow { kOwn, kNrv5, kNrv12, kNrv13 };
std::string VersionName(int32_t family, int32_t column, NameRow row = NameRow::kOwn);

// Identification bytes the Modbus readers accept (byte 8 of the Nrv
// identification record, byte 6 of the Wz ones).
const std::vector<uint8_t>& AcceptedVersions(int32_t family);

}  // namespace qj02
