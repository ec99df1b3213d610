#pragma once

// The modem register: the modems of the system beside the modems registered
// in the program (table MODEMS), and the two small dialogs that serve it.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QRadioButton;
class QTableWidget;
class QToolButton;
class TIBDatabase;

namespace dortex::app {

// A registered modem with the number of connections that use it.
struct RegisteredModem {
  int32_t id = 0;
  std::string name;
  bool installed = false;
  int32_t conCount = 0;
};

// Reads MODEMS with the connection count of each, in table order.
std::vector<RegisteredModem> ReadRegisteredModems(TIBDatabase& db);

// "Регистрация модема": a new modem, or the replacement of a registered one.
class TFormRegistryModem : public QDialog {
  Q_OBJECT
 public:
  explicit TFormRegistryModem(QWidget* parent = nullptr);
  // answer: "Новый", the chosen modem's name, or "" on cancel.
  int Execute(const QString& caption, const std::vector<RegisteredModem>& modems, QString& answer);
  QRadioButton* rbNewModem;
  QRadioButton* rbReplaceModem;
  QComboBox* cbModems;
};

// "Подтвердите": the modem that takes over the connections of one that goes.
class TFormDeleteModem : public QDialog {
  Q_OBJECT
 public:
  explicit TFormDeleteModem(QWidget* parent = nullptr);
  // answer: "Любой свободный модем" or an installed modem's name; "" on cancel.
  int Execute(const QString& name, const std::vector<RegisteredModem>& modems, QString& answer);
  QComboBox* cbModems;
};

// "Модемы".
class TFormModems : public QDialog {
  Q_OBJECT
 public:
  // systemModems: the names the modem transport reported at start-up. The
  // two dialogs that serve it are the program's (made with its windows), or
  // its own when none are given.
  TFormModems(TIBDatabase* db, std::vector<std::string> systemModems, QWidget* parent = nullptr,
              TFormRegistryModem* registry = nullptr, TFormDeleteModem* deleting = nullptr);
  // The window made once and shown again: the system's modems as they are
  // now, and the registered ones read anew.
  void Reload(std::vector<std::string> systemModems);
  ~TFormModems() override;

  void FormActivate();
  // Throws when its statement fails.
  void RegisterModem(const QString& name);
  void btnAddModemsClick();
  void btnAddModemClick();
  void btnDeleteModemClick();
  void btnRepairModemClick();
  // Re-reads the registered modems (after every change).
  void ReopenModemQueries();
  const std::vector<RegisteredModem>& Registered() const { return modems_; }
  void SetCurrentModem(int row);

  QListWidget* listModems;
  QTableWidget* dbgModems;
  QToolButton *btnAddModems, *btnAddModem, *btnDeleteModem, *btnRepairModem;
  TFormRegistryModem* FormRegistryModem;
  TFormDeleteModem* FormDeleteModem;
  // Called after each change (the scheduler window reopens its modem data).
  std::function<void()> OnModemsChanged;

 private:
  void MoveConnections(int32_t oldId, const QString& answer);
  void Exec(const std::string& sql, const std::vector<std::pair<std::string, std::string>>& text,
            const std::vector<std::pair<std::string, int32_t>>& ints);
  void UpdateButtons();
  int CurrentModem() const;

  TIBDatabase* db_;
  std::vector<std::string> system_;
  std::vector<RegisteredModem> modems_;
};

}  // namespace dortex::app
