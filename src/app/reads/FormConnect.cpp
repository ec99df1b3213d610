/*
 * Collects the link choices for a manual read, keeps them in the settings store and starts the
 * read. The choices form a chain: the method decides the adapters, the adapter the devices, and
 * the device the rates and the fields shown, with the lists taken from the bit masks of the loaded
 * modules. Each change handler refills the list below it and then calls the next handler itself,
 * while building_ holds back the widgets' own signals. On "Считать" the fields are copied by
 * Inputs, turned into a plan by PlanReadStart and launched by LaunchRead. Running reads stay in
 * reads_ and report through sink_ to Dispatch.
 */
#include "app/reads/FormConnect.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/loader/ModuleLoader.h"
#include "app/reads/ConnectionGrid.h"
#include "app/reads/EthernetPage.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/Database.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/KeyFilter.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/TextUtil.h"
#include "runtime/net/GprsServerList.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Written with each saved layout. RestoreLayout ignores a layout with another number, so raising
// it drops the stored entries when control names or list orders change their meaning.
constexpr int kLayoutVersion = 2;

bool Contains(const QString& text, const char* part) { return text.contains(QString::fromUtf8(part)); }

// Also handed to BuildEthernetPage, so the number fields of that page get the same key filter.
QLineEdit* NumberEdit(const char* name, const char* text) {
  auto* e = new QLineEdit(text);
  e->setObjectName(name);
  InstallIntegerKeyFilter(e);
  return e;
}

// Runs `on` each time the widget is entered (it gets the focus from another
// control of its window, by the mouse or by the keyboard).
class EnterHook : public QObject {
 public:
  // The hook is a child of the widget it watches and goes away with it, so callers need not keep
  // the pointer.
  EnterHook(QWidget* w, std::function<void()> on) : QObject(w), on_(std::move(on)) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn) {
      const Qt::FocusReason why = static_cast<QFocusEvent*>(e)->reason();
      // Coming back from another window or closing a popup also gives the focus, but the operator
      // has not entered the widget then. Without this test, switching windows would run the action
      // again.
      if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason) on_();
    }
    // The event goes on to the widget; the hook only listens.
    return false;
  }

 private:
  std::function<void()> on_;
};

// The Internet page's interface is not kept: it starts at RS-232 again.
bool StoredRadio(const QRadioButton* r) { return !r->objectName().endsWith("Internet"); }

// Returns the widget so that it can wrap a `new`. The name matters beyond debugging: SaveLayout
// and RestoreLayout build the settings keys from it, and the plan's corrections find their edit by
// it.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Refills a list without sending signals, so a caller that needs the follow-up must call the
// handler itself. An index outside the new list falls back to the first item: 5 with three items
// gives 0. An empty list gives -1.
void SetItems(QComboBox* c, const QStringList& items, int index) {
  QSignalBlocker b(c);
  c->clear();
  c->addItems(items);
  c->setCurrentIndex(index >= 0 && index < c->count() ? index : (c->count() ? 0 : -1));
}

}  // namespace

void TDropDownCombo::showPopup() {
  // Runs before the base call, so items added by the callback are already in the popup that opens.
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

TFormConnect::TFormConnect(IReadHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  setObjectName("FormConnect");
  setWindowTitle("Параметры обмена");
  setProperty("helpKeyword", QStringLiteral("simple_read_data"));
  ListPorts = [] { return ListSerialPorts(); };
  sink_ = new QtMessageSink([this](const Message& m) { Dispatch(m); }, this);
  BuildWidgets();
  // Needs dbgConnections, so it is made after BuildWidgets. Handlers such as ConnectionRowRule use
  // grid_ without a test and must not run before this point.
  grid_ = new TConnectionGrid(host_.MainDatabase(), dbgConnections, true, this);
  grid_->OnRowChanged = [this] { ConnectionRowRule(); };
}

void TFormConnect::EndAllReads() { reads_.ReleaseAll(&host_); }

TFormConnect::~TFormConnect() {
  // Reads still running keep their libraries' transfers; their channels and
  // connections are closed here, as nothing will end them any more.
  reads_.ReleaseAll(nullptr);
}

void TFormConnect::BuildWidgets() {
  auto* main = new QVBoxLayout(this);

  auto* gbData = new QGroupBox("Считываемые данные");
  auto* dl = new QGridLayout(gbData);
  rbReadNecessaryData = Named(new QRadioButton("Считать недостающую часть архива"), "rbReadNecessaryData");
  rbReadFullData = Named(new QRadioButton("Считать весь архив"), "rbReadFullData");
  chkDayData = Named(new QCheckBox("Суточные данные"), "chkDayData");
  chkHourData = Named(new QCheckBox("Часовые данные"), "chkHourData");
  // Set before the signals are connected further down, so the rules tied to these buttons do not
  // run for the first state.
  rbReadNecessaryData->setChecked(true);
  chkDayData->setChecked(true);
  dl->addWidget(rbReadNecessaryData, 0, 0);
  dl->addWidget(rbReadFullData, 1, 0);
  dl->addWidget(chkDayData, 0, 1);
  dl->addWidget(chkHourData, 1, 1);
  main->addWidget(gbData);

  auto* gbLink = new QGroupBox(" Соединение с оконечным устройством ");
  auto* ll = new QFormLayout(gbLink);
  cbMethod = Named(new QComboBox, "cbMethod");
  cbAdapter = Named(new QComboBox, "cbAdapter");
  cbDevice = Named(new TShownNameCombo, "cbDevice");
  ll->addRow("Способ соединения:", cbMethod);
  ll->addRow("Адаптер:", cbAdapter);
  ll->addRow("Прибор:", cbDevice);
  main->addWidget(gbLink);

  pgcParams = Named(new QTabWidget, "pgcParams");
  // The order of these calls is a rule: cbDeviceChange shows the tab whose index equals the
  // ReadMethod value, so the pages must be added in the order of that enumeration.
  auto page = [this](const char* name, const char* title) {
    auto* w = Named(new QWidget, name);
    pgcParams->addTab(w, title);
    return w;
  };
  auto panel = [](const char* name) {
    auto* w = Named(new QWidget, name);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    return w;
  };
  // The three buttons share one panel as parent, which makes them exclude each other on their own
  // page only. The suffix completes the object name, "rbRS232QJ02" and "Modem" giving
  // "rbRS232QJ02Modem"; the suffix "Internet" is also what StoredRadio looks for.
  auto radios = [](QWidget* pnl, QRadioButton*& a, QRadioButton*& b, QRadioButton*& c, const char* suffix) {
    auto* l = static_cast<QHBoxLayout*>(pnl->layout());
    l->addWidget(new QLabel("Интерфейс подключения ЯЖ-02:"));
    a = Named(new QRadioButton("RS-232"), (std::string("rbRS232QJ02") + suffix).c_str());
    b = Named(new QRadioButton("RS-485"), (std::string("rbRS485QJ02") + suffix).c_str());
    c = Named(new QRadioButton("A/B"), (std::string("rbABQJ02") + suffix).c_str());
    a->setChecked(true);
    for (auto* r : {a, b, c}) l->addWidget(r);
  };

  // local page
  TabSheetLocal = page("TabSheetLocal", "Параметры локального соединения");
  {
    auto* l = new QFormLayout(TabSheetLocal);
    cbPortLocal = Named(new QComboBox, "cbPortLocal");
    cbBaudRateLocal = Named(new QComboBox, "cbBaudRateLocal");
    lbBaudRateLocal = Named(new QLabel(kBaudDevice), "lbBaudRateLocal");
    chkBifLocal = Named(new QCheckBox("Использовать бесконтактный интерфейс (БИФ-адаптер)"), "chkBifLocal");
    chkRS232_485Local = Named(new QCheckBox("Использовать интерфейс RS-232 (RS-485)"), "chkRS232_485Local");
    pnlNetAddrLocal = panel("pnlNetAddrLocal");
    lbNetAddrLocal = Named(new QLabel(kDeviceAddr), "lbNetAddrLocal");
    edNetAddrLocal = NumberEdit("edNetAddrLocal", "1");
    chkGetAddrListLocal = Named(new QCheckBox("Список из ЯЖ/ЦЯ"), "chkGetAddrListLocal");
    for (QWidget* w : std::initializer_list<QWidget*>{lbNetAddrLocal, edNetAddrLocal, chkGetAddrListLocal})
      pnlNetAddrLocal->layout()->addWidget(w);
    pnlPortQJ02Local = panel("pnlPortQJ02Local");
    radios(pnlPortQJ02Local, rbRS232QJ02Local, rbRS485QJ02Local, rbABQJ02Local, "Local");
    pnlNetAddrXQ01Local = panel("pnlNetAddrXQ01Local");
    edNetAddrXQ01Local = NumberEdit("edNetAddrXQ01Local", "1");
    edNetAddrXQ01Local->setToolTip("Сетевой адрес адаптера линии 1-254");
    chkSoftRxTxLocal = Named(new QCheckBox("Управление Rx/Tx"), "chkSoftRxTxLocal");
    pnlNetAddrXQ01Local->layout()->addWidget(new QLabel("Сетевой адрес ЦЯ-01:"));
    pnlNetAddrXQ01Local->layout()->addWidget(edNetAddrXQ01Local);
    pnlNetAddrXQ01Local->layout()->addWidget(chkSoftRxTxLocal);
    l->addRow("Используемый COM-порт компьютера:", cbPortLocal);
    l->addRow(lbBaudRateLocal, cbBaudRateLocal);
    l->addRow(chkBifLocal);
    l->addRow(chkRS232_485Local);
    l->addRow(pnlNetAddrLocal);
    l->addRow(pnlPortQJ02Local);
    l->addRow(pnlNetAddrXQ01Local);
  }
  // modem page
  TabSheetModem = page("TabSheetModem", "Параметры модемного соединения");
  {
    auto* l = new QFormLayout(TabSheetModem);
    cbModem = Named(new QComboBox, "cbModem");
    pnlBaudRateModem = panel("pnlBaudRateModem");
    cbBaudRateModem = Named(new QComboBox, "cbBaudRateModem");
    pnlBaudRateModem->layout()->addWidget(new QLabel("Скорость соединения:"));
    pnlBaudRateModem->layout()->addWidget(cbBaudRateModem);
    edNetAddrModem = NumberEdit("edNetAddrModem", "0");
    pnlPortQJ02Modem = panel("pnlPortQJ02Modem");
    radios(pnlPortQJ02Modem, rbRS232QJ02Modem, rbRS485QJ02Modem, rbABQJ02Modem, "Modem");
    dbgConnections = Named(new QTableView, "dbgConnections");
    chkPhoneNumber = Named(new QCheckBox("Звонок по номеру"), "chkPhoneNumber");
    edtPhoneNumber = Named(new QLineEdit, "edtPhoneNumber");
    edtPhoneNumber->setEnabled(false);
    l->addRow("Используемый модем:", cbModem);
    l->addRow(pnlBaudRateModem);
    l->addRow("Сетевой адрес оконечного устройства:", edNetAddrModem);
    l->addRow(pnlPortQJ02Modem);
    l->addRow(dbgConnections);
    l->addRow(chkPhoneNumber, edtPhoneNumber);
  }
  // Ethernet page
  TabSheetEthernet = page("TabSheetEthernet", "Параметры Ethernet соединения");
  {
    // The shared builder makes the widgets, and the members below point to the same objects.
    // LayOutEthernetPage works on ethernet_ while the rest of the class uses the members, so both
    // must be set together.
    ethernet_ = BuildEthernetPage(TabSheetEthernet, NumberEdit);
    const EthernetPage& e = ethernet_;
    cbAdapterEthernet = e.cbAdapterEthernet;
    pnlBaudRateEthernet = e.pnlBaudRateEthernet;
    lbBaudRateEthernet = e.lbBaudRateEthernet;
    cbBaudRateEthernet = e.cbBaudRateEthernet;
    edIPEthernet = e.edIPEthernet;
    lbPortIx = e.lbPortIx;
    edPortIxEthernet = e.edPortIxEthernet;
    pnlPortsEthernet = e.pnlPortsEthernet;
    edtDataPortEthernet = e.edtDataPortEthernet;
    edtIoctlPortEthernet = e.edtIoctlPortEthernet;
    chkBifEthernet = e.chkBifEthernet;
    chkRS232_485Ethernet = e.chkRS232_485Ethernet;
    pnlNetAddrEthernet = e.pnlNetAddrEthernet;
    lbNetAddrEthernet = e.lbNetAddrEthernet;
    edNetAddrEthernet = e.edNetAddrEthernet;
    pnlNetAddrXQ01Ethernet = e.pnlNetAddrXQ01Ethernet;
    edNetAddrXQ01Ethernet = e.edNetAddrXQ01Ethernet;
    chkSoftRxTxEthernet = e.chkSoftRxTxEthernet;
  }
  // Internet page
  TabSheetInternet = page("TabSheetInternet", "Параметры Internet соединения");
  {
    auto* l = new QFormLayout(TabSheetInternet);
    pnlBaudRateInternet = panel("pnlBaudRateInternet");
    cbBaudRateInternet = Named(new QComboBox, "cbBaudRateInternet");
    pnlBaudRateInternet->layout()->addWidget(new QLabel("Скорость соединения:"));
    pnlBaudRateInternet->layout()->addWidget(cbBaudRateInternet);
    // The settings value is only the starting text; a stored layout replaces it when the dialog is
    // shown.
    edIPInternet = Named(new QLineEdit(Q(SettingsStore::Instance().ReadString(kSettingsKey, "RelayServer", ""))),
                         "edIPInternet");
    edServerPortInternet = NumberEdit("edServerPortInternet", "5100");
    pnlNetAddrInternet = panel("pnlNetAddrInternet");
    edNetAddrInternet = NumberEdit("edNetAddrInternet", "0");
    pnlNetAddrInternet->layout()->addWidget(new QLabel(kDeviceAddr));
    pnlNetAddrInternet->layout()->addWidget(edNetAddrInternet);
    cbIDQJ02Internet = Named(new TDropDownCombo, "cbIDQJ02Internet");
    cbIDQJ02Internet->setEditable(true);
    cbIDQJ02Internet->OnDropDown = [this] { cbIDQJ02InternetDropDown(); };
    pnlPortQJ02Internet = panel("pnlPortQJ02Internet");
    radios(pnlPortQJ02Internet, rbRS232QJ02Internet, rbRS485QJ02Internet, rbABQJ02Internet, "Internet");
    l->addRow(pnlBaudRateInternet);
    l->addRow("Сетевой адрес:", edIPInternet);
    l->addRow("Порт сервера:", edServerPortInternet);
    l->addRow(pnlNetAddrInternet);
    l->addRow("Идентификатор объекта:", cbIDQJ02Internet);
    l->addRow(pnlPortQJ02Internet);
  }
  main->addWidget(pgcParams, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnRead = Named(new QPushButton("Считать"), "btnRead");
  btnCancel = Named(new QPushButton("Отмена"), "btnCancel");
  btnRead->setDefault(true);
  buttons->addWidget(btnRead);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);

  connect(btnRead, &QPushButton::clicked, this, [this] { btnReadClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // SetItems already blocks signals; the flag covers the direct changes, such as those of
  // RestoreLayout, that would otherwise rebuild the lists in the middle of an update.
  connect(cbMethod, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (!building_) cbMethodChange();
  });
  connect(cbAdapter, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (!building_) cbAdapterChange();
  });
  connect(cbDevice, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (!building_) cbDeviceChange();
  });
  connect(cbAdapterEthernet, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (!building_) cbAdapterEthernetChange();
  });
  // The whole archive means both kinds of data, so both boxes are checked and locked. This handler
  // does not look at building_, so code that sets the radio buttons must set the boxes after them.
  connect(rbReadFullData, &QRadioButton::toggled, this, [this](bool on) {
    if (!on) return;
    chkDayData->setChecked(true);
    chkHourData->setChecked(true);
    chkDayData->setEnabled(false);
    chkHourData->setEnabled(false);
  });
  // Going back leaves the daily data checked, but hourly data has to be chosen anew.
  connect(rbReadNecessaryData, &QRadioButton::toggled, this, [this](bool on) {
    if (!on) return;
    chkDayData->setEnabled(true);
    chkHourData->setChecked(false);
    chkHourData->setEnabled(true);
  });
  // Hourly data can be chosen only along with daily data: clearing the daily box clears and locks
  // the hourly one. With the whole archive chosen the hourly box stays locked in either case.
  connect(chkDayData, &QCheckBox::toggled, this, [this](bool on) {
    chkHourData->setEnabled(on && !rbReadFullData->isChecked());
    if (!on) chkHourData->setChecked(false);
  });
  connect(chkGetAddrListLocal, &QCheckBox::toggled, this, [this](bool on) { edNetAddrLocal->setEnabled(!on); });
  connect(chkPhoneNumber, &QCheckBox::toggled, this, [this](bool on) {
    edtPhoneNumber->setEnabled(on);
    if (on) edtPhoneNumber->setFocus();
  });
  connect(chkRS232_485Local, &QCheckBox::toggled, this, [this] {
    if (!building_) LocalInterfaceRule();
  });
  // Only checking the box acts. The interface box goes off first, then cbDeviceChange puts the
  // module's own rates back in place of the interface board's and hides the address panel if the
  // device needs none.
  connect(chkBifLocal, &QCheckBox::toggled, this, [this](bool on) {
    if (building_ || !on) return;
    chkRS232_485Local->setChecked(false);
    cbDeviceChange();
  });
  connect(chkRS232_485Ethernet, &QCheckBox::toggled, this, [this] {
    if (!building_) EthernetInterfaceRule();
  });
  // Here the page is laid out with the interface box still as it was. If it was checked, clearing
  // it afterwards runs EthernetInterfaceRule, which lays the page out once more.
  connect(chkBifEthernet, &QCheckBox::toggled, this, [this](bool on) {
    if (building_ || !on) return;
    cbDeviceChange();
    chkRS232_485Ethernet->setChecked(false);
  });
  // A table row and a typed number are alternatives: entering the table gives up the call by
  // number, which in turn disables the number field.
  new EnterHook(dbgConnections, [this] { chkPhoneNumber->setChecked(false); });
}

// The pointers are borrowed from the loader's table and hold only as long as its modules do.
// Without a loader the list is empty, and the loops over it simply leave the drop-down lists
// empty.
std::vector<stUBP*> TFormConnect::Plugins() const {
  std::vector<stUBP*> out;
  if (ModuleLoader* l = host_.Loader())
    for (const auto& p : l->PluginTable()) out.push_back(p.get());
  return out;
}

int32_t TFormConnect::AdapterCode() const { return ConnectionTypeCode(S(cbAdapter->currentText())); }

// The values wait in the pre-members until exec() shows the window and FormShow reads them. An
// index of -1 leaves the choice to the current state of the list.
int TFormConnect::Execute(int32_t devId, int32_t methodIndex, int32_t adapterIndex) {
  preDevId_ = devId;
  if (methodIndex != -1) preMethod_ = methodIndex;
  if (adapterIndex != -1) preAdapter_ = adapterIndex;
  return exec();
}

void TFormConnect::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TFormConnect::closeEvent(QCloseEvent* e) {
  SaveLayout();
  QDialog::closeEvent(e);
  if (QWidget* w = host_.HostWindow()) w->activateWindow();
}

void TFormConnect::FormShow() {
  RefreshConnections();
  // Both indexes are read before the lists are refilled, as clearing a list loses its current
  // index.
  const int method = preMethod_ != -1 ? preMethod_ : cbMethod->currentIndex();
  const int adapter = preAdapter_ != -1 ? preAdapter_ : cbAdapter->currentIndex();
  preMethod_ = preAdapter_ = -1;
  uint32_t methods = 0, adapters = 0;
  // The union over the modules: a method or an adapter is offered as soon as one module has its
  // bit.
  for (stUBP* p : Plugins()) {
    methods |= p->Methods;
    adapters |= p->Adapters;
  }
  building_ = true;
  QStringList m, a;
  for (int bit = 0; bit < 4; ++bit) {
    // Methods that no module has are left out, so a position in the list is not the bit number.
    // With a mask of 5 the list has two items, and the second one stands for bit 2.
    if (methods & (1u << bit)) m << kMethodNames[bit];
    if (adapters & (1u << bit)) a << Q(ConnectionTypeName(1 << bit));
  }
  SetItems(cbMethod, m, method);
  SetItems(cbAdapter, a, adapter);
  // COM ports that can be opened now.
  const int port = cbPortLocal->currentIndex();
  // Splitting without empty parts turns an empty answer into an empty list instead of one blank
  // port. The port is kept by position.
  SetItems(cbPortLocal, Q(ListPorts ? ListPorts() : std::string()).split("\r\n", Qt::SkipEmptyParts), port);
  // Installed modems.
  const QString modem = cbModem->currentText();
  QStringList modems;
  if (ModuleLoader* l = host_.Loader())
    for (const auto& n : l->ModemNames) modems << Q(n);
  // The modem is kept by name, since the installed ones may have changed places. A name no longer
  // found gives -1, raised to 0 for the first modem.
  SetItems(cbModem, modems, std::max(0, static_cast<int>(modems.indexOf(modem))));
  building_ = false;
  // Stored choices come back after each list is rebuilt.
  cbMethodChange();
  // One call at the end would not do: RestoreLayout takes a stored index only if the list already
  // holds it, and the adapter and device lists depend on the choice above them. The last call also
  // brings back the rates, which cbDeviceChange has just set to the module's default.
  RestoreLayout();
  cbAdapterChange();
  RestoreLayout();
  cbDeviceChange();
  RestoreLayout();
}

// Collects the adapter names of the modules that support the method, each name once. SetItems
// sends no signal, so the next link of the chain is called explicitly at the end.
void TFormConnect::cbMethodChange() {
  const int keep = cbAdapter->currentIndex();
  const ReadMethod method = Method();
  QStringList names;
  for (stUBP* p : Plugins()) {
    // Unknown is tested first, so that its value does not get into the shift.
    if (method == ReadMethod::Unknown || !(p->Methods & (1u << static_cast<int>(method)))) continue;
    // The module's whole adapter mask is translated at once, not bit by bit; a mask without a name
    // adds nothing.
    const QString n = Q(ConnectionTypeName(static_cast<int32_t>(p->Adapters)));
    if (!n.isEmpty() && !names.contains(n)) names << n;
  }
  building_ = true;
  SetItems(cbAdapter, names, keep);
  building_ = false;
  cbAdapterChange();
}

void TFormConnect::cbAdapterChange() {
  const int keep = cbDevice->currentIndex();
  const ReadMethod method = Method();
  const int32_t code = AdapterCode();
  QStringList names;
  for (stUBP* p : Plugins()) {
    if (method == ReadMethod::Unknown || !(p->Methods & (1u << static_cast<int>(method)))) continue;
    // The module must share a bit with the chosen adapter and have a family name, as a null name
    // cannot become a string.
    if (!(p->Adapters & static_cast<uint32_t>(code)) || !p->FamilyName) continue;
    const QString n = Q(p->FamilyName);
    if (!names.contains(n)) names << n;
  }
  building_ = true;
  SetItems(cbDevice, names, keep);
  if (method == ReadMethod::Ethernet) {
    // The kinds allowed depend on the adapter, so the choice goes back to the first one here;
    // FormShow restores the stored one afterwards.
    SetItems(cbAdapterEthernet, EthernetItems(cbAdapter->currentText()), 0);
  }
  building_ = false;
  RefreshConnections();
  cbDeviceChange();
  // cbDeviceChange has refilled the rates of all four pages from the module. A box that is still
  // checked has to apply its rule again, also on a page that is not shown now, or its rates would
  // not match it.
  if (chkRS232_485Local->isChecked())
    LocalInterfaceRule();
  else if (chkBifLocal->isChecked())
    cbDeviceChange();
  if (chkRS232_485Ethernet->isChecked())
    EthernetInterfaceRule();
  else if (chkBifEthernet->isChecked())
    cbDeviceChange();
  rbRS232QJ02Internet->setChecked(true);
  // Comes last because it may choose another device, and that choice needs the finished device
  // list to search in.
  ConnectionRowRule();
}

void TFormConnect::FillBaudRates() {
  QString device = cbDevice->currentText();
  // This device has no rates of its own here: it uses those of the family it is mapped to.
  if (device == "ГЭР-3М") device = kNrvFamily;
  const uint32_t code = static_cast<uint32_t>(AdapterCode());
  uint32_t allowed = 0;
  int def = -1;
  for (stUBP* p : Plugins()) {
    if (!p->FamilyName || Q(p->FamilyName) != device || !(p->Adapters & code)) continue;
    // The rate bits of the matching modules add up, while the default, held in the top eight bits,
    // is that of the last match: a word starting with 0x03 gives 3. Without a match the mask stays
    // 0 and the default -1.
    allowed |= p->BaudWord & kBaudRateMask;
    def = static_cast<int>(p->BaudWord >> 24);
  }
  int pos = -1;
  QStringList rates;
  for (int32_t r : AllowedRates(allowed, def, pos)) rates << QString::number(r);
  // One list serves all four pages, so a device change also resets the rate on the pages not
  // shown.
  for (QComboBox* c : {cbBaudRateLocal, cbBaudRateModem, cbBaudRateEthernet, cbBaudRateInternet})
    SetItems(c, rates, pos);
}

// Fits the rates, the tab and the visible fields to the device. building_ stays set while boxes
// are changed, since their handlers would call this method again; each branch has to clear it, and
// does so before it runs an interface rule.
void TFormConnect::cbDeviceChange() {
  building_ = true;
  QString device = cbDevice->currentText();
  if (device == "ГЭР-3М") device = kNrvFamily;
  const QString adapter = cbAdapter->currentText();
  const bool nrv = device == kNrvFamily;
  FillBaudRates();
  btnRead->setEnabled(true);
  const ReadMethod method = Method();
  for (int i = 0; i < pgcParams->count(); ++i) pgcParams->setTabVisible(i, i == static_cast<int>(method));
  if (method != ReadMethod::Unknown) pgcParams->setCurrentIndex(static_cast<int>(method));
  switch (method) {
    case ReadMethod::ComPort: {
      // A local read needs a port. The other methods keep the button enabled from above and leave
      // their checks to the start plan.
      btnRead->setEnabled(cbPortLocal->count() > 0);
      // Everything optional is hidden first, so the branches below only have to show what the
      // device and the adapter need.
      for (QWidget* w : {static_cast<QWidget*>(chkBifLocal), static_cast<QWidget*>(chkRS232_485Local), pnlNetAddrLocal,
                         static_cast<QWidget*>(chkGetAddrListLocal), pnlPortQJ02Local, pnlNetAddrXQ01Local})
        w->hide();
      auto boxesOff = [this] {
        chkBifLocal->hide();
        chkRS232_485Local->hide();
        chkBifLocal->setChecked(false);
        chkRS232_485Local->setChecked(false);
        lbNetAddrLocal->setText(kDeviceAddr);
      };
      // Three cases: the byte-protocol family shows both boxes, and an address only with the
      // interface board; a collector ("ЮЩ-Н") keeps boxes and address hidden; other devices have
      // just an address.
      if (nrv) {
        chkBifLocal->show();
        chkRS232_485Local->show();
        lbNetAddrLocal->setText(kBoardAddr);
        pnlNetAddrLocal->setVisible(chkRS232_485Local->isChecked());
      } else if (!device.contains("ЮЩ-Н")) {
        boxesOff();
        pnlNetAddrLocal->show();
      }
      // The adapter has the last word over the device. Behind a line or modem adapter the boxes
      // are cleared even for the byte-protocol family, and the address is that of the end device
      // again.
      if (Contains(adapter, "ЦЯ-01")) {
        lbBaudRateLocal->setText(kBaudLine);
        boxesOff();
        chkGetAddrListLocal->setText("Список из ЦЯ");
        chkGetAddrListLocal->show();
        pnlNetAddrLocal->show();
        pnlNetAddrXQ01Local->show();
      } else if (Contains(adapter, "ЯЖ-01")) {
        lbBaudRateLocal->setText(kBaudModem);
        boxesOff();
        chkGetAddrListLocal->setText("Список из ЯЖ");
        chkGetAddrListLocal->show();
        pnlNetAddrLocal->show();
        pnlNetAddrXQ01Local->hide();
      } else {
        lbBaudRateLocal->setText(kBaudDevice);
        pnlNetAddrXQ01Local->hide();
      }
      pnlPortQJ02Local->setVisible(Contains(adapter, "ЯЖ-02"));
      building_ = false;
      // FillBaudRates has put the module's rates into the list, so a checked interface box has to
      // bring back its own. If the adapter branch cleared the box, this is skipped.
      if (nrv && chkRS232_485Local->isChecked()) LocalInterfaceRule();
      break;
    }
    case ReadMethod::Modem: {
      // An adapter name that contains both parts counts as the older kind and gets neither the
      // rate nor the interface choice.
      const bool qj02 = Contains(adapter, "ЯЖ-02") && !Contains(adapter, "ЯЖ-01");
      pnlBaudRateModem->setVisible(qj02);
      pnlPortQJ02Modem->setVisible(qj02);
      building_ = false;
      break;
    }
    case ReadMethod::Ethernet:
      // Cleared first because the layout may run EthernetInterfaceRule, which can come back to
      // this method and set the flag again.
      building_ = false;
      cbAdapterEthernetChange();
      break;
    case ReadMethod::Internet: {
      // A direct connection has no adapter in between, so its rate, network address and interface
      // are hidden.
      const bool direct = Contains(adapter, "Прямое подключение");
      for (QWidget* w : {pnlBaudRateInternet, pnlNetAddrInternet, pnlPortQJ02Internet}) w->setVisible(!direct);
      building_ = false;
      break;
    }
    case ReadMethod::Unknown: building_ = false; break;
  }
  FitWindow();
}

void TFormConnect::FitWindow() {
  // A dialog border: the operator does not resize the window; it is at
  // least 364 x 470 and as large as the fields shown need.
  setMinimumSize(0, 0);
  // Showing and hiding fields only queues a new layout. Without this call minimumSize() could
  // still answer for the fields of the previous page.
  layout()->activate();
  // Each side is taken separately: fields needing 400 x 420 give a window of 400 x 470.
  setFixedSize(layout()->minimumSize().expandedTo(QSize(364, 470)));
}

void TFormConnect::cbAdapterEthernetChange() {
  // The interface box the layout checks or clears runs its click rule
  // afterwards, as an operator's click does.
  if (LayOutEthernetPage(ethernet_, cbDevice->currentText(), cbAdapter->currentText()))
    EthernetInterfaceRule();
}

// Keeps the two local boxes exclusive and the rates in step with them. Checked, the interface
// board's rates come in with 38400 chosen and the address panel opens. Cleared, cbDeviceChange
// restores the module's rates and decides about the panel again. That call comes back here only
// with the box checked, so the two do not loop.
void TFormConnect::LocalInterfaceRule() {
  if (chkRS232_485Local->isChecked()) {
    SetItems(cbBaudRateLocal, kInterfaceRates, kInterfaceRateIndex);
    building_ = true;
    chkBifLocal->setChecked(false);
    building_ = false;
    pnlNetAddrLocal->show();
  } else {
    pnlNetAddrLocal->hide();
    cbDeviceChange();
  }
}

// Works as the local rule does, but the page layout reached through cbDeviceChange may check the
// box again for the TCP server. The nested call then takes the first branch and ends there.
void TFormConnect::EthernetInterfaceRule() {
  if (chkRS232_485Ethernet->isChecked()) {
    SetItems(cbBaudRateEthernet, kInterfaceRates, kInterfaceRateIndex);
    building_ = true;
    chkBifEthernet->setChecked(false);
    building_ = false;
    pnlNetAddrEthernet->show();
  } else {
    pnlNetAddrEthernet->hide();
    cbDeviceChange();
  }
}

void TFormConnect::ConnectionRowRule() {
  // Stored read options belong to modem connections. Elsewhere, or without a row, the choice goes
  // back to the missing part of the archive.
  if (Method() != ReadMethod::Modem || !grid_->HasRow()) {
    rbReadNecessaryData->setChecked(true);
    return;
  }
  try {
    TIBQuery params(*grid_->Transaction());
    params.SetSQL("select * from CONNECTPARAMS where CON_ID = :ID");
    params.ParamByName("ID") = grid_->Query()->FieldByName("ID").Value();
    params.Open();
    // A connection without stored options leaves the present choices as they are.
    if (params.IsEmpty()) return;
    // The radio button goes first, as its handler sets the two boxes itself. Switching to the
    // missing part clears the hourly box, so a stored hourly flag set before it would be lost.
    if (params.FieldByName("READNECESSARYDATA").AsInteger() != 0)
      rbReadNecessaryData->setChecked(true);
    else
      rbReadFullData->setChecked(true);
    chkDayData->setChecked(params.FieldByName("READDAYDATA").AsInteger() != 0);
    chkHourData->setChecked(params.FieldByName("READHOURDATA").AsInteger() != 0);
    // A device that the current method and adapter do not offer is not in the list, and the
    // present one stays. A real change of index sends the signal that runs cbDeviceChange.
    const int i = cbDevice->findText(Q(params.FieldByName("DEVICE").AsString()));
    if (i >= 0) cbDevice->setCurrentIndex(i);
  } catch (const std::exception&) {
  }
}

void TFormConnect::RefreshConnections() {
  // The preset connection counts for one refresh only; later ones pass -1.
  const int32_t devId = preDevId_;
  preDevId_ = -1;
  grid_->Refresh(S(cbMethod->currentText()), devId);
}

void TFormConnect::SortConnections(int column) { grid_->Sort(column, S(cbMethod->currentText())); }

void TFormConnect::cbIDQJ02InternetDropDown() {
  FillRelayAdapterIds(host_, *cbIDQJ02Internet, edIPInternet->text(), edServerPortInternet->text());
}

// Asks the adapter's module which adapters the relay server knows and fills the list with their
// sorted identifiers. Each failure ends in an empty list without a message, and the text already
// typed stays in the field, so an identifier can still be entered by hand.
void FillRelayAdapterIds(IReadHost& readHost, QComboBox& box, const QString& address, const QString& serverPort) {
  const QString typed = box.currentText();
  QStringList ids;
  try {
    const std::string host = S(address.trimmed()), port = S(serverPort.trimmed());
    ModuleLoader* l = readHost.Loader();
    stUBP* module = l ? l->FindModuleByAdapter(kQj02Family, kAdapterModemQj02) : nullptr;
    // Without an address, a port or a module with an entry function, nothing is called and the
    // list becomes empty.
    if (!host.empty() && !port.empty() && module && module->ExecuteFunctionUBP) {
      // One exchange through a shared buffer: its first four bytes carry the buffer's size to the
      // module and bring back the number of records, or -1 when the buffer is too small.
      auto run = [&](std::vector<uint8_t>& buffer) {
        stFunctionParams cmd{};
        cmd.CommandCode = kCmdListRelayAdapters;
        std::snprintf(cmd.Text1, sizeof cmd.Text1, "%s", host.c_str());
        std::snprintf(cmd.Text2, sizeof cmd.Text2, "%s", port.c_str());
        const int32_t size = static_cast<int32_t>(buffer.size());
        std::memcpy(buffer.data(), &size, 4);
        cmd.Archive = buffer.data();
        module->ExecuteFunctionUBP(nullptr, &cmd);
        int32_t first = 0;
        std::memcpy(&first, buffer.data(), 4);
        return first;
      };
      // Room for 151 records: four bytes for the count, then 27 bytes each.
      std::vector<uint8_t> buffer(4096);
      int32_t first = run(buffer);
      // The answer was too small to fit, and the next four bytes name the size needed. The call is
      // repeated once with that size; a size outside the limits counts as no records rather than
      // being allocated.
      if (first == -1) {
        int32_t needed = 0;
        std::memcpy(&needed, buffer.data() + 4, 4);
        // The size the answer needs, within what one list can hold.
        const int64_t most = 8 + static_cast<int64_t>(kMaxGprsChannels) * 27;
        if (needed >= 8 && needed <= most) {
          buffer.assign(static_cast<size_t>(needed), 0);
          first = run(buffer);
        } else {
          first = 0;
        }
      }
      // The count comes from the module, so it is checked against the buffer before reading: 3
      // records need 85 bytes. The sum is done in 64 bits so that a huge count cannot wrap round.
      // A second -1 fails the first test.
      if (first > 0 && 4 + static_cast<int64_t>(first) * 27 <= static_cast<int64_t>(buffer.size())) {
        for (int32_t i = 0; i < first; ++i) {
          GPRS_UDP_CHANEL_DATA rec;
          std::memcpy(rec.bytes, buffer.data() + 4 + i * 27, 27);
          ids << Q(rec.AdapterId());
        }
      }
    }
  } catch (...) {
    // A failure halfway through must not leave part of a list.
    ids.clear();
  }
  ids.sort();
  QSignalBlocker b(&box);
  box.clear();
  box.addItems(ids);
  // Clearing the list and adding items change the edit field, so the typed text is put back last.
  box.setEditText(typed);
}

// The first entry for a channel stays; a second one with the same channel is ignored.
void TFormConnect::AddModemParams(const stLastModemParam& p) {
  if (!FindModemParams(p.channel)) modemParams_.push_back(p);
}

// The pointer leads into the vector and holds only until an entry is added or removed.
const stLastModemParam* TFormConnect::FindModemParams(uintptr_t channel) const {
  for (const auto& p : modemParams_)
    if (p.channel == channel) return &p;
  return nullptr;
}

// Does nothing when the channel has no entry, so it can be called for reads that stored none.
void TFormConnect::RemoveModemParams(uintptr_t channel) {
  modemParams_.erase(std::remove_if(modemParams_.begin(), modemParams_.end(),
                                    [&](const stLastModemParam& p) { return p.channel == channel; }),
                     modemParams_.end());
}

// Null when the key is unknown. The pointer must not be kept across a change of sessions_, as the
// elements move.
stHash* TFormConnect::FindSession(uintptr_t key) {
  for (auto& s : sessions_)
    if (s.key == key) return &s;
  return nullptr;
}

void TFormConnect::RemoveSession(uintptr_t key) {
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), [&](const stHash& s) { return s.key == key; }),
                  sessions_.end());
}

// ---- layout storage ------------------------------------------------------------------

namespace {
std::string LayoutKey() { return std::string(kGuiKey) + "\\ConnectForm"; }
}  // namespace

void TFormConnect::SaveLayout() {
  auto& st = SettingsStore::Instance();
  const std::string key = LayoutKey();
  st.WriteInteger(key, "FormVersion", kLayoutVersion);
  // The search goes through all pages, so a new named control is stored without a line here, under
  // a key such as "chkBifLocal.Checked".
  for (QCheckBox* c : findChildren<QCheckBox*>()) st.WriteBool(key, S(c->objectName()) + ".Checked", c->isChecked());
  for (QRadioButton* r : findChildren<QRadioButton*>())
    if (StoredRadio(r)) st.WriteBool(key, S(r->objectName()) + ".Checked", r->isChecked());
  // These states follow from other controls but are stored too, so that RestoreLayout can set them
  // outright after the handlers have run.
  st.WriteBool(key, "chkDayData.Enabled", chkDayData->isEnabled());
  st.WriteBool(key, "chkHourData.Enabled", chkHourData->isEnabled());
  st.WriteBool(key, "edNetAddrLocal.Enabled", edNetAddrLocal->isEnabled());
  // The relay adapter's list is filled only on demand, so an index would mean nothing next time;
  // its text is stored instead.
  for (QComboBox* c : findChildren<QComboBox*>()) {
    if (c == cbIDQJ02Internet)
      st.WriteString(key, "cbIDQJ02Internet.Text", S(c->currentText()));
    else
      st.WriteInteger(key, S(c->objectName()) + ".ItemIndex", c->currentIndex());
  }
  // The edit inside an editable drop-down list is a child of that list and is already covered by
  // it.
  for (QLineEdit* e : findChildren<QLineEdit*>())
    if (!e->objectName().isEmpty() && !qobject_cast<QComboBox*>(e->parent()))
      st.WriteString(key, S(e->objectName()) + ".Text", S(e->text()));
}

void TFormConnect::RestoreLayout() {
  auto& st = SettingsStore::Instance();
  const std::string key = LayoutKey();
  if (st.ReadInteger(key, "FormVersion", 0) != kLayoutVersion) return;
  // The old value is put back at the end, so a call made during another update does not end that
  // update's hold. Under the hold no list is rebuilt, and the caller has to run the next handler
  // itself.
  const bool was = building_;
  building_ = true;
  for (QComboBox* c : findChildren<QComboBox*>()) {
    if (c == cbIDQJ02Internet) {
      c->setEditText(Q(st.ReadString(key, "cbIDQJ02Internet.Text", S(c->currentText()))));
      continue;
    }
    const int i = st.ReadInteger(key, S(c->objectName()) + ".ItemIndex", c->currentIndex());
    // A stored index that the present list does not reach is ignored and the current choice stays.
    if (i >= 0 && i < c->count()) c->setCurrentIndex(i);
  }
  for (QLineEdit* e : findChildren<QLineEdit*>())
    if (!e->objectName().isEmpty() && !qobject_cast<QComboBox*>(e->parent()))
      e->setText(Q(st.ReadString(key, S(e->objectName()) + ".Text", S(e->text()))));
  // Only the checked button is set: Qt does not let the checked button of an exclusive group be
  // unchecked directly, and checking another one clears it.
  for (QRadioButton* r : findChildren<QRadioButton*>())
    if (StoredRadio(r) && st.ReadBool(key, S(r->objectName()) + ".Checked", r->isChecked())) r->setChecked(true);
  // After the radio buttons, whose handlers overwrite the daily and hourly boxes. The enabled
  // states follow last, as the boxes' handlers change those in turn.
  for (QCheckBox* c : findChildren<QCheckBox*>()) c->setChecked(st.ReadBool(key, S(c->objectName()) + ".Checked", c->isChecked()));
  chkDayData->setEnabled(st.ReadBool(key, "chkDayData.Enabled", chkDayData->isEnabled()));
  chkHourData->setEnabled(st.ReadBool(key, "chkHourData.Enabled", chkHourData->isEnabled()));
  edNetAddrLocal->setEnabled(st.ReadBool(key, "edNetAddrLocal.Enabled", edNetAddrLocal->isEnabled()));
  building_ = was;
}

// ---- start -------------------------------------------------------------------------------

namespace {
// Gives 0 for RS-232, 1 for RS-485 and 2 for A/B; RS-232 needs no test, being what is left.
int InterfaceOf(QRadioButton* rs485, QRadioButton* ab) { return ab->isChecked() ? 2 : rs485->isChecked() ? 1 : 0; }
}  // namespace

// Copies the fields of all four pages whatever the method, so the plan can be made without
// touching a widget. Numbers stay text here; an entry that cannot be converted shows up as an
// exception in btnReadClick.
ReadStartInput TFormConnect::Inputs() const {
  ReadStartInput in;
  in.methodText = S(cbMethod->currentText());
  in.adapterCode = AdapterCode();
  in.deviceFamily = S(cbDevice->currentText());
  in.ethernetItem = std::max(0, cbAdapterEthernet->currentIndex());
  in.readNecessary = rbReadNecessaryData->isChecked();
  in.readDays = chkDayData->isChecked();
  in.readHours = chkHourData->isChecked();
  in.portLocal = S(cbPortLocal->currentText());
  in.baudLocal = S(cbBaudRateLocal->currentText());
  in.netAddrLocal = S(edNetAddrLocal->text());
  in.netAddrXQ01Local = S(edNetAddrXQ01Local->text());
  in.bifLocal = chkBifLocal->isChecked();
  in.rs485Local = chkRS232_485Local->isChecked();
  // isHidden() asks about the box itself, whereas isVisible() would also be false when a parent is
  // not shown.
  in.rs485LocalShown = !chkRS232_485Local->isHidden() && chkRS232_485Local->isEnabled() && in.rs485Local;
  in.softRxTxLocal = chkSoftRxTxLocal->isChecked();
  in.addrListLocal = chkGetAddrListLocal->isChecked();
  in.interfaceLocal = InterfaceOf(rbRS485QJ02Local, rbABQJ02Local);
  in.haveModems = cbModem->count() > 0;
  in.modemName = S(cbModem->currentText());
  in.baudModem = S(cbBaudRateModem->currentText());
  in.netAddrModem = S(edNetAddrModem->text());
  in.phoneChecked = chkPhoneNumber->isChecked();
  in.phoneText = S(edtPhoneNumber->text());
  in.interfaceModem = InterfaceOf(rbRS485QJ02Modem, rbABQJ02Modem);
  in.hasConnectionRow = grid_->HasRow();
  in.rowNumber = grid_->Number();
  in.ipEthernet = S(edIPEthernet->text());
  in.portIxEthernet = S(edPortIxEthernet->text());
  in.baudEthernet = S(cbBaudRateEthernet->currentText());
  in.dataPortEthernet = S(edtDataPortEthernet->text());
  in.ioctlPortEthernet = S(edtIoctlPortEthernet->text());
  in.netAddrEthernet = S(edNetAddrEthernet->text());
  in.netAddrXQ01Ethernet = S(edNetAddrXQ01Ethernet->text());
  in.bifEthernet = chkBifEthernet->isChecked();
  in.rs485Ethernet = chkRS232_485Ethernet->isChecked();
  in.baudInternet = S(cbBaudRateInternet->currentText());
  in.ipInternet = S(edIPInternet->text());
  in.serverPortInternet = S(edServerPortInternet->text());
  in.netAddrInternet = S(edNetAddrInternet->text());
  in.adapterIdInternet = S(cbIDQJ02Internet->currentText());
  in.interfaceInternet = InterfaceOf(rbRS485QJ02Internet, rbABQJ02Internet);
  return in;
}


// Plans first and opens nothing until the plan is accepted. A refusal returns with the dialog
// still open for corrections; an exception, a launch or a failed launch closes it.
void TFormConnect::btnReadClick() {
  // Kept before anything is tried: the dialog shows the same entries the
  // next time (a refused start keeps it open with them).
  SaveLayout();
  std::unique_ptr<ReadStartPlan> plan;
  try {
    plan = PlanReadStart(Inputs(), host_.LinkSettings(), LoaderLookups(host_.Loader()), command_);
  } catch (const std::exception& e) {
    // An address or rate that is no number ends the start.
    ShowReadBox(BoxKind::Error, e.what());
    accept();
    return;
  }
  // Corrected entries go back into their fields before the refusal is looked at, so the operator
  // sees them in either case. A name without a matching edit is skipped.
  for (const auto& f : plan->fixes)
    if (auto* e = findChild<QLineEdit*>(Q(f.edit))) e->setText(Q(f.text));
  if (!plan->refusal.empty()) {
    ShowReadBox(plan->refusalKind, plan->refusal);
    return;
  }
  const bool remember = plan->rememberModem;
  // Copied now because the plan is moved into LaunchRead below and is null afterwards. The channel
  // stays 0 until the read has a key.
  stLastModemParam modem{0, plan->channel.text1, plan->channel.modem.Timeout, plan->channel.text2};
  if (plan->hideBeforeOpen) hide();
  ActiveRead* read = LaunchRead(reads_, host_, sink_, std::move(plan), command_, true);
  // The start has ended, handed over or failed (its box was shown): the
  // dialog closes either way.
  if (read && remember) {
    // The key exists only once the read has been launched; the modem's parameters are filed under
    // it for FindModemParams.
    modem.channel = read->key;
    AddModemParams(modem);
  }
  accept();
}

// Both accept() and reject() end here, so corrections written into the fields after the first save
// in btnReadClick are stored as well.
void TFormConnect::done(int result) {
  // What was chosen and entered is kept however the dialog ends.
  SaveLayout();
  QDialog::done(result);
}

}  // namespace dortex::app
