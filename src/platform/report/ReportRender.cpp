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
#include <QTextOption>
#include <QTextDocumentWriter>

#include <algorithm>
#include <cmath>

namespace dortex::report {

namespace {

QFont FontOf(const ReportFont& f, double pxPerMm) {
  QFont font(QString::fromStdString(f.family));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(f.size * 25.4 / 72.0 * pxPerMm))));
  font.setBold(f.bold);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  return font;
}

// The tags a report text may carry (as the templates' HTML texts do).
const char* const kTags[] = {"sup", "sub", "b", "i", "u"};

// The text with its known tags as rich text (everything else escaped);
// empty when it has none.
QString RichTextOf(const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (!t.contains('<')) return QString();
  QString out;
  bool tagged = false;
  for (qsizetype i = 0; i < t.size();) {
    if (t[i] == '<') {
      bool matched = false;
      for (const char* tag : kTags) {
        for (const QString form : {QString("<%1>").arg(tag), QString("</%1>").arg(tag)}) {
          if (t.mid(i, form.size()).compare(form, Qt::CaseInsensitive) == 0) {
            out += form.toLower();
            i += form.size();
            matched = tagged = true;
            break;
          }
        }
        if (matched) break;
      }
      if (!matched && t.mid(i, 4).compare("<br>", Qt::CaseInsensitive) == 0) {
        out += "<br>";
        i += 4;
        matched = tagged = true;
      }
      if (matched) continue;
    }
    out += t[i].unicode() == '\n' ? QString("<br>") : QString(t[i]).toHtmlEscaped();
    ++i;
  }
  return tagged ? out : QString();
}

// A font no larger than `font` with which the text fits the rectangle (a
// number wider than its column is drawn smaller rather than over the next
// column).
QFont FittingFont(QFont font, const QRectF& r, int flags, const QString& text, QPaintDevice* device) {
  for (int px = font.pixelSize(); px > 1; px = std::min(px - 1, px * 19 / 20)) {
    font.setPixelSize(px);
    const QRectF need = QFontMetricsF(font, device).boundingRect(r, flags, text);
    if (need.width() <= r.width() + 0.01) return font;
  }
  return font;
}

}  // namespace

std::string PlainTextOf(const std::string& text) {
  const QString rich = RichTextOf(text);
  if (rich.isEmpty()) return text;
  QTextDocument doc;
  doc.setHtml(rich);
  return doc.toPlainText().toStdString();
}

QPageLayout PageLayoutOf(const PreparedPage& p) {
  // A page wider than high is a landscape sheet of the size turned upright,
  // so that printers find their paper (297 x 210 mm: A4, landscape).
  const bool landscape = p.width > p.height;
  const QSizeF upright = landscape ? QSizeF(p.height, p.width) : QSizeF(p.width, p.height);
  const QPageSize size(upright, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
  return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
}

namespace {

QPageLayout LayoutOf(const PreparedPage& p) { return PageLayoutOf(p); }

// Draws every page; each page in its own size and orientation where the
// device can change them between pages, otherwise fitted onto the sheet.
void PaintPages(QPainter& painter, QPagedPaintDevice* device, const PreparedReport& r, bool layoutChangeable) {
  for (size_t i = 0; i < r.pages.size(); ++i) {
    const QPageLayout want = LayoutOf(r.pages[i]);
    if (i > 0) {
      if (layoutChangeable && !device->pageLayout().isEquivalentTo(want)) device->setPageLayout(want);
      device->newPage();
    }
    const double pxPerMm = device->logicalDpiX() / 25.4;
    const QRectF sheet = device->pageLayout().fullRectPixels(device->logicalDpiX());
    const double wantW = r.pages[i].width * pxPerMm, wantH = r.pages[i].height * pxPerMm;
    painter.save();
    if (wantW > sheet.width() + 1 || wantH > sheet.height() + 1) {
      const double k = std::min(sheet.width() / wantW, sheet.height() / wantH);
      painter.scale(k, k);
    }
    RenderPage(painter, r.pages[i], pxPerMm);
    painter.restore();
  }
}

}  // namespace

bool PrintReport(QPrinter& printer, const PreparedReport& report) {
  // The template's page, whatever paper the print dialog left on the
  // printer; set before the printer starts, as printers require.
  if (!report.pages.empty()) printer.setPageLayout(LayoutOf(report.pages.front()));
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // A printer (unlike a PDF file) takes no new paper in the middle of a job.
  PaintPages(painter, &printer, report, printer.outputFormat() == QPrinter::PdfFormat);
  return painter.end();
}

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
        const int hFlag = it.hAlign == 1 ? Qt::AlignHCenter : it.hAlign == 2 ? Qt::AlignRight : Qt::AlignLeft;
        const int vFlag = it.vAlign == 1 ? Qt::AlignVCenter : it.vAlign == 2 ? Qt::AlignBottom : Qt::AlignTop;
        const int flags = hFlag | vFlag | (it.wordWrap ? Qt::TextWordWrap : 0);
        QRectF inner = rc.adjusted(0.5 * k, 0, -0.5 * k, 0);
        painter.save();
        painter.setClipRect(rc.adjusted(-0.1 * k, -0.1 * k, 0.1 * k, 0.1 * k));
        const QString rich = RichTextOf(it.text);
        if (rich.isEmpty()) {
          const QString text = QString::fromStdString(it.text);
          painter.setFont(FittingFont(FontOf(it.font, k), inner, flags, text, painter.device()));
          painter.drawText(inner, flags, text);
        } else {
          // Marked-up text (a superscript unit): drawn as rich text.
          QTextDocument doc;
          doc.setDocumentMargin(0);
          doc.setDefaultFont(FontOf(it.font, k));
          QTextOption opt(static_cast<Qt::Alignment>(hFlag));
          opt.setWrapMode(it.wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
          doc.setDefaultTextOption(opt);
          doc.setHtml(QString("<span style=\"color:%1\">%2</span>").arg(color.name(), rich));
          doc.setTextWidth(inner.width());
          const double hDoc = doc.size().height();
          const double top = vFlag == Qt::AlignVCenter ? inner.top() + (inner.height() - hDoc) / 2
                             : vFlag == Qt::AlignBottom ? inner.bottom() - hDoc
                                                        : inner.top();
          painter.translate(inner.left(), top);
          doc.drawContents(&painter, QRectF(0, 0, inner.width(), std::max(hDoc, inner.height())));
        }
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
  PaintPages(painter, &writer, report, true);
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
        line += QString::fromStdString(PlainTextOf(items[j]->text)).replace('\n', ' ');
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
  QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested,
                   [&prepared](QPrinter* p) { PrintReport(*p, prepared); });
  dlg.exec();
}

void PrintWithDialog(const PreparedReport& report, QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  if (!report.pages.empty()) printer.setPageLayout(LayoutOf(report.pages.front()));
  printer.setFullPage(true);
  QPrintDialog dlg(&printer, parent);
  if (dlg.exec() != QDialog::Accepted) return;
  PrintReport(printer, report);
}

}  // namespace dortex::report
