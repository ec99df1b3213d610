#pragma once

// Drawing laid-out report pages: on screen, on a printer, into PDF and ODT.

#include <string>

#include "platform/report/Report.h"

class QPageLayout;
class QPainter;
class QPrinter;
class QWidget;
class QImage;

namespace dortex::report {

// Draws one page; the painter's device has pxPerMm pixels per millimetre and
// its origin at the page's top left corner.
void RenderPage(QPainter& painter, const PreparedPage& page, double pxPerMm);

// The paper of a page: its size (a standard size where it is one) and
// orientation (landscape when wider than high).
QPageLayout PageLayoutOf(const PreparedPage& page);

// A text without its markup tags (<sup>, <sub>, <b>, <i>, <u>, <br>), as
// plain exports write it; other texts unchanged.
std::string PlainTextOf(const std::string& text);

// Prints every page on a printer not yet started, each on the template's
// paper (the layout the print dialog left is replaced). False when the
// printer cannot start.
bool PrintReport(QPrinter& printer, const PreparedReport& report);

// The page as an image (for previews).
QImage RenderPageImage(const PreparedPage& page, double pxPerMm);

// PDF of every page, the page size taken from each page. False when the file
// cannot be written.
bool ExportPdf(const PreparedReport& report, const std::string& path);

// An OpenDocument text: the texts of each page line by line (items of one
// line separated by tabs), a page break between pages. Positions, frames and
// lines are not kept. False when the file cannot be written.
bool ExportOdt(const PreparedReport& report, const std::string& path);

// The preview window with printing (modal). Throws JQException when the
// report cannot be laid out.
void ShowPreview(Report& report, QWidget* parent = nullptr);

// Prints to a printer chosen in the print dialog.
void PrintWithDialog(const PreparedReport& report, QWidget* parent = nullptr);

}  // namespace dortex::report
