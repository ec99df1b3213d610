#include <cerrno>
#include <cstring>
#include <filesystem>

#include "DortexDbTest.h"

using namespace dbmtest;
namespace fs = std::filesystem;

namespace {

const std::string kKey = dortex::kDatabaseKey;

class DortexDbRegister : public DortexDbTest {
 protected:
  std::vector<std::string> Names(const TdmData& d) {
    std::vector<std::string> n;
    for (const auto& e : d.Entries()) n.push_back(e.Name);
    return n;
  }
  std::string Failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

TEST_F(DortexDbRegister, StartUpOrdersRenumbersAndDropsStrayOrders) {
  const std::string noName, beta = "Бета";
  const int three = 3, one = 1;
  PutEntry("_a", "/data/a.gdb", "Альфа", three);
  PutEntry("_b", "/data/b.gdb", &beta, nullptr);       // no order: first
  PutEntry("_c", "/data/c.gdb", &noName, &one);         // no name
  reg().WriteInteger(kKey, "DBOrder_stray", 7);         // an order without a path
  reg().WriteString(kKey, "DBName_lonely", "Одинокая");  // a name without a path stays

  auto d = Start();
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Бета", "Без названия", "Альфа"}));
  EXPECT_EQ(d->GetPath(1), "/data/c.gdb");
  EXPECT_EQ(reg().GetInteger(kKey, "DBOrder_b"), 1);
  EXPECT_EQ(reg().GetInteger(kKey, "DBOrder_c"), 2);
  EXPECT_EQ(reg().GetInteger(kKey, "DBOrder_a"), 3);
  EXPECT_EQ(reg().GetString(kKey, "DBName_c"), "Без названия");
  EXPECT_FALSE(reg().ValueExists(kKey, "DBOrder_stray"));
  EXPECT_EQ(reg().GetString(kKey, "DBName_lonely"), "Одинокая");
  EXPECT_TRUE(fs::is_directory(dataDir()));
  EXPECT_EQ(d->DataDir(), dataDir());
  EXPECT_EQ(d->ExeDir(), exeDir() + "/");
}

TEST_F(DortexDbRegister, EveryValueWhoseNameHoldsDBPathIsAnEntry) {
  PutEntry("_a", "/data/a.gdb", "Альфа", 1);
  reg().WriteString(kKey, "OldDBPath_z", "/data/z.gdb");  // "DBPath" inside the name
  auto d = Start();
  ASSERT_EQ(d->Count(), 2);
  // Its suffix is the name less six characters: "ath_z"; no name, no order.
  EXPECT_EQ(d->GetPath(0), "/data/z.gdb");
  EXPECT_EQ(d->GetName(0), "Без названия");
  EXPECT_EQ(d->Entries()[0].DBNameKey, "DBNameath_z");
  EXPECT_EQ(reg().GetString(kKey, "DBNameath_z"), "Без названия");
  EXPECT_EQ(reg().GetInteger(kKey, "DBOrderath_z"), 1);
  EXPECT_EQ(d->GetPath(1), "/data/a.gdb");
}

TEST_F(DortexDbRegister, FileNamesFollowTheDisplayName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Котельная №1", "Котельная №1"},
      {"boiler room", "BOILER ROOM"},
      {"a\\b/c:d*e?f\"g<h>i|j", "A_B_C_D_E_F_G_H_I_J"},
      {"Дом/<7>", "Дом__7_"},
      {"Southern 'quote'", "SOUTHERN 'QUOTE'"},
  };
  for (auto [name, file] : cases) EXPECT_EQ(MakeDbFileName(name), file) << name;

  const std::string longLatin(252, 'x');
  const std::string longCyrillic = [] {
    std::string s;
    for (int i = 0; i < 126; ++i) s += "ж";
    return s;
  }();
  // Any name the input box takes is tried: the file system and the engine
  // refuse what they cannot hold, and nothing is left behind.
  auto d = Start();
  for (const std::string& made : {std::string("a..b"), std::string(".."), std::string("a\tb"), std::string(251, 'x')}) {
    EXPECT_NO_THROW(d->CreateDatabase(made)) << made;
    EXPECT_EQ(InfoName(dataDir() + MakeDbFileName(made) + ".gdb"), made);
  }
  for (const std::string& tooLong : {longLatin, longCyrillic}) {
    EXPECT_EQ(Failure([&] { d->CreateDatabase(tooLong); }).rfind("Невозможно создать БД:\n", 0), 0u);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(dataDir() + MakeDbFileName(tooLong) + ".gdb", ec));
  }
  EXPECT_EQ(d->Count(), 4);
}

TEST_F(DortexDbRegister, CreateMakesTheDatabaseStoresTheNameAndRegistersIt) {
  auto d = Start();
  d->Now = [] { return FixedNow(); };
  d->CreateDatabase("Котельная 'Южная'");
  d->CreateDatabase("boiler/2");  // the same millisecond: the next suffix

  const std::string first = dataDir() + "Котельная 'Южная'.gdb";
  const std::string second = dataDir() + "BOILER_2.gdb";
  ASSERT_EQ(d->Count(), 2);
  EXPECT_EQ(d->GetPath(0), first);
  EXPECT_EQ(d->GetPath(1), second);
  EXPECT_EQ(InfoName(first), "Котельная 'Южная'");
  EXPECT_EQ(InfoName(second), "boiler/2");
  EXPECT_EQ(reg().GetString(kKey, "DBName150624_093005_127"), "Котельная 'Южная'");
  EXPECT_EQ(reg().GetString(kKey, "DBPath150624_093005_127"), first);
  EXPECT_EQ(reg().GetInteger(kKey, "DBOrder150624_093005_127"), 1);
  EXPECT_EQ(reg().GetString(kKey, "DBPath150624_093005_128"), second);
  EXPECT_EQ(reg().GetInteger(kKey, "DBOrder150624_093005_128"), 2);

  // The main program opens it and brings it to its schema.
  auto db = dortex::app::OpenCheckedDatabase(first);
  db->Close();

  auto again = Start();
  EXPECT_EQ(Names(*again), (std::vector<std::string>{"Котельная 'Южная'", "boiler/2"}));
}

TEST_F(DortexDbRegister, AFailedCreateRemovesOnlyWhatItMade) {
  auto d = Start();
  d->CreateDatabase("abc");
  const std::string file = dataDir() + "ABC.gdb";
  const auto size = fs::file_size(file);

  // Another name for the same file: refused in the engine's words, the first
  // file untouched.
  const std::string refused = Failure([&] { d->CreateDatabase("ABC"); });
  EXPECT_EQ(refused.rfind("Невозможно создать БД:\n", 0), 0u);
  EXPECT_NE(refused.find("File exists"), std::string::npos) << refused;
  EXPECT_EQ(fs::file_size(file), size);
  EXPECT_EQ(InfoName(file), "abc");
  EXPECT_EQ(d->Count(), 1);

  // A name the database cannot hold (no Windows-1251 form): the new file goes.
  EXPECT_EQ(Failure([&] { d->CreateDatabase("漢字"); }).rfind("Ошибка доступа к БД:\n", 0), 0u);
  EXPECT_FALSE(fs::exists(dataDir() + "漢字.gdb"));
  EXPECT_EQ(d->Count(), 1);
  EXPECT_EQ(Start()->Count(), 1);

}

TEST_F(DortexDbRegister, ExistingDatabasesAreRegisteredUnderTheirStoredName) {
  const std::string named = MakeDatabase("named.fdb", "Склад");
  const std::string bare = MakeDatabase("bare.fdb", nullptr);
  const std::string nullName = MakeDatabase("null.fdb", nullptr);
  {
    TIBDatabase db(nullName);
    db.Open();
    ExecSql(db, "create table INFOBASE (NAME VARCHAR(256))");
    ExecSql(db, "insert into INFOBASE values (NULL)");
  }
  auto d = Start();
  d->GetInfobaseName(named);
  d->GetInfobaseName(named);  // twice: two entries
  d->GetInfobaseName(nullName);
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Склад", "Склад", "Без названия"}));
  EXPECT_EQ(d->GetPath(1), named);
  EXPECT_EQ(InfoName(nullName), "Без названия");  // written back

  for (const std::string& path : {bare, ts.dir() / "missing.fdb"})
    EXPECT_EQ(Failure([&] { d->GetInfobaseName(path); }).rfind("Ошибка доступа к БД:\n", 0), 0u) << path;
  // Without INFOBASE the server's message follows the line break.
  const std::string noTable = Failure([&] { d->GetInfobaseName(bare); });
  EXPECT_NE(noTable.find("INFOBASE"), std::string::npos) << noTable;
  EXPECT_EQ(noTable.find("не база данных программы"), std::string::npos) << noTable;
  EXPECT_EQ(d->Count(), 3);
  EXPECT_FALSE(d->db.Connected());
}

// What the run command of scripts/dortex.sh asks for ("--register"): the
// database is registered once, however it is named, and the chooser started
// afterwards lists it.
TEST_F(DortexDbRegister, RegisterIfMissingAddsEachDatabaseOnce) {
  const std::string made = MakeDatabase("made.fdb", "Дортекс");
  auto d = Start();
  EXPECT_TRUE(d->RegisterIfMissing(made));
  EXPECT_FALSE(d->RegisterIfMissing(made));
  EXPECT_FALSE(d->RegisterIfMissing("localhost:" + made));
  const fs::path cwd = fs::current_path();
  fs::current_path(ts.dir().path());
  EXPECT_FALSE(d->RegisterIfMissing("made.fdb"));
  const std::string other = MakeDatabase("other.fdb", "Склад");
  EXPECT_TRUE(d->RegisterIfMissing("other.fdb"));  // a relative path is stored whole
  fs::current_path(cwd);
  EXPECT_EQ(Failure([&] { d->RegisterIfMissing(ts.dir() / "missing.fdb"); }).rfind("Ошибка доступа к БД:\n", 0), 0u);

  auto chooser = Start();
  EXPECT_EQ(Names(*chooser), (std::vector<std::string>{"Дортекс", "Склад"}));
  EXPECT_EQ(chooser->GetPath(0), made);
  EXPECT_EQ(chooser->GetPath(1), other);
}

TEST_F(DortexDbRegister, RenameMovesTheFileAndTheName) {
  auto d = Start();
  d->CreateDatabase("Старая");
  d->RenameDatabase(0, "Новая");
  const std::string file = dataDir() + "Новая.gdb";
  EXPECT_FALSE(fs::exists(dataDir() + "Старая.gdb"));
  EXPECT_EQ(d->GetName(0), "Новая");
  EXPECT_EQ(d->GetPath(0), file);
  EXPECT_EQ(InfoName(file), "Новая");
  auto again = Start();
  EXPECT_EQ(again->GetName(0), "Новая");
  EXPECT_EQ(again->GetPath(0), file);

  // Only the case of a Latin letter changes: the same file, a new name.
  d->CreateDatabase("abc");
  d->RenameDatabase(1, "ABC");
  EXPECT_EQ(d->GetPath(1), dataDir() + "ABC.gdb");
  EXPECT_EQ(InfoName(dataDir() + "ABC.gdb"), "ABC");
}

TEST_F(DortexDbRegister, RenameRefusesWhatWouldLoseOrBreakData) {
  PutEntry("_remote", "srv:/data/a.gdb", "Удалённая", 1);
  PutEntry("_ghost", dataDir() + "Чужая.gdb", "Чужая", 2);  // registered, file not there
  auto d = Start();
  d->CreateDatabase("Своя");
  const std::string own = dataDir() + "Своя.gdb";
  WriteFile(dataDir() + "Занято.gdb", "someone else's file");

  const std::string inUse = "Невозможно переименовать БД, т.к. файл БД\nуже используется другой программой.";
  struct Case {
    int index;
    const char* name;
    std::string text;
  } cases[] = {
      // The file system's refusals read as the file in use: a database on
      // another computer, a file of the new name already there, no file.
      {0, "Другая", inUse},
      {2, "Занято", inUse},
      {1, "Новая", inUse},  // no file at all
      {2, "Чужая", "Невозможно переименовать БД: файл\n" + dataDir() + "Чужая.gdb\nуже зарегистрирован в списке баз данных."},
  };
  for (const auto& c : cases) EXPECT_EQ(Failure([&] { d->RenameDatabase(c.index, c.name); }), c.text) << c.name;
  EXPECT_EQ(ReadFile(dataDir() + "Занято.gdb"), "someone else's file");
  EXPECT_EQ(d->GetPath(0), "srv:/data/a.gdb");
  EXPECT_EQ(d->GetName(0), "Удалённая");

  {
    TIBDatabase open(own);  // the database is in use
    open.Open();
    EXPECT_EQ(Failure([&] { d->RenameDatabase(2, "Иная"); }),
              "Невозможно переименовать БД, т.к. файл БД\nуже используется другой программой.");
  }
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(dataDir() + "Иная.gdb"));
  EXPECT_EQ(d->GetName(2), "Своя");
  EXPECT_EQ(d->GetPath(2), own);
  EXPECT_EQ(InfoName(own), "Своя");
}

TEST_F(DortexDbRegister, CopyMakesAWholeNewFileAndRefusesTheRest) {
  PutEntry("_remote", "srv:/data/a.gdb", "Удалённая", 1);
  PutEntry("_ghost", ts.dir() / "ghost.gdb", "Призрак", 2);
  auto d = Start();
  d->CreateDatabase("Исходная");
  const std::string source = dataDir() + "Исходная.gdb";
  WriteFile(ts.dir() / "taken.gdb", "keep me");

  const std::string copy = ts.dir() / "copy.gdb";
  d->CopyDatabase(2, copy);
  EXPECT_EQ(ReadFile(copy), ReadFile(source));
  EXPECT_EQ(InfoName(copy), "Исходная");
  EXPECT_EQ(d->Count(), 3);  // the copy is not registered
  for (const auto& f : fs::directory_iterator(ts.dir().path()))
    EXPECT_EQ(f.path().string().find(".tmp-"), std::string::npos) << f.path();

  // Every refusal reads "Невозможно скопировать базу данных:" and the
  // system's text: onto itself, over a file a program has open, from a
  // database the engine has open, over a folder.
  const std::string inUse = "Невозможно скопировать базу данных:\n" + std::string(std::strerror(EBUSY));
  EXPECT_EQ(Failure([&] { d->CopyDatabase(2, source); }), inUse);
  fs::create_directory(ts.dir() / "folder.gdb");
  EXPECT_EQ(Failure([&] { d->CopyDatabase(2, ts.dir() / "folder.gdb"); }),
            "Невозможно скопировать базу данных:\n" + std::string(std::strerror(EISDIR)));
  // The file of another entry is a file like any other: the save dialog has
  // asked before it is replaced.
  d->CopyDatabase(2, ts.dir() / "ghost.gdb");
  EXPECT_EQ(InfoName(ts.dir() / "ghost.gdb"), "Исходная");
  // A file of that name that nothing has open is replaced (the save dialog
  // has asked); one a program has open stays as it is.
  {
    TIBDatabase busy(copy);
    busy.Open();
    EXPECT_EQ(Failure([&] { d->CopyDatabase(2, copy); }), inUse);
  }
  d->CopyDatabase(2, ts.dir() / "taken.gdb");
  EXPECT_EQ(ReadFile(ts.dir() / "taken.gdb"), ReadFile(source));
  // A database on another computer: its file is not here.
  EXPECT_EQ(d->CopySource(0), "srv:/data/a.gdb");
  EXPECT_EQ(Failure([&] { d->CopyDatabase(0, ts.dir() / "r.gdb"); }),
            "Невозможно скопировать базу данных:\n" + std::string(std::strerror(ENOENT)));
  EXPECT_FALSE(fs::exists(ts.dir() / "r.gdb"));
  {
    TIBDatabase open(source);
    open.Open();
    EXPECT_EQ(Failure([&] { d->CopyDatabase(2, ts.dir() / "live.gdb"); }), inUse);
  }
  EXPECT_FALSE(fs::exists(ts.dir() / "live.gdb"));
}

TEST_F(DortexDbRegister, MovesSwapNeighboursAndSurviveARestart) {
  PutEntry("_1", "/d/1.gdb", "Один", 1);
  PutEntry("_2", "/d/2.gdb", "Два", 2);
  PutEntry("_3", "/d/3.gdb", "Три", 3);
  auto d = Start();
  EXPECT_FALSE(d->MoveUp(0));
  EXPECT_FALSE(d->MoveDown(2));
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Один", "Два", "Три"}));
  EXPECT_TRUE(d->MoveDown(0));
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Два", "Один", "Три"}));
  EXPECT_EQ(Names(*Start()), (std::vector<std::string>{"Два", "Один", "Три"}));

  // After a removal (a gap in the numbers) a move still swaps.
  d->RemoveDatabase(0);
  EXPECT_FALSE(reg().ValueExists(kKey, "DBPath_2"));
  EXPECT_FALSE(reg().ValueExists(kKey, "DBName_2"));
  EXPECT_FALSE(reg().ValueExists(kKey, "DBOrder_2"));
  EXPECT_TRUE(d->MoveUp(1));
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Три", "Один"}));
  EXPECT_EQ(Names(*Start()), (std::vector<std::string>{"Три", "Один"}));

  // A new entry comes last, with a number of its own.
  const std::string path = MakeDatabase("new.fdb", "Новая");
  d->GetInfobaseName(path);
  EXPECT_EQ(d->Entries().back().Order, 3);
  EXPECT_TRUE(d->MoveUp(2));
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Три", "Новая", "Один"}));

  // Settings that cannot be written: "Нет прав на запись в реестр:\n", and
  // nothing moves.
  const std::string lock = reg().FilePath() + ".lock";
  fs::remove(lock);
  fs::create_directory(lock);
  EXPECT_EQ(Failure([&] { d->MoveDown(0); }), "Нет прав на запись в реестр:\n");
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"Три", "Новая", "Один"}));
  fs::remove(lock);
  EXPECT_EQ(Names(*Start()), (std::vector<std::string>{"Три", "Новая", "Один"}));
}

TEST_F(DortexDbRegister, RemovingKeepsTheFileAndRegisteringAgainRestoresTheName) {
  auto d = Start();
  d->CreateDatabase("Архив");
  const std::string file = d->GetPath(0);
  d->RemoveDatabase(0);
  EXPECT_EQ(d->Count(), 0);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Start()->Count(), 0);
  d->GetInfobaseName(file);
  EXPECT_EQ(d->GetName(0), "Архив");
}

TEST_F(DortexDbRegister, LocalFilesAndRemoteDatabasesAreTold) {
  const std::pair<const char*, const char*> local[] = {
      {"/data/a.gdb", "/data/a.gdb"}, {"localhost:/data/a.gdb", "/data/a.gdb"}, {"LOCALHOST:/x.gdb", "/x.gdb"},
      {"a.gdb", "a.gdb"}, {"/data/a:b.gdb", "/data/a:b.gdb"}};
  for (auto [conn, file] : local) EXPECT_EQ(LocalDatabaseFile(conn), std::optional<std::string>(file)) << conn;
  for (const char* remote : {"srv:/data/a.gdb", "srv:d:\\db\\a.gdb", "my-localhost:/a.gdb", "", "localhost:"})
    EXPECT_EQ(LocalDatabaseFile(remote), std::nullopt) << remote;
}

}  // namespace
