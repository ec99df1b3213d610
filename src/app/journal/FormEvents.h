#pragma once

// The journal window "Журнал работы программы": the table LOG, newest first,
// either whole or the entries of one device (optionally within a period),
// with "Очистить" to delete one device's entries. Entries written by the
// data analyser (ARCH_CODE set) are drawn in red.
//
// The window is created once and shown modally each time; closing it
// restores the whole journal and hides "Очистить".

#include <QDialog>

#include <memory>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"

class QPushButton;
class QTableView;
class TDataSetModel;

class TFormEvents : public QDialog {
 public:
  // The unit's journal query, set at construction and after every close.
  static constexpr const char* kDefaultSql = "SELECT * FROM log ORDER BY log_date DESC, curday DESC";

  TFormEvents(TIBDatabase& db, QWidget* owner = nullptr);
  ~TFormEvents() override;

  // Shows only the device's entries (of the period when both dates are not
  // 0) the next time the window is shown, with "Очистить".
  void FilterByDevice(int dev_id, double first, double last);
  // Whether the journal holds an entry of the device (of the days from
  // first to last when both are not 0).
  bool HasEvents(int dev_id);
  bool HasEventsOnDay(int dev_id, double first, double last);
  // Deletes the device's entries and commits.
  void ClearDevice(int dev_id);

  void FormShow();
  void FormClose();
  void btnClearClick();

  QTableView* dbGrid;
  QPushButton* btnOk;
  QPushButton* btnClear;
  TIBTransaction trnRead;
  TIBTransaction trnWrite;
  TIBQuery qrEvents;
  TIBQuery qrUtil;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetUpFields();
  void EndUtilTransaction();
  bool AnyRow(const std::string& sql, const DbParams& params);
  TDataSetModel* model_;
};
