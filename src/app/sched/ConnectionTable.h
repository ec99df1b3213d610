#pragma once

// The parameters of one connection as CONNECTPARAMS and TIMES store them,
// their load and save, and the connection-table file (".tcp") that carries
// the parameters of chosen connections from one database to another.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/DateTime.h"

class TIBDatabase;

namespace dortex::app {

// One connection of the table: the CONNECTPARAMS columns (small integers
// widened), the modem's name and the read times, ascending.
struct stTableConnectParams {
  std::string METHOD, DEVICE, PORT, ADAPTER, IDQJ02;
  int32_t PORTIX = 0, BAUDRATE = 0, SOFTRXTX = 0, NETADDRXQ = 0, USERS232485 = 0, SERVER_PORT = 0, NETADDRQJ02 = 0,
          DEVPORTQJ02 = 0;
  std::string MODEM_NAME, NUMBER;
  int32_t USEBIF = 0, ATTEMPTSOFREAD = 0, DISABLECONNECTION = 0, READNECESSARYDATA = 0, READFULLDATA = 0,
          READTOLAST = 0;
  TDateTime READTODATE = 0;
  int32_t READALLDEVICES = 0, SAVEBROKENDATA = 0, READDAYDATA = 0, READHOURDATA = 0, ALLTIMES = 0, EVERYHOUR = 0,
          EVERYDAY = 0, EVERYWEEK = 0;
  std::vector<TDateTime> times;
  bool operator==(const stTableConnectParams&) const = default;
};

struct stAllTableConnectParams {
  int32_t version = 1;
  std::vector<stTableConnectParams> rows;
};

// A refusal with the text to show (a bad file, values that cannot be saved).
class ConnectionTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- parameters in the database ---------------------------------------------------

// The connection's parameter row and times; false when it has none.
bool LoadConnectParams(TIBDatabase& db, int32_t conId, stTableConnectParams& out);

// Whether a read of the connection is running (its parameters are then
// left alone): any STATE but 0, 1, 9, 10, 11, 17 and 18.
bool IsReadingState(int32_t state);

// Writes the connection's parameters and replaces its read times, in one
// transaction. `common` writes only what several connections share (the
// attempts, the read options and the schedule) and the times. The modem is
// found by name (letter case ignored; none: 0). Date-times keep whole
// seconds. Returns false, writing nothing, while the connection is being
// read. A value its column cannot hold (a port above 32767, a text longer
// than its column) fails with the database's error.
bool SaveConnectParams(TIBDatabase& db, int32_t conId, const stTableConnectParams& p, bool common = false);

// The same parameters for several connections, in one transaction: when one
// of them cannot be saved, none is. Returns how many were left alone because
// they were being read.
size_t SaveConnectParams(TIBDatabase& db, const std::vector<int32_t>& ids, const stTableConnectParams& p,
                         bool common);

// A new connection (no device, STATE 1) with these parameters; its ID.
int32_t AddConnection(TIBDatabase& db, const stTableConnectParams& p);

// Marks the registered modems that the system no longer offers (INSTALLED
// 0); false when there was one. A modem offered again is not marked back.
bool CheckInstalledModems(TIBDatabase& db, const std::vector<std::string>& offered);

// ---- the file -------------------------------------------------------------------

// The bytes of a file (texts in Windows-1251).
std::string WriteConnectionTable(const stAllTableConnectParams& table);
// Reads a whole file. Throws ConnectionTableError with "Версия файла не
// поддерживается программой" for a version other than 1 and with a text of
// its own for a file that ends inside its rows.
stAllTableConnectParams ReadConnectionTable(const std::string& bytes);

// The parameters of the given connections, in the given order. `progress`
// (done, total) is asked before each row and after the last; false stops
// with the rows gathered so far.
stAllTableConnectParams ExportConnections(TIBDatabase& db, const std::vector<int32_t>& ids,
                                          const std::function<bool(int, int)>& progress = {});

struct ImportResult {
  int imported = 0;
  int skipped = 0;   // already in the table (same method, number, port and adapter ID)
  bool cancelled = false;
  // The rows the database refused (from 1), each with its error.
  std::vector<std::pair<int, std::string>> failed;
};
// Adds the rows of a file, each in a transaction of its own. `progress`
// (done, total) is asked before each row and after the last; false cancels.
// A row the database refuses is left out whole and named in `failed`; the
// other rows are imported.
ImportResult ImportConnections(TIBDatabase& db, const stAllTableConnectParams& table,
                               const std::function<bool(int, int)>& progress = {});

}  // namespace dortex::app
