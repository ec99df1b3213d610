/*
 * Runs the configurator's main window: it opens a channel to an adapter, has a loaded protocol
 * module run commands over it, and shows the answers on tabs where they can be edited and sent
 * back. A button handler fills params_, SendCommand adds the code and address, and Execute starts
 * a transfer in the module. The answer comes back later as a message through sink_ to
 * OnTransferResult, which lets HandleResult update the window and then ends the transfer. FormShow
 * has to run first, since it loads the libraries and fills the choices that connecting depends on.
 * The channel is closed before the libraries are unloaded, and the modules go before the
 * transports.
 */
#include "tools/QjXqIni/FormMain.h"
#include "tools/QjXqIni/Dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "modules/QjXqCore/QjXqParams.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/Help.h"
#include "platform/gui/KeyFilter.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/paths/Paths.h"
#include "runtime/text/Codepage.h"

namespace dortex::qjxqini {

namespace {

// The adapter commands of the modules.
enum AdapterCommand : uint8_t {
  // The same number travels both ways: it goes out in params_.CommandCode, and HandleResult
  // switches on it when the transfer finishes.
  kCmdAdapterConnectQj = 3,
  kCmdAdapterConnectXq = 4,
  kCmdAdapterClock = 5,
  kCmdAdapterDevices = 6,
  kCmdAdapterModem = 7,
  kCmdAdapterSetClock = 9,
  kCmdAdapterSetGeneral = 10,
  kCmdAdapterSetDevices = 11,
  kCmdAdapterSetModem = 12,
};
// These are compared with the TypeId that a module reports from InitUBP, which ties a loaded
// module to the adapter chosen in cbDevice.
constexpr int kModemTypeId = 6, kLineTypeId = 7;
constexpr const char* kNoLibrary = "Библиотека для выбранного прибора не загружена";
constexpr const char* kBadAddress = "Сетевой адрес ЦЯ-01 должен быть в диапазоне от 0 до 255";
// The position in this table is the bit number in a module's BaudWord, and also the number of its
// default speed, so entries can't be reordered. Bit 13, for example, stands for "19200".
constexpr const char* kSpeeds[18] = {"75",   "110",  "134",  "150",   "300",   "600",   "1200",  "1800",   "2400",
                                     "4800", "7200", "9600", "14400", "19200", "38400", "57600", "115200", "128000"};

void Box(BoxKind kind, const std::string& caption, const std::string& text) { ShowTopBox(kind, caption, text); }
void ErrorBox(const std::string& text) { Box(BoxKind::Error, "Ошибка", text); }

// Qt reads and writes std::string as UTF-8 here, so texts passed through these two must already be
// in that encoding.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Prints each half of a packed decimal byte as its own number: 0x59 gives "59" and 0x07 gives
// "07", with the leading zero kept.
QString TwoDigits(uint8_t bcd) { return QString::number(bcd >> 4) + QString::number(bcd & 0x0F); }

constexpr const char* kHelpKeyword = "Conf_QJXQ";

// The property of a modem string's edit that holds how much the operator may type.
constexpr const char* kTypedLimit = "typedLimit";

// The operator types at most `limit` characters into the edit. A longer
// text the window shows itself raises the edit's length limit to its own
// length (ModemTexts); as the operator shortens it the limit follows, down
// to `limit`, so a text can be cut by hand but not lengthened.
void TypedLength(QLineEdit* edit, size_t limit) {
  // The limit is stored as a property as well, because ModemTexts needs the operator's limit after
  // the edit's own maximum has been raised.
  const int n = static_cast<int>(limit);
  edit->setProperty(kTypedLimit, n);
  edit->setMaxLength(n);
  // textEdited fires for typing but not for setText, so a long text placed by ModemTexts keeps its
  // raised limit until the operator touches it. With a limit of 40 and a shown text of 50,
  // deleting one character brings the maximum to 49, and so on down to 40.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, n](const QString& text) {
    const int room = std::max(n, static_cast<int>(text.size()));
    // The maximum only goes down here; raising it is left to ModemTexts.
    if (edit->maxLength() <= room) return;
    // Setting the maximum length can move the cursor, which would throw the operator out of the
    // middle of the text, so the position is put back.
    const int cursor = edit->cursorPosition();
    edit->setMaxLength(room);
    edit->setCursorPosition(cursor);
  });
}

}  // namespace

TFormMain::TFormMain(TConfigFolders folders, Prompts prompts, QWidget* parent)
    : QWidget(parent), folders_(std::move(folders)), prompts_(std::move(prompts)) {
  setWindowTitle("Конфигуратор ЯЖ/ЦЯ");
  // Modules get this sink as transfer_.Window. A finished message carries the command code in
  // wparam and the result's address in lparam; a progress message carries the transfer and the
  // address of a function to call.
  sink_ = std::make_unique<QtMessageSink>([this](const Message& m) {
    if (m.msg == kMsgFinished)
      OnTransferResult(m.wparam, reinterpret_cast<const stTransferResult*>(m.lparam));
    else if (m.msg == kMsgProgress)
      OnTransferProgress(m.wparam, m.lparam);
  });
  // Each prompt the caller left empty gets its real dialog here, so the rest of the class can call
  // prompts_ without testing for null. A caller that supplies its own answers runs the same
  // handlers without these dialogs.
  if (!prompts_.address)
    prompts_.address = [this](const QString& caption, int start,
                              const std::vector<uint8_t>& taken) -> std::optional<int> {
      TFormEditNetAddr d(this);
      const int v = d.Execute(caption, start, taken);
      // Execute returns 0 for a cancelled dialog, and 0 is no meter address, so it can be turned
      // into "no answer" without losing a value.
      return v ? std::optional<int>(v) : std::nullopt;
    };
  if (!prompts_.connection)
    prompts_.connection = [this](const QString& caption,
                                 const TModemConnection& start) -> std::optional<TModemConnection> {
      TFormModemConnection d(this);
      // The dialog works on a copy, so cancelling leaves the caller's record as it was.
      TModemConnection c = start;
      return d.Execute(caption, c) == QDialog::Accepted ? std::optional<TModemConnection>(c) : std::nullopt;
    };
  if (!prompts_.about)
    prompts_.about = [this] {
      TFormAboutQJXQ d(this);
      d.exec();
    };
  // The ports come as one text separated by CR LF. Skipping empty parts makes an empty text give
  // an empty list rather than one blank port, and SetConnected relies on that count to keep the
  // connect button disabled.
  if (!prompts_.ports)
    prompts_.ports = [] { return Q(ListSerialPorts()).split("\r\n", Qt::SkipEmptyParts); };
  if (!prompts_.paramFile)
    prompts_.paramFile = [this](bool save) {
      const auto dialog = ParamFileDialog(this, save);
      // An empty path is the sign for "cancelled" that both file handlers test.
      return dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty() ? dialog->selectedFiles().first()
                                                                                        : QString();
    };
  if (!prompts_.modemName)
    prompts_.modemName = [this]() -> std::optional<QString> {
      bool ok = false;
      const QString s = QInputDialog::getText(this, "", "Введите название модема", QLineEdit::Normal, {}, &ok);
      return ok ? std::optional<QString>(s) : std::nullopt;
    };

  auto* top = new QVBoxLayout(this);
  MainMenu = new QMenuBar(this);
  QMenu* file = MainMenu->addMenu("Файл");
  mnFile_OpenParam = file->addAction("Загрузить параметры из файла...");
  mnFile_SaveParam = file->addAction("Сохранить параметры в файл...");
  file->addSeparator();
  N7 = file->addAction("Выход");
  QMenu* help = MainMenu->addMenu("Помощь");
  mnHelp_About = help->addAction("О программе");
  top->setMenuBar(MainMenu);
  auto* tools = new QHBoxLayout;
  sbOpenParam = new QToolButton(this);
  sbOpenParam->setText("Загрузить параметры из файла...");
  sbSaveParam = new QToolButton(this);
  sbSaveParam->setText("Сохранить параметры в файл...");
  tools->addWidget(sbOpenParam);
  tools->addWidget(sbSaveParam);
  tools->addStretch();
  top->addLayout(tools);
  PageControl1 = new QTabWidget(this);
  top->addWidget(PageControl1);

  // "Соединение"
  auto* tab1 = new QWidget;
  auto* t1 = new QVBoxLayout(tab1);
  auto* gb = new QGroupBox("Параметры соединения с ЯЖ/ЦЯ", tab1);
  auto* f = new QFormLayout(gb);
  cbMethod = new QComboBox(gb);
  cbDevice = new QComboBox(gb);
  cbPort = new QComboBox(gb);
  cbBaudRate = new QComboBox(gb);
  cbBaudRate->setToolTip("Заводская скорость работы ЯЖ-01 и ЦЯ-01 19200 bps");
  edNetAddr = new QLineEdit(gb);
  edNetAddr->setMaxLength(3);
  InstallIntegerKeyFilter(edNetAddr, EnterKey::Beeps);
  meDevName = new QLineEdit(gb);
  meDevName->setReadOnly(true);
  f->addRow("Способ соединения:", cbMethod);
  f->addRow("Подключаемый прибор:", cbDevice);
  f->addRow("Используемый порт ПК:", cbPort);
  f->addRow("Скорость соединения:", cbBaudRate);
  f->addRow("Сетевой адрес ЦЯ-01:", edNetAddr);
  f->addRow("Подключенный прибор:", meDevName);
  t1->addWidget(gb);
  gbModemConnections = new QGroupBox(" Модемное соединение ", tab1);
  auto* mc = new QGridLayout(gbModemConnections);
  lbModemConnections = new QListWidget(gbModemConnections);
  btnAddMC = new QPushButton("Добавить", gbModemConnections);
  btnEditMC = new QPushButton("Изменить", gbModemConnections);
  btnDeleteMC = new QPushButton("Удалить", gbModemConnections);
  mc->addWidget(lbModemConnections, 0, 0, 3, 1);
  mc->addWidget(btnAddMC, 0, 1);
  mc->addWidget(btnEditMC, 1, 1);
  mc->addWidget(btnDeleteMC, 2, 1);
  t1->addWidget(gbModemConnections);
  auto* cb = new QHBoxLayout;
  btnConnect = new QPushButton("Подключить", tab1);
  btnDisconnect = new QPushButton("Отключить", tab1);
  btnDisconnect->setEnabled(false);
  cb->addStretch();
  cb->addWidget(btnConnect);
  cb->addWidget(btnDisconnect);
  t1->addLayout(cb);
  PageControl1->addTab(tab1, "Соединение");

  // "Общие настройки"
  TabSheet2 = new QWidget;
  // This page and the next two are built here but not added to PageControl1. ShowTab inserts them
  // once an adapter has answered.
  auto* gbGeneral = new QGroupBox("Общие настройки ЯЖ/ЦЯ", TabSheet2);
  gbGeneral->setObjectName("gbGeneral");
  auto* g2 = new QFormLayout(gbGeneral);
  meTime = new QLineEdit("00.00.00 00:00:00", gbGeneral);
  meTime->setReadOnly(true);
  btnSyncroTime = new QPushButton("Синхронизировать с системным временем", gbGeneral);
  edRTC = new QSpinBox(gbGeneral);
  // The block stores the correction shifted by 30, so this range corresponds to stored values 0 to
  // 60; ShowParamsBlock subtracts the shift.
  edRTC->setRange(-30, 30);
  edNewNetAddr = new QLineEdit(gbGeneral);
  edNewNetAddr->setMaxLength(3);
  InstallIntegerKeyFilter(edNewNetAddr, EnterKey::Beeps);
  edNewNetAddr->setToolTip("Введите новый сетевой адрес ЦЯ");
  // The adapter chosen names what the button sets (cbDeviceChange).
  btnSetGeneral = new QPushButton("Установить общие настройки ЯЖ/ЦЯ", gbGeneral);
  btnSetGeneral->setObjectName("btnSetGeneral");
  btnRefresh1 = new QPushButton("Обновить из ЯЖ", TabSheet2);
  g2->addRow("Внутреннее время прибора:", meTime);
  g2->addRow(btnSyncroTime);
  g2->addRow("Величина корректировки RTC, сек/сутки:", edRTC);
  g2->addRow("Новый сетевой адрес для ЦЯ-01:", edNewNetAddr);
  g2->addRow(btnSetGeneral);
  auto* t2 = new QVBoxLayout(TabSheet2);
  t2->addWidget(gbGeneral);
  t2->addWidget(btnRefresh1);
  t2->addStretch();

  // "Сеть"
  TabSheet3 = new QWidget;
  auto* gbNet = new QGroupBox(" Список приборов в сети ", TabSheet3);
  gbNet->setObjectName("gbDevices");
  auto* g3 = new QGridLayout(gbNet);
  lbDevices = new QListWidget(gbNet);
  btnAddServer = new QPushButton("Добавить", gbNet);
  btnEditServer = new QPushButton("Изменить", gbNet);
  BitBtn9 = new QPushButton("Удалить", gbNet);
  cbBaudRateDev = new QComboBox(gbNet);
  // Both the order and the texts matter: ShowDeviceList selects row 1 for the fast speed, and
  // btnSetArrayDevicesClick compares the text with "9600".
  cbBaudRateDev->addItems({"4800", "9600"});
  btnSetArrayDevices = new QPushButton("Сохранить список приборов в ЯЖ/ЦЯ", gbNet);
  BitBtn6 = new QPushButton("Обновить из ЯЖ/ЦЯ", TabSheet3);
  g3->addWidget(lbDevices, 0, 0, 3, 1);
  g3->addWidget(btnAddServer, 0, 1);
  g3->addWidget(btnEditServer, 1, 1);
  g3->addWidget(BitBtn9, 2, 1);
  g3->addWidget(new QLabel("Скорость соединения с приборами:", gbNet), 3, 0);
  g3->addWidget(cbBaudRateDev, 3, 1);
  g3->addWidget(btnSetArrayDevices, 4, 0, 1, 2);
  auto* t3 = new QVBoxLayout(TabSheet3);
  t3->addWidget(gbNet);
  t3->addWidget(BitBtn6);

  // "Модем"
  TabSheet4 = new QWidget;
  auto* gbInit = new QGroupBox("Параметры инициализации модема", TabSheet4);
  gbInit->setObjectName("gbModemInit");
  auto* gi = new QFormLayout(gbInit);
  meTime1 = new QLineEdit(gbInit);
  // The mask fixes the shape of the time but not its value, so something like 29:75 can still be
  // typed. The range is checked when the settings are sent.
  meTime1->setInputMask("99:99;_");
  meTime1->setText("00:00");
  meTime2 = new QLineEdit(gbInit);
  meTime2->setInputMask("99:99;_");
  meTime2->setText("23:59");
  gi->addRow("Время захвата линии, час:мин:", meTime1);
  gi->addRow("Время освобождения линии, час:мин:", meTime2);
  auto* gbCommands = new QGroupBox(" Команды инициализации модема ", TabSheet4);
  gbCommands->setObjectName("gbModemCommands");
  auto* g4 = new QFormLayout(gbCommands);
  cbModem = new QComboBox(gbCommands);
  // The modem strings' lengths bound what the operator types; a longer
  // text the window shows (ModemTexts) stays whole.
  edInitString = new QLineEdit(gbCommands);
  TypedLength(edInitString, kInitMax);
  edOkString = new QLineEdit(gbCommands);
  TypedLength(edOkString, kOkMax);
  edAnswerString = new QLineEdit(gbCommands);
  TypedLength(edAnswerString, kAnswerMax);
  edRingString = new QLineEdit(gbCommands);
  TypedLength(edRingString, kRingMax);
  btnSetQJModemParam = new QPushButton("Сохранить настройки модема в ЯЖ", gbCommands);
  btnSetQJModemParam->setObjectName("btnSetQJModemParam");
  BitBtn7 = new QPushButton("Обновить из ЯЖ", TabSheet4);
  // The modem list's pop-up menu.
  N1 = new QAction("Сохранить в файле...", cbModem);
  cbModem->addAction(N1);
  cbModem->setContextMenuPolicy(Qt::ActionsContextMenu);
  g4->addRow("Выбор модема:", cbModem);
  g4->addRow("Инициализация:", edInitString);
  g4->addRow("Успешный ответ:", edOkString);
  g4->addRow("Ответ на вх. звонок:", edAnswerString);
  g4->addRow("Входящий звонок:", edRingString);
  g4->addRow(btnSetQJModemParam);
  auto* t4 = new QVBoxLayout(TabSheet4);
  t4->addWidget(gbInit);
  t4->addWidget(gbCommands);
  t4->addWidget(BitBtn7);

  // activated reports the operator's choice only, not changes made by setCurrentIndex. Code that
  // refills these lists therefore has to call the handlers itself, as FormShow and cbDeviceChange
  // do.
  connect(cbDevice, &QComboBox::activated, this, [this] { cbDeviceChange(); });
  connect(cbMethod, &QComboBox::activated, this, [this] { cbMethodChange(); });
  connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
  connect(btnDisconnect, &QPushButton::clicked, this, [this] { Disconnect(); });
  connect(btnAddMC, &QPushButton::clicked, this, [this] { btnAddMCClick(); });
  connect(btnEditMC, &QPushButton::clicked, this, [this] { btnEditMCClick(); });
  connect(btnDeleteMC, &QPushButton::clicked, this, [this] { btnDeleteMCClick(); });
  // The three refresh buttons only read, so they need no data in params_ and go straight to
  // SendCommand.
  connect(btnRefresh1, &QPushButton::clicked, this, [this] { SendCommand(kCmdAdapterClock); });
  connect(BitBtn6, &QPushButton::clicked, this, [this] { SendCommand(kCmdAdapterDevices); });
  connect(BitBtn7, &QPushButton::clicked, this, [this] { SendCommand(kCmdAdapterModem); });
  connect(btnSyncroTime, &QPushButton::clicked, this, [this] { btnSyncroTimeClick(NowDateTime()); });
  connect(btnSetGeneral, &QPushButton::clicked, this, [this] { btnSetGeneralClick(); });
  connect(btnSetArrayDevices, &QPushButton::clicked, this, [this] { btnSetArrayDevicesClick(); });
  connect(btnSetQJModemParam, &QPushButton::clicked, this, [this] { btnSetQJModemParamClick(); });
  connect(btnAddServer, &QPushButton::clicked, this, [this] { btnAddServerClick(); });
  connect(btnEditServer, &QPushButton::clicked, this, [this] { btnEditServerClick(); });
  connect(BitBtn9, &QPushButton::clicked, this, [this] { BitBtn9Click(); });
  connect(cbModem, &QComboBox::activated, this, [this](int i) {
    // Row 0 is where SelectModemByInitString falls back when no modem matches, so choosing it
    // leaves the texts alone. The upper bound keeps the row inside modems_.
    if (i <= 0 || i >= static_cast<int>(modems_.size())) return;
    ModemTexts({Q(modems_[i].init), Q(modems_[i].ok), Q(modems_[i].answer), Q(modems_[i].ring)});
  });
  // This covers typing only. Code that sets the text itself calls SelectModemByInitString
  // afterwards.
  connect(edInitString, &QLineEdit::textEdited, this, [this] { SelectModemByInitString(); });
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(sbOpenParam, &QToolButton::clicked, this, [this] { sbOpenParamClick(); });
  connect(sbSaveParam, &QToolButton::clicked, this, [this] { sbSaveParamClick(); });
  connect(mnFile_OpenParam, &QAction::triggered, this, [this] { sbOpenParamClick(); });
  connect(mnFile_SaveParam, &QAction::triggered, this, [this] { sbSaveParamClick(); });
  connect(N7, &QAction::triggered, this, &QWidget::close);
  connect(mnHelp_About, &QAction::triggered, this, [this] { mnHelp_AboutClick(); });
  // The modem list is read from the files again whenever this tab comes to the front, and the
  // entry matching the current init string is selected again.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (PageControl1->currentWidget() == TabSheet4) LoadModemTab();
  });
}

TFormMain::~TFormMain() {
  // The channel is closed through a function inside a transport library, so this must happen while
  // that library is still loaded.
  CloseChannel();
  UnloadLibraries();
}

// ---- start-up and libraries -----------------------------------------------------------

void TFormMain::FormShow() {
  // The order counts. SetConnected looks at the number of ports to decide on the connect button,
  // so the port list comes first, and the adapter list can only be filled from modules that are
  // already loaded.
  PageControl1->setCurrentIndex(0);
  FillPortList();
  LoadLibraries();
  SetConnected(false);
  // The chosen row is remembered across the refill, so showing the window again keeps the adapter.
  // On the first run it is -1 and the first adapter is taken.
  const int kept = cbDevice->currentIndex();
  cbDevice->clear();
  for (const Module& m : modules_) {
    if (m.ubp.TypeId == kModemTypeId) cbDevice->addItem(kModemAdapter);
    if (m.ubp.TypeId == kLineTypeId) cbDevice->addItem(kLineAdapter);
  }
  cbDevice->setCurrentIndex(kept >= 0 && kept < cbDevice->count() ? kept : 0);
  cbDeviceChange();
}

// Keeps the selected row by its position and falls back to the first one when the new list is too
// short. Disconnect calls it as well, so ports that appeared or went away in the meantime are
// picked up.
void TFormMain::FillPortList() {
  const int port = cbPort->currentIndex();
  cbPort->clear();
  cbPort->addItems(prompts_.ports());
  cbPort->setCurrentIndex(port >= 0 && port < cbPort->count() ? port : 0);
}

std::unique_ptr<QFileDialog> ParamFileDialog(QWidget* owner, bool save) {
  // The dialog has a Qt parent and is also held by the unique_ptr. That is no double deletion:
  // when the pointer destroys the dialog first, Qt takes it off the parent's list of children.
  auto dialog = std::make_unique<QFileDialog>(owner, save ? "Сохранить файл конфигурации ЯЖ/ЦЯ"
                                                          : "Открыть файл конфигурации ЯЖ/ЦЯ");
  dialog->setNameFilter("Файлы конфигурации ЯЖ/ЦЯ (*.cfg)");
  // Appended when the operator types a name without an extension, so that a saved file matches the
  // name filter when it is to be opened later.
  dialog->setDefaultSuffix("cfg");
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (!save) dialog->setFileMode(QFileDialog::ExistingFile);
  // The save dialog asks before an existing file is replaced.
  return dialog;
}

void TFormMain::LoadLibraries() {
  const std::string folder = folders_.Program() + "/";
  // Transports and modules are each loaded only while their list is empty, so a second FormShow
  // does not open the libraries twice.
  if (transports_.empty()) {
    const std::pair<const char*, const char*> files[] = {{"SerialLink.so", "Не удалось загрузить библиотеку Com-порта"},
                                                         {"Modem.so", "Не удалось загрузить библиотеку Модема"}};
    int32_t kind = 0;
    for (const auto& [file, message] : files) {
      // RTLD_NOW makes a library with an unresolved symbol fail here rather than in the middle of
      // an exchange. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded later.
      void* h = ::dlopen((folder + file).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        // A plain message under the program's title.
        BoxRequest r;
        r.text = message;
        r.caption = S(QCoreApplication::applicationName());
        r.kind = BoxKind::Plain;
        ShowBox(r);
        // The number advances for a missing library too. If SerialLink fails to load, Modem still
        // gets kind 1, which is what btnConnectClick searches for.
        ++kind;
        continue;
      }
      Transport t;
      t.handle = h;
      BindChannelEntryPoints(h, t.ks);
      // The modules get the ten functions of a plain exchange; without the
      // line-signal, state and time-out functions they leave those alone.
      t.ks.BreakChannel = nullptr;
      t.ks.SetRTS = t.ks.ClrRTS = nullptr;
      t.ks.SetDTR = t.ks.ClrDTR = nullptr;
      t.ks.GetChannelState = nullptr;
      t.ks.SetChannelState = nullptr;
      t.ks.GetChannelTimeouts = nullptr;
      t.ks.SetChannelTimeouts = nullptr;
      t.ks.Module = h;
      t.ks.Kind = kind++;  // SerialLink first, Modem second
      transports_.push_back(t);
    }
  }
  if (!modules_.empty()) return;
  for (const char* file : {"Qj_Dev.so", "Xq_Dev.so"}) {
    void* h = ::dlopen((folder + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    // A module that can't be loaded is passed over silently. Its adapter is then absent from
    // cbDevice, and with no adapter to choose the connect handler shows kNoLibrary.
    if (!h) continue;
    auto init = reinterpret_cast<TInitUBP>(::dlsym(h, "InitUBP"));
    if (!init) {
      ::dlclose(h);
      continue;
    }
    try {
      static int db;  // the modules only keep the pointer
      const stUBPInfo* info = init(reinterpret_cast<TIBDatabase*>(&db));
      bool twice = false;
      // A TypeId may occur once only: FindModuleByDevice stops at the first match, and a second
      // module of the same type would put the same adapter in the list twice.
      for (const Module& m : modules_) twice = twice || (info && m.ubp.TypeId == info->TypeId);
      if (!info || twice) {
        ::dlclose(h);
        continue;
      }
      Module m;
      m.handle = h;
      m.ubp.Module = h;
      m.ubp.TypeId = info->TypeId;
      m.ubp.FamilyName = info->FamilyName;
      m.ubp.Models = info->Models;
      m.ubp.Methods = info->Methods;
      m.ubp.BaudWord = info->BaudWord;
      m.ubp.InitUBP = init;
      // dlsym gives null for a name the library doesn't export. These entry points are accepted as
      // they come, and DeInitUBP, InitTransfer, ExecuteFunctionUBP and DeInitTransfer are tested
      // where they are called.
      m.ubp.DeInitUBP = reinterpret_cast<TDeInitUBP>(::dlsym(h, "DeInitUBP"));
      m.ubp.InitTransfer = reinterpret_cast<TInitTransfer>(::dlsym(h, "InitTransfer"));
      m.ubp.DeInitTransfer = reinterpret_cast<TDeInitTransfer>(::dlsym(h, "DeInitTransfer"));
      m.ubp.ExecuteFunctionUBP = reinterpret_cast<TExecuteFunctionUBP>(::dlsym(h, "ExecuteFunctionUBP"));
      m.ubp.SyncroFunc = reinterpret_cast<TSyncroFunc>(::dlsym(h, "SyncroFunc"));
      modules_.push_back(m);
    } catch (const JQException& e) {
      ::dlclose(h);
      Box(BoxKind::Warning, "Предупреждение", e.text);
    }
  }
}

// The modules go first: a module ends its transfers in DeInitUBP, and those
// still call the transport's functions until then.
void TFormMain::UnloadLibraries() {
  // Each module is handled in its own try block, so one that fails to shut down does not keep the
  // others from being unloaded.
  for (Module& m : modules_) {
    try {
      if (m.ubp.DeInitUBP) m.ubp.DeInitUBP();
      ::dlclose(m.handle);
    } catch (const JQException& e) {
      // A module that could not end its transfers stays loaded.
      Box(BoxKind::Warning, "Предупреждение", e.text);
    } catch (const std::exception& e) {
      ErrorBox(e.what());
    }
  }
  modules_.clear();
  for (Transport& t : transports_)
    if (::dlclose(t.handle) != 0) {
      // dlerror may return null, and a std::string must not be built from a null pointer.
      const char* why = ::dlerror();
      ErrorBox(why ? why : "");
    }
  transports_.clear();
}

bool TFormMain::LineAdapter() const { return cbDevice->currentText() == kLineAdapter; }

stUBP* TFormMain::FindModuleByDevice() {
  // With no adapter chosen the id is -1, which matches neither adapter type, and the result is
  // null. Otherwise the pointer leads into modules_ and holds until UnloadLibraries clears that
  // list.
  const int id = cbDevice->currentText() == kModemAdapter ? kModemTypeId : LineAdapter() ? kLineTypeId : -1;
  for (Module& m : modules_)
    if (m.ubp.TypeId == id) return &m.ubp;
  return nullptr;
}

// ---- adapter and method -----------------------------------------------------------------

void TFormMain::cbDeviceChange() {
  // Rebuilds the choices that depend on the adapter from what its module reported: the connection
  // methods, the speeds and the default speed. It then enables the fields that this adapter has.
  const bool line = LineAdapter();
  const int kept = cbMethod->currentIndex();
  cbMethod->clear();
  uint32_t methods = 0, speeds = 0;
  int def = 0;
  const int id = line ? kLineTypeId : kModemTypeId;
  for (const Module& m : modules_)
    if (m.ubp.TypeId == id) {
      // The low 24 bits of BaudWord are the offered speeds and the top byte is the default's
      // position in kSpeeds. A word of 0x0D002200 has bits 9 and 13 set, which offers 4800 and
      // 19200, and its top byte 13 selects 19200.
      methods |= m.ubp.Methods;
      speeds |= m.ubp.BaudWord & 0xFFFFFF;
      def = static_cast<int>(m.ubp.BaudWord >> 24);
    }
  // Bit 0 stands for the serial method and bit 1 for the modem, so a value of 3 offers both.
  if (methods & 1) cbMethod->addItem(kSerialMethod);
  if (methods & 2) cbMethod->addItem(kModemMethod);
  cbMethod->setCurrentIndex(kept >= 0 && kept < cbMethod->count() ? kept : 0);
  cbBaudRate->clear();
  for (int i = 0; i < 18; ++i)
    if (speeds & (1u << i)) cbBaudRate->addItem(kSpeeds[i]);
  // The test against 18 keeps a module's default inside the table. A default that is out of range,
  // or not among the offered speeds, leads to the first row.
  const int at = def < 18 ? cbBaudRate->findText(kSpeeds[def]) : -1;
  cbBaudRate->setCurrentIndex(at >= 0 ? at : 0);
  // The current address is locked during a connection because commands keep reading it from this
  // field. The new address stays editable, as it is a setting to be sent.
  edNetAddr->setEnabled(line && !connected_);
  edNewNetAddr->setEnabled(line);
  for (QWidget* w : std::initializer_list<QWidget*>{edRTC, meTime, btnSyncroTime, btnRefresh1}) w->setEnabled(!line);
  btnSetGeneral->setText(line ? "Установить новый сетевой адрес" : "Установить корректировку RTC");
  // This comes last because cbMethodChange reads the method that has just been selected above.
  cbMethodChange();
}

void TFormMain::cbMethodChange() {
  // Port and speed matter for a direct serial link, the list of phone connections for a modem
  // link. The port and speed fields also stay locked while connected.
  const bool serial = cbMethod->currentText() == kSerialMethod;
  gbModemConnections->setVisible(!serial);
  btnSetQJModemParam->setEnabled(serial);
  cbPort->setEnabled(serial && !connected_);
  cbBaudRate->setEnabled(serial && !connected_);
  // A damaged file gives an empty list without a word (its copy is kept
  // beside it before the next save writes over it).
  connections_ = folders_.LoadModemConnections();
  ShowModemConnections();
}

void TFormMain::ShowTab(QWidget* tab, const QString& caption, bool shown) {
  // A tab already in the wanted state is left alone, so callers can repeat a request without
  // checking first.
  const int at = PageControl1->indexOf(tab);
  if (shown && at < 0) {
    // Tabs keep their order: general, network, modem.
    int pos = 1;
    for (QWidget* t : {TabSheet2, TabSheet3, TabSheet4}) {
      if (t == tab) break;
      if (PageControl1->indexOf(t) >= 0) ++pos;
    }
    PageControl1->insertTab(pos, tab, caption);
  } else if (!shown && at >= 0) {
    // removeTab takes the page out without deleting it, so its fields keep their values and the
    // pointer can be inserted again.
    PageControl1->removeTab(at);
  }
}

// Sets everything in the window that depends on the connection, but does not touch the channel;
// callers close that themselves. While connected the adapter list is locked, so LineAdapter keeps
// answering for the adapter that is on the line.
void TFormMain::SetConnected(bool c) {
  connected_ = c;
  sbOpenParam->setEnabled(c);
  sbSaveParam->setEnabled(c);
  mnFile_OpenParam->setEnabled(c);
  mnFile_SaveParam->setEnabled(c);
  for (QWidget* w : std::initializer_list<QWidget*>{cbMethod, cbDevice, cbPort, cbBaudRate}) w->setEnabled(!c);
  edNetAddr->setEnabled(!c && LineAdapter());
  ShowTab(TabSheet2, "Общие настройки", c);
  ShowTab(TabSheet3, "Сеть", c);
  ShowTab(TabSheet4, "Модем", c && !LineAdapter());
  // The device name is cleared in both directions, so a connect answer has to be shown after this
  // call, not before it.
  meDevName->clear();
  btnDisconnect->setEnabled(c);
  // Without a port on the computer nothing connects, by either method.
  btnConnect->setEnabled(!c && cbPort->count() > 0);
}

// ---- connection ----------------------------------------------------------------------------

void TFormMain::CloseChannel() {
  // Exceptions are swallowed because this runs in the destructor and inside error handling, where
  // another one would end the program or hide the first error. Clearing channel_ makes a repeated
  // call harmless.
  if (channel_ && transport_ && transport_->CloseChannel) {
    try {
      transport_->CloseChannel(channel_);
    } catch (...) {
    }
  }
  channel_ = nullptr;
}

// Opens the channel and starts the connect command. Returning from here does not mean connected:
// the window changes state only when the adapter's answer reaches HandleResult.
void TFormMain::btnConnectClick() {
  stUBP* module = FindModuleByDevice();
  // When sender_ is set it takes the finished block in place of a module and a channel, so a
  // missing module is no obstacle then.
  if (!module && !sender_) {
    Box(BoxKind::Information, "", kNoLibrary);
    return;
  }
  if (!LineAdapter()) {
    params_.CommandCode = kCmdAdapterConnectQj;
    params_.AdapterAddress = kModemAdapterAddress;
  } else {
    const auto a = AdapterAddressOf(S(edNetAddr->text()));
    if (!a) {
      Box(BoxKind::Warning, "Предупреждение", kBadAddress);
      return;
    }
    params_.CommandCode = kCmdAdapterConnectXq;
    params_.AdapterAddress = *a;
  }
  if (sender_) {
    sender_(params_);
    return;
  }
  try {
    const bool serial = cbMethod->currentText() == kSerialMethod;
    // Reset first, so that a kind that isn't loaded ends in the error below and not in using the
    // transport of an earlier connection.
    transport_ = nullptr;
    for (Transport& t : transports_)
      if (t.ks.Kind == (serial ? 0 : 1)) transport_ = &t.ks;
    if (!transport_ || !transport_->OpenChannel) throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
    // Both strings are declared outside the branches because the open parameters hold only their
    // c_str pointers, which have to stay valid during OpenChannel.
    const std::string port = S(cbPort->currentText());
    std::string phone;
    if (serial) {
      stSerialOpenParams sp;
      sp.Port = port.c_str();
      sp.BaudRate = cbBaudRate->currentText().toInt();
      sp.ReadTotalTimeoutConstant = 2000;
      sp.DtrControl = 0;
      sp.RtsControl = 1;
      sp.ReadIntervalTimeout = 100;  // an answer of several bytes arrives whole
      channel_ = transport_->OpenChannel(&sp);
    } else {
      // ShowModemConnections fills the list in the order of connections_, so the row is also the
      // index. It is -1 when nothing is selected.
      const int row = lbModemConnections->currentRow();
      if (row < 0 || row >= static_cast<int>(connections_.size())) {
        Box(BoxKind::Information, "", "Не выбрано модемное соединение");
        return;
      }
      phone = connections_[row].phone;
      stModemOpenParams mp;
      mp.PhoneNumber = phone.c_str();
      mp.Timeout = 9000;
      mp.ModemName = "";
      channel_ = transport_->OpenChannel(&mp);
    }
    // transfer_ is a member because each later SendCommand starts its transfer from the same
    // description, over the channel opened here.
    transfer_ = {};
    static int db;
    transfer_.Database = reinterpret_cast<TIBDatabase*>(&db);
    transfer_.ChannelKey = reinterpret_cast<uintptr_t>(channel_);
    transfer_.Window = sink_.get();
    transfer_.KS = transport_;
    transfer_.UBP = module;
    // If the command can't be started, the handlers below close the channel again, so a failed
    // attempt does not keep the port or the line occupied.
    Execute();
  } catch (const JQException& e) {
    CloseChannel();
    ErrorBox(e.text);
  } catch (const std::exception& e) {
    CloseChannel();
    ErrorBox(e.what());
  }
}

// Reports failure by throwing and leaves the consequences to the caller: btnConnectClick closes
// the channel, while SendCommand shows the error and keeps the connection.
void TFormMain::Execute() {
  stUBP* module = FindModuleByDevice();
  if (!module || !module->InitTransfer || !module->ExecuteFunctionUBP)
    throw JQException(jq::kCommandFailed, kNoLibrary);
  // The handle is not kept in the window. Once the command is accepted, it comes back in the
  // result as r->Transfer, and OnTransferResult ends it there.
  TransferHandle h = module->InitTransfer(&transfer_);
  // A transfer that cannot start is a failure of the system's.
  if (!h) throw std::runtime_error(std::strerror(errno));
  try {
    module->ExecuteFunctionUBP(h, &params_);
  } catch (...) {
    // A refused command (the module busy, say) leaves no transfer behind.
    if (module->DeInitTransfer) module->DeInitTransfer(h);
    throw;
  }
}

void TFormMain::Disconnect() {
  // The ports are listed again before SetConnected, which enables the connect button only when
  // there is at least one.
  CloseChannel();
  FillPortList();
  SetConnected(false);
  btnConnect->setFocus();
}

// Callers put a command's data into params_ beforehand; only the code and the address are written
// here. An error at this point leaves the channel open, unlike an error that arrives as a result.
void TFormMain::SendCommand(int code) {
  if (!FindModuleByDevice() && !sender_) {
    Box(BoxKind::Information, "", kNoLibrary);
    return;
  }
  params_.CommandCode = static_cast<uint8_t>(code);
  params_.AdapterAddress = kModemAdapterAddress;
  // On the line adapter a command goes to the address in edNetAddr, except for reading the clock
  // and the modem settings, which keep the modem adapter's address. With "12" in the field, code 6
  // is sent to address 12.
  if (LineAdapter() && code != kCmdAdapterClock && code != kCmdAdapterModem) {
    const auto a = AdapterAddressOf(S(edNetAddr->text()));
    if (!a) {
      Box(BoxKind::Warning, "Предупреждение", kBadAddress);
      return;
    }
    params_.AdapterAddress = *a;
  }
  if (sender_) {
    sender_(params_);
    return;
  }
  try {
    Execute();
  } catch (const JQException& e) {
    ErrorBox(e.text);
  } catch (const std::exception& e) {
    ErrorBox(e.what());
  }
}

void TFormMain::OnTransferResult(uintptr_t code, const stTransferResult* r) {
  // Every result ends its own transfer (the clock set too: the read-back
  // runs in a transfer of its own).
  ResultTransfer t{r ? r->UBP : nullptr, r ? r->Transfer : nullptr};
  try {
    HandleResult(code, r, t);
  } catch (const JQException& e) {
    // The channel is closed and the window set back first, then the transfer is ended, and the
    // message comes last, when nothing is left to clean up behind it.
    CloseChannel();
    SetConnected(false);
    t.End();
    ErrorBox(e.text);
    return;
  } catch (const std::exception& e) {
    CloseChannel();
    SetConnected(false);
    t.End();
    ErrorBox(e.what());
    return;
  }
  t.End();
}

void TFormMain::ResultTransfer::End() {
  // The handle is cleared before the module is called. A second End then finds nothing to do,
  // which matters after a clock set, where HandleResult has already ended the transfer.
  TransferHandle h = transfer;
  transfer = nullptr;
  if (!h || !ubp || !ubp->DeInitTransfer) return;
  try {
    ubp->DeInitTransfer(h);
  } catch (...) {
  }
}

void TFormMain::OnTransferProgress(uintptr_t transfer, intptr_t syncro) {
  // The module sends the address of its own function with the message, and calling it here gives
  // the module its turn while the window handles messages. A zero address is ignored, and an
  // exception from the module is kept out of the message handling.
  if (auto f = reinterpret_cast<TSyncroFunc>(syncro)) {
    try {
      f(static_cast<intptr_t>(transfer), kMsgProgress, nullptr);
    } catch (...) {
    }
  }
}

void TFormMain::HandleResult(uintptr_t code, const stTransferResult* r, ResultTransfer& t) {
  // Device is untyped in the result and is read as a parameter block. It can be missing, so each
  // use below tests it.
  const auto* block = r ? static_cast<const stQJXQparams*>(r->Device) : nullptr;
  switch (code) {
    case kCmdBreak:
      CloseChannel();
      SetConnected(false);
      return;
    case kCmdError:
      // An error answer ends the connection.
      throw JQException(r ? r->ErrorCode : jq::kCommandFailed, r ? std::string(r->ErrorText) : std::string("Ошибка"));
    case kCmdAdapterConnectQj:
    case kCmdAdapterConnectXq:
      // Has to precede ShowParamsBlock, because SetConnected clears the device name that the block
      // fills in.
      SetConnected(true);
      if (block) ShowParamsBlock(*block, static_cast<int>(code));
      if (code == kCmdAdapterConnectXq) {
        // Address 255 is treated apart: the network tab is hidden and ShowParamsBlock leaves the
        // device list unread. Any other address is offered as the starting value for the new one.
        if (edNetAddr->text() != "255")
          edNewNetAddr->setText(edNetAddr->text());
        else
          ShowTab(TabSheet3, "Сеть", false);
      }
      btnDisconnect->setFocus();
      return;
    case kCmdAdapterClock:
    case kCmdAdapterDevices:
    case kCmdAdapterModem:
      if (block) ShowParamsBlock(*block, static_cast<int>(code));
      return;
    case kCmdAdapterSetClock:
      // This transfer ends before the read-back starts: ending a transfer
      // may cancel what waits on the channel.
      t.End();
      // Reads the clock back, so that the time shown is what the adapter reports and not what was
      // sent to it.
      SendCommand(kCmdAdapterClock);
      Box(BoxKind::Information, "", "Время в ЯЖ синхронизировано с временем в ПК");
      return;
    case kCmdAdapterSetGeneral:
      if (LineAdapter()) {
        // The adapter now answers at the new address, so it is copied to the connection field and
        // the connection made with the old one is dropped. The next connect uses the new address.
        edNetAddr->setText(edNewNetAddr->text());
        Disconnect();
      } else {
        Box(BoxKind::Information, "", "Установлена величина корректировки RTS");
      }
      return;
    case kCmdAdapterSetDevices:
      Box(BoxKind::Information, "", "Сохранен список подключенных приборов");
      return;
    case kCmdAdapterSetModem:
      Box(BoxKind::Information, "", "Установлены настройки модема");
      return;
    // An unknown code changes nothing in the window, but OnTransferResult still ends its transfer.
    default:
      return;
  }
}

// ---- parameter tabs -------------------------------------------------------------------------

void TFormMain::ShowParamsBlock(const stQJXQparams& p, int code) {
  // The answer to connecting the modem adapter fills every tab at once. The other codes show only
  // their own part, so edits on the remaining tabs are kept.
  const bool all = code == kCmdAdapterConnectQj;
  if (all || code == kCmdAdapterConnectXq) {
    meDevName->setText(Q(qjxq::AdapterTypeName(p)) + QString("-0%1").arg(p.Model));
  }
  if (all || code == kCmdAdapterClock) {
    // The bytes are packed decimal with the seconds first, and byte 5 is not shown. Bytes 56 34 12
    // 09 08 xx 24 in hex give "09.08.24 12:34:56".
    const uint8_t* c = p.Clock;
    meTime->setText(TwoDigits(c[3]) + "." + TwoDigits(c[4]) + "." + TwoDigits(c[6]) + " " + TwoDigits(c[2]) + ":" +
                    TwoDigits(c[1]) + ":" + TwoDigits(c[0]));
    // The stored value is unsigned and shifted by 30, so 25 is shown as -5 and 30 as 0.
    edRTC->setValue(int{p.RtcCorrection} - 30);
  }
  if (all || code == kCmdAdapterDevices || (code == kCmdAdapterConnectXq && edNetAddr->text() != "255")) {
    // devices_ is the window's working copy. Adding, changing and deleting meters touches only
    // this copy until btnSetArrayDevicesClick sends it.
    std::copy(std::begin(p.DeviceList), std::end(p.DeviceList), devices_.begin());
    ShowDeviceList();
  }
  if (all || code == kCmdAdapterModem) {
    meTime1->setText(Q(TimeText(p.LineSeizeTime)));
    meTime2->setText(Q(TimeText(p.LineReleaseTime)));
    const char* const texts[] = {p.InitString, p.OkString, p.AnswerString, p.RingString};
    std::array<QString, 4> shown;
    // A text that fills its whole field may have no terminating zero, so the length is bounded by
    // the field's size before the string is built.
    for (int i = 0; i < 4; ++i) shown[i] = Q(TrimText(std::string(texts[i], strnlen(texts[i], qjxq::kTextSize))));
    ModemTexts(shown);
    // setText does not emit textEdited, so the modem that fits the new init string has to be
    // looked up explicitly.
    SelectModemByInitString();
  }
}

void TFormMain::ModemTexts(const std::array<QString, 4>& texts) {
  // The order must be the same as in the callers' arrays: init, ok, answer, ring.
  QLineEdit* const edits[] = {edInitString, edOkString, edAnswerString, edRingString};
  for (int i = 0; i < 4; ++i) {
    // Room for the whole text: a line edit cuts what it is given to its
    // length limit, and the cut text would be written back.
    const int typed = edits[i]->property(kTypedLimit).toInt();
    // With an operator's limit of 40, a text of 55 characters sets the maximum to 55, and a text
    // of 10 sets it back to 40.
    edits[i]->setMaxLength(std::max(typed, static_cast<int>(texts[i].size())));
    edits[i]->setText(texts[i]);
  }
}

void TFormMain::ShowDeviceList() {
  lbDevices->clear();
  bool fast = false;
  for (const std::string& l : DeviceListLines(devices_, &fast)) lbDevices->addItem(Q(l));
  // With no meters there is no speed to derive, so the operator's choice is left as it stands.
  if (lbDevices->count() > 0) cbBaudRateDev->setCurrentIndex(fast ? 1 : 0);
}

void TFormMain::LoadModemTab() {
  modems_ = folders_.LoadModemList();
  cbModem->clear();
  for (const TQji& q : modems_) cbModem->addItem(Q(q.name));
  // Row 0 is a starting point; the search that follows moves to the modem whose init string is in
  // the edit.
  cbModem->setCurrentIndex(0);
  SelectModemByInitString();
}

void TFormMain::SelectModemByInitString() {
  const QString init = edInitString->text();
  // The first match wins, ignoring case. Setting the row does not emit activated, so the other
  // three texts are not replaced by those of the modem found.
  for (size_t i = 0; i < modems_.size(); ++i)
    if (Q(modems_[i].init).compare(init, Qt::CaseInsensitive) == 0) {
      cbModem->setCurrentIndex(static_cast<int>(i));
      return;
    }
  // Without a match the first entry is shown, or no entry when the list is empty.
  cbModem->setCurrentIndex(modems_.empty() ? -1 : 0);
}

void TFormMain::btnSyncroTimeClick(TDateTime now) {
  FillClockCommand(params_, now);
  SendCommand(kCmdAdapterSetClock);
}

void TFormMain::btnSetGeneralClick() {
  if (LineAdapter()) {
    // Both addresses are checked before anything is written: the new one goes into the block, and
    // SendCommand needs the current one to reach the adapter.
    const auto to = AdapterAddressOf(S(edNewNetAddr->text()));
    if (!to || !AdapterAddressOf(S(edNetAddr->text()))) {
      Box(BoxKind::Warning, "Предупреждение", kBadAddress);
      return;
    }
    params_.NewAdapterAddress = *to;
  } else {
    FillRtcCommand(params_, edRTC->value());
  }
  SendCommand(kCmdAdapterSetGeneral);
}

void TFormMain::btnSetArrayDevicesClick() {
  // The prepared words are stored back before they are sent, so the window's list and the
  // adapter's list hold the same values afterwards.
  devices_ = PreparedWords(devices_, cbBaudRateDev->currentText() == "9600");
  FillDeviceCommand(params_, devices_);
  SendCommand(kCmdAdapterSetDevices);
}

void TFormMain::btnSetQJModemParamClick() {
  const auto seize = MinutesOf(S(meTime1->text()));
  const auto release = MinutesOf(S(meTime2->text()));
  // Times are minutes since midnight, so 23:59 is 1439 and is the last one accepted. A text that
  // gives no time at all is refused with the same message.
  if (!seize || !release || *seize > 1439 || *release > 1439) {
    ErrorBox("Неверно задано время захвата или освобождения линии");
    return;
  }
  FillModemCommand(params_, *seize, *release,
                   {S(edInitString->text()), S(edOkString->text()), S(edAnswerString->text()), S(edRingString->text())});
  SendCommand(kCmdAdapterSetModem);
}

std::optional<int> TFormMain::AskAddress(const QString& caption, int start, const std::vector<uint8_t>& taken) {
  const auto a = prompts_.address(caption, start, taken);
  // An answer outside 1 to 127 counts as cancelled. Callers can then convert it to a byte, and it
  // fits the seven address bits that btnEditServerClick masks out.
  if (!a || *a < 1 || *a > 127) return std::nullopt;
  return a;
}

void TFormMain::btnAddServerClick() {
  if (lbDevices->count() > static_cast<int>(devices_.size())) return;
  // With every slot used the address is asked all the same and kept nowhere.
  const auto others = OtherAddresses(devices_, -1);
  const auto a = AskAddress("Добавить прибор", 1, others);
  // Taken addresses are tested again here because prompts_.address can be replaced by one that
  // does not refuse them.
  if (!a || std::find(others.begin(), others.end(), *a) != others.end()) return;
  AddDevice(devices_, static_cast<uint8_t>(*a));
  ShowDeviceList();
}

void TFormMain::btnEditServerClick() {
  const int line = lbDevices->currentRow();
  // The selected row is translated to a position in devices_, which need not be the same number. A
  // negative result means that no listed meter is selected.
  const int slot = SlotOfLine(devices_, line);
  if (slot < 0) return;
  // Every listed address counts, the edited meter's own too.
  const auto others = OtherAddresses(devices_, -1);
  // The low seven bits of a word are the address; the bit above is not part of it. A word of 0x85
  // opens the dialog with 5.
  const auto a = AskAddress("Изменить прибор", devices_[slot] & 0x7F, others);
  if (!a || std::find(others.begin(), others.end(), *a) != others.end()) return;
  // EditDevice takes the row of the list, not the slot found above.
  EditDevice(devices_, line, static_cast<uint8_t>(*a));
  ShowDeviceList();
}

void TFormMain::BitBtn9Click() {
  if (DeleteDevice(devices_, lbDevices->currentRow())) ShowDeviceList();
}

// ---- modem connections ------------------------------------------------------------------------

void TFormMain::ShowModemConnections() {
  lbModemConnections->clear();
  // One line is added for each record in the same order, which lets the edit, delete and connect
  // handlers use the row as an index.
  for (const TModemConnection& c : connections_) lbModemConnections->addItem(Q(c.name));
}

void TFormMain::SaveModemConnections() {
  // An empty text means the file was written. After a failure the list is still drawn from memory,
  // so the change remains visible until cbMethodChange reads the file again.
  const std::string error = folders_.SaveModemConnections(connections_);
  if (!error.empty()) ErrorBox(error);
  ShowModemConnections();
}

void TFormMain::btnAddMCClick() {
  // The whole list is saved after each addition, change or deletion, so there is no separate save
  // step.
  if (auto c = prompts_.connection("Добавить модемное соединение", {})) {
    connections_.push_back(*c);
    SaveModemConnections();
  }
}

void TFormMain::btnEditMCClick() {
  const int row = lbModemConnections->currentRow();
  if (row < 0 || row >= static_cast<int>(connections_.size())) return;
  if (auto c = prompts_.connection("Изменить модемное соединение", connections_[row])) {
    connections_[row] = *c;
    SaveModemConnections();
  }
}

void TFormMain::btnDeleteMCClick() {
  const int row = lbModemConnections->currentRow();
  // With nothing selected the row is -1, and erasing at that position would be undefined
  // behaviour.
  if (row < 0 || row >= static_cast<int>(connections_.size())) return;
  connections_.erase(connections_.begin() + row);
  SaveModemConnections();
}

// ---- files ------------------------------------------------------------------------------------

void TFormMain::N1Click() {
  const auto name = prompts_.modemName();
  if (!name) return;
  // An empty path is the answer for a name that can't be used, and nothing has been written by
  // then.
  const std::string path = folders_.QjiPath(S(*name));
  if (path.empty()) {
    ErrorBox("Недопустимое название модема");
    return;
  }
  TQji q;
  q.name = TrimText(S(*name));
  q.init = TrimText(S(edInitString->text()));
  q.ok = TrimText(S(edOkString->text()));
  q.answer = TrimText(S(edAnswerString->text()));
  q.ring = TrimText(S(edRingString->text()));
  std::error_code ec;
  // The form with an error code does not throw. If the folder can't be made, the write that
  // follows fails and reports it.
  std::filesystem::create_directories(folders_.User(), ec);
  const std::string error = WriteFileBytes(path, WriteQji(q));
  if (!error.empty()) {
    ErrorBox(error);
    return;
  }
  // Reading the list again brings in the new file, and the search by init string then selects a
  // matching entry.
  LoadModemTab();
}

// The values are filled in even when a time can't be read, with 0 in its place, so the caller must
// look at ok before using them.
TConfigValues TFormMain::WindowValues(bool* ok) {
  TConfigValues v;
  // Takes the working copy, so changes to the meter list that were not yet sent to the adapter go
  // into the file too.
  v.devices = devices_;
  const auto seize = MinutesOf(S(meTime1->text()));
  const auto release = MinutesOf(S(meTime2->text()));
  *ok = seize && release;
  v.lineSeize = seize.value_or(0);
  v.lineRelease = release.value_or(0);
  v.init = S(edInitString->text());
  v.ok = S(edOkString->text());
  v.answer = S(edAnswerString->text());
  v.ring = S(edRingString->text());
  v.rtc = edRTC->value();
  return v;
}

void TFormMain::sbSaveParamClick() {
  const QString path = prompts_.paramFile(true);
  if (path.isEmpty()) return;
  bool ok = false;
  const TConfigValues v = WindowValues(&ok);
  if (!ok) {
    ErrorBox("Неверно задано время захвата или освобождения линии");
    return;
  }
  // Separates a file that could not be created, which gets a fixed message, from other write
  // errors, whose own text is shown.
  bool notCreated = false;
  const std::string error = WriteFileBytes(S(path), WriteConfig(v), &notCreated);
  if (!error.empty()) ErrorBox(notCreated ? std::string("Невозможно создать файл для сохранения параметров ЯЖ/ЦЯ") : error);
}

void TFormMain::sbOpenParamClick() {
  const QString path = prompts_.paramFile(false);
  if (path.isEmpty()) return;
  std::string readError;
  const auto bytes = ReadFileBytes(S(path), &readError);
  if (!bytes) {
    ErrorBox(readError.empty() ? std::string("Невозможно открыть файл с параметами ЯЖ/ЦЯ") : readError);
    return;
  }
  const TConfigRead r = ReadConfig(*bytes);
  // The file is read completely before any field is touched, so one that can't be understood
  // leaves the window unchanged.
  if (!r.values) {
    ErrorBox(r.error);
    return;
  }
  const TConfigValues& v = *r.values;
  // For the line adapter only the meter list is taken over; the correction, the line times and the
  // modem texts in the file are passed by.
  if (!LineAdapter()) {
    edRTC->setValue(v.rtc);
    meTime1->setText(Q(TimeText(v.lineSeize)));
    meTime2->setText(Q(TimeText(v.lineRelease)));
    ModemTexts({Q(v.init), Q(v.ok), Q(v.answer), Q(v.ring)});
    SelectModemByInitString();
  }
  // Loading fills the window only. Nothing reaches the adapter until the operator presses the
  // buttons that send the settings.
  devices_ = v.devices;
  ShowDeviceList();
}

// ---- help and about ---------------------------------------------------------------------

void TFormMain::keyPressEvent(QKeyEvent* e) {
  // F1 is consumed here; other keys go on to the base class so that their normal handling still
  // works.
  if (e->key() == Qt::Key_F1) {
    FormHelp(kHelpKeyword);
    return;
  }
  QWidget::keyPressEvent(e);
}

bool TFormMain::FormHelp(const QString& keyword) { return ShowHelp(folders_.Program() + "/", keyword); }

void TFormMain::mnHelp_AboutClick() { prompts_.about(); }

}  // namespace dortex::qjxqini
