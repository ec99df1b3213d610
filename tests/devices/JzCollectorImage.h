#pragma once

// The collector image of a simulated Jz-protocol device, as the families'
// plug-in tests hand it to command 20: the identification's 11 bytes, the
// current values, then the hours and the days (their data without the
// echo byte and check sum), either counted (the days right after the
// hours) or full (every slot, the days at their fixed offset).

#include <algorithm>
#include <cstddef>
#include <vector>

#include "JzSimulator.h"
#include "runtime/Plugin.h"

struct JzImageLayout {
  size_t fullSize;   // bytes of a full image
  size_t current;    // bytes of current values after the identification
  size_t hour, day;  // bytes of one hour and one day
  size_t fullDayAt;  // where the days start in a full image
};

inline std::vector<uint8_t> JzCollectorImage(const jzsim::Memory& m, bool full, const JzImageLayout& l) {
  jzsim::Simulator sim(m);
  jzsim::Bytes req{6};
  const jzsim::Bytes id = sim.Take(req)->bytes;
  const size_t recordsAt = 11 + l.current;
  std::vector<uint8_t> image(full ? l.fullSize : recordsAt + l.hour * m.hours.size() + l.day * m.days.size(), 0);
  std::copy(id.begin() + 1, id.begin() + 12, image.begin());
  std::copy(m.current.begin() + 1, m.current.begin() + 1 + static_cast<long>(l.current), image.begin() + 11);
  for (size_t i = 0; i < m.hours.size(); ++i)
    std::copy(m.hours[i].begin() + 1, m.hours[i].begin() + 1 + static_cast<long>(l.hour),
              image.begin() + static_cast<long>(recordsAt + l.hour * i));
  const size_t dayAt = full ? l.fullDayAt : recordsAt + l.hour * m.hours.size();
  for (size_t i = 0; i < m.days.size(); ++i)
    std::copy(m.days[i].begin() + 1, m.days[i].begin() + 1 + static_cast<long>(l.day),
              image.begin() + static_cast<long>(dayAt + l.day * i));
  return image;
}

// Command 20 (on a command record `cmd`) handing on `image`: its day and
// hour counts (days 0xFFFF: the full form) and, with `prefix`, the
// collector's page of 256 bytes in front of it (an image-prefix word set).
inline stFunctionParams JzImageCommand(stFunctionParams cmd, std::vector<uint8_t>& image, int32_t days,
                                       int32_t hours, bool prefix = false) {
  cmd.CommandCode = kCmdStoreImage;
  cmd.Data = image.data();
  cmd.Values[0] = days;
  cmd.Values[1] = hours;
  cmd.Values[2] = static_cast<int32_t>(image.size());
  cmd.Values[4] = prefix ? 1 : 0;
  return cmd;
}
