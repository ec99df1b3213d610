#pragma once

// The window of DortexDb: the list of registered databases, the buttons that
// change it, the check of all databases, files dropped onto the list and the
// start of the main program on the chosen database.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "platform/gui/Help.h"
#include "runtime/events/OperatorPrompt.h"
#include "tools/DortexDb/Data.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStatusBar;
class TfrmSimpleProgress;

namespace dortex::dbm {

// The caption of the program's windows and message boxes.
inline constexpr const char* kAppTitle = "Выбор базы данных";

// The program's message boxes (through dortex::ShowBox, so tests answer them).
BoxAnswer ShowMessage(BoxKind kind, const QString& text, BoxButtons buttons = BoxButtons::Ok,
                      BoxAnswer defaultAnswer = BoxAnswer::Ok);

using dortex::HelpPage;
using dortex::ShowHelp;

// "Подключение базы данных": a local file or a file on a database server.
class TfrmDbConnect : public QDialog {
  Q_OBJECT
 public:
  TfrmDbConnect(TdmData& data, QWidget* owner);

  // Local: the trimmed path (made absolute); remote: host + ":" + path, each
  // trimmed; "" when a part is missing.
  std::string GetDatabasePath() const;

  void rbLocalClick();
  void rbRemoteClick();
  void btnLocalBrowseClick();
  void btnTestConnectionClick();

  QRadioButton* rbLocal;
  QRadioButton* rbRemote;
  QLineEdit* edtLocalPath;
  QPushButton* btnLocalBrowse;
  QLineEdit* edtRemoteHost;
  QLineEdit* edtRemotePath;
  QPushButton* btnTestConnection;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TdmData& data_;
};

class TfrmDatabases : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmDatabases(TdmData& data, QWidget* parent = nullptr);
  ~TfrmDatabases() override;

  void RefreshList();
  void UpdateStatus();
  // The name typed in the input box (trimmed, checked), "" on cancel.
  QString AskDatabaseName(const QString& caption, const QString& text);

  void btnStartDortexClick();
  void btnCreateDBClick();
  void btnConnectDBClick();
  void btnRenameDBClick();
  void btnDeleteDBClick();
  void btnCopyDBClick();
  void btnMoveUpClick();
  void btnMoveDownClick();
  void btnCheckDBsClick();
  void btnExitClick();
  void WMDropFiles(const QStringList& files);
  bool FormHelp(const QString& keyword);

  // What the window asks the operator, replaceable for tests.
  // The input box: the text, or nothing on cancel.
  std::function<std::optional<QString>(const QString& caption, const QString& prompt, const QString& text)> InputBox;
  // The save dialog of a copy: the chosen file, "" on cancel.
  std::function<QString(const QString& suggested)> AskCopyFile;
  // Shows the connection dialog modally; true on OK.
  std::function<bool(TfrmDbConnect& dialog)> RunConnectDialog;
  // Starts a program without a shell; false when it could not be started.
  std::function<bool(const QString& program, const QStringList& args, const QString& folder)> StartProgram;

  QListWidget* lstDb;
  QWidget* Panel1;
  QPushButton* btnStartDortex;
  QPushButton* btnCreateDB;
  QPushButton* btnConnectDB;
  QPushButton* btnRenameDB;
  QPushButton* btnDeleteDB;
  QPushButton* btnCopyDB;
  QPushButton* btnCheckDBs;
  QPushButton* btnMoveUp;
  QPushButton* btnMoveDown;
  QPushButton* btnExit;
  QStatusBar* stb;
  QLabel* stbPanel1;
  QLabel* stbPanel2;
  TfrmSimpleProgress* frmSimpleProgress;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  int Selected() const;
  void Select(int row);
  void AppendLastEntry();
  // Moves the selected entry one place up (-1) or down (+1).
  void MoveSelected(int step);
  // Runs a register operation; its failure is shown and false returned.
  bool Try(const std::function<void()>& step);

  TdmData& data_;
  bool placed_ = false;
};

}  // namespace dortex::dbm
