#include "platform/gui/KeyFilter.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <string>

#include "runtime/Extfunctions.h"

namespace dortex {

namespace {
class IntegerKeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const QString t = static_cast<QKeyEvent*>(e)->text();
    if (t.size() != 1 || !t[0].isPrint()) return false;
    auto* edit = static_cast<QLineEdit*>(obj);
    const std::string text = edit->selectedText().isEmpty() ? edit->text().toStdString() : std::string();
    char32_t key = t[0].unicode();
    FilterNumericKey(text, &key, false);
    return key == 0;
  }
};
}  // namespace

void InstallIntegerKeyFilter(QLineEdit* edit) { edit->installEventFilter(new IntegerKeyFilter(edit)); }

}  // namespace dortex
