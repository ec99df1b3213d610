/*
 * Finds the plug-in, model and archive family for a meter that a module read. The first
 * identification page is compared with a table of tags at fixed offsets, and when none matches,
 * ranges of the model code decide. Results go back through the two references.
 */
#include "app/reads/ModuleMeters.h"

#include <cstring>

namespace dortex::app {

namespace {

bool TagAt(const stBuffer& page, size_t at, const char* tag) {
  return std::memcmp(page.data() + at, tag, std::strlen(tag)) == 0;
}

}  // namespace

bool ModuleMeterKind(const stDeviceParams& e, MeterKind& k, int32_t& serial) {
  using F = RelayFamily;
  // A meter without identification pages leaves this buffer zeroed, so no tag matches and the
  // model code decides.
  stBuffer ident{};
  if (!e.IdentPages.empty()) ident = e.IdentPages.front();
  struct Tag {
    size_t at;
    const char* tag;
    int32_t dll;
    const char* model;
    int width;
    F family;
  };
  // In this order: the first tag found wins.
  static const Tag tags[] = {{0, "NRV100", 12, "НРВ-Н100", 8, F::Nrv100}, {0, "NRV120", 19, "НРВ-Н120", 8, F::Nrv120},
                             {0, "NRV130", 20, "НРВ-Н130", 8, F::Nrv130}, {0, "NRV020", 21, "НРВ-Н20", 8, F::Nrv20},
                             {0, "NRV030", 22, "НРВ-Н30", 8, F::Nrv30},   {0, "WZ02", 8, "ЩЮ-02", 9, F::Wz02},
                             {0, "WZ03", 23, "ЩЮ-03", 9, F::Wz03},        {16, "DOZ7", 15, "ВКТ-7", 9, F::Doz7},
                             {3, "SPT941", 17, "СПТ-941", 9, F::Spt94x},  {3, "SPT943", 17, "СПТ-943", 9, F::Spt94x}};
  serial = e.DevNum;
  for (const auto& t : tags)
    if (TagAt(ident, t.at, t.tag)) {
      k = {t.dll, t.model, t.width, t.family};
      return true;
    }
  const int32_t c = e.ModelCode;
  if (c >= 0 && c <= 7) k = {1, "НРВ-Н1", 5, F::Nrv1};
  else if (c == 8) k = {2, "НРВ-Н2", 5, F::Nrv2};
  else if (c == 9 || c == 10) k = {3, "НРВ-Н3", 5, F::Nrv3};
  else if (c == 11) k = {10, "НРВ-Н13", 5, F::Nrv13};
  else if (c == 12) k = {11, "НРВ-Н12", 5, F::Nrv12};
  else if (c == 240) {
    // Bit 15 of the serial number tells the two models apart, so the model is chosen before the
    // bit is cleared: 32773 gives VA-Z with serial 5, while 5 gives ZA-R1 unchanged.
    k = {4, serial >= 32768 ? "VA-Z" : "ZA-R1", 5, F::Jz1};
    if (serial >= 32768) serial &= 0x7FFF;
  } else if (c == 241) k = {14, "ZA-01.1.1", 5, F::Jz2};
  else return false;
  return true;
}

}  // namespace dortex::app
