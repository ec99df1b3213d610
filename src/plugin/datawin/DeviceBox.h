#pragma once

// The device box of the data windows (" Информация о приборе "): model,
// serial number, consumer and supplier, and for the heat calculators the
// air and cold-water temperatures, as read-only edits in the info panel.

class QHBoxLayout;
class QLineEdit;
class QWidget;
class TIBQuery;

namespace dortex::datawin {

struct DeviceBox {
  QLineEdit *model = nullptr, *number = nullptr, *consumer = nullptr, *supplier = nullptr;
  QLineEdit *air = nullptr, *cold = nullptr;  // with temperatures only
};

// A read-only edit of the info panel (flat: without a frame). Whatever text
// it is given, and however often, is shown from its start, and the whole
// text is its tooltip, so a long consumer name reads from its beginning.
QLineEdit* NewInfoEdit(QWidget* parent, bool flat);

// Makes an edit at least as wide as the text it is given (a model name or
// a scheme name is read whole, never cut).
void KeepTextWhole(QLineEdit* edit);

DeviceBox AddDeviceBox(QWidget* panel, QHBoxLayout* layout, bool temperatures);
// Model, number ("00001234"), consumer and supplier from the device queries.
void ShowDeviceBox(const DeviceBox& box, TIBQuery& models, TIBQuery& devices);

}  // namespace dortex::datawin
