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
  // A new showing by the caller forgets an earlier cancel; the window's
  // return after stepping aside for a question keeps it.
  void FormShow() { cancelled_ = false; }

  QLabel* lblText = nullptr;
  QProgressBar* pb = nullptr;
  QPushButton* btnCancel = nullptr;

  // Shown with a size that holds its texts, centred on its owner.
  void setVisible(bool visible) override;
  // Esc and the window's close button cancel as the button does; the window
  // stays until the caller closes it.
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int step_ = 1;
  bool cancelled_ = false;
};
