#pragma once

// The report designer: the template's pages, bands and objects in a tree,
// the properties of the chosen one in an editable table, a live preview of
// the first pages and saving back to the template file.

#include <QDialog>

#include <string>

#include "platform/report/Report.h"

class QTreeWidget;
class QTableWidget;
class QLabel;
class QSpinBox;

namespace dortex::report {

class ReportDesigner : public QDialog {
  Q_OBJECT
 public:
  // The report stays owned by the caller; data sets and variables bound to
  // it feed the preview. The file is where "Сохранить" writes.
  ReportDesigner(Report& report, std::string fileName, QWidget* parent = nullptr);

  // Selects the page, band or object of that name in the tree.
  bool Select(const std::string& name);
  // Sets a property of the selected element as the table would; false for an
  // unknown property or a value that does not fit.
  bool SetProperty(const std::string& property, const std::string& value);
  std::string Property(const std::string& property) const;
  bool Save();
  // The text of the last preview error, empty when the preview is laid out.
  std::string PreviewError() const { return previewError_; }
  int PreviewPageCount() const { return previewPages_; }

 private:
  struct Sel {
    int page = -1, band = -1, object = -1;
  };
  void FillTree();
  void FillProperties();
  void RefreshPreview();
  void OnSelectionChanged();
  void OnCellChanged(int row, int column);
  void AddText();
  void DeleteObject();

  Report& report_;
  std::string fileName_;
  Sel sel_;
  QTreeWidget* tree_ = nullptr;
  QTableWidget* props_ = nullptr;
  QLabel* preview_ = nullptr;
  QLabel* status_ = nullptr;
  QSpinBox* pageNo_ = nullptr;
  bool filling_ = false;
  std::string previewError_;
  int previewPages_ = 0;
};

}  // namespace dortex::report
