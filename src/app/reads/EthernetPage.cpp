/*
 * Builds the settings page of an Ethernet link and adapts it to the device and adapter.
 * BuildEthernetPage creates the widgets and returns pointers to them; LayOutEthernetPage then
 * shows, hides, relabels and resets them from the device, the adapter name and the current item of
 * the Ethernet combo. Combo items keep their internal names, and ShownLinkName replaces some of
 * them only for painting. Item positions carry meaning: 0 is kEthernetNPort, 1 is kEthernetTcp.
 */
#include "app/reads/EthernetPage.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include "app/reads/ReadStart.h"

namespace dortex::app {

namespace {

bool Contains(const QString& text, const char* part) { return text.contains(QString::fromUtf8(part)); }

// Changes the names in the drop-down list only. The item's own text stays as it was, so code that
// compares currentText still sees the internal name.
class ShownNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return ShownLinkName(QStyledItemDelegate::displayText(value, locale));
  }
};

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// A panel holds the label and field of a setting together, so a single show or hide covers both.
QWidget* Panel(const char* name) {
  auto* w = Named(new QWidget, name);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  return w;
}

}  // namespace

// A name with no entry here is returned unchanged.
QString ShownLinkName(const QString& name) {
  if (name == "НРВ-Н100(-H120,-H130)") return "НРВ-Н20,-Н30,-Нxxx, ЩЮ-03";
  if (name == kQj02Family) return "НРВ-Нx,-Нxx,-Нxxx, ЩЮ-02, ЩЮ-03";
  if (name == kEthernetTcp) return "ЦЯС-485.02 / GPRS модем";
  return name;
}

TShownNameCombo::TShownNameCombo(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new ShownNameDelegate(this));
}

// The delegate serves only the list, so the closed box is painted here, with the text swapped in
// the style option and not in the combo.
void TShownNameCombo::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = ShownLinkName(option.currentText);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

EthernetPage BuildEthernetPage(QWidget* page, const std::function<QLineEdit*(const char*, const char*)>& numberEdit) {
  EthernetPage p;
  // The widgets below are created without a parent; adding them to this layout, or to a panel's,
  // gives them their parent and so their owner.
  auto* l = new QFormLayout(page);
  p.cbAdapterEthernet = Named(new TShownNameCombo, "cbAdapterEthernet");
  p.cbAdapterEthernet->addItems({kEthernetNPort, kEthernetTcp});
  p.pnlBaudRateEthernet = Panel("pnlBaudRateEthernet");
  p.lbBaudRateEthernet = Named(new QLabel(kBaudDevice), "lbBaudRateEthernet");
  p.cbBaudRateEthernet = Named(new QComboBox, "cbBaudRateEthernet");
  p.pnlBaudRateEthernet->layout()->addWidget(p.lbBaudRateEthernet);
  p.pnlBaudRateEthernet->layout()->addWidget(p.cbBaudRateEthernet);
  p.edIPEthernet = Named(new QLineEdit, "edIPEthernet");
  p.lbPortIx = Named(new QLabel("Индекс порта:"), "lbPortIx");
  p.edPortIxEthernet = numberEdit("edPortIxEthernet", "1");
  p.edPortIxEthernet->setToolTip(kPortIxHint);
  p.pnlPortsEthernet = Panel("pnlPortsEthernet");
  p.edtDataPortEthernet = numberEdit("edtDataPortEthernet", "4001");
  p.edtIoctlPortEthernet = numberEdit("edtIoctlPortEthernet", "966");
  p.pnlPortsEthernet->layout()->addWidget(new QLabel("Порт данных:"));
  p.pnlPortsEthernet->layout()->addWidget(p.edtDataPortEthernet);
  p.pnlPortsEthernet->layout()->addWidget(new QLabel("Командный порт:"));
  p.pnlPortsEthernet->layout()->addWidget(p.edtIoctlPortEthernet);
  p.chkBifEthernet = Named(new QCheckBox("Использовать бесконтактный интерфейс (БИФ-адаптер)"), "chkBifEthernet");
  p.chkRS232_485Ethernet = Named(new QCheckBox("Использовать интерфейс RS-232 (RS-485)"), "chkRS232_485Ethernet");
  p.pnlNetAddrEthernet = Panel("pnlNetAddrEthernet");
  p.lbNetAddrEthernet = Named(new QLabel(kDeviceAddr), "lbNetAddrEthernet");
  p.edNetAddrEthernet = numberEdit("edNetAddrEthernet", "1");
  p.pnlNetAddrEthernet->layout()->addWidget(p.lbNetAddrEthernet);
  p.pnlNetAddrEthernet->layout()->addWidget(p.edNetAddrEthernet);
  p.pnlNetAddrXQ01Ethernet = Panel("pnlNetAddrXQ01Ethernet");
  p.edNetAddrXQ01Ethernet = numberEdit("edNetAddrXQ01Ethernet", "1");
  p.edNetAddrXQ01Ethernet->setToolTip("Сетевой адрес адаптера линии 1-254");
  p.chkSoftRxTxEthernet = Named(new QCheckBox("Управление Rx/Tx"), "chkSoftRxTxEthernet");
  p.pnlNetAddrXQ01Ethernet->layout()->addWidget(new QLabel("Сетевой адрес ЦЯ-01:"));
  p.pnlNetAddrXQ01Ethernet->layout()->addWidget(p.edNetAddrXQ01Ethernet);
  p.pnlNetAddrXQ01Ethernet->layout()->addWidget(p.chkSoftRxTxEthernet);
  l->addRow("Адаптер Ethernet:", p.cbAdapterEthernet);
  l->addRow(p.pnlBaudRateEthernet);
  l->addRow("Сетевой адрес:", p.edIPEthernet);
  l->addRow(p.lbPortIx, p.edPortIxEthernet);
  l->addRow(p.pnlPortsEthernet);
  l->addRow(p.chkBifEthernet);
  l->addRow(p.chkRS232_485Ethernet);
  l->addRow(p.pnlNetAddrEthernet);
  l->addRow(p.pnlNetAddrXQ01Ethernet);
  return p;
}

// An adapter name containing ЦЯ or ЯЖ leaves only the first item, so index 1 does not exist for
// it.
QStringList EthernetItems(const QString& adapter) {
  QStringList items{kEthernetNPort};
  if (!Contains(adapter, "ЦЯ") && !Contains(adapter, "ЯЖ")) items << kEthernetTcp;
  return items;
}

// Item 0, and -1 for no selection, take an index from 1 to 16 and turn others into 1: 17 gives 1.
// Item 1 holds a port number, so 4001 passes unchanged.
int32_t EthernetPortIndex(int item, int32_t value) {
  return item != 1 && (value < 1 || value > 16) ? 1 : value;
}

// Works in three steps, by device, by Ethernet item and by adapter; a later step overrides what an
// earlier one set, so their order matters.
bool LayOutEthernetPage(const EthernetPage& p, QString device, const QString& adapter) {
  if (device == "ГЭР-3М") device = kNrvFamily;
  const bool wasInterface = p.chkRS232_485Ethernet->isChecked();
  // Signals of both boxes stay blocked until the return, so their toggled handlers do not run for
  // the check changes made below. The old interface state is read before any of them.
  const QSignalBlocker quietBif(p.chkBifEthernet), quietInterface(p.chkRS232_485Ethernet);
  // Unchecks as well as hides, since a hidden box would otherwise keep its old state for code that
  // reads isChecked.
  auto boxesOff = [&p] {
    p.chkBifEthernet->hide();
    p.chkRS232_485Ethernet->hide();
    p.chkBifEthernet->setChecked(false);
    p.chkRS232_485Ethernet->setChecked(false);
  };
  if (device == kNrvFamily) {
    p.chkBifEthernet->show();
    p.chkRS232_485Ethernet->show();
    p.lbNetAddrEthernet->setText(kBoardAddr);
    // For this family the address field is shown only while the interface box is checked.
    p.pnlNetAddrEthernet->setVisible(p.chkRS232_485Ethernet->isChecked());
  } else {
    boxesOff();
    p.lbNetAddrEthernet->setText(kDeviceAddr);
    p.pnlNetAddrEthernet->show();
  }
  bool runInterface = false;
  const int item = p.cbAdapterEthernet->currentIndex();
  // An index of -1, no selection, is laid out like the first item.
  if (item <= 0) {
    p.lbPortIx->setText("Индекс порта:");
    bool ok = false;
    const int ix = p.edPortIxEthernet->text().trimmed().toInt(&ok);
    // Text that is not a number is reset as well: "abc" and "20" both become "1", while " 5 "
    // stays.
    if (!ok || EthernetPortIndex(item, ix) != ix) p.edPortIxEthernet->setText("1");
    p.pnlBaudRateEthernet->show();
    p.pnlPortsEthernet->show();
    p.edPortIxEthernet->setToolTip(kPortIxHint);
  } else {
    p.lbPortIx->setText("Номер порта:");
    // Replaces the kBoardAddr text the device step may have set.
    p.lbNetAddrEthernet->setText(kDeviceAddr);
    p.pnlBaudRateEthernet->hide();
    p.pnlPortsEthernet->hide();
    p.chkBifEthernet->hide();
    p.chkRS232_485Ethernet->hide();
    // Checked although hidden: this item implies the interface, and the operator cannot switch it
    // here.
    p.chkRS232_485Ethernet->setChecked(true);
    runInterface = true;
    p.edPortIxEthernet->setToolTip("");
  }
  // For this adapter and ЯЖ-01 boxesOff clears the check that item 1 has just set, while
  // runInterface stays true.
  if (Contains(adapter, "ЦЯ-01")) {
    boxesOff();
    p.pnlNetAddrEthernet->hide();
    p.pnlNetAddrXQ01Ethernet->show();
    p.lbBaudRateEthernet->setText(kBaudLine);
  } else if (Contains(adapter, "ЯЖ-01")) {
    boxesOff();
    p.pnlNetAddrEthernet->hide();
    p.pnlNetAddrXQ01Ethernet->hide();
    p.lbBaudRateEthernet->setText(kBaudModem);
  } else {
    p.pnlNetAddrXQ01Ethernet->hide();
    p.lbBaudRateEthernet->setText(kBaudDevice);
  }
  // True when item 1 forced the interface on, or when a box that was checked on entry ended
  // unchecked. The caller needs this because the blocked signals did not report it.
  return runInterface || (wasInterface && !p.chkRS232_485Ethernet->isChecked());
}

}  // namespace dortex::app
