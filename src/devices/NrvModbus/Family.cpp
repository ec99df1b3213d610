#include "devices/NrvModbus/Family.h"

namespace nrv {

Ring RingOf(uint16_t highest, uint16_t oldest, uint16_t next) {
  Ring r;
  r.highest = highest;
  r.count = next >= oldest ? next - oldest : highest - oldest + next + 1;
  r.newest = next == 0 ? highest : static_cast<uint16_t>(next - 1);
  return r;
}

}  // namespace nrv
