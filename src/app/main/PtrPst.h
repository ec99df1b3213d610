#pragma once

// The consumers and suppliers directory and the device edit dialog.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QTabWidget;
class QTableWidget;
class QToolButton;
class TIBDatabase;
class TIBTransaction;

namespace dortex::app {

// "Потребители и поставщики энергоресурсов": one page per list (PTRPST_FLAG
// 0 consumers, 1 suppliers). Every change runs in one transaction that OK
// commits and Cancel rolls back.
class TFormAddPtrPst : public QDialog {
  Q_OBJECT
 public:
  enum class State { Inactive, Browse, Insert, Edit };

  TFormAddPtrPst(TIBDatabase* db, QWidget* parent = nullptr);
  ~TFormAddPtrPst() override;

  // Hides the other kind's page so the window serves as a chooser
  // (flag 0: consumers only, 1: suppliers only); -1 shows both.
  void ShowOnly(int flag);
  int exec() override;

  // Handlers (also driven by tests).
  void sbInsert();
  void sbEdit();
  // Posts the pending change; false when it stays pending.
  bool sbPost();
  void sbCancel();
  void sbDelete();
  void btnOkClick();
  void SetPage(int flag);
  // The text of the pending row's editor.
  void SetPendingName(const QString& name);

  State state() const { return state_; }
  int ActiveFlag() const;
  QStringList Names() const;  // the rows of the active page, in list order
  int CurrentRow() const;
  void SetCurrentRow(int row);
  QString ChosenName;

  QTabWidget* pgcPtrPst;
  QTableWidget* dbgPtr;
  QTableWidget* dbgPst;
  QToolButton *sbInsertBtn, *sbDeleteBtn, *sbEditBtn, *sbPostBtn, *sbCancelBtn;
  QLineEdit* dbFind;

 protected:
  void done(int r) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void FormShow();
  // Reads the page again and stands on the row of selectId (the first row
  // when it is not listed).
  void Reopen(int selectId = 0);
  void UpdateButtons();
  QTableWidget* Grid() const;
  void Find(const QString& text);

  TIBDatabase* db_;
  std::unique_ptr<TIBTransaction> trn_;
  State state_ = State::Inactive;
  std::vector<int> ids_;  // PTRPST_ID of each row of the active page
  int pendingRow_ = -1;
  QTableWidget* pendingGrid_ = nullptr;
  int editId_ = 0;
  bool chooser_ = false;
};

// Consumer, supplier and notes of a device.
struct TEditDevResult {
  int32_t PTR_ID = 0;
  int32_t PST_ID = 0;
  std::string DEV_NOTES;
};

// "Параметры прибора".
class TFormEditDev : public QDialog {
  Q_OBJECT
 public:
  explicit TFormEditDev(QWidget* parent = nullptr);
  ~TFormEditDev() override;

  // Shows the dialog for the given values; the record receives the dialog's
  // values also on Cancel. Returns QDialog::Accepted, or Rejected (also when
  // anything fails). With show false the dialog is only prepared (tests then
  // call Finish).
  int Execute(TEditDevResult& result, TIBDatabase* db, bool show = true);
  // The values of the dialog as closing takes them.
  TEditDevResult Finish();
  // The "..." buttons: 0 consumers, 1 suppliers.
  void btnPtrPstClick(int tag);

  QComboBox* cbPtr;
  QComboBox* cbPst;
  QLineEdit* edtNotes;
  // Opens the directory as a chooser; set by the main window.
  TFormAddPtrPst* Directory = nullptr;
  std::function<void()> OnDirectoryChanged;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void Fill(int flag);
  std::unique_ptr<TIBTransaction> trn_;
  TIBDatabase* db_ = nullptr;
  std::vector<std::pair<int, std::string>> ptr_, pst_;
};

}  // namespace dortex::app
