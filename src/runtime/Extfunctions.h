#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/Export.h"

// ---- keyboard filter of numeric edit fields -------------------------------

// Filters a key typed into a numeric edit field: returns the field's text
// with the (possibly changed) key appended. The key is set to 0 (dropped,
// with a beep) when the text would no longer be a number: a floating-point
// number when floatAllowed, else a 32-bit integer. Backspace passes; with
// floatAllowed "," and "." become the locale's decimal separator.
DORTEX_API std::string FilterNumericKey(const std::string& text, char32_t* key, bool floatAllowed);

// The decimal separator of the current locale ("," under a Russian locale).
DORTEX_API char32_t DecimalSeparator();

// The computer's beep; the GUI installs its own handler, without one it is
// silent.
using BeepHandler = void (*)();
DORTEX_API void SetBeepHandler(BeepHandler handler);
DORTEX_API void Beep();

// ---- serial ports ---------------------------------------------------------

// The serial ports that can be opened now, each followed by "\r\n" (empty
// when there is none). Ports are named by their short device name
// ("ttyS0", "ttyUSB0", "ttyACM0") found in devDir (normally /dev).
DORTEX_API std::string ListSerialPorts();
DORTEX_API std::string ListSerialPortsIn(const std::string& devDir);

// The device path of a port name as stored in the device and connection
// rows. A short device name maps into /dev; a "COMn" name of older data maps
// to the path set for it under the "ports" settings key (default
// /dev/ttyS(n-1)). A name holding "/" or "..", or an empty one, is refused:
// the result is empty.
DORTEX_API std::string ResolveSerialPort(const std::string& name);

// ---- owned byte buffer ----------------------------------------------------

class DORTEX_API Noncopyable {
 public:
  Noncopyable() {}
  Noncopyable(const Noncopyable&) = delete;
  Noncopyable& operator=(const Noncopyable&) = delete;
};

class DORTEX_API AutoBuffer : public Noncopyable {
 public:
  explicit AutoBuffer(size_t size);
  ~AutoBuffer();
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

// ---- Russian word forms ---------------------------------------------------

// Index into a 21-entry table of word forms for the counts 0 to 20: a count
// up to 20 is its own index; a larger count gets the index of a count with
// the same Russian agreement (21 -> 1, 22 -> 2, 25 -> 5, 111 -> 11).
DORTEX_API int WordEndingIndex(int count);

// ---- CRC-16/MODBUS and unit conversions -----------------------------------

// CRC-16/MODBUS of count bytes (0xFFFF for no bytes; a negative count counts
// as no bytes).
DORTEX_API uint16_t CalcCrc16(const uint8_t* data, int32_t count);

DORTEX_API double CalToJoule(double x);
DORTEX_API double CalToWattHour(double x);
DORTEX_API double JouleToCal(double x);
DORTEX_API double JouleToWattHour(double x);
DORTEX_API double WattHourToJoule(double x);
DORTEX_API double WattHourToCal(double x);
DORTEX_API double KgfToPascal(double x);
DORTEX_API double KgfToBar(double x);
DORTEX_API double PascalToKgf(double x);
DORTEX_API double PascalToBar(double x);
DORTEX_API double BarToPascal(double x);
DORTEX_API double BarToKgf(double x);
DORTEX_API double ToMega(double x);
DORTEX_API double ToGiga(double x);
