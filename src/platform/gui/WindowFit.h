#pragma once

// Sizes and places of the suite's windows, so that no text is cut and no
// window is out of reach: the minimum of a dialog holds its controls, its
// tab captions without scroll arrows and its title; dialogs open centred on
// their owner; every window opens wholly inside the screen's available area;
// the always-on-top progress windows step aside while the operator is asked.

#include <QFont>
#include <QMargins>
#include <QRect>

class QMessageBox;
class QObject;
class QTabWidget;
class QWidget;

namespace dortex {

// The font a window manager is taken to draw captions in: the application's
// caption font, bold. Window managers differ (some draw a point or two
// larger), so the widths below keep a quarter more room for the text.
QFont TitleFont();

// The width of the title text as the helper counts it (TitleFont, with the
// allowance for larger caption fonts).
int TitleTextWidth(const QString& title);

// The width a title bar needs for the window's title, with room for the
// window's icon and buttons.
int TitleBarWidth(const QWidget* window);

// The room the title bar of the window, as wide as it is now, leaves for the
// title text (its frame width less the icon and buttons).
int TitleRoom(const QWidget* window);

// The screen area windows may take: the available geometry (without panels)
// of the window's screen, else of the primary screen.
QRect AvailableArea(const QWidget* window);

// The frame the window system puts around the window: the real one once the
// window has been shown with a frame, else the usual title bar and borders.
QMargins FrameMargins(const QWidget* window);

// Keeps the window, with its frame, wholly inside the available area: a
// window larger than the area is made as large as it (its minimum size too),
// then it is moved in. Maximised and full-screen windows are left alone.
void KeepOnScreen(QWidget* window);

// Tabs show every caption: no scroll arrows, the widget as wide as its tabs.
void ShowAllTabs(QTabWidget* tabs);

// The window's minimum size holds its content (its layout's minimum and its
// title, within the screen); a smaller window grows to its size hint.
void FitToContent(QWidget* window);

// Moves the window to the middle of its owner's window (of the window its
// property "centreOver" names, when that one shows); a window without an
// owner goes over the program's active (or main) window, else the middle of
// the screen; a window whose property "centreOnScreen" is true always goes
// to the middle of the screen. Then keeps it on the screen.
void CentreOnOwner(QWidget* window);

// A message box wide enough for its title (within the screen). Once per box.
void FitTitle(QMessageBox* box);

// From now on every window of the program opens wholly inside the screen
// (KeepOnScreen), a window with no place of its own over its owner. Every
// dialog whose property "fitToContent" is not false, and every window whose
// property "fitToContent" is true, is also
// fitted to its content (FitToContent) and centred on its owner each time
// it is shown, once its own show handling has filled it; a title that grows
// widens the window. Message boxes get the width of their title (FitTitle).
// The filter belongs to `owner`.
void FitWindowsOnShow(QObject* owner);

// A question is open: a modal dialog or message box of the program shows.
bool QuestionOpen();

// An always-on-top window (a progress window) steps aside for questions:
// while a modal dialog or message box is open it stays hidden, and once the
// last one has closed it comes back if its owner still wants it shown. The
// window's setVisible override calls this first with the visibility asked
// for, and returns at once when it gives true (the window stays hidden).
bool StepAsideForQuestions(QWidget* window, bool visible);

// A window that stepped aside is being shown again now that the questions
// are over (true only inside that showing): its show handling can tell the
// return from a new showing by its owner.
bool ComingBackFromAside();

// Shows the window and waits (at most `waitMs`) until the window system has
// put it on the screen and it has been painted, so that a caller about to
// work without handling events leaves a painted window, not an empty frame.
void ShowPainted(QWidget* window, int waitMs = 2000);

}  // namespace dortex
