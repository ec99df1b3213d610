#include "platform/gui/KeyFilter.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <string>

#include "runtime/Extfunctions.h"

namespace dortex {

namespace {
// Keys that type no character into the field: the dialog keys (Enter, Esc,
// Tab) and Delete. Every other character, a control character such as
// Ctrl+V included, goes through the filter.
bool PassesUnfiltered(char32_t u) {
  return u == '\r' || u == '\n' || u == 0x1B || u == '\t' || u == 0x7F;
}

class NumberKeyFilter : public QObject {
 public:
  NumberKeyFilter(bool real, EnterKey enter, QObject* owner) : QObject(owner), real_(real), enter_(enter) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    // One typed character (a character outside the basic plane arrives as
    // two UTF-16 units); keys that type nothing pass.
    const QList<uint> typedChars = static_cast<QKeyEvent*>(e)->text().toUcs4();
    if (typedChars.size() != 1) return false;
    if (PassesUnfiltered(typedChars[0])) {
      if (enter_ == EnterKey::Beeps && (typedChars[0] == '\r' || typedChars[0] == '\n')) Beep();
      return false;
    }
    auto* edit = static_cast<QLineEdit*>(obj);
    // The key is tried at the end of the whole text, wherever the caret
    // stands and whatever is selected.
    const std::string text = edit->text().toStdString();
    const char32_t typed = typedChars[0];
    char32_t key = typed;
    FilterNumericKey(text, &key, real_);
    if (key == 0) return true;
    if (key != typed) {
      // The key types another character (the decimal separator).
      edit->insert(QString::fromUcs4(&key, 1));
      return true;
    }
    return false;
  }

 private:
  bool real_;
  EnterKey enter_;
};
}  // namespace

void InstallIntegerKeyFilter(QLineEdit* edit, EnterKey enter) {
  edit->installEventFilter(new NumberKeyFilter(false, enter, edit));
}

void InstallRealKeyFilter(QLineEdit* edit) {
  edit->installEventFilter(new NumberKeyFilter(true, EnterKey::Passes, edit));
}

}  // namespace dortex
