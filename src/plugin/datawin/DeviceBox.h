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

DeviceBox AddDeviceBox(QWidget* panel, QHBoxLayout* layout, bool temperatures);
// Model, number ("00001234"), consumer and supplier from the device queries.
void ShowDeviceBox(const DeviceBox& box, TIBQuery& models, TIBQuery& devices);

}  // namespace dortex::datawin
