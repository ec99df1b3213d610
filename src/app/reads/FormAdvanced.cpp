/*
 * Sends the clear command to a portable collector through its own module and a COM port picked in
 * a modal dialog. Execute refills the port list and shows the window; btnOKClick turns the two
 * choices into a command and a channel, starts the transfer and closes the dialog. The running
 * transfer stays in reads_, and its messages come through sink_ to Dispatch after the window has
 * closed, so the object has to outlive its own exec().
 */
#include "app/reads/FormAdvanced.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/loader/ModuleLoader.h"
#include "platform/gui/GuiEvents.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace dortex::app {

namespace {
struct CollectorModel {
  const char* name;
  int32_t dll;
  int32_t baud;
};
// The name both fills the drop-down list and is compared with the chosen text on OK, so a further
// model needs only a row here.
constexpr CollectorModel kCollectors[] = {{"ЮЩ-Н1", 5, 57600}, {"ЮЩ-Н2", 9, 115200}};
}  // namespace

TFormAdvanced::TFormAdvanced(IReadHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  setObjectName("FormAdvanced");
  setWindowTitle("Очистить память ЮЩ-Н");
  // A title without buttons: the dialog ends by "OK" or "Отмена" (Esc).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setProperty("helpKeyword", QStringLiteral("clear_zln"));
  ListPorts = [] { return ListSerialPorts(); };
  sink_ = new QtMessageSink([this](const Message& m) { Dispatch(m); }, this);
  auto* l = new QVBoxLayout(this);
  auto* f = new QFormLayout;
  cbZLN = new QComboBox;
  cbZLN->setObjectName("cbZLN");
  for (const auto& c : kCollectors) cbZLN->addItem(c.name);
  cbPort = new QComboBox;
  cbPort->setObjectName("cbPort");
  f->addRow("Тип ЮЩ-Н", cbZLN);
  f->addRow("Порт ПК", cbPort);
  l->addLayout(f);
  lbZln = new QLabel("Нажмите 'ОК' и включите ЮЩ-Н");
  l->addWidget(lbZln);
  auto* b = new QHBoxLayout;
  btnOK = new QPushButton("OK");
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  BitBtn2 = new QPushButton("Отмена");
  BitBtn2->setObjectName("BitBtn2");
  b->addStretch();
  b->addWidget(btnOK);
  b->addWidget(BitBtn2);
  l->addLayout(b);
  // Sized to its contents with a 5-pixel border.
  l->setContentsMargins(5, 5, 5, 5);
  // The window follows the layout's size hint and cannot be resized by hand.
  l->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormAdvanced::EndAllReads() { reads_.ReleaseAll(nullptr); }

TFormAdvanced::~TFormAdvanced() {
  reads_.ReleaseAll(nullptr);
}

int TFormAdvanced::Execute() {
  const int keep = cbPort->currentIndex();
  cbPort->clear();
  cbPort->addItems(QString::fromStdString(ListPorts ? ListPorts() : std::string()).split("\r\n", Qt::SkipEmptyParts));
  // The port is kept by position, not by name: with none chosen before, the first is taken;
  // position 1 stays 1 while at least two ports are listed.
  cbPort->setCurrentIndex(keep == -1 ? (cbPort->count() ? 0 : -1) : (keep < cbPort->count() ? keep : -1));
  btnOK->setEnabled(cbPort->count() > 0);
  return exec();
}

void TFormAdvanced::btnOKClick() {
  const CollectorModel* model = nullptr;
  for (const auto& c : kCollectors)
    if (cbZLN->currentText() == c.name) model = &c;
  if (!model) return;
  ModuleLoader* loader = host_.Loader();
  // A missing loader also gives a null module, so past the check below the loader can be used
  // without another test.
  stUBP* module = loader ? loader->FindModuleByDllId(model->dll) : nullptr;
  if (!module) {
    ShowReadBox(BoxKind::Information, "Библиотека для выбранного прибора не загружена", " ");
    accept();
    return;
  }
  stFunctionParams cmd{};
  cmd.CommandCode = kCmdClearCollector;
  cmd.Scheduled = 0;
  auto read = std::make_unique<ActiveRead>();
  read->ubp = module;
  read->ks = loader->GetTransport(kTransportSerial);
  ChannelRecord channel;
  channel.kind = kTransportSerial;
  channel.text1 = cbPort->currentText().toStdString();
  channel.serial.BaudRate = model->baud;
  channel.serial.ReadTotalTimeoutConstant = 2000;
  channel.serial.DtrControl = 1;
  channel.serial.RtsControl = 0;
  try {
    // The clearing gets a connection of its own, as every transfer does.
    StartReadTransfer(*read, host_, sink_, channel, cmd);
    // Stored only once the start has returned; if it throws, the local pointer still owns the
    // record and frees it.
    reads_.Add(std::move(read));
  } catch (const JQException& e) {
    ShowReadBox(BoxKind::Warning, e.text);
  } catch (const std::exception& e) {
    ShowReadBox(BoxKind::Error, e.what());
  }
  accept();
}

// A finish message carries a result pointer in lparam, which EndSimpleRead gets together with the
// list the read is in. Progress goes on unchanged, and other messages are dropped.
void TFormAdvanced::Dispatch(const Message& m) {
  if (m.msg == kMsgFinished)
    EndSimpleRead(reads_, nullptr, m.wparam, reinterpret_cast<stTransferResult*>(m.lparam), kCmdClearCollector,
                  "Память ЮЩ-Н очищена");
  else if (m.msg == kMsgProgress)
    CallProgress(m.msg, m.wparam, m.lparam);
}

}  // namespace dortex::app
