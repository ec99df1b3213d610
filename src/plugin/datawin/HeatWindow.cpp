/*
 * Builds the device and heat-input boxes of a data window and keeps their texts in step with three
 * queries: the current values, the devices and the models. BuildHeatPanels creates the edits and
 * then registers observers, which refill all the texts whenever one of the queries opens or
 * scrolls. ChartTitles reads the model and number back from those edits, so it needs the panels
 * built first.
 */
#include "plugin/datawin/HeatWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>

#include <cstdio>

#include "plugin/datawin/DeviceBox.h"

namespace dortex::datawin {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const QColor kInput1(255, 182, 193);
const QColor kInput2(240, 230, 140);

}  // namespace

QColor HeatInputColour(const std::string& name) {
  // The prefix may stand anywhere in the name; a name with neither gives an invalid colour.
  if (name.find("C1_") != std::string::npos) return kInput1;
  if (name.find("C2_") != std::string::npos) return kInput2;
  return QColor();
}

std::string DevNumText(int64_t number) {
  char b[32];
  // Pads with zeros to eight digits, and a longer number keeps all its digits; 32 bytes hold any
  // 64-bit value.
  std::snprintf(b, sizeof b, "%08lld", static_cast<long long>(number));
  return b;
}

void HeatWindowBase::BuildHeatPanels(TIBQuery* current) {
  current_ = current;
  const DeviceBox box = AddDeviceBox(Panel6, infoLayout, true);
  edModel = box.model;
  edNumber = box.number;
  edPtr = box.consumer;
  edPst = box.supplier;
  edAir = box.air;
  edCold = box.cold;

  auto* inputs = new QGroupBox("Тепловые вводы", Panel6);
  auto* gl = new QGridLayout(inputs);
  auto input = [inputs, gl, this](int row, const QColor& colour, const char* text, QFrame*& shape, QCheckBox*& check,
                                  QLineEdit*& scheme) {
    shape = new QFrame(inputs);
    shape->setFixedSize(12, 12);
    // Without this the frame would not paint its own Window colour, and the mark would not show.
    shape->setAutoFillBackground(true);
    QPalette pal = shape->palette();
    pal.setColor(QPalette::Window, colour);
    shape->setPalette(pal);
    check = new QCheckBox(QString::fromUtf8(text), inputs);
    check->setChecked(true);
    check->setProperty("Tag", row + 1);
    scheme = new QLineEdit(inputs);
    scheme->setReadOnly(true);
    scheme->setFocusPolicy(Qt::NoFocus);
    scheme->setMaximumWidth(40);
    gl->addWidget(shape, row, 0);
    gl->addWidget(check, row, 1);
    gl->addWidget(scheme, row, 2);
    // The parameter is a reference to the member pointer; the lambda takes this copy of the
    // pointer, so it does not refer to a parameter that is gone when the click comes.
    QCheckBox* c = check;
    // The clicked signal comes from the operator only, so a setChecked call in code does not run
    // InputBoxClicked.
    QObject::connect(c, &QCheckBox::clicked, this, [this, c] { InputBoxClicked(c); });
  };
  input(0, kInput1, "Ввод 1, схема:", shpS1, chbS1, edScheme1);
  input(1, kInput2, "Ввод 2, схема:", shpS2, chbS2, edScheme2);
  infoLayout->addWidget(inputs);
  // Registered last because ShowHeatInfo writes to the edits without a null check. The device and
  // model queries must exist by now.
  for (TIBQuery* q : {current, qrDevices, qrModels})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowHeatInfo();
    });
}

void HeatWindowBase::ShowHeatInfo() {
  // The air and cold members stay null in this temporary box; ShowDeviceBox does not touch them,
  // and they are filled below.
  ShowDeviceBox({edModel, edNumber, edPtr, edPst}, *qrModels, *qrDevices);
  auto text = [this](const char* name) -> QString {
    TField* f = current_ && current_->Active() ? current_->FindField(name) : nullptr;
    return f && !f->IsNull() ? Q(f->DisplayText()) : QString();
  };
  // The temperatures read as their cells in the current grid do (a value
  // without a valid quality code is not shown as a number).
  auto cell = [this, &text](const char* name) -> QString {
    TField* f = current_ && current_->Active() && !current_->IsEmpty() ? current_->FindField(name) : nullptr;
    if (!f) return QString();
    // A text from CellText wins; without one the field's display text is used, empty for a null
    // field.
    if (auto t = CellText(*current_, current_->RecNo(), *f)) return Q(*t);
    return text(name);
  };
  edAir->setText(cell("C1_TA"));
  edCold->setText(cell("C1_TCW"));
  edScheme1->setText(text("C1_SSHM"));
  edScheme2->setText(text("C2_SSHM"));
}

QColor HeatWindowBase::CellColour(TIBQuery&, TField& f) { return HeatInputColour(f.FieldName()); }

std::vector<UnitDef> HeatWindowBase::Units() const {
  return {{0, "Гкал", "Гкал", "кгс/см2"}, {1, "ГДж", "ГДж", "МПа"}, {2, "MWh", "MWh", "bar"}};
}

std::string HeatWindowBase::CurrentSql(int skip) const {
  // Rows run from the oldest date, so a skip of 10 leaves out the ten oldest and keeps the newest.
  const std::string rest = "* from " + CurrentTable() + " where HDR_ID=:HDR_ID order by CURDATE";
  if (skip <= 0) return "select " + rest;
  return "select skip(" + std::to_string(skip) + ") " + rest;
}

std::vector<std::pair<std::string, TIBQuery*>> HeatWindowBase::ReportDataSets() {
  auto sets = DataWindowBase::ReportDataSets();
  sets.emplace_back("dsTotalFirst", qrTotalFirst);
  sets.emplace_back("dsTotalLast", qrTotalLast);
  return sets;
}

std::string HeatWindowBase::ReportPressureUnit(const UnitDef& unit) const {
  // Only the first system's pressure unit needs markup, for its raised 2; the others go out as
  // they are.
  return unit.code == 0 ? "кгс/см<sup>2</sup>" : unit.pressure;
}

QStringList HeatWindowBase::ChartTitles() {
  // One line, whatever the boxes hold.
  return {Q(DeviceWord()) + " " + edModel->text() + ", зав. №" + edNumber->text()};
}

}  // namespace dortex::datawin
