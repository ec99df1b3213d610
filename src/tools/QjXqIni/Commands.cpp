/*
 * Edits a fixed array of device words and fills the adapter's command record from it and from the
 * other settings. A meter is addressed in two ways: by slot, its index in the array, and by list
 * line, which counts used slots alone. SlotOfLine translates a line into a slot for editing,
 * deleting and collecting addresses. PreparedWords then turns the edited words into the form that
 * FillDeviceCommand copies into the record.
 */
#include "tools/QjXqIni/Commands.h"

#include <algorithm>
#include <cstring>

#include "modules/QjXqCore/QjXqParams.h"
#include "tools/QjXqIni/ConfigFiles.h"

namespace dortex::qjxqini {

bool SlotUsed(uint16_t w) { return w != 0 && w != 0xFFFF; }

std::vector<std::string> DeviceListLines(const DeviceWords& w, bool* fast) {
  std::vector<std::string> lines;
  for (uint16_t word : w) {
    if (!SlotUsed(word)) continue;
    lines.push_back("Прибор №" + std::to_string(lines.size() + 1) + ". Сетевой адрес: " + std::to_string(word & 0x7F));
    // Each used word overwrites the flag, so the last one decides; with no used slot the caller's
    // value stays as it was.
    if (fast) *fast = (word & 0x80) != 0;
  }
  return lines;
}

int SlotOfLine(const DeviceWords& w, int line) {
  int seen = 0;
  for (int i = 0; i < static_cast<int>(w.size()); ++i)
    if (SlotUsed(w[i]) && seen++ == line) return i;
  return -1;
}

bool AddDevice(DeviceWords& w, uint8_t address) {
  for (uint16_t& word : w)
    if (!SlotUsed(word)) {
      word = address & 0x7F;
      return true;
    }
  return false;
}

bool EditDevice(DeviceWords& w, int line, uint8_t address) {
  const int slot = SlotOfLine(w, line);
  if (slot < 0) return false;
  w[slot] = address & 0x7F;
  return true;
}

bool DeleteDevice(DeviceWords& w, int line) {
  const int slot = SlotOfLine(w, line);
  if (slot < 0) return false;
  DeviceWords kept{};
  size_t n = 0;
  for (int i = 0; i < static_cast<int>(w.size()); ++i)
    if (i != slot && SlotUsed(w[i])) kept[n++] = w[i];
  w = kept;
  return true;
}

std::vector<uint8_t> OtherAddresses(const DeviceWords& w, int except) {
  std::vector<uint8_t> out;
  const int skip = except >= 0 ? SlotOfLine(w, except) : -1;
  for (int i = 0; i < static_cast<int>(w.size()); ++i)
    if (i != skip && SlotUsed(w[i])) out.push_back(static_cast<uint8_t>(w[i] & 0x7F));
  return out;
}

DeviceWords PreparedWords(const DeviceWords& w, bool fast) {
  DeviceWords out{};
  for (size_t i = 0; i < w.size(); ++i) {
    // Words keep their slots here, gaps included. A word 0x80 counts as used but holds address 0,
    // so it goes out as 0.
    if (!SlotUsed(w[i]) || (w[i] & 0x7F) == 0) continue;
    out[i] = static_cast<uint16_t>((w[i] & 0x7F) | (fast ? 0x80 : 0));
  }
  return out;
}

std::optional<uint8_t> AdapterAddressOf(const std::string& text) {
  // Three digits bound v at 999, so the sum cannot overflow before the range check.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

void FillClockCommand(stFunctionParams& p, TDateTime now) {
  const qjxq::BcdClock c = qjxq::EncodeBcdClock(now);
  std::memcpy(p.ClockBcd, c.data(), c.size());
}

void FillRtcCommand(stFunctionParams& p, int rtc) {
  p.ClockCorrection = static_cast<uint8_t>(std::clamp(rtc, -30, 30) + 30);
}

void FillDeviceCommand(stFunctionParams& p, const DeviceWords& prepared) {
  for (size_t i = 0; i < prepared.size(); ++i) p.AdapterDevices[i] = static_cast<int16_t>(prepared[i]);
}

void FillModemCommand(stFunctionParams& p, int seize, int release, const std::array<std::string, 4>& strings) {
  p.LineTime1 = static_cast<uint16_t>(seize);
  p.LineTime2 = static_cast<uint16_t>(release);
  char* fields[] = {p.Text1, p.Text2, p.Text3, p.Text4};
  for (size_t i = 0; i < 4; ++i) {
    // Zeroing first leaves a closing zero and nothing of a longer earlier text.
    std::memset(fields[i], 0, kCommandTextSize);
    const std::string t = TrimText(strings[i]);
    std::memcpy(fields[i], t.data(), std::min(t.size(), static_cast<size_t>(kCommandTextSize) - 1));
  }
}

}  // namespace dortex::qjxqini
