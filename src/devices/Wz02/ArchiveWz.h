#pragma once

// The archive of one Wz02 read ("ЩЮ-02"): the identification, a header with
// the device number, the clock and the current values, and the day and hour
// pages. A direct read, a device image, the device file and the modem
// adapter module fill it; the store writes it.
//
// The header and the pages cross library and file boundaries in fixed
// byte forms (little-endian; TDateTime and double as IEEE doubles):
//   header (66 bytes)  0 device number u32, 4 device clock, 12 current word
//                      0 i16, 14 current date-time, 22 current word 7 i16,
//                      24 V1, 32 reverse total, 40 C1 f32, 44 TAU1 u32,
//                      48 TAU1_HC u32, 52 P1, 60 Err1 u16, 62 SysErr1 u16,
//                      64 network number i16
//   page (28 bytes)    0 date, 8 V1 f32, 12 P1, 20 TAU1 u16, 22 TAU1_HC u16,
//                      24 Err1, 25 SysErr1, 26 extra byte, 27 unfinished day

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/DateTime.h"

struct archive_wz {
  static constexpr size_t kIdentSize = 20;
  static constexpr size_t kHeaderSize = 66;
  static constexpr size_t kPageSize = 28;
  static constexpr size_t kRecordSize = 16;  // an archive record of the device

  struct page {
    TDateTime date = 0;  // the day (midnight) or the start of the hour
    float V1 = 0;
    double P1 = 0;
    uint16_t TAU1 = 0;
    uint16_t TAU1_HC = 0;
    uint8_t Err1 = 0;
    uint8_t SysErr1 = 0;
    uint8_t extra = 0;
    uint8_t unfinished = 0;  // 1: the day page built from the current day's hours
    bool operator==(const page&) const = default;
  };

  // Identification: tag (4), version word (low byte first), kind code,
  // second identification byte; the rest zero unless a device file gives it.
  std::array<uint8_t, kIdentSize> ident{};
  uint32_t device_number = 0;
  TDateTime device_clock = 0;
  int16_t current_word0 = 0;
  TDateTime current_time = 0;
  int16_t current_word7 = 0;
  double V1 = 0;
  double V1_reverse = 0;
  float C1 = 0;
  uint32_t TAU1 = 0;
  uint32_t TAU1_HC = 0;
  double P1 = 0;
  uint16_t Err1 = 0;
  uint16_t SysErr1 = 0;
  int16_t net_number = 0;
  std::vector<page> days;
  std::vector<page> hours;
  uint8_t first_hour = 1;  // cleared by the first hour record

  // Converted current block (68 bytes used) and settings image (158 bytes):
  // 0, or 2 when a date or time is invalid (the device number, and the clock
  // when only the second date failed, are set already).
  int add_current(const uint8_t* current, const uint8_t* settings);
  // A 16-byte day record: 0, or 2 for an invalid date (nothing added).
  int add_day_record(const uint8_t* record);
  // A 16-byte hour record: 0, or 2 for an invalid date or hour. The first
  // hour on another calendar day than the device clock ends the current
  // day: the hours gathered before it become the unfinished day, in front
  // of the day list.
  int add_hour_record(const uint8_t* record);
  void clear_hours() {
    hours.clear();
    first_hour = 1;
  }

  void SetIdentification(const uint8_t* id20) { std::copy(id20, id20 + kIdentSize, ident.begin()); }
  uint16_t Version() const { return static_cast<uint16_t>(ident[4] | (ident[5] << 8)); }
  uint8_t Kind() const { return ident[6]; }
  // NRV_HDR.HDR_VER: kind code x 256 + the second identification byte.
  int32_t HeaderVersion() const { return ident[6] * 256 + ident[7]; }

  void WriteHeader(uint8_t* out) const;  // kHeaderSize bytes
  void ReadHeader(const uint8_t* in);
  static void WritePage(const page& p, uint8_t* out);  // kPageSize bytes
  static page ReadPage(const uint8_t* in);
};

// The archive as the host relays it from the modem adapter module (command 19).
struct stArchiveWz02 {
  int32_t RelayNumber = 0;
  archive_wz Archive;
};
