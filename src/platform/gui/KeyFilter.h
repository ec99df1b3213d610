#pragma once

// Key filters of edit fields.

class QLineEdit;

namespace dortex {

// The whole-number key filter of an edit: a printable key that would not
// leave a whole number (the edit's whole text with the key appended at its
// end, wherever the caret stands and whatever is selected) is dropped with a
// beep; Backspace and the keys that type nothing pass. Owned by the edit.
void InstallIntegerKeyFilter(QLineEdit* edit);

// The same for a real number: "," and "." type the locale's decimal
// separator, and a key passes when the text with it appended is a real
// number.
void InstallRealKeyFilter(QLineEdit* edit);

}  // namespace dortex
