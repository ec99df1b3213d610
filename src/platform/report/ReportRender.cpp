#include "platform/report/ReportRender.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>

#include <algorithm>
#include <cmath>

namespace dortex::report {

namespace {

QPageLayout LayoutOf(const PreparedPage& p) {
  return QPageLayout(QPageSize(QSizeF(p.width, p.height), QPageSize::Millimeter), QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QFont FontOf(const ReportFont& f, double pxPerMm) {
  QFont font(QString::fromStdString(f.family));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(f.size * 25.4 / 72.0 * pxPerMm))));
  font.setBold(f.bold);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  return font;
}

void PaintPages(QPainter& painter, QPagedPaintDevice* device, const PreparedReport& r) {
  for (size_t i = 0; i < r.pages.size(); ++i) {
    if (i > 0) {
      device->setPageLayout(LayoutOf(r.pages[i]));
      device->newPage();
    }
    double pxPerMm = device->logicalDpiX() / 25.4;
    RenderPage(painter, r.pages[i], pxPerMm);
  }
}

}  // namespace

void RenderPage(QPainter& painter, const PreparedPage& page, double k) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& it : page.items) {
    QRectF rc(it.x * k, it.y * k, it.w * k, it.h * k);
    QColor color(QString::fromStdString(it.color));
    QPen pen(color);
    pen.setWidthF(std::max(0.5, it.lineWidth * k));
    switch (it.kind) {
      case ObjectKind::Line:
        painter.setPen(pen);
        painter.drawLine(rc.topLeft(), rc.bottomRight());
        break;
      case ObjectKind::Frame:
        painter.setPen(pen);
        painter.setBrush(it.fill.empty() ? QBrush(Qt::NoBrush) : QBrush(QColor(QString::fromStdString(it.fill))));
        painter.drawRect(rc);
        painter.setBrush(Qt::NoBrush);
        break;
      case ObjectKind::Text: {
        if (!it.fill.empty()) painter.fillRect(rc, QColor(QString::fromStdString(it.fill)));
        painter.setPen(pen);
        if (it.frame & kFrameLeft) painter.drawLine(rc.topLeft(), rc.bottomLeft());
        if (it.frame & kFrameTop) painter.drawLine(rc.topLeft(), rc.topRight());
        if (it.frame & kFrameRight) painter.drawLine(rc.topRight(), rc.bottomRight());
        if (it.frame & kFrameBottom) painter.drawLine(rc.bottomLeft(), rc.bottomRight());
        painter.setPen(QPen(color));
        painter.setFont(FontOf(it.font, k));
        int flags = (it.hAlign == 1 ? Qt::AlignHCenter : it.hAlign == 2 ? Qt::AlignRight : Qt::AlignLeft) |
                    (it.vAlign == 1 ? Qt::AlignVCenter : it.vAlign == 2 ? Qt::AlignBottom : Qt::AlignTop) |
                    (it.wordWrap ? Qt::TextWordWrap : 0);
        QRectF inner = rc.adjusted(0.5 * k, 0, -0.5 * k, 0);
        painter.save();
        painter.setClipRect(rc.adjusted(-0.1 * k, -0.1 * k, 0.1 * k, 0.1 * k));
        painter.drawText(inner, flags, QString::fromStdString(it.text));
        painter.restore();
        break;
      }
    }
  }
  painter.restore();
}

QImage RenderPageImage(const PreparedPage& page, double pxPerMm) {
  QImage img(std::max(1, static_cast<int>(page.width * pxPerMm)), std::max(1, static_cast<int>(page.height * pxPerMm)),
             QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  RenderPage(p, page, pxPerMm);
  return img;
}

bool ExportPdf(const PreparedReport& report, const std::string& path) {
  QPdfWriter writer(QString::fromStdString(path));
  if (!report.pages.empty()) writer.setPageLayout(LayoutOf(report.pages.front()));
  writer.setResolution(300);
  writer.setCreator("Dortex");
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  PaintPages(painter, &writer, report);
  return painter.end();
}

bool ExportOdt(const PreparedReport& report, const std::string& path) {
  QTextDocument doc;
  QTextCursor c(&doc);
  bool firstBlock = true;
  for (size_t pi = 0; pi < report.pages.size(); ++pi) {
    std::vector<const PreparedItem*> items;
    for (const auto& it : report.pages[pi].items)
      if (it.kind == ObjectKind::Text && !it.text.empty()) items.push_back(&it);
    std::stable_sort(items.begin(), items.end(), [](const PreparedItem* a, const PreparedItem* b) {
      if (std::fabs(a->y - b->y) > 0.5) return a->y < b->y;
      return a->x < b->x;
    });
    bool pageStart = true;
    for (size_t i = 0; i < items.size();) {
      size_t j = i;
      QString line;
      while (j < items.size() && std::fabs(items[j]->y - items[i]->y) <= 0.5) {
        if (j > i) line += '\t';
        line += QString::fromStdString(items[j]->text).replace('\n', ' ');
        ++j;
      }
      QTextBlockFormat bf;
      if (pageStart && pi > 0) bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      if (firstBlock) c.setBlockFormat(bf);
      else c.insertBlock(bf);
      QTextCharFormat cf;
      QFont f(QString::fromStdString(items[i]->font.family));
      f.setPointSizeF(items[i]->font.size);
      f.setBold(items[i]->font.bold);
      f.setItalic(items[i]->font.italic);
      cf.setFont(f);
      c.insertText(line, cf);
      firstBlock = false;
      pageStart = false;
      i = j;
    }
  }
  QTextDocumentWriter w(QString::fromStdString(path), "odf");
  return w.write(&doc);
}

void ShowPreview(Report& report, QWidget* parent) {
  PreparedReport prepared = report.Prepare();
  QPrinter printer(QPrinter::HighResolution);
  if (!prepared.pages.empty()) printer.setPageLayout(LayoutOf(prepared.pages.front()));
  printer.setFullPage(true);
  QPrintPreviewDialog dlg(&printer, parent);
  dlg.setWindowTitle(report.title.empty() ? QStringLiteral("Предварительный просмотр")
                                          : QString::fromStdString(report.title));
  QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, [&prepared](QPrinter* p) {
    p->setFullPage(true);
    QPainter painter;
    if (!painter.begin(p)) return;
    PaintPages(painter, p, prepared);
    painter.end();
  });
  dlg.exec();
}

void PrintWithDialog(const PreparedReport& report, QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  if (!report.pages.empty()) printer.setPageLayout(LayoutOf(report.pages.front()));
  printer.setFullPage(true);
  QPrintDialog dlg(&printer, parent);
  if (dlg.exec() != QDialog::Accepted) return;
  QPainter painter;
  if (!painter.begin(&printer)) return;
  PaintPages(painter, &printer, report);
  painter.end();
}

}  // namespace dortex::report
