/*
 * Shows the archives read from a collector as checked rows and gives back which ones the operator
 * left checked. FillArchiveList turns the block into rows; GetSelection and HighSpeed later read
 * the present state of the widgets. Rows stand in the order of the block's entries and are not
 * sorted, so byte i of the selection belongs to entry i.
 */
#include "app/reads/Zln2Archives.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "runtime/DateTime.h"

namespace dortex::app {

std::string CollectorModelName(int8_t code, int32_t& serial) {
  switch (code) {
    case 0: return "НРВ-Н1";
    case 1: return "НРВ-Н2";
    case 2: return "НРВ-Н3";
    case 3:
      // The cast makes the shift unsigned, so a negative serial also counts as having high bits.
      // Serial 32773 (0x8005) gives "VA-Z" and is cut to 5; serial 1234 gives "ZA-R1" and stays as
      // it is.
      if (static_cast<uint32_t>(serial) >> 15) {
        serial &= 0x7FFF;
        return "VA-Z";
      }
      return "ZA-R1";
    case 5: return "НРВ-Н13";
    case 6: return "НРВ-Н12";
    case 7: return "НРВ-Н100";
    case 8: return "ЩЮ-02";
    case 9: return "ЖЮ-Н2";
    case 10: return "НРВ-Н5";
    case 14: return "НРВ-Н120";
    case 15: return "НРВ-Н130";
    case 16: return "НРВ-Н20";
    case 17: return "НРВ-Н30";
    case 18: return "ЩЮ-03";
    default: return "";
  }
}

TfrmZln2Archives::TfrmZln2Archives(QWidget* parent) : QDialog(parent) {
  setObjectName("frmZln2Archives");
  setWindowTitle("Архивы ЮЩ-Н2");
  resize(423, 310);
  auto* l = new QVBoxLayout(this);
  lvDevices = new QTreeWidget;
  lvDevices->setObjectName("lvDevices");
  lvDevices->setRootIsDecorated(false);
  lvDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDevices->setHeaderLabels({"№", "Прибор", "Зав. номер", "Время"});
  // Each column is as wide as its least width at first and never narrower.
  static constexpr int kWidths[] = {60, 100, 100, 120};
  for (int i = 0; i < 4; ++i) lvDevices->setColumnWidth(i, kWidths[i]);
  // The header has one least size for all its columns, so it gets the smallest width, 60; the
  // handler below holds the wider columns to theirs.
  lvDevices->header()->setMinimumSectionSize(kWidths[0]);
  // The last column keeps its width too: the list does not stretch it.
  lvDevices->header()->setStretchLastSection(false);
  connect(lvDevices->header(), &QHeaderView::sectionResized, this, [this](int c, int, int width) {
    // resizeSection raises sectionResized again, now with the least width itself, so the test
    // fails and the calls end there.
    if (c >= 0 && c < 4 && width < kWidths[c]) lvDevices->header()->resizeSection(c, kWidths[c]);
  });
  // Without this the header sends no sectionClicked.
  lvDevices->header()->setSectionsClickable(true);
  connect(lvDevices->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvDevicesColumnClick(c); });
  l->addWidget(lvDevices, 1);
  chkHiSpeed = new QCheckBox("Использовать повышенную скорость");
  chkHiSpeed->setObjectName("chkHiSpeed");
  l->addWidget(chkHiSpeed);
  auto* b = new QHBoxLayout;
  b->addStretch();
  btnOk = new QPushButton("OK");
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Отмена");
  btnCancel->setObjectName("btnCancel");
  b->addWidget(btnOk);
  b->addWidget(btnCancel);
  l->addLayout(b);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  {
    // Tahoma at the usual size (a font that stands in for it where it is
    // not installed).
    QFont f = font();
    f.setFamily("Tahoma");
    setFont(f);
  }
}

void TfrmZln2Archives::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Rows start checked, so the first title click after a showing has to clear them.
  nextCheck_ = false;
}

void TfrmZln2Archives::FillArchiveList(const stZlnArchives& block) {
  lvDevices->clear();
  const int n = std::min<int>(block.Directory[1], kCollectorArchives);
  for (int i = 0; i < n; ++i) {
    // A copy, because CollectorModelName may cut the serial and the block is const; the row shows
    // the serial as it is after that call.
    int32_t serial = block.Serial[i];
    const std::string model = CollectorModelName(static_cast<int8_t>(block.FamilyCode[i]), serial);
    const DateParts p = DecodeDateTime(block.Time[i]);
    const QDateTime t(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
    const QLocale loc;
    QString time = loc.toString(t.date(), QLocale::ShortFormat);
    // A time of exactly midnight is left out, so such an archive shows its date alone.
    if (t.time() != QTime(0, 0)) time += " " + loc.toString(t.time(), QLocale::LongFormat);
    auto* item = new QTreeWidgetItem(
        {QString::number(i + 1), QString::fromStdString(model), QString::number(serial), time});
    item->setCheckState(0, Qt::Checked);
    lvDevices->addTopLevelItem(item);
  }
}

size_t TfrmZln2Archives::GetSelection(uint8_t* area, size_t size) const {
  // Bytes of the area past the returned count are not written.
  const size_t n = std::min(static_cast<size_t>(lvDevices->topLevelItemCount()), size);
  for (size_t i = 0; i < n; ++i)
    area[i] = lvDevices->topLevelItem(static_cast<int>(i))->checkState(0) == Qt::Checked ? 1 : 0;
  return n;
}

bool TfrmZln2Archives::HighSpeed() const { return chkHiSpeed->isChecked(); }

void TfrmZln2Archives::lvDevicesColumnClick(int column) {
  if (column != 0) return;
  // Sets every row alike, also those changed by hand: the first click clears all, the second
  // checks all.
  for (int i = 0; i < lvDevices->topLevelItemCount(); ++i)
    lvDevices->topLevelItem(i)->setCheckState(0, nextCheck_ ? Qt::Checked : Qt::Unchecked);
  nextCheck_ = !nextCheck_;
}

}  // namespace dortex::app
