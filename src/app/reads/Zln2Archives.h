#pragma once

// "Архивы ЮЩ-Н2": the archives a second-model collector holds, each with a
// check box, so that the operator picks which to import, and the choice of
// a higher exchange speed.

#include <QDialog>

#include <cstddef>
#include <cstdint>

#include "runtime/ModuleResults.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace dortex::app {

// The meter model of a collector's type code ("" for a code without one);
// code 3 names "VA-Z" when the serial has a bit at 15 or above, and the
// serial then keeps its low 15 bits.
std::string CollectorModelName(int8_t code, int32_t& serial);

class TfrmZln2Archives : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmZln2Archives(QWidget* parent = nullptr);

  void FillArchiveList(const stZlnArchives& block);
  // One byte per row in list order (1 checked, 0 not), at most `size` bytes;
  // the number written.
  size_t GetSelection(uint8_t* area, size_t size) const;
  bool HighSpeed() const;
  // A click on a column title (only the first one acts).
  void lvDevicesColumnClick(int column);

  QTreeWidget* lvDevices;
  QCheckBox* chkHiSpeed;
  QPushButton *btnOk, *btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  bool nextCheck_ = false;
};

}  // namespace dortex::app
