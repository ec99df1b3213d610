/*
 * Exercises the settings store through its public calls, on files in temporary folders. The
 * round-trip and two-process tests read back through a second store opened on the same path, so a
 * value has to pass through the file and not only through memory. The other tests cover defaults,
 * damaged input, deletion, failed writes and file modes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "TestEnv.h"
#include "runtime/settings/SettingsStore.h"

using dortex::SettingsStore;
using dortex::ValueType;

TEST(SettingsStore, TypedValuesRoundTripThroughTheFile) {
  TempDir dir;
  const std::string file = dir / "registry.conf";
  {
    // The inner scope ends the writing store before the reading one opens the file.
    SettingsStore s(file);
    EXPECT_TRUE(s.WriteInteger(dortex::kSettingsKey, "MaxConnections", 4));
    EXPECT_TRUE(s.WriteBool(dortex::kSettingsKey, "Logging", true));
    // The text mixes a backslash followed by the letter n with a real line feed. Both must come
    // back as they were, so the file format has to keep the two apart, and the comma, equals sign
    // and brackets must not be taken for its own syntax.
    EXPECT_TRUE(s.WriteString(dortex::kSettingsKey, "ModemPrefix", "8W,= [x]\\n\nвторая"));
    EXPECT_TRUE(s.WriteBinary(dortex::kGuiKey, "Layout", {0x00, 0xFF, 0x10}));
  }
  SettingsStore s(file);
  EXPECT_EQ(s.ReadInteger(dortex::kSettingsKey, "MaxConnections", 1), 4);
  EXPECT_TRUE(s.ReadBool(dortex::kSettingsKey, "Logging", false));
  EXPECT_EQ(s.ReadString(dortex::kSettingsKey, "ModemPrefix", ""), "8W,= [x]\\n\nвторая");
  EXPECT_EQ(s.GetBinary(dortex::kGuiKey, "Layout"), (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(s.TypeOf(dortex::kGuiKey, "Layout"), ValueType::Binary);
  // Keys and names compare without regard to case, as registry paths do.
  EXPECT_EQ(s.ReadInteger("software\\ортакон\\дортекс 4\\SETTINGS\\", "maxconnections", 1), 4);
}

TEST(SettingsStore, MissingOrMistypedValueGivesTheDefault) {
  TempDir dir;
  SettingsStore s(dir / "registry.conf");
  EXPECT_EQ(s.ReadInteger(dortex::kSettingsKey, "Nothing", 7), 7);
  // Reading a missing value must not create its key.
  EXPECT_FALSE(s.KeyExists(dortex::kSettingsKey));
  // A key path that would break the file is refused.
  EXPECT_FALSE(s.WriteInteger("Software\\x]\n[y", "A", 1));
  EXPECT_FALSE(s.WriteInteger("", "A", 1));
  // Values are not converted between types: the string "abc" is neither a number nor a flag, and
  // the integer 5 below is not given out as the text "5".
  s.WriteString(dortex::kSettingsKey, "Timeout", "abc");
  EXPECT_EQ(s.ReadInteger(dortex::kSettingsKey, "Timeout", 3000), 3000);
  EXPECT_TRUE(s.ReadBool(dortex::kSettingsKey, "Timeout", true));
  s.WriteInteger(dortex::kSettingsKey, "Name", 5);
  EXPECT_EQ(s.ReadString(dortex::kSettingsKey, "Name", "x"), "x");
}

TEST(SettingsStore, DamagedLinesAreSkippedAndTheRestIsRead) {
  TempDir dir;
  const std::string file = dir / "registry.conf";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the store opens it.
  std::ofstream(file) << "garbage before any key\n"
                         "[Software\\ОРТАКОН\\Дортекс 4\\settings]\n"
                         "Logging=dword:notanumber\n"
                         "Broken line\n"
                         "Limit=dword:3\n"
                         "Bin=hex:0g\n";
  SettingsStore s(file);
  EXPECT_FALSE(s.ValueExists(dortex::kSettingsKey, "Logging"));
  // This value stands after two bad lines, so reading has to go on past them under the same key.
  EXPECT_EQ(s.ReadInteger(dortex::kSettingsKey, "Limit", 0), 3);
  EXPECT_FALSE(s.GetBinary(dortex::kSettingsKey, "Bin").has_value());
}

TEST(SettingsStore, KeysValuesAndDeletion) {
  TempDir dir;
  SettingsStore s(dir / "registry.conf");
  s.WriteString(std::string(dortex::kDatabaseKey) + "\\Основная", "Path", "/srv/a.fdb");
  s.WriteString(std::string(dortex::kDatabaseKey) + "\\Архив", "Path", "/srv/b.fdb");
  s.WriteInteger(dortex::kSettingsKey, "A", 1);
  s.WriteInteger(dortex::kSettingsKey, "B", 2);
  // Only the last part of each path is returned, in the order written: sorting would put "Архив"
  // first.
  EXPECT_EQ(s.SubKeys(dortex::kDatabaseKey), (std::vector<std::string>{"Основная", "Архив"}));
  // No value was written to this key itself; it exists through its subkeys.
  EXPECT_TRUE(s.KeyExists(dortex::kDatabaseKey));
  EXPECT_EQ(s.ValueNames(dortex::kSettingsKey), (std::vector<std::string>{"A", "B"}));
  s.DeleteValue(dortex::kSettingsKey, "a");
  EXPECT_EQ(s.ValueNames(dortex::kSettingsKey), (std::vector<std::string>{"B"}));
  // Deleting a key takes its subkeys along.
  s.DeleteKey(dortex::kDatabaseKey);
  EXPECT_FALSE(s.KeyExists(dortex::kDatabaseKey));
  EXPECT_TRUE(s.SubKeys(dortex::kDatabaseKey).empty());
}

TEST(SettingsStore, WritesOfTwoProcessesAreMerged) {
  TempDir dir;
  const std::string file = dir / "registry.conf";
  SettingsStore mine(file);
  // This store has its own view of the file before the child starts. Each later write must
  // therefore take in what the other process has added, or it would wipe out the child's values.
  mine.WriteInteger(dortex::kSettingsKey, "Mine", 1);
  pid_t pid = fork();
  if (pid == 0) {
    SettingsStore other(file);
    for (int i = 0; i < 20; ++i) other.WriteInteger(dortex::kGuiKey, "Other" + std::to_string(i), i);
    // Leaves without running destructors or exit handlers, so the child does not go on into the
    // parent's checks. The child's store is not destroyed either: each write must have reached the
    // file by itself.
    _exit(0);
  }
  for (int i = 0; i < 20; ++i) mine.WriteInteger(dortex::kSettingsKey, "Mine" + std::to_string(i), i);
  int status = 0;
  // The child's last write has to be done before the file is read for the check.
  waitpid(pid, &status, 0);
  SettingsStore check(file);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(check.ReadInteger(dortex::kGuiKey, "Other" + std::to_string(i), -1), i);
    EXPECT_EQ(check.ReadInteger(dortex::kSettingsKey, "Mine" + std::to_string(i), -1), i);
  }
}

TEST(SettingsStore, UnwritableFolderReportsFailure) {
  if (geteuid() == 0) {
    // root writes anywhere; a path below a regular file cannot be made by anyone
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    SettingsStore s(dir / "file/registry.conf");
    EXPECT_FALSE(s.WriteInteger(dortex::kSettingsKey, "A", 1));
    // A write that failed must not leave its value in memory: the read gives the default 9, not 1.
    EXPECT_EQ(s.ReadInteger(dortex::kSettingsKey, "A", 9), 9);
    return;
  }
  SettingsStore s("/proc/no/such/registry.conf");
  EXPECT_FALSE(s.WriteInteger(dortex::kSettingsKey, "A", 1));
}

TEST(SettingsStore, InstanceFollowsTheEnvironment) {
  TestSettings env;
  EXPECT_EQ(SettingsStore::Instance().FilePath(), env.dir() / "registry.conf");
}

TEST(SettingsStore, FolderAndFileAreTheOwnersOnly) {
  TempDir dir;
  const std::string file = dir / "a/b/registry.conf";
  // Gives the permission bits without the file type, or -1 when stat fails, which equals none of
  // the expected modes.
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  // With this mask, ordinary creation modes would give 0755 and 0644, so the 0700 and 0600 below
  // must come from the store itself.
  mode_t old = ::umask(022);
  SettingsStore s(file);
  ASSERT_TRUE(s.WriteString(dortex::kDatabaseKey, "Password", "секрет"));
  EXPECT_EQ(modeOf(dir / "a"), 0700);
  EXPECT_EQ(modeOf(dir / "a/b"), 0700);
  EXPECT_EQ(modeOf(file), 0600);
  // A rewrite keeps the owner's mode; a file that others could read (as an
  // older version wrote it) becomes the owner's only.
  ASSERT_TRUE(s.WriteInteger(dortex::kSettingsKey, "Logging", 1));
  EXPECT_EQ(modeOf(file), 0600);
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(s.WriteInteger(dortex::kSettingsKey, "Logging", 0));
  EXPECT_EQ(modeOf(file), 0600);
  ::chmod(file.c_str(), 0700);
  ASSERT_TRUE(s.WriteInteger(dortex::kSettingsKey, "Logging", 1));
  // Only the rights of group and others are taken away: 0644 became 0600 above, while 0700 has
  // none of them and stays.
  EXPECT_EQ(modeOf(file), 0700);
  ::umask(old);
  EXPECT_EQ(s.ReadString(dortex::kDatabaseKey, "Password", ""), "секрет");
}
