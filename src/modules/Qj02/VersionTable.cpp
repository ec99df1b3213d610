/*
 * Turns a meter's version code into a column number and a column number into a model name, and
 * tells which identification bytes a family accepts. FindVersionIndex searches the code rows and
 * VersionName indexes the names, so the two orders must match: moving a code or a name alone would
 * give meters the wrong model. The data is constant and the lookups keep no state, so they can be
 * called in any order.
 */
#include "modules/Qj02/VersionTable.h"

#include <map>

namespace qj02 {

namespace {

struct FamilyVersions {
  std::vector<std::vector<int32_t>> codes;
  std::vector<const char*> names;
};

// These two rows serve both kVerNrv2 and kVerNrv3, so a change here alters the lookup of both
// families.
const std::vector<int32_t> kNrv2Rows[] = {{248, 249, 250, 252, 253, 254}, {227, 231, 235, 243, 247, 251}};
// Kept apart from the table because IsNrv5Code tests these two rows alone, while kVerNrv3 also
// holds them as its last rows.
const std::vector<int32_t> kNrv5Row1 = {195, 199, 203, 211, 215, 219};
const std::vector<int32_t> kNrv5Row2 = {163, 167, 171, 179, 183, 187};

const std::map<int32_t, FamilyVersions>& Table() {
  // Built on the first call and kept for the life of the program, so the references handed out
  // into it stay valid.
  static const std::map<int32_t, FamilyVersions> table = {
      {kVerNrv1,
       {{{0, 1, 2, 3, 4, 5, 6, 7}},
        {"НРВ-Н1-1.1", "НРВ-Н1-2.1", "НРВ-Н1-1.2", "НРВ-Н1-2.2", "НРВ-Н1-1.1", "НРВ-Н1-2.1", "НРВ-Н1-1.2",
         "НРВ-Н1-2.2"}}},
      {kVerNrv2,
       {{kNrv2Rows[0], kNrv2Rows[1]},
        {"НРВ-Н2-1.0", "НРВ-Н2-1.1", "НРВ-Н2-1.2", "НРВ-Н2-2.0", "НРВ-Н2-2.1", "НРВ-Н2-2.2"}}},
      {kVerNrv3,
       {{kNrv2Rows[0], kNrv2Rows[1], {131, 135, 139, 147, 151, 155}, kNrv5Row1, kNrv5Row2},
        {"НРВ-Н3-1.0", "НРВ-Н3-1.1", "НРВ-Н3-1.2", "НРВ-Н3-2.0", "НРВ-Н3-2.1", "НРВ-Н3-2.2"}}},
      {kVerJz1, {{{240, 240, 240}}, {"ZA-R1", "VA-Z", "DO-01.0.1"}}},
      {kVerNrv100, {{{257, 258, 514}}, {"НРВ-Н100.1.1", "НРВ-Н100.2.1", "НРВ-Н100.2.2"}}},
      {kVerWz02, {{{1, 257}}, {"ЩЮ-02.1.0", "ЩЮ-02.1.1"}}},
      {kVerJz2, {{{241}}, {"ZA-01.1.1"}}},
      {kVerNrv120, {{{257, 258, 514}}, {"НРВ-Н120.1.1", "НРВ-Н120.2.1", "НРВ-Н120.2.2"}}},
      {kVerNrv130, {{{257, 258, 514}}, {"НРВ-Н130.1.1", "НРВ-Н130.2.1", "НРВ-Н130.2.2"}}},
      {kVerNrv20, {{{257}}, {"НРВ-Н20.1.1"}}},
      {kVerNrv30, {{{257}}, {"НРВ-Н30.1.1"}}},
      {kVerWz03, {{{2, 258, 4, 260}}, {"ЩЮ-03.2.0", "ЩЮ-03.2.1", "ЩЮ-03.4.0", "ЩЮ-03.4.1"}}},
  };
  return table;
}

const std::vector<const char*> kNrv5Names = {"НРВ-Н5-1.0", "НРВ-Н5-1.1", "НРВ-Н5-1.2",
                                             "НРВ-Н5-2.0", "НРВ-Н5-2.1", "НРВ-Н5-2.2"};
const std::vector<const char*> kNrv12Names = {"НРВ-Н12-1.0", "НРВ-Н12-1.1", "НРВ-Н12-1.2",
                                              "НРВ-Н12-2.0", "НРВ-Н12-2.1", "НРВ-Н12-2.2"};
const std::vector<const char*> kNrv13Names = {"НРВ-Н13-1.0", "НРВ-Н13-1.1", "НРВ-Н13-1.2",
                                              "НРВ-Н13-2.0", "НРВ-Н13-2.1", "НРВ-Н13-2.2"};

}  // namespace

int32_t FindVersionIndex(int32_t family, int32_t code) {
  auto it = Table().find(family);
  if (it == Table().end()) return -1;
  const auto& rows = it->second.codes;
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  // Columns go outside and rows inside, so a repeated code gives its lowest column. In kVerJz1 the
  // code 240 fills three columns and gives 0; in kVerNrv2 the code 235 is found in the second row
  // at column 2.
  for (size_t c = 0; c < width; ++c)
    for (const auto& r : rows)
      if (c < r.size() && r[c] == code) return static_cast<int32_t>(c);
  return -1;
}

bool IsNrv5Code(int32_t code) {
  for (const auto* row : {&kNrv5Row1, &kNrv5Row2})
    for (int32_t c : *row)
      if (c == code) return true;
  return false;
}

std::string VersionName(int32_t family, int32_t column, NameRow row) {
  const std::vector<const char*>* names = nullptr;
  switch (row) {
    case NameRow::kNrv5: names = &kNrv5Names; break;
    case NameRow::kNrv12: names = &kNrv12Names; break;
    case NameRow::kNrv13: names = &kNrv13Names; break;
    case NameRow::kOwn: {
      auto it = Table().find(family);
      if (it != Table().end()) names = &it->second.names;
      break;
    }
  }
  // The -1 of FindVersionIndex ends here as an empty name, so callers may pass its result on
  // unchecked.
  if (!names || column < 0 || column >= static_cast<int32_t>(names->size())) return {};
  return (*names)[static_cast<size_t>(column)];
}

const std::vector<uint8_t>& AcceptedVersions(int32_t family) {
  // A family without a list gets the empty one, against which no identification byte can match.
  static const std::vector<uint8_t> both = {1, 2}, first = {1}, none;
  switch (family) {
    case kVerNrv100:
    case kVerNrv120:
    case kVerNrv130: return both;
    case kVerNrv20:
    case kVerNrv30:
    case kVerWz02:
    case kVerWz03: return first;
    default: return none;
  }
}

}  // namespace qj02
