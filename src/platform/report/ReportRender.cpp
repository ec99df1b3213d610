/*
 * Draws prepared report pages with QPainter and writes them to files. Printing, preview and PDF
 * share one path: PrintReport or ExportPdf sets the first page's layout and starts the painter,
 * PaintPages moves from sheet to sheet, and RenderPage draws the items, whose millimetres are
 * scaled to device pixels. The ODT, RTF and ODS exports use PageLines instead, which reduces a
 * page to lines of text and drops lines, frames and exact positions. ShowPreview offers both ways
 * and the mailing of a PDF. The file asker and the mail program are module-wide settings.
 */
#include "platform/report/ReportRender.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QProcess>
#include <QStandardPaths>
#include <QToolBar>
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

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "runtime/events/OperatorPrompt.h"

namespace dortex::report {

namespace {

QFont FontOf(const ReportFont& f, double pxPerMm) {
  QFont font(QString::fromStdString(f.family));
  // The size is turned from points into millimetres and then pixels, so that text scales with the
  // page whatever the device: 10 pt is 3.53 mm, at 300 dpi (11.81 pixels per mm) 42 pixels. Qt
  // takes no pixel size below 1.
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
        for (const QString& form : {QString("<%1>").arg(tag), QString("</%1>").arg(tag)}) {
          // The whole tag with its closing bracket must match, in either case, so a tag with
          // attributes isn't recognised and "b" isn't mistaken for the start of "br".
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
    // A "<" that starts no known tag arrives here and is escaped, so "x < 5" stays readable beside
    // real tags. Line breaks must become tags because HTML would treat them as blanks.
    out += t[i].unicode() == '\n' ? QString("<br>") : QString(t[i]).toHtmlEscaped();
    ++i;
  }
  // An empty result tells the callers to take the plain text path, even if the text holds a "<" or
  // a line break.
  return tagged ? out : QString();
}

// A font no larger than `font` with which the text fits the rectangle (a
// number wider than its column is drawn smaller rather than over the next
// column).
QFont FittingFont(QFont font, const QRectF& r, int flags, const QString& text, QPaintDevice* device) {
  // Each step takes off about 5 percent and at least one pixel, so the loop ends: 42, 39, 37, and
  // so on. Only the width is tested; height is left to the clipping in RenderPage. If no size
  // fits, the smallest one tried is returned.
  for (int px = font.pixelSize(); px > 1; px = std::min(px - 1, px * 19 / 20)) {
    font.setPixelSize(px);
    // Measured with the target device's metrics, since the same pixel size may run to another
    // width on another device.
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
  // Parsing the rich text and reading it back removes the tags and undoes the escaping; line
  // breaks come back as "\n".
  doc.setHtml(rich);
  return doc.toPlainText().toStdString();
}

QPageLayout PageLayoutOf(const PreparedPage& p) {
  // A page wider than high is a landscape sheet of the size turned upright,
  // so that printers find their paper (297 x 210 mm: A4, landscape).
  const bool landscape = p.width > p.height;
  const QSizeF upright = landscape ? QSizeF(p.height, p.width) : QSizeF(p.width, p.height);
  // The fuzzy match lets a size within Qt's tolerance of a standard paper count as that paper.
  const QPageSize size(upright, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
  return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
}

namespace {

QPageLayout LayoutOf(const PreparedPage& p) { return PageLayoutOf(p); }

// Draws every page; each page in its own size and orientation where the
// device can change them between pages, otherwise fitted onto the sheet.
void PaintPages(QPainter& painter, QPagedPaintDevice* device, const PreparedReport& r, bool layoutChangeable) {
  // Expects an active painter and the first page's layout already set on the device; the loop
  // changes the layout only from the second page on.
  for (size_t i = 0; i < r.pages.size(); ++i) {
    const QPageLayout want = LayoutOf(r.pages[i]);
    if (i > 0) {
      // The new layout has to be set before newPage, because it takes effect with the page that is
      // started next.
      if (layoutChangeable && !device->pageLayout().isEquivalentTo(want)) device->setPageLayout(want);
      device->newPage();
    }
    const double pxPerMm = device->logicalDpiX() / 25.4;
    const QRectF sheet = device->pageLayout().fullRectPixels(device->logicalDpiX());
    const double wantW = r.pages[i].width * pxPerMm, wantH = r.pages[i].height * pxPerMm;
    painter.save();
    // One pixel of slack absorbs the rounding of the sheet size. A 297 x 210 mm page on an upright
    // A4 sheet is scaled by 210 / 297 = 0.71; a page smaller than the sheet keeps its size.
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
  // Item positions count from the edge of the paper, so the painter's origin must be there and not
  // at the printable area's corner.
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // A printer (unlike a PDF file) takes no new paper in the middle of a job.
  PaintPages(painter, &printer, report, printer.outputFormat() == QPrinter::PdfFormat);
  return painter.end();
}

// Here k is device pixels per millimetre. Items are drawn in list order, so later ones cover
// earlier ones, and the painter's state is restored at the end.
void RenderPage(QPainter& painter, const PreparedPage& page, double k) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& it : page.items) {
    QRectF rc(it.x * k, it.y * k, it.w * k, it.h * k);
    QColor color(QString::fromStdString(it.color));
    QPen pen(color);
    // Half a pixel is the least width, so thin rules stay visible at low resolutions.
    pen.setWidthF(std::max(0.5, it.lineWidth * k));
    switch (it.kind) {
      case ObjectKind::Line:
        painter.setPen(pen);
        // A line is the diagonal of its rectangle: zero height makes it horizontal, zero width
        // vertical.
        painter.drawLine(rc.topLeft(), rc.bottomRight());
        break;
      case ObjectKind::Frame:
        painter.setPen(pen);
        painter.setBrush(it.fill.empty() ? QBrush(Qt::NoBrush) : QBrush(QColor(QString::fromStdString(it.fill))));
        painter.drawRect(rc);
        // The brush is reset so that a frame's fill doesn't carry over to the next item.
        painter.setBrush(Qt::NoBrush);
        break;
      case ObjectKind::Text: {
        if (!it.fill.empty()) painter.fillRect(rc, QColor(QString::fromStdString(it.fill)));
        painter.setPen(pen);
        // The frame is a set of bits, one per side, drawn over the fill and under the text.
        if (it.frame & kFrameLeft) painter.drawLine(rc.topLeft(), rc.bottomLeft());
        if (it.frame & kFrameTop) painter.drawLine(rc.topLeft(), rc.topRight());
        if (it.frame & kFrameRight) painter.drawLine(rc.topRight(), rc.bottomRight());
        if (it.frame & kFrameBottom) painter.drawLine(rc.bottomLeft(), rc.bottomRight());
        // Text takes a plain pen of the item's colour, without the frame's line width.
        painter.setPen(QPen(color));
        const int hFlag = it.hAlign == 1 ? Qt::AlignHCenter : it.hAlign == 2 ? Qt::AlignRight : Qt::AlignLeft;
        const int vFlag = it.vAlign == 1 ? Qt::AlignVCenter : it.vAlign == 2 ? Qt::AlignBottom : Qt::AlignTop;
        const int flags = hFlag | vFlag | (it.wordWrap ? Qt::TextWordWrap : 0);
        // Text keeps half a millimetre from the left and right edges, clear of the frame lines.
        QRectF inner = rc.adjusted(0.5 * k, 0, -0.5 * k, 0);
        painter.save();
        // Text too high for its rectangle is cut off a tenth of a millimetre outside it. The inner
        // save and restore confine this clip to the one item.
        painter.setClipRect(rc.adjusted(-0.1 * k, -0.1 * k, 0.1 * k, 0.1 * k));
        const QString rich = RichTextOf(it.text);
        if (rich.isEmpty()) {
          const QString text = QString::fromStdString(it.text);
          // Only plain text is shrunk to fit; marked-up text below keeps its font size.
          painter.setFont(FittingFont(FontOf(it.font, k), inner, flags, text, painter.device()));
          painter.drawText(inner, flags, text);
        } else {
          // Marked-up text (a superscript unit): drawn as rich text.
          QTextDocument doc;
          // The default document margin would shift the text against plain texts in the same row.
          doc.setDocumentMargin(0);
          doc.setDefaultFont(FontOf(it.font, k));
          QTextOption opt(static_cast<Qt::Alignment>(hFlag));
          opt.setWrapMode(it.wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
          doc.setDefaultTextOption(opt);
          // The colour has to be in the HTML, because a text document doesn't take it from the
          // painter's pen.
          doc.setHtml(QString("<span style=\"color:%1\">%2</span>").arg(color.name(), rich));
          // Horizontal alignment works only within a set width. It must be known before the height
          // is read, since wrapping depends on it.
          doc.setTextWidth(inner.width());
          const double hDoc = doc.size().height();
          // The document has no vertical alignment of its own, so its top is worked out here: 30
          // pixels of text centred in 50 start 10 below the top.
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
  // At least one pixel each way, since an image without any can't be painted on.
  QImage img(std::max(1, static_cast<int>(page.width * pxPerMm)), std::max(1, static_cast<int>(page.height * pxPerMm)),
             QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and RenderPage paints no background.
  img.fill(Qt::white);
  QPainter p(&img);
  RenderPage(p, page, pxPerMm);
  return img;
}

bool ExportPdf(const PreparedReport& report, const std::string& path) {
  QPdfWriter writer(QString::fromStdString(path));
  // Layout and resolution have to be set before the painter begins; PaintPages derives its scale
  // from this resolution.
  if (!report.pages.empty()) writer.setPageLayout(LayoutOf(report.pages.front()));
  writer.setResolution(300);
  writer.setCreator("Dortex");
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  PaintPages(painter, &writer, report, true);
  return painter.end();
}

namespace {

// One item of a line of text, and the lines of each page top to bottom
// (items of one line within half a millimetre, left to right).
struct LineItem {
  std::string text;
  // Points into the PreparedReport that PageLines was given, so the report must outlive the lines.
  const ReportFont* font;
};
using TextLine = std::vector<LineItem>;

std::vector<std::vector<TextLine>> PageLines(const PreparedReport& report) {
  // Has one entry per report page, an empty one for a page without texts, so that indexes agree
  // with report.pages.
  std::vector<std::vector<TextLine>> pages;
  for (const PreparedPage& page : report.pages) {
    std::vector<const PreparedItem*> items;
    for (const auto& it : page.items)
      if (it.kind == ObjectKind::Text && !it.text.empty()) items.push_back(&it);
    std::stable_sort(items.begin(), items.end(), [](const PreparedItem* a, const PreparedItem* b) {
      if (std::fabs(a->y - b->y) > 0.5) return a->y < b->y;
      return a->x < b->x;
    });
    std::vector<TextLine> lines;
    for (size_t i = 0; i < items.size();) {
      TextLine line;
      size_t j = i;
      // The distance is measured from the line's first item, so small offsets don't add up along a
      // row. With finite positions item i itself qualifies, which gives a line at least one item;
      // ExportOdt and ExportRtf rely on that when they call front().
      for (; j < items.size() && std::fabs(items[j]->y - items[i]->y) <= 0.5; ++j) {
        std::string t = PlainTextOf(items[j]->text);
        // A line break inside an item would tear the exported row apart.
        std::replace(t.begin(), t.end(), '\n', ' ');
        line.push_back({t, &items[j]->font});
      }
      lines.push_back(std::move(line));
      i = j;
    }
    pages.push_back(std::move(lines));
  }
  return pages;
}

std::string XmlEscaped(const std::string& s) {
  std::string out;
  // Going byte by byte is fine for UTF-8, as the bytes of longer characters never equal these
  // ASCII signs.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The value of a text that is a number as the report writes one (a sign,
// digit groups split by a blank, the report's decimal separator), in the
// spreadsheet's form ("-1 234,5" -> "-1234.5"); empty for any other text.
// A whole part with a leading zero ("00001234", a device number) stays text.
std::string NumberValueOf(const std::string& text, char decimalSeparator) {
  size_t i = 0;
  std::string value;
  if (i < text.size() && text[i] == '-') {
    value += '-';
    ++i;
  }
  const size_t intStart = i;
  size_t group = 0;
  bool grouped = false;
  // Collects the digits without their blanks. The first group may have one to three digits, later
  // ones exactly three, and a blank at the end isn't taken: in "1 234" the count is 1 at the blank
  // and 3 at the end, while "1234 567" stops at its blank and is refused below.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      value += c;
      ++group;
    } else if (c == ' ' && group > 0 && (grouped ? group == 3 : group <= 3) && i + 1 < text.size()) {
      grouped = true;
      group = 0;
    } else {
      break;
    }
  }
  // The last group must be complete too, so "12 34" stays text.
  if (grouped && group != 3) return {};
  const std::string whole = value.substr(value[0] == '-' ? 1 : 0);
  if (whole.size() > 1 && whole[0] == '0') return {};
  if (i < text.size() && text[i] == decimalSeparator) {
    ++i;
    const size_t fracStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fracStart) return {};
    // A number written without a whole part gets its zero: ",5" becomes "0.5".
    if (whole.empty()) value += '0';
    value += '.' + text.substr(fracStart, i - fracStart);
  } else if (i == intStart) {
    return {};
  }
  // Anything left over, such as a unit, a colon or a second separator, makes the whole text no
  // number.
  return i == text.size() ? value : std::string();
}

// RTF text: ASCII as it is (the control characters escaped), every other
// character as \uN? with N its UTF-16 unit as a signed number.
std::string RtfEscaped(const std::string& s) {
  std::string out;
  const QString q = QString::fromStdString(s);
  for (const QChar ch : q) {
    const char16_t u = ch.unicode();
    if (u == '\\' || u == '{' || u == '}') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == '\t') {
      out += "\\tab ";
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?";
    }
  }
  return out;
}

// Null means the file dialog; an asker answers with a path, or with an empty text to cancel.
ExportFileAsker g_asker = nullptr;
std::string g_mailProgram = "xdg-email";

std::string AskFileByDialog(const std::string& caption, const std::string& filter, const std::string& suggested) {
  return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(caption),
                                      QString::fromStdString(suggested), QString::fromStdString(filter))
      .toStdString();
}

void MailFailed(const std::string& text) { ShowTopBox(BoxKind::Error, "Ошибка", text); }

}  // namespace

bool ExportOdt(const PreparedReport& report, const std::string& path) {
  QTextDocument doc;
  QTextCursor c(&doc);
  bool firstBlock = true;
  const auto pages = PageLines(report);
  for (size_t pi = 0; pi < pages.size(); ++pi) {
    bool pageStart = true;
    for (const TextLine& line : pages[pi]) {
      QString text;
      for (size_t k = 0; k < line.size(); ++k) text += (k ? "\t" : "") + QString::fromStdString(line[k].text);
      QTextBlockFormat bf;
      // The page break belongs to the first line of a page, so a page without texts adds no sheet
      // to the document.
      if (pageStart && pi > 0) bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      // A new document already holds one empty block; the first line uses it, as inserting another
      // would leave a blank paragraph at the top.
      if (firstBlock) c.setBlockFormat(bf);
      else c.insertBlock(bf);
      QTextCharFormat cf;
      // The line takes the font of its leftmost item, whatever the others have.
      const ReportFont& font = *line.front().font;
      QFont f(QString::fromStdString(font.family));
      f.setPointSizeF(font.size);
      f.setBold(font.bold);
      f.setItalic(font.italic);
      cf.setFont(f);
      c.insertText(text, cf);
      firstBlock = false;
      pageStart = false;
    }
  }
  QTextDocumentWriter w(QString::fromStdString(path), "odf");
  return w.write(&doc);
}

bool ExportRtf(const PreparedReport& report, const std::string& path) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\n";
  if (!report.pages.empty()) {
    const PreparedPage& p = report.pages.front();
    // RTF measures paper in twips, 1440 to the inch: 210 mm become 11906. The first page's size
    // serves the whole document.
    auto twips = [](double mm) { return std::to_string(static_cast<long>(std::lround(mm / 25.4 * 1440))); };
    rtf += "\\paperw" + twips(p.width) + "\\paperh" + twips(p.height) + (p.width > p.height ? "\\landscape" : "") + "\n";
  }
  const auto pages = PageLines(report);
  for (size_t pi = 0; pi < pages.size(); ++pi) {
    // Written between pages even if one has no texts, so an empty page keeps its sheet.
    if (pi > 0) rtf += "\\page\n";
    for (const TextLine& line : pages[pi]) {
      const ReportFont& font = *line.front().font;
      // Font sizes are in half points, so 10.5 pt is 21. The braces and \plain keep a line's
      // formatting from reaching the next, and the closing blank ends the last control word.
      rtf += "{\\pard\\plain\\f0\\fs" + std::to_string(static_cast<int>(std::lround(font.size * 2))) +
             (font.bold ? "\\b" : "") + (font.italic ? "\\i" : "") + " ";
      for (size_t k = 0; k < line.size(); ++k) rtf += (k ? "\\tab " : "") + RtfEscaped(line[k].text);
      rtf += "\\par}\n";
    }
  }
  rtf += "}\n";
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write or a failed flush, as on a full disk, counts as failure.
  return f.write(rtf.data(), static_cast<qint64>(rtf.size())) == static_cast<qint64>(rtf.size()) && f.flush();
}

bool ExportOds(const PreparedReport& report, const std::string& path) {
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
      "<office:body><office:spreadsheet>";
  const auto pages = PageLines(report);
  for (size_t pi = 0; pi < pages.size(); ++pi) {
    // Each page becomes a sheet of its own; the page number keeps the names distinct. Cells follow
    // the order of items in a line, so columns don't reflect their positions on paper.
    content += "<table:table table:name=\"Страница " + std::to_string(pi + 1) + "\">";
    for (const TextLine& line : pages[pi]) {
      content += "<table:table-row>";
      for (const LineItem& item : line) {
        // A number goes as a number, so that the spreadsheet can count with it.
        const std::string number = NumberValueOf(item.text, report.decimalSeparator);
        content += (number.empty() ? std::string("<table:table-cell office:value-type=\"string\">")
                                   : "<table:table-cell office:value-type=\"float\" office:value=\"" + number + "\">") +
                   "<text:p>" + XmlEscaped(item.text) + "</text:p></table:table-cell>";
      }
      content += "</table:table-row>";
    }
    // A table needs at least one row to be valid OpenDocument.
    if (pages[pi].empty()) content += "<table:table-row><table:table-cell/></table:table-row>";
    content += "</table:table>";
  }
  content += "</office:spreadsheet></office:body></office:document-content>\n";
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.2\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "</manifest:manifest>\n";
  const std::string mime = "application/vnd.oasis.opendocument.spreadsheet";

  std::error_code ec;
  std::filesystem::remove(path, ec);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  // The members' texts must stay until the archive is written.
  auto add = [z](const std::string& name, const std::string& data, bool stored) {
    // The final 0 leaves the buffer with the caller, so libzip reads content, manifest and mime
    // later, in zip_close.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src) return false;
    const zip_int64_t at = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // Once added, a source belongs to the archive; only after a failed add must it be freed here.
    if (at < 0) {
      zip_source_free(src);
      return false;
    }
    return !stored || zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0) == 0;
  };
  // The mimetype first and uncompressed, as OpenDocument readers expect it.
  const bool ok = add("mimetype", mime, true) && add("META-INF/manifest.xml", manifest, false) &&
                  add("content.xml", content, false);
  if (!ok) {
    zip_discard(z);
    return false;
  }
  // The file is written only at this point, so write errors show up in this result.
  return zip_close(z) == 0;
}

const std::vector<PreviewExport>& PreviewExports() {
  // The preview makes one button per entry, so a new export needs only a line here. The list is
  // static because the buttons' handlers keep references to its entries.
  static const std::vector<PreviewExport> exports = {
      {"actExportPdf", "Экспорт в PDF", "Файл PDF (*.pdf)", "pdf", ExportPdf},
      {"actExportRtf", "Экспорт в RTF", "Файл RTF (*.rtf)", "rtf", ExportRtf},
      {"actExportOds", "Экспорт в ODS", "Таблица OpenDocument (*.ods)", "ods", ExportOds},
      {"actExportOdt", "Экспорт в ODT", "Текст OpenDocument (*.odt)", "odt", ExportOdt},
  };
  return exports;
}

void SetExportFileAsker(ExportFileAsker asker) { g_asker = asker; }

void SetMailProgram(const std::string& program) { g_mailProgram = program.empty() ? "xdg-email" : program; }

void MailReport(const PreparedReport& report, const std::string& title) {
  const QString program = QStandardPaths::findExecutable(QString::fromStdString(g_mailProgram));
  const std::string name = g_mailProgram.substr(g_mailProgram.find_last_of('/') + 1);
  if (program.isEmpty()) {
    MailFailed("Почтовая программа не найдена (" + name + "): отчет не отправлен");
    return;
  }
  std::string base = title.empty() ? std::string("Отчет") : title;
  // The title becomes part of a file name, so separators must go: "Shift 1/2" turns into "Shift
  // 1_2".
  for (char& c : base)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  // The time down to the second tells repeated mailings apart. The file isn't deleted here,
  // because the mail program may still be reading it after this function returns.
  const std::string file = (std::filesystem::path(QDir::tempPath().toStdString()) /
                            (base + " " + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss").toStdString() + ".pdf"))
                               .string();
  if (!ExportPdf(report, file)) {
    MailFailed("Невозможно записать файл отчета " + file);
    return;
  }
  // The mail program runs on its own; its end is told only when it fails.
  auto* p = new QProcess();
  // The process object has no parent and deletes itself when it ends. Both handlers are connected
  // before start, as a failed start may be reported from within it.
  QObject::connect(p, &QProcess::finished, [p, name](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0)
      MailFailed("Почтовая программа (" + name + ") не приняла отчет: код " + std::to_string(code));
    p->deleteLater();
  });
  QObject::connect(p, &QProcess::errorOccurred, [p, name](QProcess::ProcessError e) {
    // After a failed start no finished signal follows, so this handler must clean up. A crash does
    // lead to finished, and handling it here as well would report it twice.
    if (e != QProcess::FailedToStart) return;
    MailFailed("Почтовая программа (" + name + ") не запускается: отчет не отправлен");
    p->deleteLater();
  });
  // The arguments go as a list without a shell, so blanks in the file name do no harm.
  p->start(program, {"--attach", QString::fromStdString(file)});
}

void ShowPreview(Report& report, QWidget* parent) {
  // Prepared once and shared by the preview, the exports and the mail, so they all show the same
  // data. The handlers hold it by reference, which works because exec returns only when the dialog
  // is closed.
  PreparedReport prepared = report.Prepare();
  QPrinter printer(QPrinter::HighResolution);
  if (!prepared.pages.empty()) printer.setPageLayout(LayoutOf(prepared.pages.front()));
  printer.setFullPage(true);
  QPrintPreviewDialog dlg(&printer, parent);
  dlg.setWindowTitle(report.title.empty() ? QStringLiteral("Предварительный просмотр")
                                          : QString::fromStdString(report.title));
  QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested,
                   [&prepared](QPrinter* p) { PrintReport(*p, prepared); });
  // The exports and e-mail beside the printing.
  const std::string title = report.title.empty() ? std::string("Отчет") : report.title;
  // They go on a bar of their own under the preview's bar: on one bar they
  // would not fit a screen 1024 pixels wide and hide behind its "more" button.
  auto* box = qobject_cast<QBoxLayout*>(dlg.layout());
  // The search has to come before the new bar is created, or it might find that one. Without a
  // toolbar or box layout the preview opens with printing alone.
  if (QToolBar* printBar = dlg.findChild<QToolBar*>(); printBar && box) {
    auto* bar = new QToolBar(&dlg);
    bar->setObjectName("tbExports");
    bar->setIconSize(printBar->iconSize());
    box->insertWidget(box->indexOf(printBar) + 1, bar);
    for (const PreviewExport& e : PreviewExports()) {
      QAction* a = bar->addAction(QString::fromUtf8(e.caption));
      a->setObjectName(e.action);
      QObject::connect(a, &QAction::triggered, &dlg, [&prepared, &e, title] {
        // The asker is looked up at the click, so one set while the preview is open counts. An
        // empty path means cancelled and ends quietly.
        const std::string path = (g_asker ? g_asker : AskFileByDialog)(e.caption, e.filter, title + "." + e.suffix);
        if (path.empty()) return;
        if (!e.write(prepared, path)) {
          BoxRequest r;
          r.text = "Невозможно записать файл " + path;
          r.caption = "Ошибка";
          r.kind = BoxKind::Error;
          ShowBox(r);
        }
      });
    }
    QAction* mail = bar->addAction(QStringLiteral("Отправить по e-mail"));
    mail->setObjectName("actMail");
    QObject::connect(mail, &QAction::triggered, &dlg, [&prepared, title] { MailReport(prepared, title); });
  }
  dlg.exec();
}

void PrintWithDialog(const PreparedReport& report, QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  if (!report.pages.empty()) printer.setPageLayout(LayoutOf(report.pages.front()));
  printer.setFullPage(true);
  QPrintDialog dlg(&printer, parent);
  // Cancelling prints nothing. After acceptance PrintReport sets the template's page layout again,
  // over the paper chosen in the dialog.
  if (dlg.exec() != QDialog::Accepted) return;
  PrintReport(printer, report);
}

}  // namespace dortex::report
