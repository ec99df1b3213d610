#include "app/main/FormSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/main/Messages.h"
#include "core/Extfunctions.h"
#include "platform/settings/SettingsStore.h"

namespace dortex::app {

namespace {
// The integer key filter of the connection limit: a key that would not leave
// a whole number is dropped with a beep.
class IntegerKeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    QString t = ke->text();
    if (t.size() != 1 || !t[0].isPrint()) return false;
    auto* edit = static_cast<QLineEdit*>(obj);
    std::string text = edit->selectedText().isEmpty() ? edit->text().toStdString() : std::string();
    char32_t key = t[0].unicode();
    FilterNumericKey(text, &key, false);
    return key == 0;
  }
};

QLineEdit* NumberEdit(const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  return e;
}
}  // namespace

TFormSettings::TFormSettings(MainSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
  setObjectName("FormSettings");
  setWindowTitle("Настройки");
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);

  pages = new QTabWidget(this);

  auto* ui = new QWidget;
  auto* uiLay = new QVBoxLayout(ui);
  chkAskToClose = new QCheckBox("Запрашивать подтверждение при выходе");
  chkAskToClose->setObjectName("chkAskToClose");
  chkMinToTray = new QCheckBox("Сворачивать в область уведомлений");
  chkMinToTray->setObjectName("chkMinToTray");
  auto* btnClear = new QPushButton("Сбросить все сохраняемые параметры");
  btnClear->setObjectName("btnClearGuiSettings");
  btnClear->setAutoDefault(false);
  uiLay->addWidget(chkAskToClose);
  uiLay->addWidget(chkMinToTray);
  uiLay->addWidget(btnClear);
  uiLay->addStretch();
  pages->addTab(ui, "Интерфейс");

  auto* link = new QWidget;
  auto* linkLay = new QVBoxLayout(link);
  auto* maxLay = new QFormLayout;
  edtMaxQueryConnections = NumberEdit("edtMaxQueryConnections");
  edtMaxQueryConnections->installEventFilter(new IntegerKeyFilter(edtMaxQueryConnections));
  maxLay->addRow("Количество соединений", edtMaxQueryConnections);
  linkLay->addLayout(maxLay);
  auto* grpModem = new QGroupBox("Модем (TAPI)");
  auto* modemLay = new QFormLayout(grpModem);
  edtModemNumberPrefix = NumberEdit("edtModemNumberPrefix");
  edtModemTimeout = NumberEdit("edtModemTimeout");
  modemLay->addRow("Префикс набора номера", edtModemNumberPrefix);
  modemLay->addRow("Таймаут чтения, мс", edtModemTimeout);
  linkLay->addWidget(grpModem);
  grpSerialLink = new QGroupBox("COM-порт (RS-232)");
  grpSerialLink->setObjectName("grpSerialLink");
  grpSerialLink->setCheckable(true);
  grpSerialLink->setChecked(false);
  auto* comLay = new QFormLayout(grpSerialLink);
  edtComReadTimeout = NumberEdit("edtComReadTimeout");
  edtComCharTimeout = NumberEdit("edtComCharTimeout");
  comLay->addRow("Таймаут чтения, мс", edtComReadTimeout);
  comLay->addRow("Межбайтовый таймаут, мс", edtComCharTimeout);
  linkLay->addWidget(grpSerialLink);
  grpEthernet = new QGroupBox("Ethernet адаптер");
  grpEthernet->setObjectName("grpEthernet");
  grpEthernet->setCheckable(true);
  grpEthernet->setChecked(false);
  auto* moxaLay = new QFormLayout(grpEthernet);
  edtMoxaReadTimeout = NumberEdit("edtMoxaReadTimeout");
  edtMoxaCharTimeout = NumberEdit("edtMoxaCharTimeout");
  moxaLay->addRow("Таймаут чтения, мс", edtMoxaReadTimeout);
  moxaLay->addRow("Межбайтовый таймаут, мс", edtMoxaCharTimeout);
  linkLay->addWidget(grpEthernet);
  linkLay->addStretch();
  pages->addTab(link, "Связь");

  auto* log = new QWidget;
  auto* logLay = new QVBoxLayout(log);
  chkLogging = new QCheckBox("Вести журнал событий обмена*");
  chkLogging->setObjectName("chkLogging");
  chkLogging->setChecked(false);
  chkLogClear = new QCheckBox("Очищать журнал при запуске программы");
  chkLogClear->setObjectName("chkLogClear");
  chkLogClear->setChecked(true);
  logLay->addWidget(chkLogging);
  logLay->addWidget(chkLogClear);
  auto* note = new QLabel("* Для всупления изменений в силу необходимо перезапустить программу.");
  note->setWordWrap(true);
  logLay->addWidget(note);
  logLay->addStretch();
  pages->addTab(log, "Журнал событий обмена");
  pages->setCurrentIndex(0);

  auto* buttons = new QDialogButtonBox;
  auto* btnOk = buttons->addButton("Применить", QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  auto* btnCancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");

  auto* lay = new QVBoxLayout(this);
  lay->addWidget(pages);
  lay->addWidget(buttons);

  connect(btnOk, &QPushButton::clicked, this, &TFormSettings::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnClear, &QPushButton::clicked, this, &TFormSettings::btnClearGuiSettingsClick);

  FormShow();
}

void TFormSettings::FormShow() {
  chkAskToClose->setChecked(settings_.AskToClose);
  chkMinToTray->setChecked(settings_.MinToTray);
  grpSerialLink->setChecked(settings_.UseComSettings);
  grpEthernet->setChecked(settings_.UseMoxaSettings);
  edtMaxQueryConnections->setText(QString::number(settings_.GlobalMaxQueryConnections));
  edtComReadTimeout->setText(QString::number(settings_.ComReadTimeout));
  edtComCharTimeout->setText(QString::number(settings_.ComCharTimeout));
  edtMoxaReadTimeout->setText(QString::number(settings_.MoxaReadTimeout));
  edtMoxaCharTimeout->setText(QString::number(settings_.MoxaCharTimeout));
  edtModemTimeout->setText(QString::number(settings_.ModemTimeout));
  edtModemNumberPrefix->setText(QString::fromStdString(settings_.GlobalModemNumberPrefix));

  // The log switches as stored; reading stops at the first value that
  // cannot be read, and a box not read keeps its designed state.
  auto& store = SettingsStore::Instance();
  auto logging = store.GetInteger(kSettingsKey, "Logging");
  if (!logging) return;
  chkLogging->setChecked(*logging != 0);
  auto logClear = store.GetInteger(kSettingsKey, "LogClear");
  if (logClear) chkLogClear->setChecked(*logClear != 0);
}

bool TFormSettings::TakeNumber(QLineEdit* edit, const QString& label, int32_t min, int32_t& member) {
  int32_t v = 0;
  if (!ParseDecimal(edit->text().trimmed().toStdString(), v)) return true;  // keeps the member
  if (v < min) {
    ShowWarning(this, QString("Значение \"%1\" должно быть не меньше %2.").arg(label).arg(min), "Настройки");
    for (QWidget* w = edit->parentWidget(); w; w = w->parentWidget())
      if (int i = pages->indexOf(w); i >= 0) pages->setCurrentIndex(i);
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  member = v;
  return true;
}

void TFormSettings::btnOkClick() {
  // Every number is checked before anything changes, so a refused value
  // leaves the members and the stored settings as they were.
  MainSettings s = settings_;
  s.AskToClose = chkAskToClose->isChecked();
  s.MinToTray = chkMinToTray->isChecked();
  if (!TakeNumber(edtMaxQueryConnections, "Количество соединений", kMinConnections, s.GlobalMaxQueryConnections))
    return;
  s.UseComSettings = grpSerialLink->isChecked();
  if (!TakeNumber(edtComReadTimeout, "COM-порт: таймаут чтения", kMinTimeout, s.ComReadTimeout)) return;
  if (!TakeNumber(edtComCharTimeout, "COM-порт: межбайтовый таймаут", kMinTimeout, s.ComCharTimeout)) return;
  s.GlobalModemNumberPrefix = edtModemNumberPrefix->text().trimmed().toStdString();
  if (!TakeNumber(edtModemTimeout, "Модем: таймаут чтения", kMinTimeout, s.ModemTimeout)) return;
  s.UseMoxaSettings = grpEthernet->isChecked();
  if (!TakeNumber(edtMoxaReadTimeout, "Ethernet: таймаут чтения", kMinTimeout, s.MoxaReadTimeout)) return;
  if (!TakeNumber(edtMoxaCharTimeout, "Ethernet: межбайтовый таймаут", kMinTimeout, s.MoxaCharTimeout)) return;
  settings_ = s;
  WriteDialogSettings(SettingsStore::Instance(), settings_, chkLogging->isChecked(), chkLogClear->isChecked());
  accept();
}

void TFormSettings::btnClearGuiSettingsClick() { SettingsStore::Instance().DeleteKey(kGuiKey); }

}  // namespace dortex::app
