/*
 * Carries work from other threads into the GUI thread by two routes. Posted messages are wrapped
 * in a custom Qt event, queued for the sink and given to its handler by the event loop, while the
 * poster goes on at once. Box requests instead block the asking thread until the operator has
 * answered.
 */
#include "platform/gui/GuiEvents.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/gui/WindowFit.h"
#include "runtime/Extfunctions.h"
#include "runtime/events/OperatorPrompt.h"

namespace dortex {

// The number is registered at the first call and kept, so posting, receiving and removal all
// compare the same type.
QEvent::Type MessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QtMessageSink::QtMessageSink(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

// Messages still queued for this sink are discarded, not handled.
QtMessageSink::~QtMessageSink() { QCoreApplication::removePostedEvents(this, MessageEvent::EventType()); }

bool QtMessageSink::Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Qt's queue owns the event from here and deletes it after delivery.
  QCoreApplication::postEvent(this, new MessageEvent(Message{msg, wparam, lparam}));
  return true;
}

bool QtMessageSink::event(QEvent* e) {
  if (e->type() == MessageEvent::EventType()) {
    if (handler_) handler_(static_cast<MessageEvent*>(e)->message);
    return true;
  }
  return QObject::event(e);
}

namespace {
BoxAnswer AskInThisThread(const BoxRequest& r) {
  QMessageBox box;
  switch (r.kind) {
    case BoxKind::Information: box.setIcon(QMessageBox::Information); break;
    case BoxKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case BoxKind::Error: box.setIcon(QMessageBox::Critical); break;
    case BoxKind::Question: box.setIcon(QMessageBox::Question); break;
    case BoxKind::Plain: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setWindowTitle(QString::fromStdString(r.caption));
  box.setText(QString::fromStdString(r.text));
  switch (r.buttons) {
    case BoxButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case BoxButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case BoxButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
  }
  if (r.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  FitTitle(&box);
  switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    case QMessageBox::Ok: return BoxAnswer::Ok;
    // A result matching none of the four buttons gives the request's default answer.
    default: return r.defaultAnswer;
  }
}

BoxAnswer GuiBoxHandler(const BoxRequest& r) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return r.defaultAnswer;
  // A blocking queued call from the GUI thread to itself would deadlock, so the box opens
  // directly.
  if (QThread::currentThread() == app->thread()) return AskInThisThread(r);
  BoxAnswer answer = r.defaultAnswer;
  // The lambda may use this frame's variables by reference because the frame waits until it has
  // run.
  QMetaObject::invokeMethod(app, [&] { answer = AskInThisThread(r); }, Qt::BlockingQueuedConnection);
  return answer;
}

// Unlike a box, the beep runs in the calling thread.
void GuiBeep() { QApplication::beep(); }
}  // namespace

void InstallGuiHandlers() {
  SetBoxHandler(GuiBoxHandler);
  SetBeepHandler(GuiBeep);
}

}  // namespace dortex
