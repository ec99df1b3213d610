#include "tools/DortexDb/Data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/db/MainSchema.h"
#include "platform/db/DbHelpers.h"
#include "runtime/TextUtil.h"
#include "runtime/paths/Paths.h"
#include "runtime/settings/SettingsStore.h"

namespace fs = std::filesystem;

namespace dortex::dbm {

namespace {

const std::string kKey = kDatabaseKey;
const char* const kNameValue = "DBName";
const char* const kPathValue = "DBPath";
const char* const kOrderValue = "DBOrder";

const std::string kExtension = ".gdb";

const char* const kRegistryError = "Ошибка доступа к реестру:\n";
const char* const kDbError = "Ошибка доступа к БД:\n";
const char* const kRenameInUse = "Невозможно переименовать БД, т.к. файл БД\nуже используется другой программой.";
const char* const kCopyError = "Невозможно скопировать базу данных:\n";
const long kIoError = 335544344L;  // the engine's I/O error, a failed lock among them

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

std::string SystemError(int err) { return std::strerror(err); }

// Closes the short-lived connection whatever way an operation ends.
struct CloseOnExit {
  TIBDatabase& db;
  ~CloseOnExit() {
    try {
      db.Close();
    } catch (...) {
    }
  }
};

// Opens the database and runs f on it; a database error becomes
// "Ошибка доступа к БД:\n" + the server's message.
template <class F>
void WithDatabase(TIBDatabase& db, const std::string& path, F&& f) {
  CloseOnExit guard{db};
  try {
    db.Close();
    db.SetDatabaseName(path);
    db.Open();
    f();
    db.Close();
  } catch (const EIBError& e) {
    Fail(kDbError + std::string(e.what()));
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The file held with an exclusive lock, as the database engine holds the
// files it works on: while we hold it the engine cannot open the database,
// and we get it only when nobody has the database open.
class FileLock {
 public:
  explicit FileLock(const std::string& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      locked_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    } else {
      error_ = errno;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool opened() const { return fd_ >= 0; }
  bool locked() const { return locked_; }
  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool locked_ = false;
  int error_ = 0;
};

// Renames without ever replacing an existing file; errno on failure.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link refuses an
  // existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::string Folder(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// ---- free functions ----------------------------------------------------------------

std::string MakeDbFileName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != '\0' && std::strchr("\\/:*?\"<>|", c)) c = '_';
  }
  return out;
}

void EnsureDirectory(const std::string& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) Fail("Невозможно создать каталог:\n" + folder);
}

std::optional<std::string> LocalDatabaseFile(const std::string& connection) {
  static const std::string local = "localhost:";
  if (connection.size() > local.size() && EqualsNoCaseAscii(connection.substr(0, local.size()), local))
    return connection.substr(local.size());
  if (connection.empty()) return std::nullopt;
  if (connection[0] == '/' || connection.find(':') == std::string::npos) return connection;
  return std::nullopt;
}

bool DatabaseFileInUse(const std::string& file) {
  FileLock lock(file);
  return lock.opened() && !lock.locked();
}

// ---- start-up ---------------------------------------------------------------------

TdmData::TdmData(std::string exe) : reg(SettingsStore::Instance()) {
  exeDir = WithSlash(exe.empty() ? ProgramFolder() : exe);
  const std::string docs = CommonDocumentsFolder();
  if (docs.empty()) Fail("Невозможно определить путь к папке общих документов.");
  dataDir = WithSlash(docs) + "Dortex/";
  EnsureDirectory(dataDir);
  dataDir += "database/";
  EnsureDirectory(dataDir);
  Load();
}

TdmData::~TdmData() = default;

void TdmData::Load() {
  const std::string noRights = "Нет прав на запись в реестр:\n" + kKey;
  const std::vector<std::string> names = reg.ValueNames(kKey);
  for (const auto& n : names) {
    // Every value whose name holds "DBPath" is an entry; its suffix is the
    // name less its first six characters.
    if (n.find(kPathValue) == std::string::npos) continue;
    const std::string s = n.substr(std::strlen(kPathValue));
    DBInfo e;
    e.DBPathKey = n;
    e.Path = reg.ReadString(kKey, n, "");
    e.DBNameKey = kNameValue + s;
    e.Name = reg.ReadString(kKey, e.DBNameKey, "");
    if (e.Name.empty()) {
      e.Name = kNoName;
      if (!reg.WriteString(kKey, e.DBNameKey, e.Name)) Fail(noRights);
    }
    e.DBOrderKey = kOrderValue + s;
    e.Order = reg.ReadInteger(kKey, e.DBOrderKey, 0);
    dbList.push_back(std::move(e));
  }
  std::stable_sort(dbList.begin(), dbList.end(), [](const DBInfo& a, const DBInfo& b) { return a.Order < b.Order; });
  for (size_t i = 0; i < dbList.size(); ++i) {
    DBInfo& e = dbList[i];
    const int32_t order = static_cast<int32_t>(i + 1);
    const bool stored = reg.GetInteger(kKey, e.DBOrderKey) == order;
    e.Order = order;
    if (!stored && !reg.WriteInteger(kKey, e.DBOrderKey, order)) Fail(noRights);
  }
  for (const auto& n : names) {
    if (n.find(kOrderValue) == std::string::npos) continue;
    const bool used = std::any_of(dbList.begin(), dbList.end(), [&](const DBInfo& e) { return e.DBOrderKey == n; });
    if (!used && !reg.DeleteValue(kKey, n)) Fail(noRights);
  }
}

bool TdmData::NameExists(const std::string& name) const {
  return std::any_of(dbList.begin(), dbList.end(), [&](const DBInfo& e) { return e.Name == name; });
}

bool TdmData::FileRegistered(const std::string& file, int except) const {
  for (int j = 0; j < Count(); ++j) {
    if (j == except) continue;
    if (auto f = LocalDatabaseFile(dbList[j].Path); f && SameFile(*f, file)) return true;
  }
  return false;
}

// ---- registration -------------------------------------------------------------------

std::string TdmData::NewSuffix() {
  auto t = std::chrono::time_point_cast<std::chrono::milliseconds>(Now());
  for (;;) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const int ms = static_cast<int>(t.time_since_epoch().count() % 1000);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d_%02d%02d%02d_%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    const std::string s = buf;
    // Two registrations within one millisecond get different suffixes.
    const bool taken = reg.ValueExists(kKey, kPathValue + s) || reg.ValueExists(kKey, kNameValue + s) ||
                       reg.ValueExists(kKey, kOrderValue + s) ||
                       std::any_of(dbList.begin(), dbList.end(), [&](const DBInfo& e) { return e.DBPathKey == kPathValue + s; });
    if (!taken) return s;
    t += std::chrono::milliseconds(1);
  }
}

void TdmData::WriteEntry(const DBInfo& e) {
  if (reg.WriteString(kKey, e.DBNameKey, e.Name) && reg.WriteString(kKey, e.DBPathKey, e.Path) &&
      reg.WriteInteger(kKey, e.DBOrderKey, e.Order))
    return;
  reg.DeleteValue(kKey, e.DBPathKey);
  reg.DeleteValue(kKey, e.DBNameKey);
  reg.DeleteValue(kKey, e.DBOrderKey);
  Fail(kRegistryError);
}

void TdmData::SetInfobaseName(const std::string& name, const std::string& path) {
  WithDatabase(db, path, [&] { app::WriteInfoBaseName(db, name); });
  const std::string s = NewSuffix();
  DBInfo e{kNameValue + s, name, kPathValue + s, path, kOrderValue + s, 1};
  for (const auto& o : dbList) e.Order = std::max(e.Order, o.Order + 1);
  WriteEntry(e);
  dbList.push_back(std::move(e));
}

void TdmData::GetInfobaseName(const std::string& path) {
  std::string name;
  // A database without INFOBASE is refused with the server's own words.
  WithDatabase(db, path, [&] {
    TIBTransaction trn(db, {"read", "read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL("select NAME from INFOBASE");
    q.ExecQuery();
    if (!q.Eof()) name = q.Field(0).AsString();
    q.Close();
    trn.Commit();
  });
  if (name.empty()) name = kNoName;
  SetInfobaseName(name, path);
}

bool TdmData::RegisterIfMissing(const std::string& path) {
  std::string connection = path;
  const auto file = LocalDatabaseFile(path);
  if (file && *file == path && !path.empty() && path[0] != '/') {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) connection = absolute.lexically_normal().string();
  }
  for (const auto& e : dbList)
    if (e.Path == connection) return false;
  if (const auto f = LocalDatabaseFile(connection); f && FileRegistered(*f, -1)) return false;
  GetInfobaseName(connection);
  return true;
}

void TdmData::CreateDatabase(const std::string& name) {
  const std::string file = dataDir + MakeDbFileName(name) + kExtension;
  // The engine refuses a file that exists (in its own words); only a file
  // this attempt left behind is removed.
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(file, ec));
  try {
    TIBDatabase::CreateDatabase(file);
  } catch (const EIBError& e) {
    if (!existed && fs::exists(fs::symlink_status(file, ec))) fs::remove(file, ec);
    Fail("Невозможно создать БД:\n" + std::string(e.what()));
  }
  try {
    SetInfobaseName(name, file);
  } catch (...) {
    fs::remove(file, ec);
    throw;
  }
}

// ---- changes ---------------------------------------------------------------------------

void TdmData::RenameDatabase(int i, const std::string& newName) {
  DBInfo& e = dbList.at(i);
  // Every refusal of the file system (a database on another computer, whose
  // file is not here, a target that exists, a file a program has open, no
  // file at all) reads as the one text.
  const auto source = LocalDatabaseFile(e.Path);
  if (!source) Fail(kRenameInUse);
  const std::string target = Folder(*source) + MakeDbFileName(newName) + kExtension;
  const bool move = !SameFile(*source, target);
  if (move) {
    // Another entry's file (missing now) would become this database: that
    // entry would open it under its own name.
    if (FileRegistered(target, i))
      Fail("Невозможно переименовать БД: файл\n" + target + "\nуже зарегистрирован в списке баз данных.");
    FileLock lock(*source);
    if (!lock.opened() || !lock.locked()) Fail(kRenameInUse);
    if (!RenameNoReplace(*source, target)) Fail(kRenameInUse);
  }
  const DBInfo old = e;
  e.Name = newName;
  e.Path = e.Path.substr(0, e.Path.size() - source->size()) + (move ? target : *source);
  if (!reg.WriteString(kKey, e.DBNameKey, e.Name) || !reg.WriteString(kKey, e.DBPathKey, e.Path)) {
    // Register and file go back to what they were.
    reg.WriteString(kKey, old.DBNameKey, old.Name);
    reg.WriteString(kKey, old.DBPathKey, old.Path);
    if (move) RenameNoReplace(target, *source);
    e = old;
    Fail(kRegistryError);
  }
  WithDatabase(db, move ? target : *source, [&] { app::WriteInfoBaseName(db, newName); });
}

std::string TdmData::CopySource(int i) const {
  const DBInfo& e = dbList.at(i);
  return LocalDatabaseFile(e.Path).value_or(e.Path);
}

std::string TdmData::CopyFileName(int i) const {
  const std::string source = CopySource(i);
  const size_t cut = source.find_last_of("/\\");
  return cut == std::string::npos ? source : source.substr(cut + 1);
}

void TdmData::CopyDatabase(int i, const std::string& targetPath) {
  // The file of a database on another computer is not on this one: the copy
  // fails as opening that file here would.
  const auto local = LocalDatabaseFile(dbList.at(i).Path);
  if (!local) Fail(kCopyError + SystemError(ENOENT));
  const std::string source = *local;
  std::error_code ec;
  const std::string target = fs::absolute(targetPath, ec).lexically_normal().string();
  // A file cannot be copied onto itself, nor over a file a program has open
  // (replacing a database the engine works on would spoil it); a database
  // the engine has open is not copied either (the copy could catch it
  // half-written). Each is refused as the system refuses a file in use.
  if (SameFile(source, target)) Fail(kCopyError + SystemError(EBUSY));
  // An existing file is replaced (the save dialog has asked), unless it is
  // no plain file or a program has it open.
  const bool replace = fs::exists(fs::symlink_status(target, ec));
  if (replace && !fs::is_regular_file(fs::symlink_status(target, ec)))
    Fail(kCopyError + SystemError(fs::is_directory(target, ec) ? EISDIR : EINVAL));
  if (replace && DatabaseFileInUse(target)) Fail(kCopyError + SystemError(EBUSY));

  FileLock lock(source);
  if (!lock.opened()) Fail(kCopyError + SystemError(lock.error()));
  if (!lock.locked()) Fail(kCopyError + SystemError(EBUSY));

  // Into a temporary file beside the target, which takes the target's name
  // only when it is whole.
  std::string tmp = target + ".tmp-XXXXXX";
  const int out = ::mkstemp(tmp.data());
  if (out < 0) Fail(kCopyError + SystemError(errno));
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(lock.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && !err;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      else done += w;
    }
    if (err) break;
  }
  struct stat st {};
  if (!err && ::fstat(lock.fd(), &st) == 0) ::fchmod(out, st.st_mode & 07777);
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  if (!err && (replace ? ::rename(tmp.c_str(), target.c_str()) != 0 : !RenameNoReplace(tmp, target))) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    Fail(kCopyError + SystemError(err));
  }
}

void TdmData::RemoveDatabase(int i) {
  const DBInfo& e = dbList.at(i);
  // Without its "DBPath" value the entry is gone; the other two follow.
  if (!reg.DeleteValue(kKey, e.DBPathKey)) Fail(kRegistryError);
  reg.DeleteValue(kKey, e.DBNameKey);
  reg.DeleteValue(kKey, e.DBOrderKey);
  dbList.erase(dbList.begin() + i);
}

bool TdmData::Swap(int a, int b) {
  std::swap(dbList[a], dbList[b]);
  // The numbers follow the places: 1..n, whatever gaps a removal left.
  std::vector<int32_t> old;
  bool ok = true;
  for (size_t k = 0; k < dbList.size(); ++k) {
    old.push_back(dbList[k].Order);
    const int32_t order = static_cast<int32_t>(k + 1);
    if (dbList[k].Order == order) continue;
    dbList[k].Order = order;
    ok = reg.WriteInteger(kKey, dbList[k].DBOrderKey, order) && ok;
  }
  if (ok) return true;
  for (size_t k = 0; k < dbList.size(); ++k) {
    if (dbList[k].Order == old[k]) continue;
    dbList[k].Order = old[k];
    reg.WriteInteger(kKey, dbList[k].DBOrderKey, old[k]);
  }
  std::swap(dbList[a], dbList[b]);
  Fail("Нет прав на запись в реестр:\n");
}

bool TdmData::MoveUp(int i) {
  if (i <= 0 || i >= Count()) return false;
  return Swap(i - 1, i);
}

bool TdmData::MoveDown(int i) {
  if (i < 0 || i >= Count() - 1) return false;
  return Swap(i, i + 1);
}

void TdmData::TestConnection(const std::string& path) {
  CloseOnExit guard{db};
  try {
    db.Close();
    db.SetDatabaseName(path);
    db.Open();
  } catch (const EIBError& e) {
    // The engine fails to lock a file another process has open; such a
    // database is reachable and must not read as lost.
    const auto file = LocalDatabaseFile(path);
    if (e.IBErrorCode() == kIoError && file && DatabaseFileInUse(*file))
      throw EDatabaseInUse("Невозможно установить соединение с БД:\nфайл БД уже используется другой программой.");
    throw;
  }
  db.Close();
}

}  // namespace dortex::dbm
