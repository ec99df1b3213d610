/*
 * Checks when the exchange log is on, where it is written, how its lines look, and how it behaves
 * with several threads and with a loaded library. Logging needs both the boolean setting and an
 * existing Dortex folder. The answer is worked out at the first question and then kept, so the
 * order of setting, folder and first log call decides what each test sees.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "runtime/Logging.h"

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(Logging, OffWithoutTheSettingAndNoFileAppears) {
  TestSettings env;
  // With the folder in place, only the missing setting can keep logging off.
  std::filesystem::create_directories(env.docs() + "/Dortex");
  LogError("ошибка");
  EXPECT_FALSE(IsLoggingEnabled());
  EXPECT_FALSE(std::filesystem::exists(env.docs() + "/Dortex/Dortex.log"));
}

TEST(Logging, OffWhileTheFolderIsMissingAndStaysOffUntilRestart) {
  TestSettings env;
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  // This call is the first question and fixes the answer at off; creating the folder afterwards no
  // longer matters.
  LogWarning("нет папки");
  EXPECT_FALSE(IsLoggingEnabled());
  std::filesystem::create_directories(env.docs() + "/Dortex");
  LogWarning("папка появилась");
  EXPECT_FALSE(IsLoggingEnabled());
  EXPECT_FALSE(std::filesystem::exists(env.docs() + "/Dortex/Dortex.log"));
}

TEST(Logging, ValueOfAnotherTypeMeansOff) {
  TestSettings env;
  std::filesystem::create_directories(env.docs() + "/Dortex");
  // The text 1 would read as true if it were converted, which makes it the telling value here.
  env.store().WriteString(dortex::kSettingsKey, "Logging", "1");
  EXPECT_FALSE(IsLoggingEnabled());
}

TEST(Logging, LinesHaveTheFormatAndStayWholeAcrossThreads) {
  TestSettings env;
  std::filesystem::create_directories(env.docs() + "/Dortex");
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  ASSERT_TRUE(IsLoggingEnabled());
  EXPECT_EQ(LogPath(), env.docs() + "/Dortex/Dortex.log");

  LogError("Прибор не отвечает \"1\"");
  LogWarning("предупреждение");
  std::string text = ReadFile(LogPath());
  // The hour may have one digit. regex_match has to cover the whole text, so a third line or stray
  // characters between the lines would fail as well.
  std::regex line(R"(\d{2}\.\d{2}\.\d{4} \d{1,2}:\d{2}:\d{2} \[ERROR\] Прибор не отвечает "1"\n)"
                  R"(\d{2}\.\d{2}\.\d{4} \d{1,2}:\d{2}:\d{2} \[WARNING\] предупреждение\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  // Emptying the file here lets the count below cover the lines of the threads alone.
  ClearLog();
  EXPECT_EQ(ReadFile(LogPath()), "");

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The tail of 200 characters gives interleaved writes a chance to show up as a broken line.
      for (int i = 0; i < 50; ++i) LogError("поток " + std::to_string(t) + std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadFile(LogPath()));
  std::string l;
  int count = 0;
  std::regex whole(R"(.* \[ERROR\] поток \dx{200})");
  while (std::getline(in, l)) {
    ++count;
    EXPECT_TRUE(std::regex_match(l, whole)) << l;
  }
  // Four threads write 50 lines each. The pattern catches mixed lines, the count catches lost or
  // extra ones.
  EXPECT_EQ(count, 200);
}

TEST(Logging, ClearLogWithLoggingOffLeavesTheFileAlone) {
  TestSettings env;
  std::filesystem::create_directories(env.docs() + "/Dortex");
  std::string path = env.docs() + "/Dortex/Dortex.log";
  // Written directly, since logging is off in this test and LogError would produce no file.
  std::ofstream(path) << "старое\n";
  ClearLog();
  EXPECT_EQ(ReadFile(path), "старое\n");
}

// Each library keeps its own answer, worked out at its own first question:
// a library loaded after the program asked reads the setting as it is then.
TEST(Logging, EachLibraryWorksOutItsOwnAnswerAtItsFirstQuestion) {
  TestSettings env;
  std::filesystem::create_directories(env.docs() + "/Dortex");
  EXPECT_FALSE(IsLoggingEnabled());  // the program asks at start-up, logging off
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  EXPECT_FALSE(IsLoggingEnabled());  // the program's answer stays

  // The library is loaded only after the setting was switched on, so its first question, asked by
  // the log call below, finds logging enabled.
  void* lib = dlopen((std::string(DORTEX_TEST_DIR) + "/modules/log_asker.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto ask = reinterpret_cast<bool (*)()>(dlsym(lib, "AskLogging"));
  auto log = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "LogFromLibrary"));
  ASSERT_TRUE(ask && log);
  // The program's line goes first and must be missing, although the library then writes to the
  // same file: the two answers are kept apart.
  LogError("строка программы");
  log("строка библиотеки");
  EXPECT_TRUE(ask());
  const std::string text = ReadFile(env.docs() + "/Dortex/Dortex.log");
  EXPECT_NE(text.find("[ERROR] строка библиотеки"), std::string::npos) << text;
  EXPECT_EQ(text.find("строка программы"), std::string::npos) << text;

  // Switched off again: the library keeps the answer of its first question.
  env.store().WriteBool(dortex::kSettingsKey, "Logging", false);
  // The setting is off again, but the library's answer was fixed by its first log call, just as
  // the program's was fixed at off.
  EXPECT_TRUE(ask());
  dlclose(lib);
}
