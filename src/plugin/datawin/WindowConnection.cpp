#include "plugin/datawin/WindowConnection.h"

#include "plugin/PluginLibrary.h"

namespace dortex::datawin {

namespace {

// Prepared statements kept for the windows (a window has about twenty).
constexpr size_t kKeptStatements = 64;

// One per plug-in library (this code is linked into each).
struct Keeper {
  TIBDatabase conn;
  TIBDatabase* main = nullptr;  // the connection it was made beside
  int observer = 0;
  bool hooked = false;

  void Forget() {
    if (main && observer) main->RemoveCloseObserver(observer);
    main = nullptr;
    observer = 0;
    try {
      conn.Close();
    } catch (...) {
    }
  }
  ~Keeper() { Forget(); }
};

Keeper& Kept() {
  static Keeper keeper;
  return keeper;
}

}  // namespace

void ShareWindowConnection(TIBDatabase& db, TIBDatabase& mainDb) {
  Keeper& k = Kept();
  const bool usable = k.main == &mainDb && k.conn.Connected() && k.conn.DatabaseName() == mainDb.DatabaseName() &&
                      k.conn.Ping();
  if (!usable) {
    k.Forget();
    k.conn.SetDatabaseName(mainDb.DatabaseName());
    k.conn.EnableStatementCache(kKeptStatements);
    k.conn.Open();
    k.main = &mainDb;
    k.observer = mainDb.AddCloseObserver([] { Kept().Forget(); });
    if (!k.hooked) {
      k.hooked = true;
      plugin::AtDataWindowsClosed([] { ReleaseWindowConnection(); });
    }
  }
  db.Share(k.conn);
}

void ReleaseWindowConnection() { Kept().Forget(); }

TIBDatabase* KeptWindowConnection() {
  Keeper& k = Kept();
  return k.conn.Connected() ? &k.conn : nullptr;
}

}  // namespace dortex::datawin
