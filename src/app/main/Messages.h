#pragma once

// Message boxes of the main program's windows. Every window asks through
// these, so a test can see the texts and give the answers.

#include <QString>

#include <functional>

class QWidget;

namespace dortex::app {

enum class MsgKind { Information, Warning, Error, Question, Plain };

struct MsgRequest {
  MsgKind kind;
  QString caption;
  QString text;
  bool yesNo;  // Yes and No buttons, else OK
};

// Returns true for Yes (or OK).
using MsgHook = std::function<bool(const MsgRequest&)>;
void SetMessageHook(MsgHook hook);

void ShowInfo(QWidget* parent, const QString& text, const QString& caption = "Информация");
void ShowWarning(QWidget* parent, const QString& text, const QString& caption = "Предупреждение");
void ShowError(QWidget* parent, const QString& text, const QString& caption = "Ошибка");
void ShowPlain(QWidget* parent, const QString& text, const QString& caption = "Дортекс");
// A confirmation with the caption "Подтвердите"; true on Yes.
bool Confirm(QWidget* parent, const QString& text, const QString& caption = "Подтвердите");

// The text of a failure caught by an event handler.
QString FailureText(const std::exception& e);

}  // namespace dortex::app
