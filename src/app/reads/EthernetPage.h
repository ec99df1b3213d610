#pragma once

// What the two link dialogs share: the manual read ("Параметры обмена") and
// the scheduler's connection editor ("Параметры считывания") show the same
// Ethernet page, laid out by one rule for the chosen device family, adapter
// and Ethernet adapter kind, and draw a few long names shorter.

#include <QComboBox>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace dortex::app {

// The Ethernet adapter kinds: a serial device server addressed by port
// index, and the TCP server reached by a port number.
inline constexpr const char* kEthernetNPort = "Moxa NPort 5xxx, ЦЯС-xx.01";
inline constexpr const char* kEthernetTcp = "ЦЯС-485.02";

// Captions that change with the choices.
inline constexpr const char* kDeviceAddr = "Сетевой адрес оконечного устр-ва:";
inline constexpr const char* kBoardAddr = "Сетевой адрес платы интерфейса RS-232 (RS-485):";
inline constexpr const char* kBaudDevice = "Скорость соединения с оконечным устр-вом:";
inline constexpr const char* kBaudLine = "Скорость соединения с адаптером линии:";
inline constexpr const char* kBaudModem = "Скорость соединения с адаптером модема:";
inline constexpr const char* kPortIxHint = "Индекс порта должен быть в диапазоне от 1 до 16";

// The rates the RS-232 (RS-485) interface board offers; the fourth is chosen.
inline const QStringList kInterfaceRates = {"4800", "9600", "19200", "38400", "57600", "115200"};
inline constexpr int kInterfaceRateIndex = 3;

// The name a family or Ethernet adapter kind is shown by; the item and every
// stored value keep the name itself.
QString ShownLinkName(const QString& name);

// A drop-down list that shows its items (the list and the chosen one) by
// their shown names.
class TShownNameCombo : public QComboBox {
 public:
  explicit TShownNameCombo(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The widgets of the Ethernet page; a panel shows or hides a label with its
// field as a whole.
struct EthernetPage {
  TShownNameCombo* cbAdapterEthernet = nullptr;
  QWidget* pnlBaudRateEthernet = nullptr;
  QLabel* lbBaudRateEthernet = nullptr;
  QComboBox* cbBaudRateEthernet = nullptr;
  QLineEdit* edIPEthernet = nullptr;
  QLabel* lbPortIx = nullptr;
  QLineEdit* edPortIxEthernet = nullptr;
  QWidget* pnlPortsEthernet = nullptr;
  QLineEdit *edtDataPortEthernet = nullptr, *edtIoctlPortEthernet = nullptr;
  QCheckBox *chkBifEthernet = nullptr, *chkRS232_485Ethernet = nullptr;
  QWidget* pnlNetAddrEthernet = nullptr;
  QLabel* lbNetAddrEthernet = nullptr;
  QLineEdit* edNetAddrEthernet = nullptr;
  QWidget* pnlNetAddrXQ01Ethernet = nullptr;
  QLineEdit* edNetAddrXQ01Ethernet = nullptr;
  QCheckBox* chkSoftRxTxEthernet = nullptr;
};

// Builds the page's widgets into `page`; `numberEdit` makes the dialog's
// edits for whole numbers (object name, first text).
EthernetPage BuildEthernetPage(QWidget* page, const std::function<QLineEdit*(const char*, const char*)>& numberEdit);

// The Ethernet adapter kinds an adapter allows: the TCP server only with a
// direct link (an adapter name with neither "ЦЯ" nor "ЯЖ").
QStringList EthernetItems(const QString& adapter);

// The value of the port field: with the serial device server (item 0, or
// none chosen) an index outside 1 to 16 is 1; with the TCP server the port
// number as it is.
int32_t EthernetPortIndex(int item, int32_t value);

// Lays the page out for the device family (ГЭР-3М counts as the byte-protocol
// family), the adapter name and the chosen Ethernet adapter kind: the
// interface boxes, the address and baud captions, the port field's caption,
// value and hint, and which panels show. The boxes change without their
// click handlers; true when the interface rule is to run afterwards (the
// TCP server checked the interface box, or a checked box was cleared).
bool LayOutEthernetPage(const EthernetPage& page, QString device, const QString& adapter);

}  // namespace dortex::app
