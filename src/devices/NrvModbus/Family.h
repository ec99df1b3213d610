#pragma once

// What an Nrv Modbus family gives the core: data only. The reading
// procedure, the store, the device file and the image decoding read a
// meter of any family from this description.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Columns.h"
#include "devices/NrvModbus/Frames.h"
#include "devices/NrvModbus/Link.h"
#include "runtime/JQException.h"

namespace nrv {

struct Model {
  uint16_t code;     // the identification's model code
  const char* name;  // DEVMODELS.MODEL_NAME
};

// A device tag that belongs to another plug-in, with the error that hands
// the meter on.
struct ForeignTag {
  const char* tag;
  int32_t code;
  const char* text;
};

// A register block the reading takes whole.
struct Block {
  uint16_t firstRegister;  // five-digit numbering
  int32_t bytes;
  std::span<const ByteOrderEntry> map;
  const char* operation;  // the request's name in "Невозможно выполнить команду X()"
};

// Positions of the ring words in the converted input block (word numbers).
struct RingWords {
  uint16_t hourHighest, hourOldest, hourNext;
  uint16_t dayHighest, dayOldest, dayNext;
};

// Where a device image in ring form holds what (byte offsets). The counted
// form puts the identification at 128 and the blocks from 256 on.
struct RingImage {
  uint32_t ident = 1;
  uint32_t settings = 11;
  uint32_t input = 1536;
  uint32_t records = 2560;
};

// A part of a record guarded by a CRC-16/MODBUS of its bytes, stored low
// byte first right after them.
struct CrcPart {
  uint16_t from;
  uint16_t length;
};

// Where the identification data hold the tag, the model code (uint16, low
// byte first) and the version (major byte, then minor), and how many bytes
// of it the archive keeps (the rest of its 20 bytes stay zero).
struct IdentLayout {
  uint8_t tagLength = 6;
  uint8_t modelAt = 6;
  uint8_t versionAt = 8;
  uint8_t bytes = 10;
  uint16_t Model(const uint8_t* id) const { return static_cast<uint16_t>(id[modelAt] | (id[modelAt + 1] << 8)); }
  uint16_t Version(const uint8_t* id) const { return static_cast<uint16_t>(id[versionAt] * 256 + id[versionAt + 1]); }
};

struct Family {
  int32_t dllId = 0;
  const char* familyName = "";     // descriptor text
  const char* deviceType = "Тепловычислители";  // DEVTYPES.TYPE_NAME
  const char* meterName = "";      // "НРВ-Н100": texts and log lines
  // A failed store: its header and its rows end with 1022 (else they are the
  // calling step's own failure), and a failed statement of its own writes
  // "[ExchangeThread::SaveInDB] <storeLogTag> <message>" (empty: no line).
  bool storeHeaderEnds1022 = false;
  bool storeRowsEnd1022 = false;
  const char* storeLogTag = "";
  // A failure of the store's closing (current row, release, commit) ends
  // with 1022 and leaves the transaction open: a read tries its storing step
  // again (else the store is rolled back and the command ends).
  bool storeClosingRepeats = false;
  const char* tag = "";            // identification tag of its meters
  IdentLayout ident;
  std::vector<uint8_t> versions;   // accepted major versions
  std::vector<Model> models;
  std::vector<ForeignTag> foreign;  // tags of the sibling plug-ins
  int32_t ownForeignCode = 0;       // 1025: an own tag with an unaccepted version
  const char* ownForeignText = "";
  // An unaccepted version, when told apart from a foreign tag (a device image
  // is then refused in the same words as a read).
  const char* versionText = nullptr;
  // A read or an image of a model code not among `models` ends with this
  // code (1024 hands the meter on, its model code in the result block).
  int32_t unknownModelCode = jq::kCommandFailed;
  // Instead, a meter of an unlisted model code is read, decoded and stored
  // all the same (commands 17, 19 and 20), named in the exchange log (by
  // commands 17 and 20) and registered under the nearest listed model
  // (StoreModelIndex). A device file entry of such a code is still refused.
  bool unknownModelReadOn = false;
  // The new-device question in the family's own wording (null: the common one).
  const char* unknownDeviceQuestion = nullptr;  // after "Прибор <meter> №<number>"
  const char* clockQuestion = nullptr;
  LinkProfile link;
  Block settings;
  Block input;
  RingWords ring;
  uint16_t settingsCopyAt = 0;  // the settings block's copy in the archive header
  RingImage ringImage;
  // A counted image with both areas 0 and no records carries the meter's
  // identification and blocks at the ring form's offsets, and is stored
  // (else such an image is malformed).
  bool blocksOnlyImages = true;
  // The day records of a counted image carry these checksums: a record
  // that fails one is skipped.
  std::vector<CrcPart> countedDayCrc;
  // A database failure of the device file commands adds the server's
  // message to the command's text, on a line of its own.
  bool fileErrorsWithDbMessage = false;
  // The hours are stored after all days, each under the stored row of its
  // day, whichever store made it; otherwise each day page takes the hours
  // of its own date, and hours of a day without a page are not stored.
  bool hoursUnderStoredDays = false;
  // The hours are read back to midnight of the day of the newest stored
  // hour, whatever the days were read back to.
  bool hoursFromStoredHours = false;
  // The newest stored day is asked in upper case ("SELECT MAX(CURDAY) AS
  // CURDAY FROM <DAY TABLE> WHERE HDR_ID = ..."), else as "select
  // MAX(CurDay) as CurDay from <day table> where (Hdr_Id = (...))".
  bool lastStoredUpper = false;
  // The device file's export statements in upper case with blanks around
  // "=" ("SELECT * FROM DEVICES WHERE DEV_ID = ..."), else as "select * from
  // DEVICES where DEV_ID=...".
  bool fileSqlUpper = false;
  // The busy line names the device by its number alone: after the read's
  // "<meter> : ", after the stores' "[<meter>] ".
  bool busyLineByNumber = false;
  // A relayed archive or a device image whose device row another transfer
  // holds writes the busy line to the exchange log as a read does (else it
  // ends with 1021 alone).
  bool storesLogBusy = true;
  // A device row that cannot be found or inserted ends as a busy device
  // (the busy line, 1021), not as the step's own failure.
  bool deviceRowFailsAsBusy = false;
  // A reading phase also ends once the archive holds as many records as the
  // meter's ring; otherwise only the requests count, so that a read that
  // continues with the records it kept still reaches the oldest ones.
  bool phaseEndsWhenHeld = false;
  // A read ends with 1003 "Некорректные часовые параметры" at an hour record
  // whose date or hour is none (else such a record is skipped quietly).
  bool badHourEnds = false;
  // The hours are read, and a read is stored, also when the archive holds no
  // day page (else a read that asked for days and brought none reads no hour
  // and ends with "Архив прибора не содержит записей").
  bool storesWithoutDays = false;
  // Tables.
  TableSpec day, hour, current;
  uint32_t methods = 0;
  uint32_t baudWord = 0;
  uint32_t adapters = 0;

  // Position of a model code, or -1.
  int ModelIndex(uint16_t code) const {
    for (size_t i = 0; i < models.size(); ++i)
      if (models[i].code == code) return static_cast<int>(i);
    return -1;
  }
  // The position whose DEVMODELS row a meter of this code is registered
  // under: its own; for an unlisted code read on, the listed code nearest
  // to it (of two as near, the lower); otherwise -1.
  int StoreModelIndex(uint16_t code) const;
};

// The exchange-log line of a meter of an unlisted model code that is read
// on: "[ExchangeThread::<operation>] <meter>Считывается прибор неизвестной
// модификации <high byte>.<low byte>".
std::string UnknownModelLine(const char* operation, const std::string& meter, uint16_t code);

// The archive layout of a family: its header fields and the rules of its
// day and hour tables.
inline ArchiveLayout LayoutOf(std::span<const HeaderField> header, const Family& f) {
  ArchiveLayout l;
  l.headerFields = header;
  l.dayColumns = Expand(f.day);
  l.hourColumns = Expand(f.hour);
  l.Resolve();
  return l;
}

// Records the meter holds in one ring and the index of the newest one.
struct Ring {
  int32_t count = 0;
  uint16_t newest = 0;
  uint16_t highest = 0;
};
Ring RingOf(uint16_t highest, uint16_t oldest, uint16_t next);

}  // namespace nrv
