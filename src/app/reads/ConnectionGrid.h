#pragma once

// The connection list of a read window: the scheduler's connections on the
// main connection, shown with their consumer and phone number and sorted by
// either (a click on the column's title).

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTableView;
class TDataSetModel;
class TIBDatabase;
class TIBQuery;
class TIBTransaction;

namespace dortex::app {

class TConnectionGrid : public QObject {
 public:
  // byMethod: only the connections of one method (given to Sort).
  TConnectionGrid(TIBDatabase* db, QTableView* view, bool byMethod, QObject* parent);
  ~TConnectionGrid() override;

  // Reopens the list ordered by column 9 (consumer) or, for any other
  // column, 12 (phone number); the current row stays, or moves to the
  // connection of devId when it is 0 or more.
  void Sort(int column, const std::string& method = {}, int32_t devId = -1);
  void Refresh(const std::string& method = {}, int32_t devId = -1) { Sort(sortColumn_, method, devId); }
  int SortColumn() const { return sortColumn_; }

  bool HasRow() const;
  std::string Number() const;  // NUMBER of the current row
  int32_t Id() const;          // ID of the current row, 0 when none
  TIBQuery* Query() const { return query_.get(); }
  TIBTransaction* Transaction() const { return trn_.get(); }
  // Runs when the operator moves to another row.
  std::function<void()> OnRowChanged;

 private:
  QTableView* view_;
  bool byMethod_;
  std::string method_;
  int sortColumn_ = 0;
  std::unique_ptr<TIBTransaction> trn_;
  std::unique_ptr<TIBQuery> query_;
  TDataSetModel* model_ = nullptr;
};

}  // namespace dortex::app
