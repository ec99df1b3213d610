#pragma once

// Sizes of the suite's windows from their content, so no text is cut: the
// minimum of a dialog holds its controls, its tab captions without scroll
// arrows and its title; dialogs open centred on their owner.

class QMessageBox;
class QObject;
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

// Moves the window to the middle of its owner's window; a window without an
// owner goes over the program's active (or main) window, else the middle of
// the screen.
void CentreOnOwner(QWidget* window);

// A message box wide enough for its title.
void FitTitle(QMessageBox* box);

// From now on every dialog of the program, and every window whose property
// "fitToContent" is true, is fitted to its content (FitToContent) and
// centred on its owner each time it is shown, once its own show handling
// has filled it; a title that grows widens the window. Message boxes keep
// their own sizing (FitTitle). The filter belongs to `owner`.
void FitWindowsOnShow(QObject* owner);

}  // namespace dortex
