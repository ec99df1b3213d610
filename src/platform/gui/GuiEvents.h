#pragma once

// Delivery of posted messages to objects that live in the GUI thread, and the
// GUI side of message boxes asked from any thread.

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <functional>

#include "runtime/events/MessageQueue.h"

namespace dortex {

// The event that carries one posted message.
class MessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  explicit MessageEvent(const Message& m) : QEvent(EventType()), message(m) {}
  Message message;
};

// A "window to notify": messages posted from any thread reach the handler in
// the thread of the receiver object (the GUI thread), in the order posted.
// Once the receiver is gone, posts are refused.
class QtMessageSink : public QObject, public IMessageSink {
 public:
  using Handler = std::function<void(const Message&)>;
  explicit QtMessageSink(Handler handler, QObject* parent = nullptr);
  ~QtMessageSink() override;

  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

 protected:
  bool event(QEvent* e) override;

 private:
  Handler handler_;
};

// Installs the handlers of the GUI: message boxes asked from any thread are
// shown in the GUI thread (the asking thread waits for the answer), and the
// beep of the numeric edit fields sounds. Call once in the GUI thread after
// the QApplication exists.
void InstallGuiHandlers();

}  // namespace dortex
