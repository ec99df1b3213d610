#pragma once

// Every window a journey opens, looked at as the operator sees it when it
// shows: wholly inside the screen's available area, its whole title in its
// title bar (the title's width in the caption font against the room the
// title bar leaves, as the program's fitting counts it), and while a question
// (a modal dialog or message box) is open no always-on-top window stands
// over it. The journey fixture keeps one for each test and reports what it
// found when the test ends.

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <string>

#include "platform/gui/WindowFit.h"

namespace journey {

class WindowCheck : public QObject {
 public:
  WindowCheck() { qApp->installEventFilter(this); }
  ~WindowCheck() override { qApp->removeEventFilter(this); }

  // What was wrong, one line a fault; empty when all was well.
  std::string faults;
  // How many windows were looked at.
  int checked = 0;

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !Looked(w)) return false;
    // Once the program has placed it, before anyone answers it.
    QPointer<QWidget> keep(w);
    QTimer::singleShot(0, this, [this, keep] {
      if (keep && keep->isVisible()) Check(keep);
    });
    return false;
  }

 private:
  static bool Looked(const QWidget* w) {
    if (!w->isWindow() || qobject_cast<const QMenu*>(w) || w->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
  }
  static std::string Name(const QWidget* w) {
    return "\"" + w->windowTitle().toStdString() + "\" (" + w->metaObject()->className() + ")";
  }
  static std::string Rect(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }

  void Check(QWidget* w) {
    ++checked;
    const QRect area = dortex::AvailableArea(w);
    const QRect frame = w->frameGeometry();
    if (!area.contains(frame)) faults += Name(w) + " at " + Rect(frame) + " outside " + Rect(area) + "\n";
    const QString title = w->windowTitle();
    const int text = QFontMetrics(dortex::TitleFont()).horizontalAdvance(title);
    if (!title.isEmpty() && text > dortex::TitleRoom(w))
      faults += Name(w) + " cuts its title: " + std::to_string(text) + " px in " +
                std::to_string(dortex::TitleRoom(w)) + " px\n";
    // A question is the top-most window: nothing always on top beside it.
    QWidget* question = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && t->isModal()) question = t;
    if (!question) return;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && !t->isModal() && Looked(t) && (t->windowFlags() & Qt::WindowStaysOnTopHint))
        faults += Name(t) + " stands over the question " + Name(question) + "\n";
  }
};

}  // namespace journey
