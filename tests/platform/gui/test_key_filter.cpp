#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "QtTestApp.h"
#include "platform/gui/KeyFilter.h"
#include "runtime/Extfunctions.h"

namespace {
int g_beeps = 0;
void CountBeep() { ++g_beeps; }

// Types one key (its text) into the edit as the keyboard would.
void Type(QLineEdit& edit, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(&edit, &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
  QApplication::sendEvent(&edit, &release);
}
}  // namespace

// The key is tried at the end of the edit's whole text, wherever the caret
// stands and whatever is selected; a character outside the basic plane is a
// character like any other.
TEST(NumberKeyFilter, TriesTheKeyAtTheEndOfTheWholeText) {
  TestApp();
  SetBeepHandler(CountBeep);
  struct Case {
    const char* name;
    const char* text;
    int selStart, selLength, caret;  // selLength 0: no selection, the caret at caret
    QString key;
    const char* after;
    int beeps;
  } cases[] = {
      {"typed at the end", "12", 0, 0, 2, "5", "125", 0},
      {"a letter", "12", 0, 0, 2, "a", "12", 1},
      {"whole text selected, the key fits after it", "12", 0, 2, 0, "5", "5", 0},
      {"whole text selected, the key would overflow after it", "2147483647", 0, 10, 0, "1", "2147483647", 1},
      {"part selected, the key fits after the whole text", "123", 1, 1, 0, "9", "193", 0},
      {"caret at the start, overflow at the end", "214748364", 0, 0, 0, "8", "214748364", 1},
      {"minus at the start of a number", "12", 0, 0, 0, "-", "12", 1},
      {"a character outside the basic plane", "12", 0, 0, 2, QString::fromUcs4(U"\U0001F600", 1), "12", 1},
  };
  for (const auto& c : cases) {
    g_beeps = 0;
    QLineEdit edit;
    dortex::InstallIntegerKeyFilter(&edit);
    edit.setText(c.text);
    if (c.selLength)
      edit.setSelection(c.selStart, c.selLength);
    else
      edit.setCursorPosition(c.caret);
    Type(edit, c.key);
    EXPECT_EQ(edit.text().toStdString(), c.after) << c.name;
    EXPECT_EQ(g_beeps, c.beeps) << c.name;
  }
  SetBeepHandler(nullptr);
}
