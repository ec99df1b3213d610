/*
 * Checks that JQException can be thrown in a loaded library and caught by type in the host, that
 * it owns its text, and that it survives being carried as a code with a shortened text. The
 * library tests load the thrower with dlopen, fetch its entry points by name and unload it when
 * the test ends. The final test covers the code table: default texts, the codes for foreign
 * devices and the mapping of Modbus answers.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/JQException.h"
#include "runtime/Plugin.h"
#include "runtime/TextUtil.h"

namespace {
struct Module {
  void* handle;
  // RTLD_NOW resolves the library's functions at load, so a missing one shows up as a null handle
  // here. RTLD_LOCAL keeps its symbols out of the global scope, so the catch by type has to work
  // under that condition too.
  explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  // The module is declared before the try blocks, so it outlives the exceptions thrown from it;
  // unloading earlier could remove code still needed to destroy them.
  ~Module() {
    if (handle) dlclose(handle);
  }
  template <class F>
  F sym(const char* name) {
    // dlsym returns an untyped address, so the caller must give F exactly the signature of the
    // entry point; nothing checks it.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};
const std::string kModulePath = std::string(DORTEX_TEST_DIR) + "/modules/jq_thrower.so";
}  // namespace

TEST(JQException, ComposedTextThrownInLoadedLibraryIsCaughtByTypeInHost) {
  Module m(kModulePath.c_str());
  ASSERT_NE(m.handle, nullptr) << dlerror();
  auto throwComposed = m.sym<void (*)(const char*, int)>("ThrowComposed");
  auto throwLiteral = m.sym<void (*)()>("ThrowLiteral");
  ASSERT_TRUE(throwComposed && throwLiteral);

  try {
    throwComposed("DOZ7_DAY", 1);
    FAIL() << "nothing thrown";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1011);
    EXPECT_EQ(e.text, "Невозможно создать Таблицу DOZ7_DAY");
  }
  try {
    throwLiteral();
    FAIL() << "nothing thrown";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 2);
    EXPECT_STREQ(e.what(), "Прибор не отвечает");
  }
  // The underscore alias is the same entry point.
  auto alias = m.sym<void (*)(const char*, int)>("_ThrowComposed");
  ASSERT_NE(alias, nullptr);
  EXPECT_THROW(alias("X", 1), JQException);
}

TEST(JQException, CopyKeepsCodeAndOwnText) {
  JQException copy(0, "");
  {
    // The source string is overwritten and the original destroyed before the checks, so they hold
    // only if the copy has characters of its own.
    std::string composed = std::string("Ошибка: ") + "подробности";
    JQException original(1003, composed);
    composed.assign("перезаписано");
    copy = original;
  }
  EXPECT_EQ(copy.code, 1003);
  EXPECT_EQ(copy.text, "Ошибка: подробности");
}

TEST(JQException, LongRemoteTextIsCutAt127CharactersOnACharacterBoundary) {
  Module m(kModulePath.c_str());
  ASSERT_NE(m.handle, nullptr) << dlerror();
  auto throwComposed = m.sym<void (*)(const char*, int)>("ThrowComposed");
  stTransferResult result;
  try {
    throwComposed("Ж", 200);  // 27 + 200 Cyrillic characters
  } catch (const JQException& e) {
    EXPECT_EQ(Utf8Length(e.text), 227u);  // unchanged locally
    result.ErrorCode = e.code;
    // The limit counts characters, not bytes. The 127 kept here are the 27 of the prefix and 100
    // times Ж, which makes 251 bytes in UTF-8.
    CopyTextCut(result.ErrorText, sizeof result.ErrorText, e.text, kErrorTextChars);
  }
  std::string remote = result.ErrorText;
  EXPECT_EQ(Utf8Length(remote), 127u);
  EXPECT_EQ(remote.substr(0, 10), std::string("Невозможно").substr(0, 10));
  // back() yields a single byte, the second one of Ж. A cut through the letter would leave its
  // first byte here instead.
  EXPECT_EQ(remote.back(), std::string("Ж").back());  // last character whole
  JQException again(result.ErrorCode, remote);
  EXPECT_EQ(again.code, 1011);
}

TEST(JQException, CodeTable) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "COM-порт не открыт"},
      {2, "Прибор не отвечает"},
      {109, "Нет порта или порт не открыт"},
      {1007, "Дождитесь окончания обмена"},
      {1008, "Неизвестная команда"},
      {1022, "Невозможно сохранить прибор в базе данных"},
      {1027, "Не найдена библиотека обслуживающая НРВ-Н130"},
      {1105, "Устройство занято"},
  };
  for (const auto& c : cases) EXPECT_STREQ(jq::DefaultText(c.code), c.text) << c.code;
  // An unknown code gives an empty string, not null; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(jq::DefaultText(4242), "");
  // Every code the suite raises has its text.
  for (int32_t code : jq::kAllCodes) {
    EXPECT_STRNE(jq::DefaultText(code), "") << code;
    EXPECT_FALSE(jq::Make(code).text.empty()) << code;
  }
  EXPECT_STREQ(jq::DefaultText(1003), "Невозможно выполнить команду");
  EXPECT_STREQ(jq::DefaultText(1005), "Невозможно подключить библиотеку прибора");

  EXPECT_TRUE(jq::IsForeignDevice(1024));
  EXPECT_TRUE(jq::IsForeignDevice(1029));
  EXPECT_FALSE(jq::IsForeignDevice(1023));
  EXPECT_FALSE(jq::IsForeignDevice(1030));
  EXPECT_EQ(jq::ForeignTypeId(1025), 12);
  EXPECT_EQ(jq::ForeignTypeId(1029), 22);
  // 1024 counts as a foreign device, the lower end of the range 1024 to 1029, yet has no type id,
  // so 0 comes back.
  EXPECT_EQ(jq::ForeignTypeId(1024), 0);

  struct Modbus {
    uint8_t answer;
    int32_t code;
  } modbus[] = {{0, 1100}, {1, 1101}, {2, 1102}, {3, 1103}, {4, 1104}, {6, 1105}, {7, 1108}, {9, 1100}};
  // The code is not simply 1100 plus the answer: 6 gives 1105 and 7 gives 1108, while 0 and 9 fall
  // back to 1100.
  for (const auto& c : modbus) EXPECT_EQ(jq::ModbusError(c.answer).code, c.code) << int(c.answer);
}
