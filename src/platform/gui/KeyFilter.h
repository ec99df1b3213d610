#pragma once

// Key filters of edit fields.

class QLineEdit;

namespace dortex {

// The whole-number key filter of an edit: a typed character that would not
// leave a whole number when appended at the end of the edit's whole text
// (wherever the caret stands, whatever is selected) is dropped with a beep;
// so are control characters other than Backspace. Backspace, the dialog
// keys (Enter, Esc, Tab), Delete and the keys that type nothing pass.
// Owned by the edit.
void InstallIntegerKeyFilter(QLineEdit* edit);

// The same for a real number: "," and "." type the locale's decimal
// separator, and a key passes when the text with it appended is a real
// number.
void InstallRealKeyFilter(QLineEdit* edit);

}  // namespace dortex
