#pragma once

// The register of databases of DortexDb: the per-user list of databases kept
// under the settings key "Software\ОРТАКОН\Дортекс 4\database", and every
// change to it. Each entry is three values sharing one suffix S (the moment
// of registration, "ddmmyy_hhnnss_zzz"): "DBName"+S (display name),
// "DBPath"+S (connection string) and "DBOrder"+S (position number).
//
// A connection string is the plain path of a local file (the embedded
// engine), "localhost:" + path (a server on this computer) or computer +
// ":" + path (a server elsewhere). New databases are local files in the
// "Dortex/database" folder of the documents folder. The display name is also
// kept inside the database, in the one-row table INFOBASE.
//
// Every operation runs in the window thread and reports a failure by
// throwing std::runtime_error with the text to show; the register in memory
// and the settings agree after every operation, failed or not.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Database.h"

namespace dortex {
class SettingsStore;
}

namespace dortex::dbm {

// One entry of the register.
struct DBInfo {
  std::string DBNameKey;
  std::string Name;
  std::string DBPathKey;
  std::string Path;
  std::string DBOrderKey;
  int32_t Order = 0;
};

// The name shown for an entry or a database without one.
inline constexpr const char* kNoName = "Без названия";

// File name stem for a display name: Latin letters a-z upper case, each of
// \ / : * ? " < > | replaced by "_", every other character kept.
std::string MakeDbFileName(const std::string& name);

// Creates the folder (one level) when it does not exist; throws
// "Невозможно создать каталог:\n" + folder when that fails.
void EnsureDirectory(const std::string& folder);

// The local file of a connection string: the plain path, or the path after
// "localhost:"; nothing for a database on another computer.
std::optional<std::string> LocalDatabaseFile(const std::string& connection);

// Whether some process (the database engine of this or another program)
// holds the database file open.
bool DatabaseFileInUse(const std::string& file);

// The database could not be opened because another program (a running
// Dortex) works on it: the embedded engine opens a file in one process only.
class EDatabaseInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TdmData {
 public:
  // Start-up: finds the data folder (creating it), loads the register,
  // orders and renumbers it and drops stray "DBOrder" values. exeDir is the
  // program folder (where Dortex lies); empty: the folder of this program.
  explicit TdmData(std::string exeDir = std::string());
  ~TdmData();
  TdmData(const TdmData&) = delete;
  TdmData& operator=(const TdmData&) = delete;

  int Count() const { return static_cast<int>(dbList.size()); }
  std::string GetName(int i) const { return dbList.at(i).Name; }
  std::string GetPath(int i) const { return dbList.at(i).Path; }
  const std::vector<DBInfo>& Entries() const { return dbList; }
  // Exact comparison (case and every character).
  bool NameExists(const std::string& name) const;

  // Creates a new database file in the data folder (page size 4096, WIN1251)
  // named after the display name, stores the name in it and registers it as
  // the last entry. A file already there is never touched.
  void CreateDatabase(const std::string& name);
  // Registers an existing database as the last entry, under the name its
  // INFOBASE holds ("Без названия" when empty, written back).
  void GetInfobaseName(const std::string& path);
  // Registers the database as GetInfobaseName does unless it is in the
  // register already (the same file, or the same connection string); a
  // relative file path is taken from the current folder. True when an entry
  // was added. The command line's "--register" (scripts/dortex.sh run) uses it.
  bool RegisterIfMissing(const std::string& path);
  // Stores the name in the database (making INFOBASE when missing) and
  // appends a new entry.
  void SetInfobaseName(const std::string& name, const std::string& path);
  // Renames the database file of entry i after the new name (never over an
  // existing or registered file, never while the database is open) and
  // updates the entry and INFOBASE. Entries on another computer are refused
  // as a file in use is.
  void RenameDatabase(int i, const std::string& newName);
  // What a copy of entry i starts from: the local file, or the connection
  // string of a database on another computer (whose copy fails).
  std::string CopySource(int i) const;
  // The file-name part of CopySource (no folder), which the save dialog offers.
  std::string CopyFileName(int i) const;
  // Copies the database file of entry i to target, replacing a file of that
  // name (never the source itself or a file a program has open, never while
  // the source is open). The copy is not registered.
  void CopyDatabase(int i, const std::string& target);
  // Unregisters entry i; the database file stays.
  void RemoveDatabase(int i);
  // Swap entry i with its neighbour; false when there is none.
  bool MoveUp(int i);
  bool MoveDown(int i);
  // Opens and closes the database; throws EDatabaseInUse when another
  // program has it open, EIBError when it cannot be opened otherwise.
  void TestConnection(const std::string& path);

  const std::string& ExeDir() const { return exeDir; }
  const std::string& DataDir() const { return dataDir; }

  // The clock of the registration suffixes (tests fix it).
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

  // The connection every short operation uses; closed between operations.
  TIBDatabase db;

 private:
  void Load();
  bool Swap(int a, int b);
  void WriteEntry(const DBInfo& e);
  std::string NewSuffix();
  bool FileRegistered(const std::string& file, int except) const;

  std::string exeDir;   // with a trailing slash
  std::string dataDir;  // with a trailing slash
  SettingsStore& reg;
  std::vector<DBInfo> dbList;
};

}  // namespace dortex::dbm
