/*
 * Writes a new cold water temperature to a flow meter over a serial, modem or Ethernet link chosen
 * in a modal dialog. Each show refills the lists in a chain: the modules' methods decide the
 * adapters, and the adapter decides the baud rates and the fields shown. The button copies the
 * widgets into a plain input record, from which PlanColdWaterWrite builds the command and channel
 * or a refusal without touching the window. An accepted plan is launched and the dialog closes at
 * once. The end of the write comes back later as a message, so the object must outlive its own
 * closing.
 */
#include "app/reads/FormSetCW.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "app/loader/ModuleLoader.h"
#include "app/reads/ConnectionGrid.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/Database.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/KeyFilter.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace dortex::app {

namespace {

// Both directions go through UTF-8, so Cyrillic adapter and method names survive the trip and can
// be searched and compared as std::string.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Only modules with these type numbers contribute adapters to the list in cbMethodChange.
constexpr int32_t kServedDlls[] = {1, 2, 3, 6, 7, 10, 11};
// The position matters: both places that fill the box from this list select index 2, which is
// 19200.
constexpr const char* kRs485Rates[] = {"4800", "9600", "19200", "38400", "57600", "115200"};

bool Served(int32_t dll) {
  for (int32_t d : kServedDlls)
    if (d == dll) return true;
  return false;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Returns the temperature in whole tenths, 1 to 255 (0.1 to 25.5 degrees), or -1 for anything
// unreadable or outside that range. With a comma as separator "12,57" gives digits 1257 and point
// 2, so the first three digits make 125. "5" gives 50, and "0,05" gives 0 and is refused.
int ColdWaterTenths(const std::string& raw, char32_t separator) {
  // A real number as the conversion of the edit's text reads it: blanks
  // around it, a sign, digits with the locale's decimal separator, an
  // exponent. Decided on the digits themselves, so that no rounding of a
  // binary fraction moves a tenth; tenths past the first are dropped.
  const std::string sep = QString::fromUcs4(&separator, 1).toStdString();
  size_t i = raw.find_first_not_of(' ');
  // For a blank text find_last_not_of returns npos and the sum wraps to 0; the next line returns
  // before this end is used.
  const size_t end = raw.find_last_not_of(' ') + 1;
  if (i == std::string::npos) return -1;
  bool negative = false;
  if (raw[i] == '+' || raw[i] == '-') negative = raw[i++] == '-';
  std::string digits;  // every digit of the mantissa
  long point = -1;     // digits before the separator
  bool any = false;
  while (i < end) {
    const char c = raw[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
      ++i;
    } else if (point < 0 && raw.compare(i, sep.size(), sep) == 0) {
      // Reached once at most: a second separator fails the point < 0 test, stops the scan and is
      // refused as leftover text.
      point = static_cast<long>(digits.size());
      i += sep.size();
    } else {
      break;
    }
  }
  if (!any) return -1;
  if (point < 0) point = static_cast<long>(digits.size());
  if (i < end && (raw[i] == 'e' || raw[i] == 'E')) {
    ++i;
    bool down = false;
    if (i < end && (raw[i] == '+' || raw[i] == '-')) down = raw[i++] == '-';
    long e = 0;
    bool expDigits = false;
    while (i < end && raw[i] >= '0' && raw[i] <= '9') {
      // The cap keeps a long exponent from overflowing; a value that large is far outside the
      // accepted range anyway.
      e = std::min(e * 10 + (raw[i++] - '0'), 100000L);
      expDigits = true;
    }
    if (!expDigits) return -1;
    // The exponent only moves the point, the digits stay as typed: "1,25e1" has digits 125 and its
    // point goes from 1 to 2, giving 125 tenths. The point may become negative; then the loop
    // below does not run and the 0 is refused.
    point += down ? -e : e;
  }
  // Anything left after the number, such as a unit or an inner blank, refuses the whole text.
  if (i != end) return -1;
  // A negative temperature is refused, not written by its magnitude.
  if (negative) return -1;
  // The whole tenths: the digits up to one past the point.
  long tenths = 0;
  for (long k = 0; k <= point; ++k) {
    // Places past the typed digits count as zero, which is how "5" gets its tenth and a positive
    // exponent its zeros.
    const int d = k < static_cast<long>(digits.size()) ? digits[static_cast<size_t>(k)] - '0' : 0;
    // Saturating at 100000 avoids overflow and still lands above 255, so a huge number is refused
    // rather than wrapped into range. The break below bounds the loop when the exponent pushed the
    // point far out.
    tenths = std::min(tenths * 10 + d, 100000L);
    if (k > 100) break;
  }
  return tenths >= 1 && tenths <= 255 ? static_cast<int>(tenths) : -1;
}

// The checks run in a fixed order and the first failure wins: module, temperature, addresses, then
// the modem row. The plan returned is never null; a failure is told by its refusal text. On a
// refusal cmd may be untouched or half filled, so the caller must look at the refusal before using
// it. A baud rate or port index that is no number leaves as an exception instead.
std::unique_ptr<ReadStartPlan> PlanColdWaterWrite(const ColdWaterInput& in, const ReadLinkSettings& settings,
                                                  const ReadLookups& lookups, stFunctionParams& cmd) {
  auto plan = std::make_unique<ReadStartPlan>();
  plan->module = lookups.findByAdapter ? lookups.findByAdapter(kNrvFamily, ConnectionTypeCode(in.adapterText)) : nullptr;
  if (!plan->module) {
    plan->refusal = "Библиотека для выбранного прибора не загружена";
    plan->refusalKind = BoxKind::Information;
    return plan;
  }
  plan->transport = lookups.transport ? lookups.transport(in.method) : nullptr;
  const int32_t baud = WholeNumber(in.baud);
  // Starts from a cleared record, so fields that the chosen adapter does not set stay zero
  // whatever the caller passed in.
  cmd = stFunctionParams{};
  cmd.Scheduled = 0;
  cmd.CommandCode = kCmdWriteColdWater;
  const int t = ColdWaterTenths(in.temperature, in.separator);
  if (t < 0) {
    plan->refusal = kColdWaterRange;
    return plan;
  }
  SetColdWaterTemp(cmd, t);
  const bool qj01 = Has(in.adapterText, "ЯЖ-01"), xq01 = !qj01 && Has(in.adapterText, "ЦЯ-01");
  if (qj01 || xq01) {
    // Stays -1 when the text is no number, so unreadable and out of range input end in the same
    // refusal below.
    int32_t nrv = -1;
    try {
      nrv = WholeNumber(in.nrvAddr);
    } catch (const ReadInputError&) {
    }
    if (nrv < 1 || nrv > 63) {
      plan->refusal = "Сетевой адрес НРВ должен быть в диапазоне от 1 до 63";
      return plan;
    }
    cmd.MeterAddress = nrv;
    if (qj01) {
      // This adapter has a fixed address; the operator's address field is disabled for it and not
      // read.
      cmd.AdapterAddress = 21;
    } else {
      int32_t xq = -1;
      try {
        xq = WholeNumber(in.xqAddr);
      } catch (const ReadInputError&) {
      }
      if (xq < 1 || xq > 254) {
        plan->refusal = "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 1 до 254";
        return plan;
      }
      // The range check above makes the narrowing to one byte lossless.
      cmd.AdapterAddress = static_cast<uint8_t>(xq);
      cmd.SoftRxTx = in.softRxTx;
    }
  } else {
    cmd.UseBif = in.bif;
    // The check box counts on the serial method only; over a modem or Ethernet the flag is set to
    // 1 regardless.
    cmd.UseRs232485 = in.method != 0 ? 1 : in.rs485;
    cmd.SerialLine = 1;
  }
  // The record of the method's transport, whatever the adapter.
  const bool direct = !qj01 && !xq01;
  // Filled by method alone; the adapter only changes the timeout and the two control lines. A
  // direct connection sets DTR to 1 and RTS to 0, an adapter the reverse, on serial and Ethernet
  // alike.
  ChannelRecord& c = plan->channel;
  switch (in.method) {
    case 0:
      c.kind = kTransportSerial;
      c.text1 = in.port;
      c.serial.BaudRate = baud;
      c.serial.ReadTotalTimeoutConstant = direct ? 2000 : 5000;
      c.serial.DtrControl = direct ? 1 : 0;
      c.serial.RtsControl = direct ? 0 : 1;
      break;
    case 1:
      if (!in.hasConnectionRow) {
        plan->refusal = "Не выбрано модемное соединение";
        plan->refusalKind = BoxKind::Information;
        return plan;
      }
      c.kind = kTransportModem;
      // The prefix goes in front unchanged: prefix "9" and row number "123" dial "9123".
      c.text1 = settings.GlobalModemNumberPrefix + in.rowNumber;
      c.modem.Timeout = 9000;
      c.modem.OnlyThisModem = 0;
      // btnReadClick acts on this by hiding the dialog before the launch rather than after it.
      plan->hideBeforeOpen = true;
      break;
    default:
      c.kind = kTransportNPort;
      c.text1 = in.ip;
      c.nport.PortIndex = WholeNumber(in.portIx);
      c.nport.BaudRate = baud;
      c.nport.FirstByteTimeout = 9000;
      c.nport.InterByteTimeout = settings.UseMoxaSettings ? settings.MoxaCharTimeout : 200;
      c.nport.DataPortBase = 4001;
      c.nport.CommandPortBase = 966;
      c.nport.Dtr = direct ? 1 : 0;
      c.nport.Rts = direct ? 0 : 1;
      break;
  }
  return plan;
}

// Only builds and connects the widgets; the lists stay empty until FormShow fills them. The sink
// is a child of the dialog and brings the messages of running writes to Dispatch.
TFormSetCW::TFormSetCW(IReadHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  setObjectName("FormSetCW");
  setWindowTitle("Установить Тхв");
  setProperty("helpKeyword", QStringLiteral("set_tcw"));
  ListPorts = [] { return ListSerialPorts(); };
  sink_ = new QtMessageSink([this](const Message& m) { Dispatch(m); }, this);
  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  // Returns the widget with its own type, so that creating and naming it fit in one expression.
  auto named = [](auto* w, const char* name) {
    w->setObjectName(name);
    return w;
  };
  auto* gbLink = new QGroupBox(" Соединение с прибором ");
  auto* fl = new QFormLayout(gbLink);
  cbMethod = named(new QComboBox, "cbMethod");
  cbAdapter = named(new QComboBox, "cbAdapter");
  fl->addRow("Способ соединения:", cbMethod);
  fl->addRow("Подключаемый прибор:", cbAdapter);
  left->addWidget(gbLink);
  auto* gbParams = new QGroupBox(" Параметры соединения ");
  auto* pl = new QFormLayout(gbParams);
  lbPort = new QLabel("Используемый порт ПК:");
  cbPort = named(new QComboBox, "cbPort");
  cbBaudRate = named(new QComboBox, "cbBaudRate");
  lbIP = new QLabel("Сетевой адрес");
  edIP = named(new QLineEdit("192.168.0.100"), "edIP");
  lbPortIx = new QLabel("Инд. порта");
  edPortIx = named(new QLineEdit("1"), "edPortIx");
  edPortIx->setToolTip("Индекс порта должен быть в диапазоне от 1 до 16");
  chkRS232_485 = named(new QCheckBox("Использовать интерфейс RS-232 (RS-485)"), "chkRS232_485");
  chkBIF = named(new QCheckBox("Использовать бесконтактный интерфейс"), "chkBIF");
  chkSoftRxTx = named(new QCheckBox("Управление Rx/Tx"), "chkSoftRxTx");
  pl->addRow(lbPort, cbPort);
  pl->addRow(lbIP, edIP);
  pl->addRow(lbPortIx, edPortIx);
  pl->addRow("Скорость соединения:", cbBaudRate);
  pl->addRow(chkRS232_485);
  pl->addRow(chkBIF);
  pl->addRow(chkSoftRxTx);
  left->addWidget(gbParams);
  gbDeviceParams = named(new QGroupBox(" Параметры прибора "), "gbDeviceParams");
  auto* dl = new QFormLayout(gbDeviceParams);
  lbNetAddrXQ = new QLabel("Сетевой адрес ЦЯ:");
  edNetAddrXQ = named(new QLineEdit("1"), "edNetAddrXQ");
  edNetAddrXQ->setToolTip("Сетевой адрес адаптера линии");
  edNrvAddr = named(new QLineEdit("1"), "edNrvAddr");
  edNrvAddr->setToolTip("Сетевой адрес НРВ-Н или ЖЮ-Н у которого необходимо изменить температуру холодной воды");
  dl->addRow(lbNetAddrXQ, edNetAddrXQ);
  dl->addRow("Сетевой адрес НРВ-Н:", edNrvAddr);
  left->addWidget(gbDeviceParams);
  auto* gbT = new QGroupBox(" Изменяемые параметры ");
  auto* tl = new QFormLayout(gbT);
  edT_CW = named(new QLineEdit, "edT_CW");
  tl->addRow("Температура холодной воды, °C:", edT_CW);
  left->addWidget(gbT);
  top->addLayout(left);
  pnlModemConnection = named(new QGroupBox(" Модемное соединение "), "pnlModemConnection");
  auto* ml = new QVBoxLayout(pnlModemConnection);
  dbgConnections = named(new QTableView, "dbgConnections");
  ml->addWidget(dbgConnections);
  top->addWidget(pnlModemConnection, 1);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top, 1);
  auto* bl = new QHBoxLayout;
  btnRead = named(new QPushButton("Установить"), "btnRead");
  btnRead->setDefault(true);
  btnCancel = named(new QPushButton("Отмена"), "btnCancel");
  BitBtn1 = named(new QPushButton("Модемы"), "BitBtn1");
  BitBtn2 = named(new QPushButton("Добавить"), "BitBtn2");
  btnEdit = named(new QPushButton("Изменить"), "btnEdit");
  // The connection table's own windows come with the scheduler.
  for (QPushButton* b : {BitBtn1, BitBtn2, btnEdit}) b->setEnabled(false);
  InstallRealKeyFilter(edT_CW);
  for (QLineEdit* e : {edPortIx, edNetAddrXQ, edNrvAddr}) InstallIntegerKeyFilter(e);
  for (QPushButton* b : {BitBtn1, BitBtn2, btnEdit}) bl->addWidget(b);
  bl->addStretch();
  bl->addWidget(btnRead);
  bl->addWidget(btnCancel);
  main->addLayout(bl);

  connect(btnRead, &QPushButton::clicked, this, [this] { btnReadClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    if (ShowModems) ShowModems();
  });
  connect(cbMethod, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (!building_) cbMethodChange();
  });
  connect(cbAdapter, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (!building_) cbAdapterChange();
  });
  // Switching this on excludes the RS-232 (RS-485) box. If that box was checked, the first
  // cbAdapterChange still fills the RS-485 rates; unchecking it then fires its own handler, which
  // runs cbAdapterChange again and brings back the module's rates.
  connect(chkBIF, &QCheckBox::toggled, this, [this](bool on) {
    if (building_ || !on) return;
    cbAdapterChange();
    chkRS232_485->setChecked(false);
  });
  // Switching on replaces the rates by the fixed RS-485 list, with building_ holding back the
  // other handlers; switching off lets cbAdapterChange restore the module's rates.
  connect(chkRS232_485, &QCheckBox::toggled, this, [this](bool on) {
    if (building_) return;
    if (!on) return cbAdapterChange();
    building_ = true;
    cbBaudRate->clear();
    for (const char* r : kRs485Rates) cbBaudRate->addItem(r);
    cbBaudRate->setCurrentIndex(2);
    chkBIF->setChecked(false);
    building_ = false;
  });
  grid_ = new TConnectionGrid(host_.MainDatabase(), dbgConnections, false, this);
}

void TFormSetCW::EndAllReads() { reads_.ReleaseAll(&host_); }

// Releases what still runs without passing the host, unlike EndAllReads, which hands it over.
TFormSetCW::~TFormSetCW() {
  reads_.ReleaseAll(nullptr);
}

// Both preselections serve one show only. A methodIndex of -1 leaves the method as it is, while
// devId is stored even when it is -1. The method index is a position in the filled list, not a
// method number.
int TFormSetCW::Execute(int32_t devId, int32_t methodIndex) {
  preDevId_ = devId;
  if (methodIndex != -1) preMethod_ = methodIndex;
  return exec();
}

void TFormSetCW::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

// Goes by the text because the list holds only the methods some module offers: with the first and
// third present, the third stands at index 1 but its number is 2. That number is also the bit in a
// module's Methods and the method of the plan. Gives -1 when nothing matches.
int TFormSetCW::MethodNumber() const {
  for (int i = 0; i < 3; ++i)
    if (cbMethod->currentText() == kColdWaterMethods[i]) return i;
  return -1;
}

void TFormSetCW::FormShow() {
  RefreshConnections();
  const int method = preMethod_ != -1 ? preMethod_ : cbMethod->currentIndex();
  preMethod_ = -1;
  // Union of the modules' masks: masks 1 and 4 give 5, which lists the first and the third method.
  uint32_t methods = 0;
  if (ModuleLoader* l = host_.Loader())
    for (const auto& p : l->PluginTable()) methods |= p->Methods;
  // Clearing and filling would fire the change handlers on half-filled lists. They are held back,
  // and cbMethodChange is called once at the end, even if the selection did not move.
  building_ = true;
  cbMethod->clear();
  for (int bit = 0; bit < 3; ++bit)
    if (methods & (1u << bit)) cbMethod->addItem(kColdWaterMethods[bit]);
  cbMethod->setCurrentIndex(method >= 0 && method < cbMethod->count() ? method : (cbMethod->count() ? 0 : -1));
  const int port = cbPort->currentIndex();
  cbPort->clear();
  cbPort->addItems(Q(ListPorts ? ListPorts() : std::string()).split("\r\n", Qt::SkipEmptyParts));
  cbPort->setCurrentIndex(port >= 0 && port < cbPort->count() ? port : (cbPort->count() ? 0 : -1));
  building_ = false;
  cbMethodChange();
}

// Lists each adapter name once, from served modules that support the method, and keeps the former
// position if it still exists. Without a method the list stays empty.
void TFormSetCW::cbMethodChange() {
  const int keep = cbAdapter->currentIndex();
  const int method = MethodNumber();
  building_ = true;
  cbAdapter->clear();
  if (ModuleLoader* l = host_.Loader())
    for (const auto& p : l->PluginTable()) {
      if (method < 0 || !(p->Methods & (1u << method)) || !Served(p->TypeId)) continue;
      const QString name = Q(ConnectionTypeName(static_cast<int32_t>(p->Adapters)));
      if (!name.isEmpty() && cbAdapter->findText(name) < 0) cbAdapter->addItem(name);
    }
  cbAdapter->setCurrentIndex(keep >= 0 && keep < cbAdapter->count() ? keep : (cbAdapter->count() ? 0 : -1));
  // Must be cleared before the call: cbAdapterChange sets the flag itself and leaves it false, so
  // the guard does not nest.
  building_ = false;
  cbAdapterChange();
}

// Brings rates, visible fields, the button and the window size in line with the adapter and
// method. It sets the common state first and then narrows it per adapter, so nothing hidden for a
// previous adapter stays hidden by accident.
void TFormSetCW::cbAdapterChange() {
  building_ = true;
  const std::string adapter = S(cbAdapter->currentText());
  const uint32_t code = static_cast<uint32_t>(ConnectionTypeCode(adapter));
  uint32_t allowed = 0;
  int def = -1;
  if (ModuleLoader* l = host_.Loader())
    for (const auto& p : l->PluginTable()) {
      if (!p->FamilyName || std::string(p->FamilyName) != kNrvFamily || !(p->Adapters & code)) continue;
      // The word carries the permitted rates under the mask and the default in its top byte. Rates
      // of all matching modules are joined, while the default is that of the last one.
      allowed |= p->BaudWord & kBaudRateMask;
      def = static_cast<int>(p->BaudWord >> 24);
    }
  int pos = -1;
  cbBaudRate->clear();
  for (int32_t r : AllowedRates(allowed, def, pos)) cbBaudRate->addItem(QString::number(r));
  cbBaudRate->setCurrentIndex(pos);
  const bool direct = Has(adapter, "Прямое");
  const bool modem = MethodNumber() == 1;
  chkRS232_485->setVisible(!modem);
  chkBIF->setVisible(!modem);
  chkRS232_485->setEnabled(direct);
  chkBIF->setEnabled(direct);
  pnlModemConnection->setVisible(modem);

  cbPort->setEnabled(!modem);
  cbBaudRate->setEnabled(!modem);
  gbDeviceParams->show();
  chkSoftRxTx->hide();
  if (Has(adapter, "ЯЖ-01")) {
    lbNetAddrXQ->setEnabled(false);
    edNetAddrXQ->setEnabled(false);
    chkRS232_485->hide();
    chkBIF->hide();
  } else if (Has(adapter, "ЦЯ-01")) {
    lbNetAddrXQ->setEnabled(true);
    edNetAddrXQ->setEnabled(true);
    chkSoftRxTx->show();
    chkRS232_485->hide();
    chkBIF->hide();
  } else {
    gbDeviceParams->hide();
  }
  const bool ethernet = MethodNumber() == 2;
  lbPort->setVisible(!ethernet);
  cbPort->setVisible(!ethernet);
  for (QWidget* w : {static_cast<QWidget*>(lbIP), static_cast<QWidget*>(edIP), static_cast<QWidget*>(lbPortIx),
                     static_cast<QWidget*>(edPortIx)})
    w->setVisible(ethernet);
  // The box stays checked while hidden or disabled, so its state counts only when the operator can
  // use it. isHidden is asked because isVisible also depends on the parents being shown. The rates
  // filled above are then replaced.
  if (!chkRS232_485->isHidden() && chkRS232_485->isEnabled() && chkRS232_485->isChecked()) {
    cbBaudRate->clear();
    for (const char* r : kRs485Rates) cbBaudRate->addItem(r);
    cbBaudRate->setCurrentIndex(2);
  }
  // No COM port on the machine: no write, whatever the method.
  btnRead->setEnabled(cbPort->count() > 0);
  // A single border: the operator does not resize the window. Its width
  // follows the modem panel (690 with it, 298 without), widened only where
  // the fields shown need more.
  setMinimumSize(0, 0);
  // Recomputes the layout after the visibility changes, so that the minimum size covers just the
  // fields now shown. Without the modem panel a needed width of 250 gives 298, and 320 gives 320.
  layout()->activate();
  const QSize need = layout()->minimumSize();
  setFixedSize(std::max(modem ? 690 : 298, need.width()), std::max(360, need.height()));
  building_ = false;
}

// The preselected device is used up here, so a refresh after adding or editing a connection passes
// -1.
void TFormSetCW::RefreshConnections() {
  const int32_t devId = preDevId_;
  preDevId_ = -1;
  grid_->Refresh({}, devId);
}

void TFormSetCW::SortConnections(int column) { grid_->Sort(column); }

void TFormSetCW::BitBtn2Click() {
  if (!AddConnection) return;
  AddConnection();
  RefreshConnections();
}

void TFormSetCW::btnEditClick() {
  // The connection this dialog stands on, nothing on an empty list.
  if (!EditConnection || !grid_->HasRow()) return;
  EditConnection(grid_->Id());
  RefreshConnections();
}

// Takes a snapshot of the widgets, plans and launches. An exception shows its text and closes the
// dialog; a refusal leaves it open for correction, except when no module was found, which no other
// input in the fields would cure.
void TFormSetCW::btnReadClick() {
  ColdWaterInput in;
  in.method = std::max(0, MethodNumber());
  in.adapterText = S(cbAdapter->currentText());
  in.port = S(cbPort->currentText());
  in.baud = S(cbBaudRate->currentText());
  in.ip = S(edIP->text());
  in.portIx = S(edPortIx->text());
  in.temperature = S(edT_CW->text());
  in.separator = DecimalSeparator();
  in.nrvAddr = S(edNrvAddr->text());
  in.xqAddr = S(edNetAddrXQ->text());
  in.bif = chkBIF->isChecked();
  in.rs485 = chkRS232_485->isChecked();
  in.softRxTx = chkSoftRxTx->isChecked();
  in.hasConnectionRow = grid_->HasRow();
  in.rowNumber = grid_->Number();
  stFunctionParams cmd{};
  std::unique_ptr<ReadStartPlan> plan;
  try {
    plan = PlanColdWaterWrite(in, host_.LinkSettings(), LoaderLookups(host_.Loader()), cmd);
  } catch (const std::exception& e) {
    ShowReadBox(BoxKind::Error, e.what());
    accept();
    return;
  }
  if (!plan->refusal.empty()) {
    const bool closes = plan->module == nullptr;  // a library that is not loaded ends the dialog
    ShowReadBox(plan->refusalKind, plan->refusal, plan->refusalKind == BoxKind::Information ? " " : "");
    if (closes) accept();
    return;
  }
  if (plan->hideBeforeOpen) hide();
  // The plan is moved away here and must not be read afterwards. The write goes on after accept,
  // tracked in reads_ until its end message arrives.
  LaunchRead(reads_, host_, sink_, std::move(plan), cmd, false);
  accept();
}

// For the end message lparam carries a pointer to the transfer's result, for progress it is passed
// on as it came. Other messages are ignored.
void TFormSetCW::Dispatch(const Message& m) {
  if (m.msg == kMsgFinished)
    EndSimpleRead(reads_, &host_, m.wparam, reinterpret_cast<stTransferResult*>(m.lparam), kCmdWriteColdWater,
                  "Температура холодной воды установлена");
  else if (m.msg == kMsgProgress)
    CallProgress(m.msg, m.wparam, m.lparam);
}

}  // namespace dortex::app
