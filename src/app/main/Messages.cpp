/*
 * Puts the program's message boxes behind a few functions that all end in Show. Show answers by
 * itself when the program is ending, then passes the request to a hook if one is set, and
 * otherwise runs a modal box. FailureText prepares the text of a caught exception for ShowError.
 */
#include "app/main/Messages.h"

#include <QMessageBox>

#include <exception>

#include "platform/db/Database.h"
#include "platform/db/DbHelpers.h"
#include "platform/gui/WindowFit.h"
#include "runtime/events/OperatorPrompt.h"

namespace dortex::app {

namespace {
// A local static is built on first use, so the hook can be set before or after other globals are
// made.
MsgHook& Hook() {
  static MsgHook hook;
  return hook;
}

// The result matters only with yesNo: on a program end Confirm gets false, as if No were pressed,
// while an OK message gets true, which its callers drop.
bool Show(QWidget* parent, MsgKind kind, const QString& caption, const QString& text, bool yesNo) {
  // The program is ending on a signal: nobody is asked any more.
  if (dortex::ProgramEnding()) return !yesNo;
  if (Hook()) return Hook()(MsgRequest{kind, caption, text, yesNo});
  QMessageBox box(parent);
  switch (kind) {
    case MsgKind::Information: box.setIcon(QMessageBox::Information); break;
    case MsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgKind::Question: box.setIcon(QMessageBox::Question); break;
    case MsgKind::Plain: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setWindowTitle(caption);
  box.setText(text);
  box.setStandardButtons(yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  dortex::FitTitle(&box);
  const int r = box.exec();
  // Closing the box without pressing Yes counts as No.
  return yesNo ? r == QMessageBox::Yes : true;
}
}  // namespace

// An empty hook brings the real boxes back, since Show tests it before calling.
void SetMessageHook(MsgHook hook) { Hook() = std::move(hook); }

void ShowInfo(QWidget* p, const QString& text, const QString& caption) {
  Show(p, MsgKind::Information, caption, text, false);
}
void ShowWarning(QWidget* p, const QString& text, const QString& caption) {
  Show(p, MsgKind::Warning, caption, text, false);
}
void ShowError(QWidget* p, const QString& text, const QString& caption) { Show(p, MsgKind::Error, caption, text, false); }
void ShowPlain(QWidget* p, const QString& text, const QString& caption) { Show(p, MsgKind::Plain, caption, text, false); }
bool Confirm(QWidget* p, const QString& text, const QString& caption) {
  return Show(p, MsgKind::Question, caption, text, true);
}

QString FailureText(const std::exception& e) {
  // The server's own words come under a heading of ours.
  if (auto* db = dynamic_cast<const EIBError*>(&e))
    return QString::fromStdString(ServerFailureText("Ошибка доступа к БД", *db, ":\n\n"));
  return QString::fromUtf8(e.what());
}

}  // namespace dortex::app
