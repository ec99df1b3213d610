/*
 * Keeps typed settings in memory as a list of keys and mirrors them to one text file. Public reads
 * take mutex_, let Reload pick up a changed file and then search keys_. Writes build a Value and
 * hand a change to Update, which also takes a lock across processes, re-reads the file, applies
 * the change and swaps in a new file by rename. Find and Reload take no lock themselves and mutex_
 * is not recursive, so they must be called with it held, and no method holding it may call a
 * public one that locks.
 */
#include "runtime/settings/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "runtime/TextUtil.h"

namespace dortex {
namespace {

// Names and texts keep every character but these, which become %XX.
std::string Escape(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, so that the shift below gives an index from 0 to 15 for bytes of 0x80 and up
  // too. Those bytes pass through as they are, which leaves UTF-8 readable in the file. "50%=a"
  // becomes "50%25%3Da".
  for (unsigned char c : s) {
    if (c == '%' || c == '=' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as plain text: "5%" and "%zz" come back
    // unchanged. In "%3D" at i = 0, i + 2 is the last index, so the sequence at the very end is
    // still decoded.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// An odd length or a foreign character gives false, and out may then hold the bytes decoded so
// far, so the caller must drop it.
bool FromHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2) return false;
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int a = v(hex[i]), b = v(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
  }
  return true;
}

// Key paths compare without regard to case and to doubled or trailing
// backslashes, as registry paths do.
std::string NormalizeKey(const std::string& key) {
  std::string out;
  for (char c : key) {
    // The test for an empty out drops leading backslashes as well: "\A\\B\" becomes "A\B". No
    // normalized path begins or ends with a backslash, and the prefix tests further down rely on
    // that.
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool SameKey(const std::string& a, const std::string& b) { return EqualsNoCase(NormalizeKey(a), NormalizeKey(b)); }

// A static inside a function is built at the first call, so code running during static
// initialization elsewhere can already ask for the store. Reach the slot only with InstanceMutex
// held.
std::unique_ptr<SettingsStore>& InstanceSlot() {
  static std::unique_ptr<SettingsStore> slot;
  return slot;
}
std::mutex& InstanceMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

SettingsStore::SettingsStore(std::string filePath) : path_(std::move(filePath)) {}

std::string SettingsStore::DefaultFilePath() {
  // A variable that is set but empty counts as unset. This folder is used directly, while the
  // other bases get a "Dortex" folder added.
  if (const char* dir = std::getenv("DORTEX_SETTINGS_DIR"); dir && *dir) return std::string(dir) + "/registry.conf";
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
  else base = "/tmp";
  return base + "/Dortex/registry.conf";
}

SettingsStore& SettingsStore::Instance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  auto& slot = InstanceSlot();
  if (!slot) slot = std::make_unique<SettingsStore>(DefaultFilePath());
  return *slot;
}

void SettingsStore::ResetInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  // The old store stays alive: callers may still hold a reference to it.
  static std::vector<std::unique_ptr<SettingsStore>> retired;
  auto& slot = InstanceSlot();
  // Moving the pointer leaves the object at its address, so references handed out by Instance stay
  // valid. They go on using the old file.
  if (slot) retired.push_back(std::move(slot));
  slot = std::make_unique<SettingsStore>(DefaultFilePath());
}

std::vector<SettingsStore::Key> SettingsStore::Parse(const std::string& text) {
  std::vector<Key> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Both tests can pass only on a line of two characters or more, so the length minus 2 below
    // cannot wrap. "[]" gives an empty path.
    if (line.front() == '[' && line.back() == ']') {
      keys.push_back(Key{line.substr(1, line.size() - 2), {}});
      continue;
    }
    // Values belong to the last header read; lines before the first header have no key and are
    // dropped.
    if (keys.empty()) continue;
    size_t eq = line.find('=');
    // The search starts at the "=", because Escape leaves a colon in a name alone. In "a:b=sz:x"
    // eq is 3 and colon is 6, so the name is "a:b", the type "sz" and the data "x". Further colons
    // stay in the data.
    size_t colon = line.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || colon == std::string::npos) continue;  // a damaged line is skipped
    Value v;
    v.name = Unescape(line.substr(0, eq));
    std::string type = line.substr(eq + 1, colon - eq - 1);
    std::string data = line.substr(colon + 1);
    if (type == "dword") {
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so an older error would
      // otherwise reject a good number.
      errno = 0;
      long long n = std::strtoll(data.c_str(), &end, 10);
      if (errno || end == data.c_str() || *end) continue;
      v.type = ValueType::Integer;
      // Keeps the low 32 bits, so a number written as unsigned is taken too: 4294967295 reads as
      // -1.
      v.integer = static_cast<int32_t>(n);
    } else if (type == "sz") {
      v.type = ValueType::String;
      v.text = Unescape(data);
    } else if (type == "hex") {
      v.type = ValueType::Binary;
      if (!FromHex(data, v.text)) continue;
    } else {
      continue;
    }
    keys.back().values.push_back(std::move(v));
  }
  return keys;
}

std::string SettingsStore::Serialize(const std::vector<Key>& keys) {
  // Only what Parse kept is written back: comments added by hand, damaged lines and values of
  // unknown type are gone after the next write.
  std::string out = "# Dortex per-user settings\n";
  for (const auto& k : keys) {
    out += "[" + k.path + "]\n";
    for (const auto& v : k.values) {
      out += Escape(v.name) + "=";
      switch (v.type) {
        case ValueType::Integer: out += "dword:" + std::to_string(v.integer); break;
        case ValueType::String: out += "sz:" + Escape(v.text); break;
        case ValueType::Binary: out += "hex:" + ToHex(v.text); break;
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

void SettingsStore::Reload() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    keys_.clear();
    // No file is an empty store. The stamp of -1 makes the file be read as soon as it appears.
    stamp_ = size_ = -1;
    return;
  }
  int64_t stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The time in nanoseconds and the size together stand for the content; when both match, keys_ is
  // kept and a read costs one stat.
  if (stamp == stamp_ && st.st_size == size_) return;
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  keys_ = Parse(ss.str());
  stamp_ = stamp;
  size_ = st.st_size;
}

// The pointer leads into keys_ and lasts only until the next Reload or change, so callers copy
// what they need before they release mutex_. If a path occurs in two sections, the search goes on
// into the second when the first lacks the name.
const SettingsStore::Value* SettingsStore::Find(const std::string& key, const std::string& name) {
  Reload();
  for (const auto& k : keys_) {
    if (!SameKey(k.path, key)) continue;
    for (const auto& v : k.values)
      if (EqualsNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

namespace {

// Creates the missing folders of the path, each readable by its owner only
// (the settings may hold the database password).
void MakePrivateFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  // Parents come first, since mkdir makes one level only. Its failure is not reported here; it
  // shows when Update cannot open the lock file.
  if (folder.has_parent_path() && folder.parent_path() != folder) MakePrivateFolders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

// A new file for the settings: the mode of the file it replaces without
// group and other bits, 0600 for the first one; umask does not widen or
// narrow it.
std::FILE* CreatePrivateFile(const std::string& path, const std::string& replaced) {
  mode_t mode = 0600;
  struct stat st {};
  // A replaced file of mode 0644 gives 0600, one of 0755 gives 0700.
  if (::stat(replaced.c_str(), &st) == 0) mode = (st.st_mode & 0700) | 0600;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "wb");
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; until then it must
  // be closed by hand.
  if (!f) ::close(fd);
  return f;
}

}  // namespace

template <class F>
bool SettingsStore::Update(F&& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  MakePrivateFolders(std::filesystem::path(path_).parent_path());
  // The lock sits on a file of its own because the rename puts a new file in place of the
  // settings: a lock on the old one would not hold back a process that opens the new one.
  std::string lockPath = path_ + ".lock";
  int lfd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lfd < 0) return false;
  ::flock(lfd, LOCK_EX);
  stamp_ = size_ = -1;  // always merge with what another process wrote
  Reload();
  change(keys_);
  // The process id keeps the names of two processes apart, and the same folder lets rename replace
  // the file in one step.
  std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
  bool ok = false;
  if (FILE* f = CreatePrivateFile(tmp, path_)) {
    std::string text = Serialize(keys_);
    // The earlier result stands last in these conditions so that flush, sync and close run even
    // after a failure; the stream is closed either way. The sync comes before the rename, so the
    // name does not move to data that is still unwritten.
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (::fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path_.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
  }
  // Forces the next read to load the file. After a failed write this also throws away the change
  // that exists only in keys_.
  stamp_ = size_ = -1;
  ::flock(lfd, LOCK_UN);
  ::close(lfd);
  return ok;
}

bool SettingsStore::KeyExists(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reload();
  std::string prefix = NormalizeKey(key) + "\\";
  for (const auto& k : keys_) {
    std::string p = NormalizeKey(k.path);
    // A key without a section of its own exists through its sub-keys: with only "A\B" stored, "A"
    // exists. The backslash in prefix keeps "AB" from counting as part of "A".
    if (SameKey(p, key) || (p.size() > prefix.size() && EqualsNoCase(p.substr(0, prefix.size()), prefix))) return true;
  }
  return false;
}

bool SettingsStore::ValueExists(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Find(key, name) != nullptr;
}

std::optional<ValueType> SettingsStore::TypeOf(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Value* v = Find(key, name)) return v->type;
  return std::nullopt;
}

std::vector<std::string> SettingsStore::ValueNames(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reload();
  std::vector<std::string> names;
  for (const auto& k : keys_)
    if (SameKey(k.path, key))
      for (const auto& v : k.values) names.push_back(v.name);
  return names;
}

std::vector<std::string> SettingsStore::SubKeys(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reload();
  std::vector<std::string> out;
  std::string prefix = NormalizeKey(key) + "\\";
  for (const auto& k : keys_) {
    std::string p = NormalizeKey(k.path);
    if (p.size() <= prefix.size() || !EqualsNoCase(p.substr(0, prefix.size()), prefix)) continue;
    std::string rest = p.substr(prefix.size());
    // Cuts the rest to its first part; without a further backslash, find gives npos and the whole
    // rest stays. For "A", the paths "A\B\C" and "A\b" give one entry, "B", in the spelling met
    // first.
    rest = rest.substr(0, rest.find('\\'));
    bool seen = false;
    for (const auto& o : out) seen = seen || EqualsNoCase(o, rest);
    if (!seen) out.push_back(rest);
  }
  return out;
}

std::optional<int32_t> SettingsStore::GetInteger(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Value* v = Find(key, name);
  if (!v || v->type != ValueType::Integer) return std::nullopt;
  return v->integer;
}

std::optional<std::string> SettingsStore::GetString(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Value* v = Find(key, name);
  if (!v || v->type != ValueType::String) return std::nullopt;
  return v->text;
}

std::optional<std::vector<uint8_t>> SettingsStore::GetBinary(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Value* v = Find(key, name);
  if (!v || v->type != ValueType::Binary) return std::nullopt;
  return std::vector<uint8_t>(v->text.begin(), v->text.end());
}

int32_t SettingsStore::ReadInteger(const std::string& key, const std::string& name, int32_t def) {
  return GetInteger(key, name).value_or(def);
}

bool SettingsStore::ReadBool(const std::string& key, const std::string& name, bool def) {
  auto v = GetInteger(key, name);
  return v ? *v != 0 : def;
}

std::string SettingsStore::ReadString(const std::string& key, const std::string& name, const std::string& def) {
  return GetString(key, name).value_or(def);
}

namespace {
// A key path is one line of the file: no control characters, no "]".
bool ValidKey(const std::string& key) {
  // Serialize writes paths unescaped, so a bad one is refused before the write. Names and texts
  // need no such test, as they are escaped.
  if (NormalizeKey(key).empty()) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c == ']' || c == '[') return false;
  return true;
}

// A template because Key and Value are private to SettingsStore and cannot be named here; the
// lambdas in the write methods pass them in.
template <class Keys, class V>
void Put(Keys& keys, const std::string& key, V&& value) {
  for (auto& k : keys) {
    if (!SameKey(k.path, key)) continue;
    for (auto& v : k.values)
      if (EqualsNoCase(v.name, value.name)) {
        // Replaces the whole value, so its type and the spelling of its name change with it.
        v = std::forward<V>(value);
        return;
      }
    k.values.push_back(std::forward<V>(value));
    return;
  }
  keys.push_back({NormalizeKey(key), {std::forward<V>(value)}});
}
}  // namespace

bool SettingsStore::WriteInteger(const std::string& key, const std::string& name, int32_t value) {
  if (!ValidKey(key)) return false;
  Value v{name, ValueType::Integer, value, {}};
  return Update([&](std::vector<Key>& keys) { Put(keys, key, v); });
}

bool SettingsStore::WriteBool(const std::string& key, const std::string& name, bool value) {
  return WriteInteger(key, name, value ? 1 : 0);
}

bool SettingsStore::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  if (!ValidKey(key)) return false;
  Value v{name, ValueType::String, 0, value};
  return Update([&](std::vector<Key>& keys) { Put(keys, key, v); });
}

bool SettingsStore::WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value) {
  if (!ValidKey(key)) return false;
  Value v{name, ValueType::Binary, 0, std::string(value.begin(), value.end())};
  return Update([&](std::vector<Key>& keys) { Put(keys, key, v); });
}

bool SettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  // A missing key or value is no error: the file is rewritten and the result tells only whether
  // that worked. A key that loses its last value stays as an empty section.
  return Update([&](std::vector<Key>& keys) {
    for (auto& k : keys)
      if (SameKey(k.path, key))
        std::erase_if(k.values, [&](const Value& v) { return EqualsNoCase(v.name, name); });
  });
}

bool SettingsStore::DeleteKey(const std::string& key) {
  std::string prefix = NormalizeKey(key) + "\\";
  return Update([&](std::vector<Key>& keys) {
    std::erase_if(keys, [&](const Key& k) {
      std::string p = NormalizeKey(k.path);
      // The same match as in KeyExists, so after a successful delete neither the key nor anything
      // below it is left.
      return SameKey(p, key) || (p.size() > prefix.size() && EqualsNoCase(p.substr(0, prefix.size()), prefix));
    });
  });
}

}  // namespace dortex
