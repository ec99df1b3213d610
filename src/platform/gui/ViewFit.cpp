#include "platform/gui/ViewFit.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace dortex {

void FitSectionsToTitles(QHeaderView* header) {
  if (!header || !header->model()) return;
  QFont bold = header->font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  QStyle* style = header->style();
  const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  const int mark = style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
  for (int i = 0; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    const QString title = header->model()->headerData(i, header->orientation(), Qt::DisplayRole).toString();
    // The title between the margins, and the sort indicator beside it with
    // its own margins.
    const int want = std::max(fm.horizontalAdvance(title) + 2 * margin + mark + 2 * margin,
                              header->sectionSizeHint(i));
    if (header->sectionSize(i) < want) header->resizeSection(i, want);
  }
}

namespace {

// The widest date the list can show: every digit at its widest.
QString WidestDate() {
  return QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
}

void FitDetailColumns(QTreeView* view) {
  QHeaderView* header = view->header();
  const QFontMetrics fm(view->font());
  const int pad = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) +
                  fm.averageCharWidth();
  // Size, type and date; the name column keeps the operator's width.
  for (int c = 1; c < header->count() && c <= 3; ++c) {
    int want = std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c), header->sectionSizeHint(c));
    if (c == 3) want = std::max(want, fm.horizontalAdvance(WidestDate()) + pad);
    if (header->sectionSize(c) < want) header->resizeSection(c, want);
  }
}

// The file model's sizes in the operator's units: Qt writes them in the
// system locale's ("18.53 KiB").
class RussianSizes : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.column() == 1)
      if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
        const QModelIndex source = mapToSource(index);
        if (source.isValid() && !files->isDir(source)) return FileSizeText(files->size(source));
      }
    return QIdentityProxyModel::data(index, role);
  }
};

class FileDialogFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* dialog = qobject_cast<QFileDialog*>(watched);
    if (!dialog) return false;
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) return false;  // the system's own dialog
    QPointer<QTreeView> keep(view);
    auto fit = [keep] {
      if (keep) FitDetailColumns(keep);
    };
    if (!dialog->property("dortexColumnsFitted").toBool()) {
      dialog->setProperty("dortexColumnsFitted", true);
      if (!dialog->proxyModel()) dialog->setProxyModel(new RussianSizes(dialog));
      // The folder is read in the background: fitted again once it is in,
      // and after the view has laid the new rows out.
      if (auto* model = dialog->findChild<QFileSystemModel*>())
        connect(model, &QFileSystemModel::directoryLoaded, view, [fit] { QTimer::singleShot(0, fit); });
      // The types and sizes are read after the names, and may come in
      // after the folder was loaded: fitted again, once for a run of them.
      auto* refit = new QTimer(view);
      refit->setSingleShot(true);
      refit->setInterval(0);
      connect(refit, &QTimer::timeout, view, fit);
      if (QAbstractItemModel* shown = view->model())
        connect(shown, &QAbstractItemModel::dataChanged, refit,
                [refit](const QModelIndex& from, const QModelIndex& to) {
                  if (from.column() <= 3 && to.column() >= 1) refit->start();
                });
    }
    QTimer::singleShot(0, view, fit);
    return false;
  }
};

}  // namespace

QString FileSizeText(qint64 bytes) {
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  if (bytes < 1024) return russian.toString(bytes) + " байт";
  double value = double(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return russian.toString(value, 'f', 2) + " " + kUnits[unit];
}

void FitFileDialogColumns(QObject* owner) {
  if (qApp) qApp->installEventFilter(new FileDialogFilter(owner));
}

}  // namespace dortex
