#pragma once

// What the configurator's tabs put into the command record of the adapter
// modules, and the device list of the "Сеть" tab. The window keeps the
// values; these functions hold the rules.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/Plugin.h"

namespace dortex::qjxqini {

// Network address of the modem adapter.
inline constexpr uint8_t kModemAdapterAddress = 21;

using DeviceWords = std::array<uint16_t, 5>;

// A slot holding a meter: neither 0 nor 0xFFFF.
bool SlotUsed(uint16_t w);
// The lines of the list box ("Прибор №n. Сетевой адрес: a") and whether the
// last listed meter runs at 9600 baud.
std::vector<std::string> DeviceListLines(const DeviceWords& w, bool* fast = nullptr);
// The slot of list line i (the i-th used slot); -1 when there is none.
int SlotOfLine(const DeviceWords& w, int line);
// Stores a new meter address (bit 7 clear) in the first free slot; false
// when every slot is used.
bool AddDevice(DeviceWords& w, uint8_t address);
// Changes the address of the meter on list line i (bit 7 clear).
bool EditDevice(DeviceWords& w, int line, uint8_t address);
// Removes the meter of list line i; the meters behind it move up.
bool DeleteDevice(DeviceWords& w, int line);
// Addresses of the meters other than the one on list line `except` (-1:
// all), for the address dialog's check against doubles.
std::vector<uint8_t> OtherAddresses(const DeviceWords& w, int except);
// The words as command 11 sends them: an empty slot or an address 0 as 0,
// else the address with bit 7 set for 9600 baud.
DeviceWords PreparedWords(const DeviceWords& w, bool fast);

// The adapter's network address typed by the user: 0 .. 255, else nothing.
std::optional<uint8_t> AdapterAddressOf(const std::string& text);

// Command 9: the computer's clock in BCD with the day of week (1 Sunday).
void FillClockCommand(stFunctionParams& p, TDateTime now);
// Command 10 of the modem adapter: the clock correction -30 .. 30.
void FillRtcCommand(stFunctionParams& p, int rtc);
// Command 11.
void FillDeviceCommand(stFunctionParams& p, const DeviceWords& prepared);
// Command 12: the line times and the four modem strings (trimmed).
void FillModemCommand(stFunctionParams& p, int seize, int release, const std::array<std::string, 4>& strings);

}  // namespace dortex::qjxqini
