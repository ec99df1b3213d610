// A workstation's start as far as the database goes: the main schema check,
// then every plug-in of the program folder (each checks its own schema as it
// is loaded). Started twice at one moment by the server test.
//
//   schema_race <database> <start moment, ms since the epoch>
//
// Exit 0 when both went through; 1 with the failure on the error output.

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/db/MainSchema.h"
#include "app/loader/ModuleLoader.h"
#include "runtime/JQException.h"

namespace {

class Ui : public dortex::app::ILoaderUi {
 public:
  void Notify(dortex::app::LoaderNotice kind, const std::string& text) override {
    std::fprintf(stderr, "%d: %s\n", static_cast<int>(kind), text.c_str());
    if (kind == dortex::app::LoaderNotice::PluginRefused) refused = true;
  }
  bool refused = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::atoll(argv[2])));
  std::this_thread::sleep_until(start);
  try {
    const auto began = std::chrono::steady_clock::now();
    auto since = [&] {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    };
    auto db = dortex::app::OpenCheckedDatabase(argv[1]);
    std::printf("main schema: %lld ms\n", since());
    Ui ui;
    dortex::app::ModuleLoader loader(DORTEX_BIN_DIR, &ui);
    loader.LoadModules(db.get());
    std::printf("plug-ins: %zu, %lld ms\n", loader.PluginTable().size(), since());
    loader.UnloadModules();
    return ui.refused ? 1 : 0;
  } catch (const JQException& e) {
    std::fprintf(stderr, "%s\n", e.text.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}
