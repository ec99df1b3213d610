/*
 * Picks the listed model an unlisted code is stored under, builds its log line, and turns a ring's
 * raw positions into a count and a newest slot.
 */
#include "devices/NrvModbus/Family.h"

#include <cstdlib>

namespace nrv {

int Family::StoreModelIndex(uint16_t code) const {
  const int own = ModelIndex(code);
  if (own >= 0 || !unknownModelReadOn) return own;
  int best = -1, bestDistance = 0;
  for (size_t i = 0; i < models.size(); ++i) {
    const int d = std::abs(static_cast<int>(models[i].code) - code);
    if (best < 0 || d < bestDistance ||
        (d == bestDistance && models[i].code < models[static_cast<size_t>(best)].code)) {
      best = static_cast<int>(i);
      bestDistance = d;
    }
  }
  return best;
}

std::string UnknownModelLine(const char* operation, const std::string& meter, uint16_t code) {
  return std::string("[ExchangeThread::") + operation + "] " + meter + "Считывается прибор неизвестной модификации " +
         std::to_string(code >> 8) + "." + std::to_string(code & 0xFF);
}

Ring RingOf(uint16_t highest, uint16_t oldest, uint16_t next) {
  Ring r;
  r.highest = highest;
  // With highest 9, oldest 7 and next 2 the used slots are 7, 8, 9, 0, 1: 9 - 7 + 2 + 1 = 5. Equal
  // oldest and next count as an empty ring.
  r.count = next >= oldest ? next - oldest : highest - oldest + next + 1;
  r.newest = next == 0 ? highest : static_cast<uint16_t>(next - 1);
  return r;
}

}  // namespace nrv
