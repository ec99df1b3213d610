// «Открыть файл после экспорта»: the written file goes to the desktop's
// opener; when nothing on this computer opens it, a box says so in the
// operator's words, with the file's path.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BoxRecorder.h"
#include "FakeWindow.h"
#include "TestEnv.h"

namespace {

using namespace dortex::excel;
using exceltest::FakeWindow;

QCoreApplication& App() {
  static int argc = 1;
  static char arg0[] = "excel_open_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

template <class F>
bool Until(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A search path holding only the given opener script (none when empty).
class OpenerPath {
 public:
  explicit OpenerPath(const std::string& script) {
    old_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (!script.empty()) {
      const std::string opener = dir_ / "xdg-open";
      std::ofstream(opener) << "#!/bin/sh\n" << script << "\n";
      ::chmod(opener.c_str(), 0755);
    }
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  ~OpenerPath() { ::setenv("PATH", old_.c_str(), 1); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string old_;
};

TEST(OpenFileAfterExport, NothingToOpenTheFileIsSaidWithItsPath) {
  App();
  BoxRecorder boxes;
  const std::string file = "/opt/dortex/export/00001234(ВКТ-7).xlsx";
  const struct {
    const char* name;
    const char* opener;  // the opener's script; empty: no opener at all
  } cases[] = {
      {"no opener on the computer", ""},
      // What xdg-open does when no program opens the type.
      {"no program for the type", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoxRecorder::Shown().clear();
    OpenerPath path(c.opener);
    FakeWindow w;
    w.IExportWindow::OpenFile(file);
    ASSERT_TRUE(Until([] { return !BoxRecorder::Shown().empty(); })) << "no box";
    ASSERT_EQ(BoxRecorder::Shown().size(), 1u);
    const dortex::BoxRequest& box = BoxRecorder::Shown()[0];
    EXPECT_EQ(box.caption, "Открытие файла");
    EXPECT_EQ(box.kind, dortex::BoxKind::Warning);
    EXPECT_EQ(box.text,
              "Файл сохранен, но открыть его нечем: на этом компьютере нет программы, которая открывает файлы "
              ".xlsx.\n\nФайл: /opt/dortex/export/00001234(ВКТ-7).xlsx\n\nУстановите программу для работы с "
              "электронными таблицами (например, LibreOffice Calc) или откройте файл в другой программе.");
  }
}

TEST(OpenFileAfterExport, AnOpenerThatOpensTheFileBringsNoBox) {
  App();
  BoxRecorder boxes;
  OpenerPath path("printf '%s' \"$1\" > \"${0%/*}/opened\"");
  const std::string file = "/opt/dortex/export/00001234(ВКТ-7).xlsx";
  FakeWindow w;
  w.IExportWindow::OpenFile(file);
  ASSERT_TRUE(Until([&] { return ReadAll(path.dir() / "opened") == file; }));
  // Then one that cannot: only its own file is named.
  {
    OpenerPath failing("exit 4");
    w.IExportWindow::OpenFile("/opt/dortex/export/second.xlsx");
    ASSERT_TRUE(Until([] { return !BoxRecorder::Shown().empty(); }));
  }
  for (const auto& b : BoxRecorder::Shown()) EXPECT_EQ(b.text.find("00001234"), std::string::npos) << b.text;
}

}  // namespace
