#pragma once

// Drawing laid-out report pages: on screen, on a printer, into PDF and ODT.

#include <string>

#include "platform/report/Report.h"

class QPainter;
class QWidget;
class QImage;

namespace dortex::report {

// Draws one page; the painter's device has pxPerMm pixels per millimetre and
// its origin at the page's top left corner.
void RenderPage(QPainter& painter, const PreparedPage& page, double pxPerMm);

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
