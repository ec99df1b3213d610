/*
 * Checks where the program and documents folders are found and which names are accepted as file
 * names.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestEnv.h"
#include "runtime/paths/Paths.h"

TEST(Paths, ProgramFolderIsTheFolderOfTheRunningProgram) {
  // /proc/self/exe is a link to the running program, and canonical follows it to the real file.
  EXPECT_EQ(dortex::ProgramFolder(), std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST(Paths, DocumentsFolderComesFromTheSettingFirst) {
  TestSettings env;
  EXPECT_EQ(dortex::CommonDocumentsFolder(), env.docs());
  // With the setting gone, the environment variable is the next source.
  env.store().DeleteValue(dortex::kSettingsKey, "DocumentsFolder");
  ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
  EXPECT_EQ(dortex::CommonDocumentsFolder(), "/srv/docs");
  ::unsetenv("XDG_DOCUMENTS_DIR");
}

TEST(Paths, SafeFileNames) {
  for (const char* ok : {"Отчёт 1", "report.fr3", "a b", "a..b", "Итоги..."})
    EXPECT_TRUE(dortex::IsSafeFileName(ok)) << ok;
  // Dots are refused only when they are the whole name; separators and control characters such as
  // a line break are refused anywhere.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "x\ny"})
    EXPECT_FALSE(dortex::IsSafeFileName(bad)) << bad;
}

TEST(Paths, OnlyASeparatorLeadsOutOfAFolder) {
  // This check is looser than IsSafeFileName: an empty name, the dot names and a line break all
  // pass, because they hold no slash or backslash.
  for (const char* in : {"", ".", "..", "a..b", "Итоги...", "x\ny"})
    EXPECT_FALSE(dortex::HasFolderSeparator(in)) << in;
  for (const char* out : {"a/b", "a\\b", "../x", "/", "\\"}) EXPECT_TRUE(dortex::HasFolderSeparator(out)) << out;
}
