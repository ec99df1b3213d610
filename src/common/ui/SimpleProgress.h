#pragma once

// A small stay-on-top window with a text, a progress bar and a cancel
// button, stepped by a caller working through a list.

#include <QDialog>

#include "runtime/Export.h"

class QLabel;
class QProgressBar;
class QPushButton;

class DORTEX_API TfrmSimpleProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmSimpleProgress(QWidget* owner = nullptr);
  ~TfrmSimpleProgress() override;

  // Sets the bar's range (position 0), the text and the caption, and the
  // amount each step adds.
  void Init(int minimum, int maximum, const QString& text, const QString& caption, int step);
  int GetPosition() const;
  // Adds one step (at most up to the maximum), then lets pending window
  // messages run so that the window repaints and cancel can be pressed.
  void StepIt();
  bool IsCancelled() const { return cancelled_; }

  void btnCancelClick() { cancelled_ = true; }
  void FormShow() { cancelled_ = false; }

  QLabel* lblText = nullptr;
  QProgressBar* pb = nullptr;
  QPushButton* btnCancel = nullptr;

  // Shown with a size that holds its texts, centred on its owner.
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ShowCount();
  int step_ = 1;
  bool cancelled_ = false;
  bool countText_ = false;
};
