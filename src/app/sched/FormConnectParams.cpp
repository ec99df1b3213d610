/*
 * A dialog that edits the parameters of one connection. Execute loads a stored row or the defaults
 * into the controls with LoadParams, runs the dialog, and reads the controls back with SaveParams.
 * The choices form a chain in which each list depends on the ones before: method, adapter, device,
 * baud rates, all drawn from the loader's plugin table. UpdateControls shows, hides and clears
 * controls by the current choices, and it has to run before FillBaudRates, which looks at what is
 * shown. While loading_ is set, the handlers that react to choices stay idle, so LoadParams can
 * fill the chain itself in order.
 */
#include "app/sched/FormConnectParams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QRegularExpression>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/loader/ModuleLoader.h"
#include "app/reads/ReadStart.h"
#include "app/reads/ReadTransfer.h"
#include "platform/db/Database.h"
#include "platform/gui/KeyFilter.h"
#include "runtime/Extfunctions.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// In the order of the Ethernet adapter list: its position picks the text that SaveParams stores as
// METHOD, and LoadParams finds the position again by that text.
constexpr const char* kEthernetItems[2] = {kEthernetNPort, kEthernetTcp};
constexpr const char* kLastUsedKey = "Software\\ОРТАКОН\\Дортекс 4\\gui\\ConnectParamsForm";

// A text that is not in the list gives -1, which leaves the list with nothing chosen.
void Choose(QComboBox* c, const QString& text) { c->setCurrentIndex(c->findText(text)); }

// A list refilled by the program, which raises no change of the choice:
// the chosen text is chosen again, else the first item.
void SetItems(QComboBox* c, const QStringList& items) {
  // Without the blocker, clear and addItems would raise currentIndexChanged, and the handlers
  // would run on a half-filled list.
  const QSignalBlocker quiet(c);
  const QString keep = c->currentText();
  c->clear();
  c->addItems(items);
  const int i = c->findText(keep);
  c->setCurrentIndex(i >= 0 ? i : (items.isEmpty() ? -1 : 0));
}

// The same keeping the chosen position (when it is inside the new list).
void SetItemsAt(QComboBox* c, const QStringList& items) {
  const QSignalBlocker quiet(c);
  // Position 2 of a list that now has two items falls back to the first one. The text at a kept
  // position may differ from the one shown before.
  const int keep = c->currentIndex();
  c->clear();
  c->addItems(items);
  c->setCurrentIndex(keep >= 0 && keep < c->count() ? keep : (items.isEmpty() ? -1 : 0));
}

// The field can still be empty when the dialog is accepted, so SaveParams parses its text again.
QLineEdit* NumberEdit(const char* name, const char* text, QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  InstallIntegerKeyFilter(e);
  return e;
}

// The interface rule's rates: the interface table with 38400 chosen.
void InterfaceRates(QComboBox* c) {
  c->clear();
  c->addItems(kInterfaceRates);
  c->setCurrentIndex(kInterfaceRateIndex);
}

// The numbers are the stored codes: 0 for RS-232, 1 for RS-485, 2 for A/B.
int Interface(const std::array<QRadioButton*, 3>& rb) { return rb[2]->isChecked() ? 2 : rb[1]->isChecked() ? 1 : 0; }
// Any value but 1 and 2 chooses RS-232. LoadParams depends on this, since the column it passes
// holds a port number for an Ethernet connection.
void SetInterface(const std::array<QRadioButton*, 3>& rb, int v) { rb[v == 1 ? 1 : v == 2 ? 2 : 0]->setChecked(true); }

// Older stored texts read as the current ones.
std::string LoadedMethod(const std::string& m) {
  // All the Ethernet texts lead to the one entry of the method list; which kind it was is found
  // later from the stored text. An unknown text is returned unchanged and then chooses nothing,
  // unless the list has it.
  if (m == "Локальный") return kMethodNames[0];
  if (m == "Модем") return kMethodNames[1];
  if (m == "Ethernet" || m == "Ethernet (Moxa)" || m == kEthernetItems[0] || m == kEthernetItems[1])
    return kMethodNames[2];
  return m;
}

void ShowEditorError(const std::string& text) { ShowTopBox(BoxKind::Error, "Ошибка", text); }

// On a failure v becomes 0 and does not keep its old value, so a caller must look at the result.
// Empty text and numbers too large for an int fail too.
bool Whole(const QString& text, int32_t& v) {
  bool ok = false;
  v = text.trimmed().toInt(&ok);
  return ok;
}

}  // namespace

// Builds all pages first and connects the handlers of the choices afterwards, because
// UpdateControls touches controls on each page and needs them to exist.
TFormConnectParams::TFormConnectParams(IReadHost& host, TIBDatabase& db, QWidget* parent)
    : QDialog(parent), host_(host), db_(db) {
  setObjectName("FormConnectParams");
  setWindowTitle("Параметры считывания");
  auto* top = new QVBoxLayout(this);
  pgcParams = new QTabWidget(this);
  pgcParams->setObjectName("pgcParams");
  top->addWidget(pgcParams);

  // "Соединение"
  auto* link = new QWidget;
  auto* linkLayout = new QVBoxLayout(link);
  auto* choose = new QFormLayout;
  auto combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(name);
    return c;
  };
  auto check = [this](const char* name, const char* text) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(name);
    return c;
  };
  // The three buttons share a box of their own, which makes them exclude each other within one
  // page only. The box is also what UpdateControls hides, through parentWidget(), to take the
  // whole row away.
  auto radios = [this](QFormLayout* f) {
    std::array<QRadioButton*, 3> rb{new QRadioButton("RS-232"), new QRadioButton("RS-485"), new QRadioButton("A/B")};
    auto* box = new QWidget(this);
    auto* h = new QHBoxLayout(box);
    for (auto* r : rb) h->addWidget(r);
    rb[0]->setChecked(true);
    f->addRow("Интерфейс подключения ЯЖ-02:", box);
    return rb;
  };
  cbMethod = combo("cbMethod");
  cbAdapter = combo("cbAdapter");
  cbDevice = new TShownNameCombo(this);
  cbDevice->setObjectName("cbDevice");
  choose->addRow("Способ соединения:", cbMethod);
  choose->addRow("Адаптер:", cbAdapter);
  choose->addRow("Прибор:", cbDevice);
  auto* gbLink = new QGroupBox(" Соединение с оконечным устройством ", this);
  gbLink->setObjectName("gbLink");
  gbLink->setLayout(choose);
  linkLayout->addWidget(gbLink);
  pgcConnection = new QTabWidget(this);
  linkLayout->addWidget(pgcConnection);

  auto* local = new QWidget;
  // The form layouts are kept as members because UpdateControls hides whole rows, label included,
  // and changes the labels of some fields.
  auto* fl = flLocal_ = new QFormLayout(local);
  cbPortLocal = combo("cbPortLocal");
  cbBaudRateLocal = combo("cbBaudRateLocal");
  chkBifLocal = check("chkBifLocal", "Использовать бесконтактный интерфейс (БИФ-адаптер)");
  chkRS232_485Local = check("chkRS232_485Local", "Использовать интерфейс RS-232 (RS-485)");
  edNetAddrLocal = NumberEdit("edNetAddrLocal", "1", this);
  edNetAddrXQ01Local = NumberEdit("edNetAddrXQ01Local", "1", this);
  edNetAddrXQ01Local->setToolTip("Сетевой адрес адаптера линии 1-254");
  chkSoftRxTxLocal = check("chkSoftRxTxLocal", "Управление Rx/Tx");
  fl->addRow("Используемый COM-порт компьютера:", cbPortLocal);
  fl->addRow("Скорость соединения с оконечным устр-вом:", cbBaudRateLocal);
  fl->addRow(chkBifLocal);
  fl->addRow(chkRS232_485Local);
  fl->addRow("Сетевой адрес оконечного устр-ва:", edNetAddrLocal);
  rbQJ02Local = radios(fl);
  fl->addRow("Сетевой адрес ЦЯ-01:", edNetAddrXQ01Local);
  fl->addRow(chkSoftRxTxLocal);
  pgcConnection->addTab(local, "Параметры локального соединения");

  auto* modem = new QWidget;
  auto* fm = flModem_ = new QFormLayout(modem);
  edNumberModem = new QLineEdit(this);
  edNumberModem->setObjectName("edNumberModem");
  cbModem = combo("cbModem");
  cbBaudRateModem = combo("cbBaudRateModem");
  edNetAddrModem = NumberEdit("edNetAddrModem", "0", this);
  fm->addRow("Номер телефона:", edNumberModem);
  fm->addRow("Используемый модем:", cbModem);
  fm->addRow("Скорость соединения с оконечным устр-вом:", cbBaudRateModem);
  fm->addRow("Сетевой адрес оконечного устройства:", edNetAddrModem);
  rbQJ02Modem = radios(fm);
  pgcConnection->addTab(modem, "Параметры модемного соединения");

  auto* eth = new QWidget;
  // The page's controls come back in one structure. They are copied into the members so that the
  // rest of the class uses them like those of the other pages, while UpdateControls hands the
  // structure on for the layout.
  ethernet_ = BuildEthernetPage(eth, [this](const char* name, const char* text) { return NumberEdit(name, text, this); });
  cbAdapterEthernet = ethernet_.cbAdapterEthernet;
  pnlBaudRateEthernet = ethernet_.pnlBaudRateEthernet;
  lbBaudRateEthernet = ethernet_.lbBaudRateEthernet;
  cbBaudRateEthernet = ethernet_.cbBaudRateEthernet;
  edIPEthernet = ethernet_.edIPEthernet;
  lbPortIx = ethernet_.lbPortIx;
  edPortIxEthernet = ethernet_.edPortIxEthernet;
  pnlPortsEthernet = ethernet_.pnlPortsEthernet;
  edtDataPortEthernet = ethernet_.edtDataPortEthernet;
  edtIoctlPortEthernet = ethernet_.edtIoctlPortEthernet;
  chkBifEthernet = ethernet_.chkBifEthernet;
  chkRS232_485Ethernet = ethernet_.chkRS232_485Ethernet;
  pnlNetAddrEthernet = ethernet_.pnlNetAddrEthernet;
  lbNetAddrEthernet = ethernet_.lbNetAddrEthernet;
  edNetAddrEthernet = ethernet_.edNetAddrEthernet;
  pnlNetAddrXQ01Ethernet = ethernet_.pnlNetAddrXQ01Ethernet;
  edNetAddrXQ01Ethernet = ethernet_.edNetAddrXQ01Ethernet;
  chkSoftRxTxEthernet = ethernet_.chkSoftRxTxEthernet;
  pgcConnection->addTab(eth, "Параметры Ethernet соединения");

  auto* inet = new QWidget;
  auto* fi = flInternet_ = new QFormLayout(inet);
  cbBaudRateInternet = combo("cbBaudRateInternet");
  edIPInternet = new QLineEdit(this);
  edIPInternet->setObjectName("edIPInternet");
  edServerPortInternet = NumberEdit("edServerPortInternet", "5100", this);
  edNetAddrInternet = NumberEdit("edNetAddrInternet", "0", this);
  cbIDQJ02Internet = new TDropDownCombo(this);
  cbIDQJ02Internet->setObjectName("cbIDQJ02Internet");
  cbIDQJ02Internet->setEditable(true);
  // The identifiers are fetched when the list is opened, with the server address and port that
  // stand in the fields at that moment. The field stays editable, so an identifier can also be
  // typed.
  cbIDQJ02Internet->OnDropDown = [this] {
    FillRelayAdapterIds(host_, *cbIDQJ02Internet, edIPInternet->text(), edServerPortInternet->text());
  };
  fi->addRow("Скорость соединения с оконечным устр-вом:", cbBaudRateInternet);
  fi->addRow("Сетевой адрес:", edIPInternet);
  fi->addRow("Порт сервера:", edServerPortInternet);
  fi->addRow("Сетевой адрес оконечного устройства:", edNetAddrInternet);
  fi->addRow("Идентификатор объекта:", cbIDQJ02Internet);
  rbQJ02Internet = radios(fi);
  pgcConnection->addTab(inet, "Параметры Internet соединения");

  auto* more = new QFormLayout;
  edAttemptsOfRead = NumberEdit("edAttemptsOfRead", "3", this);
  chkDisableConnection = check("chkDisableConnection", "Временно отключить соединение");
  more->addRow("Количество попыток считывания:", edAttemptsOfRead);
  more->addRow(chkDisableConnection);
  auto* gbMore = new QGroupBox("Дополнительные параметры соединения", this);
  gbMore->setObjectName("gbMore");
  gbMore->setLayout(more);
  linkLayout->addWidget(gbMore);
  pgcParams->addTab(link, "Соединение");

  // "Считываемые данные"
  auto* data = new QWidget;
  auto* gbData = new QGroupBox("Настройки считываемых данных", data);
  gbData->setObjectName("gbReadData");
  auto* dl = new QVBoxLayout(gbData);
  rbReadNecessaryData = new QRadioButton("Считать недостающую часть архива");
  rbReadFullData = new QRadioButton("Считать весь архив");
  chkDayData = check("chkDayData", "Суточные данные");
  chkHourData = check("chkHourData", "Часовые данные");
  chkSaveBrokenData = check("chkSaveBrokenData", "Сохранить данные при разрыве соединения");
  // The box is not offered to the user, but LoadParams sets it and SaveParams stores it, so an
  // option in a loaded row survives the edit.
  chkSaveBrokenData->hide();
  for (QWidget* w : {static_cast<QWidget*>(rbReadNecessaryData), static_cast<QWidget*>(rbReadFullData),
                     static_cast<QWidget*>(chkDayData), static_cast<QWidget*>(chkHourData)})
    dl->addWidget(w);
  auto* dataPage = new QVBoxLayout(data);
  dataPage->addWidget(gbData);
  dataPage->addStretch();
  pgcParams->addTab(data, "Считываемые данные");

  // "Планировщик опроса"
  auto* plan = new QWidget;
  auto* gbPlan = new QGroupBox("Расписание автоматического считывания данных", plan);
  gbPlan->setObjectName("gbSchedule");
  auto* pl = new QVBoxLayout(gbPlan);
  (new QVBoxLayout(plan))->addWidget(gbPlan);
  // These four have no parent yet. The layout gives them the same one, and that is what makes them
  // exclude each other.
  rbAllTimes = new QRadioButton("Постоянно в порядке очереди");
  rbEveryHour = new QRadioButton("Через интервал");
  rbEveryDay = new QRadioButton("Каждый день");
  rbEveryWeek = new QRadioButton("Каждую неделю");
  for (QRadioButton* r : {rbAllTimes, rbEveryHour, rbEveryDay, rbEveryWeek}) pl->addWidget(r);
  edMinute = NumberEdit("edMinute", "1", this);
  udMinute = new QWidget(this);
  udMinute->setObjectName("udMinute");
  auto* ud = new QVBoxLayout(udMinute);
  ud->setContentsMargins(0, 0, 0, 0);
  ud->setSpacing(0);
  // One button per direction, each with its step. A step stops at the limits, so 59 stays 59, and
  // a text that is no number becomes 1.
  for (auto [arrow, step] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
    auto* b = new QToolButton(udMinute);
    b->setArrowType(arrow);
    b->setAutoRepeat(true);
    b->setFixedHeight(edMinute->sizeHint().height() / 2);
    ud->addWidget(b);
    connect(b, &QToolButton::clicked, this, [this, step] {
      bool ok = false;
      const int v = edMinute->text().trimmed().toInt(&ok);
      edMinute->setText(QString::number(std::clamp(ok ? v + step : 1, 1, 59)));
    });
  }
  pnlMinute = new QWidget(this);
  pnlMinute->setObjectName("pnlMinute");
  auto* minute = new QHBoxLayout(pnlMinute);
  minute->addWidget(new QLabel("Интервал опроса в мин."));
  minute->addWidget(edMinute);
  minute->addWidget(udMinute);
  minute->setSpacing(0);
  pl->addWidget(pnlMinute);
  const char* days[7] = {"Воскресенье", "Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота"};
  pnlWeek = new QWidget(this);
  pnlWeek->setObjectName("pnlWeek");
  auto* week = new QHBoxLayout(pnlWeek);
  // The index is the bit number in EVERYWEEK, with Sunday as 0. The Monday-first order below
  // changes only where the boxes stand.
  for (int i = 0; i < 7; ++i) chkDays[i] = new QCheckBox(days[i], this);
  for (int i : {1, 2, 3, 4, 5, 6, 0}) week->addWidget(chkDays[i]);  // Monday first
  pl->addWidget(pnlWeek);
  pnlTimes = new QGroupBox("Время", this);
  pnlTimes->setObjectName("pnlTimes");
  auto* times = new QVBoxLayout(pnlTimes);
  lbTimes = new QListWidget(this);
  lbTimes->setObjectName("lbTimes");
  btnAddTime = new QPushButton("Добавить", this);
  btnEditTime = new QPushButton("Изменить", this);
  btnDeleteTime = new QPushButton("Удалить", this);
  times->addWidget(lbTimes);
  auto* tb = new QHBoxLayout;
  for (QWidget* w : {btnAddTime, btnEditTime, btnDeleteTime})
    tb->addWidget(w);
  times->addLayout(tb);
  pl->addWidget(pnlTimes);
  pgcParams->addTab(plan, "Планировщик опроса");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton("ОК", this);
  btnCancel = new QPushButton("Отмена", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // FillAdapterList and FillDeviceList refill their lists with signals blocked, so one change of
  // the method runs the chain once.
  connect(cbMethod, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) cbMethodChange();
  });
  connect(cbAdapter, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) cbAdapterChange();
  });
  // The Ethernet adapter lays its page out; a box that layout checks or
  // clears runs its rule, which sets the rates.
  connect(cbAdapterEthernet, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) UpdateControls();
  });
  connect(cbDevice, &QComboBox::currentIndexChanged, this, [this] {
    if (loading_) return;
    // The layout comes first: FillBaudRates asks whether the interface boxes are hidden, which
    // UpdateControls has just decided for the new device.
    UpdateControls();
    FillBaudRates();
  });
  // Unlike the handlers of the lists, these do not test loading_, so the schedule panels follow
  // the choice while a row is being loaded too.
  for (QRadioButton* r : {rbAllTimes, rbEveryHour, rbEveryDay, rbEveryWeek})
    connect(r, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  // The read options follow the read choice whenever it changes, a stored
  // row's choice loaded as well as a click: the whole archive takes days
  // and hours and fixes them, the missing part frees them without hours.
  connect(rbReadFullData, &QRadioButton::toggled, this, [this](bool on) {
    if (!on) return;
    // Checking the day box runs UpdateControls through its own handler. With the whole archive
    // chosen that keeps the hour box disabled, in agreement with the lines below.
    chkDayData->setChecked(true);
    chkHourData->setChecked(true);
    chkDayData->setEnabled(false);
    chkHourData->setEnabled(false);
  });
  connect(rbReadNecessaryData, &QRadioButton::toggled, this, [this](bool on) {
    if (!on) return;
    chkDayData->setEnabled(true);
    chkHourData->setChecked(false);
    chkHourData->setEnabled(true);
  });
  // The interface board and the contactless interface of a page exclude
  // each other; the board brings its own rates.
  for (auto [board, bif, rates] : {std::tuple{chkRS232_485Local, chkBifLocal, cbBaudRateLocal},
                                   std::tuple{chkRS232_485Ethernet, chkBifEthernet, cbBaudRateEthernet}}) {
    connect(board, &QCheckBox::toggled, this, [this, bif, rates](bool on) {
      // While a row is loaded both boxes take their stored values as they are, and the exclusion
      // does not act.
      if (loading_) return;
      // This raises the other box's handler with on == false, which returns at once, so the two
      // handlers do not call each other in a circle.
      if (on) bif->setChecked(false);
      UpdateControls();
      FillBaudRates();
      if (on) InterfaceRates(rates);  // the box checked gives its own rates, shown or not
    });
    connect(bif, &QCheckBox::toggled, this, [this, board](bool on) {
      if (loading_ || !on) return;
      UpdateControls();
      FillBaudRates();
      // If the board was checked, this runs its handler, which lays the page out and fills the
      // rates once more, now with the board's box cleared.
      board->setChecked(false);
    });
  }
  connect(chkDayData, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  connect(lbTimes, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  // The interval stays within 1 to 59 as it is typed.
  connect(edMinute, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok) {
      // Silent while loading, since the text then comes from the program.
      if (!loading_) ShowEditorError("'" + S(text) + "' не является целым числом.");
      return;
    }
    // Setting the text raises this handler again; the second pass finds a number inside the limits
    // and ends. A stored 0 is therefore shown as 1.
    if (v <= 0) edMinute->setText("1");
    else if (v >= 60) edMinute->setText("59");
  });
  // The dialog's size follows its content.
  top->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnAddTime, &QPushButton::clicked, this, [this] { btnAddTimeClick(); });
  connect(btnEditTime, &QPushButton::clicked, this, [this] { btnEditTimeClick(); });
  connect(btnDeleteTime, &QPushButton::clicked, this, [this] { btnDeleteTimeClick(); });
  connect(lbTimes, &QListWidget::itemDoubleClicked, this, [this] {
    if (lbTimes->count() > 0) btnEditTimeClick();
  });
  // Execute calls RunModal without testing it, so it needs this default. LoadParams does test
  // ListPorts and leaves the port list alone when it is empty.
  RunModal = [this] { return exec(); };
  ListPorts = [] { return ListSerialPorts(); };
}

// The order follows the dependencies: the adapters need the method, the devices need both, and the
// rates need the device and the layout.
void TFormConnectParams::cbMethodChange() {
  FillAdapterList();
  FillDeviceList();
  UpdateControls();
  FillBaudRates();
}

void TFormConnectParams::cbAdapterChange() {
  // The Ethernet kinds depend on the adapter. They are refilled before UpdateControls, which lays
  // the page out by the chosen kind.
  if (MethodOfText(S(cbMethod->currentText())) == ReadMethod::Ethernet) FillEthernetList();
  rbQJ02Internet[0]->setChecked(true);  // the Internet page's interface starts at RS-232 again
  FillDeviceList();
  UpdateControls();
  FillBaudRates();
}

void TFormConnectParams::btnAddTimeClick() {
  // The "hh:mm" form is required, because SaveParams parses the item's text with it. Without an
  // AskTime function this time is added unasked.
  QString time = "00:00";
  if (AskTime && !AskTime(time)) return;
  lbTimes->addItem(time);  // at the end, as entered; the selection stays
  UpdateControls();
}

// Null when nothing is selected. The edit and delete buttons are enabled by the same test.
QListWidgetItem* TFormConnectParams::SelectedTime() const {
  const QList<QListWidgetItem*> selected = lbTimes->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

void TFormConnectParams::btnEditTimeClick() {
  QListWidgetItem* item = SelectedTime();
  if (!item) return;
  QString time = item->text();
  if (AskTime && !AskTime(time)) return;
  item->setText(time);
  UpdateControls();
}

void TFormConnectParams::btnDeleteTimeClick() {
  // Deleting an item also takes it out of its list, and deleting null does nothing, so a call
  // without a selection is harmless.
  delete SelectedTime();
  UpdateControls();
}

// The loader's table keeps ownership; the pointers are meant for use within the calling method.
// Without a loader the result is empty, and so are the lists built from it.
std::vector<stUBP*> TFormConnectParams::Plugins() const {
  std::vector<stUBP*> out;
  if (ModuleLoader* l = host_.Loader())
    for (const auto& p : l->PluginTable()) out.push_back(p.get());
  return out;
}

// Taken from the text shown, not from the list position, since the positions depend on which
// plugins are loaded. The result is tested against the plugins' Adapters bits.
int32_t TFormConnectParams::AdapterCode() const { return ConnectionTypeCode(S(cbAdapter->currentText())); }

void TFormConnectParams::FillMethodAndAdapterLists() {
  uint32_t methods = 0, adapters = 0;
  for (stUBP* p : Plugins()) {
    methods |= p->Methods;
    adapters |= p->Adapters;
  }
  QStringList m, a;
  // Bit n of the joined masks stands for method n and for adapter code 1 << n. Plugins whose
  // Methods are 1 and 4 together offer names 0 and 2.
  for (int bit = 0; bit < 4; ++bit) {
    if (methods & (1u << bit)) m << kMethodNames[bit];
    if (adapters & (1u << bit)) a << Q(ConnectionTypeName(1 << bit));
  }
  SetItemsAt(cbMethod, m);
  SetItemsAt(cbAdapter, a);
}

void TFormConnectParams::FillAdapterList() {
  const ReadMethod method = MethodOfText(S(cbMethod->currentText()));
  QStringList a;
  for (stUBP* p : Plugins()) {
    // The method's number is its bit in Methods: Ethernet, number 2, tests 1 << 2 = 4. Unknown is
    // tested first, so it does not get used as a shift count.
    if (method == ReadMethod::Unknown || !(p->Methods & (1u << static_cast<int>(method)))) continue;
    const QString name = Q(ConnectionTypeName(static_cast<int32_t>(p->Adapters)));
    if (!a.contains(name)) a << name;
  }
  SetItemsAt(cbAdapter, a);
}

void TFormConnectParams::FillDeviceList() {
  const ReadMethod method = MethodOfText(S(cbMethod->currentText()));
  const auto code = static_cast<uint32_t>(AdapterCode());
  QStringList d;
  for (stUBP* p : Plugins()) {
    // A plugin must serve the chosen method and the chosen adapter and must have a family name;
    // the name is tested before it is turned into text.
    if (method == ReadMethod::Unknown || !(p->Methods & (1u << static_cast<int>(method))) || !(p->Adapters & code) ||
        !p->FamilyName)
      continue;
    const QString name = Q(p->FamilyName);
    // Several plugins may serve one family, which is then listed once. The family named here is
    // kept out of the list.
    if (!d.contains(name) && !name.contains("ЮЩ-Н")) d << name;
  }
  SetItems(cbDevice, d);
}

void TFormConnectParams::FillBaudRates() {
  const auto code = static_cast<uint32_t>(AdapterCode());
  uint32_t allowed = 0;
  int def = 0;
  for (stUBP* p : Plugins())
    if (p->FamilyName && Q(p->FamilyName) == cbDevice->currentText() && (p->Adapters & code)) {
      // The rates of all plugins that fit the family and adapter are joined, while the default
      // comes from the last of them. It sits in the bits from 24 up: a word 0x05000000 gives 5.
      allowed |= p->BaudWord & kBaudRateMask;
      def = static_cast<int>(p->BaudWord >> 24);
    }
  // AllowedRates puts the default's place in the list here. If it stays -1, the first rate is
  // chosen.
  int pos = -1;
  QStringList rates;
  for (int32_t r : AllowedRates(allowed, def, pos)) rates << QString::number(r);
  const QStringList& iface = kInterfaceRates;
  auto fill = [&](QComboBox* c, bool viaInterface) {
    c->clear();
    if (viaInterface) {
      c->addItems(iface);
      c->setCurrentIndex(kInterfaceRateIndex);
    } else {
      c->addItems(rates);
      c->setCurrentIndex(pos >= 0 ? pos : (rates.isEmpty() ? -1 : 0));
    }
  };
  // The interface table while the page's interface box is shown and checked.
  fill(cbBaudRateLocal, !chkRS232_485Local->isHidden() && chkRS232_485Local->isChecked());
  fill(cbBaudRateModem, false);
  // isHidden() reports the box's own state. isVisible() would also be false while its page or the
  // dialog is not on screen, as during loading, and would give the wrong table.
  fill(cbBaudRateEthernet, !chkRS232_485Ethernet->isHidden() && chkRS232_485Ethernet->isChecked());
  fill(cbBaudRateInternet, false);
}


// Works everything out from the current choices, so it can be called after any change. It also
// clears boxes that no longer apply, and their handlers may call it again.
void TFormConnectParams::UpdateControls() {
  chkHourData->setEnabled(chkDayData->isChecked() && !rbReadFullData->isChecked());
  // Hour data are read only together with day data, so clearing the day box clears this one too.
  if (!chkDayData->isChecked()) chkHourData->setChecked(false);
  pnlMinute->setVisible(rbEveryHour->isChecked());
  pnlWeek->setVisible(rbEveryWeek->isChecked());
  pnlTimes->setVisible(rbEveryDay->isChecked() || rbEveryWeek->isChecked());
  btnEditTime->setEnabled(SelectedTime() != nullptr);
  btnDeleteTime->setEnabled(SelectedTime() != nullptr);
  const ReadMethod method = MethodOfText(S(cbMethod->currentText()));
  // The pages stand in the order of the method numbers, and only the page of the chosen method is
  // shown.
  for (int i = 0; i < 4; ++i) pgcConnection->setTabVisible(i, i == static_cast<int>(method));
  if (method != ReadMethod::Unknown) pgcConnection->setCurrentIndex(static_cast<int>(method));
  const bool nrv = cbDevice->currentText() == kNrvFamily;
  const QString adapter = cbAdapter->currentText();
  auto label = [](QFormLayout* form, QWidget* field, const char* text) {
    if (auto* l = qobject_cast<QLabel*>(form->labelForField(field))) l->setText(text);
  };
  // The local page: the interface boxes for the byte-protocol family, the
  // adapters' own rates and addresses.
  auto boxesOff = [&] {
    for (QCheckBox* c : {chkBifLocal, chkRS232_485Local}) {
      flLocal_->setRowVisible(c, false);
      // Clearing a checked interface box runs its handler, which enters UpdateControls a second
      // time. That ends, because the box is already clear then and raises nothing more.
      c->setChecked(false);
    }
    label(flLocal_, edNetAddrLocal, kDeviceAddr);
  };
  // The optional rows start hidden, and the family and the adapter then switch on what they need.
  // A row shown for an earlier choice cannot remain this way.
  for (QWidget* w : {static_cast<QWidget*>(chkBifLocal), static_cast<QWidget*>(chkRS232_485Local),
                     static_cast<QWidget*>(edNetAddrLocal), rbQJ02Local[0]->parentWidget(),
                     static_cast<QWidget*>(edNetAddrXQ01Local), static_cast<QWidget*>(chkSoftRxTxLocal)})
    flLocal_->setRowVisible(w, false);
  if (nrv) {
    flLocal_->setRowVisible(chkBifLocal, true);
    flLocal_->setRowVisible(chkRS232_485Local, true);
    label(flLocal_, edNetAddrLocal, kBoardAddr);
    // For this family the address belongs to the interface board, so it is asked for only while
    // the board's box is checked.
    flLocal_->setRowVisible(edNetAddrLocal, chkRS232_485Local->isChecked());
  } else {
    boxesOff();
    flLocal_->setRowVisible(edNetAddrLocal, true);
  }
  const bool line = adapter.contains("ЦЯ-01"), modem = adapter.contains("ЯЖ-01");
  label(flLocal_, cbBaudRateLocal, line ? kBaudLine : modem ? kBaudModem : kBaudDevice);
  // These adapters overrule the family: even if the boxes were shown above, they are hidden and
  // cleared again, and the address is shown.
  if (line || modem) {
    boxesOff();
    flLocal_->setRowVisible(edNetAddrLocal, true);
  }
  flLocal_->setRowVisible(edNetAddrXQ01Local, line);
  flLocal_->setRowVisible(chkSoftRxTxLocal, line);
  flLocal_->setRowVisible(rbQJ02Local[0]->parentWidget(), adapter.contains("ЯЖ-02"));
  // The modem page: rate and interface for the ЯЖ-02 adapter only.
  const bool qj02 = adapter.contains("ЯЖ-02") && !modem;
  flModem_->setRowVisible(cbBaudRateModem, qj02);
  flModem_->setRowVisible(rbQJ02Modem[0]->parentWidget(), qj02);
  // The Internet page: a meter reached directly has server, port and ID only.
  const bool direct = adapter.contains("Прямое подключение");
  for (QWidget* w : {static_cast<QWidget*>(cbBaudRateInternet), static_cast<QWidget*>(edNetAddrInternet),
                     rbQJ02Internet[0]->parentWidget()})
    flInternet_->setRowVisible(w, !direct);
  // The Ethernet page as the read dialog lays it out; a checked interface
  // box (the TCP server checks it) shows the address and gives its rates
  // (FillBaudRates).
  // A box the layout checked or cleared runs its click rule, as a click
  // does: the TCP server's interface clears the contactless interface.
  if (LayOutEthernetPage(ethernet_, cbDevice->currentText(), cbAdapter->currentText())) {
    if (chkRS232_485Ethernet->isChecked()) {
      // The layout has already settled the interface box. The blocker keeps this change from
      // starting the handler of the contactless box.
      const QSignalBlocker quiet(chkBifEthernet);
      chkBifEthernet->setChecked(false);
      InterfaceRates(cbBaudRateEthernet);
    } else {
      FillBaudRates();  // the box cleared: the device's own rates
    }
  }
  // Comes after the layout so that a checked box wins over whatever the layout did with the
  // address panel.
  if (chkRS232_485Ethernet->isChecked()) pnlNetAddrEthernet->show();
}

// The first kind is chosen again after each refill. No signal is raised, so the caller has to run
// UpdateControls afterwards.
void TFormConnectParams::FillEthernetList() {
  // The TCP server "ЦЯС-485.02" reaches a meter directly, not an adapter.
  const QSignalBlocker quiet(cbAdapterEthernet);
  cbAdapterEthernet->clear();
  cbAdapterEthernet->addItems(EthernetItems(cbAdapter->currentText()));
  cbAdapterEthernet->setCurrentIndex(0);
}

// A null p asks for the defaults of a new connection. Each list is filled before something is
// chosen in it, from the method down to the rates, because the handlers that would refill the
// lists are off.
void TFormConnectParams::LoadParams(const stTableConnectParams* p) {
  loading_ = true;
  FillMethodAndAdapterLists();
  if (ListPorts) {
    QStringList ports;
    // The ports arrive as one text with a port per line; empty lines are dropped.
    for (const QString& line : Q(ListPorts()).split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts)) ports << line;
    SetItems(cbPortLocal, ports);
  }
  QStringList modems;
  // If the modems cannot be read, the dialog still opens, with the names gathered before the
  // failure or none.
  try {
    TIBTransaction trn(db_, {"read", "read_committed", "rec_version"});
    TIBSQL q(trn);
    q.SetSQL("select NAME from MODEMS order by ID");
    q.ExecQuery();
    while (!q.Eof()) {
      modems << Q(q.Field(0).AsString());
      q.Next();
    }
    trn.Commit();
  } catch (const std::exception&) {
  }
  SetItems(cbModem, modems);
  if (!p) {
    // The fourth method if there is one, else the last: with two methods position 1, with none -1.
    cbMethod->setCurrentIndex(cbMethod->count() > 3 ? 3 : cbMethod->count() - 1);
    FillAdapterList();
    cbAdapter->setCurrentIndex(cbAdapter->count() ? 0 : -1);
    FillDeviceList();
    cbDevice->setCurrentIndex(cbDevice->count() ? 0 : -1);
    // The first port and the first modem.
    cbPortLocal->setCurrentIndex(cbPortLocal->count() ? 0 : -1);
    cbModem->setCurrentIndex(cbModem->count() ? 0 : -1);
    edNumberModem->clear();
    edIPEthernet->clear();
    edIPInternet->setText(Q(SettingsStore::Instance().ReadString(kSettingsKey, "RelayServer", "")));  // the default relay server
    for (QCheckBox* c : {chkBifLocal, chkRS232_485Local, chkBifEthernet, chkRS232_485Ethernet}) c->setChecked(false);
    edNetAddrLocal->setText("1");
    edNetAddrModem->setText("0");
    edNetAddrEthernet->setText("1");
    edNetAddrInternet->setText("0");
    edNetAddrXQ01Local->setText("1");
    edNetAddrXQ01Ethernet->setText("1");
    cbIDQJ02Internet->setEditText("");
    edAttemptsOfRead->setText("3");
    chkDisableConnection->setChecked(false);
    for (auto* rb : {&rbQJ02Local, &rbQJ02Modem, &rbQJ02Internet}) SetInterface(*rb, 0);
    // Chosen before the day and hour boxes, because its handler sets them even while loading. The
    // two lines further down then give the final values.
    rbReadNecessaryData->setChecked(true);
    chkSaveBrokenData->setChecked(true);
    chkDayData->setChecked(true);
    chkHourData->setChecked(false);
    rbAllTimes->setChecked(true);
    edMinute->setText("5");
    for (auto* c : chkDays) c->setChecked(false);
    lbTimes->clear();
  } else {
    Choose(cbMethod, Q(LoadedMethod(p->METHOD)));
    FillAdapterList();
    std::string adapter = p->ADAPTER, device = p->DEVICE;
    // A row without an adapter gets one from its device text: "Адаптер модема" leads to "Адаптер
    // модема (ЯЖ-01)", and a device that is no adapter means a direct connection.
    if (adapter.empty())
      adapter = device == "Адаптер модема"  ? "Адаптер модема (ЯЖ-01)"
                : device == "Адаптер линии" ? "Адаптер линии (ЦЯ-01)"
                                            : "Прямое подключение";
    // Has to follow the adapter step above, which still needs the old device text that is replaced
    // here.
    if (device == "НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ" || device == "Адаптер модема" || device == "Адаптер линии")
      device = kNrvFamily;
    Choose(cbAdapter, Q(adapter));
    // The Ethernet adapter kinds only for an Ethernet connection; another
    // keeps the choice the page has.
    if (MethodOfText(S(cbMethod->currentText())) == ReadMethod::Ethernet) {
      FillEthernetList();
      // The stored method text names the kind itself. An older text that is not among the kinds
      // gives the first one.
      const int eth = cbAdapterEthernet->findText(Q(p->METHOD));
      cbAdapterEthernet->setCurrentIndex(eth >= 0 ? eth : 0);
    }
    FillDeviceList();
    Choose(cbDevice, Q(device));
    // A port that the computer does not list leaves nothing chosen, unlike the modem below.
    Choose(cbPortLocal, Q(p->PORT));
    // A modem no longer registered: the first one.
    const int modem = p->MODEM_NAME.empty() ? -1 : cbModem->findText(Q(p->MODEM_NAME));
    cbModem->setCurrentIndex(modem >= 0 ? modem : (cbModem->count() ? 0 : -1));
    // One column holds the phone number or the network address, depending on the method. All three
    // fields receive it, and SaveParams takes the field of the chosen method.
    edNumberModem->setText(Q(p->NUMBER));
    edIPEthernet->setText(Q(p->NUMBER));
    edIPInternet->setText(Q(p->NUMBER));
    // A stored 0 means that no data port was saved, and the field keeps its text.
    if (p->NETADDRQJ02 != 0) edtDataPortEthernet->setText(QString::number(p->NETADDRQJ02));
    if (p->DEVPORTQJ02 != 0) edtIoctlPortEthernet->setText(QString::number(p->DEVPORTQJ02));
    cbIDQJ02Internet->setEditText(Q(p->IDQJ02));
    chkBifLocal->setChecked(p->USEBIF);
    chkBifEthernet->setChecked(p->USEBIF);
    chkRS232_485Local->setChecked(p->USERS232485);
    chkRS232_485Ethernet->setChecked(p->USERS232485);
    chkSoftRxTxLocal->setChecked(p->SOFTRXTX);
    chkSoftRxTxEthernet->setChecked(p->SOFTRXTX);
    edAttemptsOfRead->setText(p->ATTEMPTSOFREAD > 0 ? QString::number(p->ATTEMPTSOFREAD) : "3");
    chkDisableConnection->setChecked(p->DISABLECONNECTION);
    // For methods other than Ethernet this column holds the interface code. For Ethernet it holds
    // the command port, say 950, which SetInterface turns into RS-232.
    for (auto* rb : {&rbQJ02Local, &rbQJ02Modem, &rbQJ02Internet}) SetInterface(*rb, p->DEVPORTQJ02);
    // The read choices in their order, a later one replacing an earlier;
    // the two the dialog offers are "Считать недостающую часть архива" and
    // "Считать весь архив", the former when the stored choice is another.
    if (p->READFULLDATA && !p->READTOLAST && p->READTODATE == 0) rbReadFullData->setChecked(true);
    else rbReadNecessaryData->setChecked(true);
    // The column holds the device's network address. One outside 0 to 254 is replaced by 1, or by
    // 0 on the Internet page.
    const bool inRange = p->READALLDEVICES >= 0 && p->READALLDEVICES <= 254;
    const QString addr = QString::number(p->READALLDEVICES);
    edNetAddrLocal->setText(inRange ? addr : "1");
    edNetAddrModem->setText(inRange ? addr : "1");
    edNetAddrEthernet->setText(inRange ? addr : "1");
    edNetAddrInternet->setText(inRange ? addr : "0");
    // Needs the Ethernet kind chosen above, as the meaning of the number depends on it.
    edPortIxEthernet->setText(QString::number(EthernetPortIndex(cbAdapterEthernet->currentIndex(), p->PORTIX)));
    edServerPortInternet->setText(QString::number(p->SERVER_PORT));
    // Here 0 is not a valid address, unlike for the device itself, so the range starts at 1.
    const QString xq = p->NETADDRXQ >= 1 && p->NETADDRXQ <= 254 ? QString::number(p->NETADDRXQ) : "1";
    edNetAddrXQ01Local->setText(xq);
    edNetAddrXQ01Ethernet->setText(xq);
    loading_ = false;
    FillBaudRates();
    // The stored rate can be chosen only after FillBaudRates has filled the lists. A rate that a
    // list does not have leaves that list without a choice.
    for (QComboBox* c : {cbBaudRateLocal, cbBaudRateModem, cbBaudRateEthernet, cbBaudRateInternet})
      c->setCurrentIndex(c->findText(QString::number(p->BAUDRATE)));
    // Set after the read choice, whose handlers change the day and hour boxes. A stored hour
    // option without the day option is cleared by UpdateControls at the end.
    chkSaveBrokenData->setChecked(p->SAVEBROKENDATA);
    chkDayData->setChecked(p->READDAYDATA);
    chkHourData->setChecked(p->READHOURDATA);
    // The schedules in their order, a later one replacing an earlier.
    if (p->EVERYWEEK) rbEveryWeek->setChecked(true);
    else if (p->EVERYDAY) rbEveryDay->setChecked(true);
    else if (p->EVERYHOUR) rbEveryHour->setChecked(true);
    else rbAllTimes->setChecked(true);
    // The column is both the flag of this schedule and its interval in minutes.
    edMinute->setText(QString::number(p->EVERYHOUR));
    // A stored 34 is 2 + 32, bits 1 and 5, and ticks Monday and Friday.
    for (int i = 0; i < 7; ++i) chkDays[i]->setChecked(p->EVERYWEEK & (1 << i));
    lbTimes->clear();
    for (TDateTime t : p->times) {
      // "hh:mm": the seconds are left out.
      const int minutes = static_cast<int>(std::floor((t - std::floor(t)) * 1440 + 1e-6)) % 1440;
      lbTimes->addItem(QString("%1:%2").arg(minutes / 60, 2, 10, QChar('0')).arg(minutes % 60, 2, 10, QChar('0')));
    }
  }
  loading_ = false;
  if (!p) {
    FillBaudRates();
  }
  UpdateControls();
}

// Checks all fields that can refuse before it writes the first value, so on false p is unchanged
// and error holds the text to show. Only the fields of the chosen method are required, apart from
// the Ethernet port field.
bool TFormConnectParams::SaveParams(stTableConnectParams& p, std::string& error) const {
  const ReadMethod method = MethodOfText(S(cbMethod->currentText()));
  if (method == ReadMethod::Unknown) {
    error = "Не выбран способ соединения.";
    return false;
  }
  const int page = static_cast<int>(method);
  // Both arrays are indexed by the method number, in the same order as the pages.
  const QComboBox* rates[4] = {cbBaudRateLocal, cbBaudRateModem, cbBaudRateEthernet, cbBaudRateInternet};
  const QLineEdit* addrs[4] = {edNetAddrLocal, edNetAddrModem, edNetAddrEthernet, edNetAddrInternet};
  int32_t baud = 0, addr = 0, xq = 1, portIx = 0, dataPort = 0, cmdPort = 0, serverPort = 0;
  auto number = [&](const QString& text, int32_t& v, const char* what) {
    if (Whole(text, v)) return true;
    error = std::string("Не задано значение поля \"") + what + "\".";
    return false;
  };
  // An empty rate list is accepted and stored as 0. A filled list must have a rate chosen.
  if (rates[page]->count() && !number(rates[page]->currentText(), baud, "Скорость")) return false;
  if (!number(addrs[page]->text(), addr, "Сетевой адрес оконечного устройства")) return false;
  if (method == ReadMethod::ComPort && !number(edNetAddrXQ01Local->text(), xq, "Сетевой адрес ЦЯ-01")) return false;
  // The port field of the Ethernet page is stored whatever the method.
  if (!number(edPortIxEthernet->text(), portIx, cbAdapterEthernet->currentIndex() == 1 ? "Номер порта" : "Индекс порта"))
    return false;
  if (method == ReadMethod::Ethernet) {
    if (!number(edNetAddrXQ01Ethernet->text(), xq, "Сетевой адрес ЦЯ-01") ||
        !number(edtDataPortEthernet->text(), dataPort, "Порт данных") ||
        !number(edtIoctlPortEthernet->text(), cmdPort, "Командный порт"))
      return false;
  }
  if (method == ReadMethod::Internet && !number(edServerPortInternet->text(), serverPort, "Порт сервера")) return false;
  int32_t minutes = 0;
  if (rbEveryHour->isChecked() && !number(edMinute->text(), minutes, "Интервал опроса в мин.")) return false;
  int32_t week = 0;
  for (int i = 0; i < 7; ++i)
    if (chkDays[i]->isChecked()) week |= 1 << i;
  std::vector<TDateTime> times;
  for (int i = 0; i < lbTimes->count(); ++i) {
    const QTime t = QTime::fromString(lbTimes->item(i)->text(), "hh:mm");
    if (!t.isValid()) {
      error = "Неверное время опроса: " + S(lbTimes->item(i)->text());
      return false;
    }
    // A time is stored as the part of a day that has passed, without a date: 07:30 is 450 / 1440 =
    // 0.3125.
    times.push_back((t.hour() * 60 + t.minute()) / 1440.0);
  }
  const bool eth = method == ReadMethod::Ethernet;
  // For Ethernet the kind is stored in place of the general method name, and LoadedMethod leads it
  // back to the method when the row is loaded.
  p.METHOD = eth ? kEthernetItems[cbAdapterEthernet->currentIndex() == 1 ? 1 : 0] : kMethodNames[page];
  p.ADAPTER = S(cbAdapter->currentText());
  p.DEVICE = S(cbDevice->currentText());
  p.PORT = S(cbPortLocal->currentText());
  p.BAUDRATE = baud;
  p.MODEM_NAME = S(cbModem->currentText());
  p.NUMBER = method == ReadMethod::ComPort    ? ""
             : method == ReadMethod::Modem    ? S(edNumberModem->text().trimmed())
             : method == ReadMethod::Ethernet ? S(edIPEthernet->text().trimmed())
                                              : S(edIPInternet->text().trimmed());
  p.USEBIF = method == ReadMethod::ComPort ? chkBifLocal->isChecked() : eth ? chkBifEthernet->isChecked() : 0;
  // An Internet connection is stored with the interface flag set, although its page has no such
  // box.
  p.USERS232485 = method == ReadMethod::ComPort ? chkRS232_485Local->isChecked()
                  : eth                         ? chkRS232_485Ethernet->isChecked()
                                                : method == ReadMethod::Internet;
  p.SOFTRXTX = eth ? chkSoftRxTxEthernet->isChecked() : chkSoftRxTxLocal->isChecked();
  p.NETADDRQJ02 = eth ? dataPort : 0;
  // One column with two uses: the command port for Ethernet, the interface code 0 to 2 for the
  // other methods. LoadParams has to tell them apart in the same way.
  p.DEVPORTQJ02 = eth ? cmdPort
                      : Interface(method == ReadMethod::ComPort ? rbQJ02Local
                                  : method == ReadMethod::Modem ? rbQJ02Modem
                                                                : rbQJ02Internet);
  p.READALLDEVICES = addr;
  p.PORTIX = EthernetPortIndex(cbAdapterEthernet->currentIndex(), portIx);
  p.SERVER_PORT = method == ReadMethod::Internet ? serverPort : 0;
  p.NETADDRXQ = method == ReadMethod::ComPort || eth ? xq : 1;
  p.IDQJ02 = method == ReadMethod::Internet ? S(cbIDQJ02Internet->currentText()) : "";
  int32_t attempts = 0;
  // The number of attempts does not refuse the save: an empty field or one below 1 is stored as 3.
  p.ATTEMPTSOFREAD = Whole(edAttemptsOfRead->text(), attempts) && attempts >= 1 ? attempts : 3;
  p.DISABLECONNECTION = chkDisableConnection->isChecked();
  p.READNECESSARYDATA = rbReadNecessaryData->isChecked();
  p.READFULLDATA = rbReadFullData->isChecked();
  // The dialog does not offer these two choices, so saving clears them even if the loaded row had
  // them.
  p.READTOLAST = 0;
  p.READTODATE = 0;
  p.SAVEBROKENDATA = chkSaveBrokenData->isChecked();
  p.READDAYDATA = chkDayData->isChecked();
  p.READHOURDATA = chkHourData->isChecked();
  p.ALLTIMES = rbAllTimes->isChecked();
  // Not 0 while this schedule is chosen, because LoadParams recognises the schedule by a value
  // other than 0.
  p.EVERYHOUR = rbEveryHour->isChecked() ? std::clamp(minutes, 1, 59) : 0;
  p.EVERYDAY = rbEveryDay->isChecked();
  // A week without a day ticked is stored as no schedule at all.
  p.EVERYWEEK = rbEveryWeek->isChecked() ? week : 0;
  // Kept in the order of the list; LoadConnectParams sorts the times when it reads them back.
  p.times = times;
  return true;
}

// The lists are stored by position, so what a position means next time depends on the entries the
// lists have then.
void TFormConnectParams::StoreLastUsed() {
  auto& s = SettingsStore::Instance();
  s.WriteInteger(kLastUsedKey, "cbMethod.ItemIndex", cbMethod->currentIndex());
  s.WriteInteger(kLastUsedKey, "cbAdapter.ItemIndex", cbAdapter->currentIndex());
  s.WriteInteger(kLastUsedKey, "cbDevice.ItemIndex", cbDevice->currentIndex());
  s.WriteString(kLastUsedKey, "edAttemptsOfRead.Text", S(edAttemptsOfRead->text()));
  s.WriteString(kLastUsedKey, "edNumberModem.Text", S(edNumberModem->text()));
  s.WriteInteger(kLastUsedKey, "cbModem.ItemIndex", cbModem->currentIndex());
  s.WriteString(kLastUsedKey, "edIPEthernet.Text", S(edIPEthernet->text()));
  s.WriteString(kLastUsedKey, "edIPInternet.Text", S(edIPInternet->text()));
}

void TFormConnectParams::RestoreLastUsed() {
  auto& s = SettingsStore::Instance();
  auto index = [&](QComboBox* c, const char* name) {
    // The signals are blocked, so the caller must run the change methods itself. The current
    // position is passed as the default, and one outside the list is ignored, so the choice then
    // stays.
    const QSignalBlocker quiet(c);
    const int i = s.ReadInteger(kLastUsedKey, name, c->currentIndex());
    if (i >= 0 && i < c->count()) c->setCurrentIndex(i);
  };
  // Each list holds its entries when its stored position is applied.
  index(cbMethod, "cbMethod.ItemIndex");
  // Fills the adapter list for the restored method; the stored adapter position would otherwise be
  // applied to another method's list. The adapter step below does the same for the devices.
  cbMethodChange();
  index(cbAdapter, "cbAdapter.ItemIndex");
  cbAdapterChange();
  index(cbDevice, "cbDevice.ItemIndex");
  index(cbModem, "cbModem.ItemIndex");
  edAttemptsOfRead->setText(Q(s.ReadString(kLastUsedKey, "edAttemptsOfRead.Text", S(edAttemptsOfRead->text()))));
  edNumberModem->setText(Q(s.ReadString(kLastUsedKey, "edNumberModem.Text", S(edNumberModem->text()))));
  edIPEthernet->setText(Q(s.ReadString(kLastUsedKey, "edIPEthernet.Text", S(edIPEthernet->text()))));
  edIPInternet->setText(Q(s.ReadString(kLastUsedKey, "edIPInternet.Text", S(edIPInternet->text()))));
  UpdateControls();
  FillBaudRates();
}

// Returns true only when the dialog was accepted and its values could be taken over; otherwise p
// keeps what the caller passed. Writing to the database is left to the caller.
bool TFormConnectParams::Execute(stTableConnectParams& p, bool isNew, bool several) {
  // The page the last use left is shown (the connection window's edit
  // command shows the first one before).
  LoadParams(isNew ? nullptr : &p);
  // Runs after the defaults are loaded, so what has not been remembered keeps its default.
  if (isNew) RestoreLastUsed();
  if (RunModal() != QDialog::Accepted) return false;
  std::string error;
  stTableConnectParams out = p;
  if (!SaveParams(out, error)) {
    // A value that cannot be saved ends the edit with nothing saved.
    ShowEditorError(error);
    return false;
  }
  p = out;
  // Editing an existing connection does not change what the next new one starts with.
  if (isNew) StoreLastUsed();
  (void)several;
  return true;
}

}  // namespace dortex::app
