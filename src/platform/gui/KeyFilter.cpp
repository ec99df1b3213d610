#include "platform/gui/KeyFilter.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <string>

#include "runtime/Extfunctions.h"

namespace dortex {

namespace {
class NumberKeyFilter : public QObject {
 public:
  NumberKeyFilter(bool real, QObject* owner) : QObject(owner), real_(real) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const QString t = static_cast<QKeyEvent*>(e)->text();
    if (t.size() != 1 || !t[0].isPrint()) return false;
    auto* edit = static_cast<QLineEdit*>(obj);
    const std::string text = edit->selectedText().isEmpty() ? edit->text().toStdString() : std::string();
    const char32_t typed = t[0].unicode();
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
};
}  // namespace

void InstallIntegerKeyFilter(QLineEdit* edit) { edit->installEventFilter(new NumberKeyFilter(false, edit)); }

void InstallRealKeyFilter(QLineEdit* edit) { edit->installEventFilter(new NumberKeyFilter(true, edit)); }

}  // namespace dortex
