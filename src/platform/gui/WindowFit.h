#pragma once

// Sizes of the suite's windows from their content, so no text is cut: the
// minimum of a dialog holds its controls, its tab captions without scroll
// arrows and its title; dialogs open centred on their owner.

class QMessageBox;
class QTabWidget;
class QWidget;

namespace dortex {

// The width a title bar needs for the window's title (with room for the
// window's buttons).
int TitleBarWidth(const QWidget* window);

// Tabs show every caption: no scroll arrows, the widget as wide as its tabs.
void ShowAllTabs(QTabWidget* tabs);

// The window's minimum size holds its content (its layout's minimum and its
// title); a smaller window grows to its size hint.
void FitToContent(QWidget* window);

// Moves the window to the middle of its owner's window (of the screen when
// it has none).
void CentreOnOwner(QWidget* window);

// A message box wide enough for its title.
void FitTitle(QMessageBox* box);

}  // namespace dortex
