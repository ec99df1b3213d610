#pragma once

// Key filters of edit fields.

class QLineEdit;

namespace dortex {

// The whole-number key filter of an edit: a typed character that would not
// leave a whole number when appended at the end of the edit's whole text
// (wherever the caret stands, whatever is selected) is dropped with a beep;
// so are control characters other than Backspace. Backspace, the dialog
// keys (Enter, Esc, Tab), Delete and the keys that type nothing pass.
// Owned by the edit. With EnterKey::Beeps, Enter beeps as any key that
// would not leave a number, and still reaches the dialog.
enum class EnterKey { Passes, Beeps };
void InstallIntegerKeyFilter(QLineEdit* edit, EnterKey enter = EnterKey::Passes);

// The same for a real number: "," and "." type the locale's decimal
// separator, and a key passes when the text with it appended is a real
// number.
void InstallRealKeyFilter(QLineEdit* edit);

}  // namespace dortex
