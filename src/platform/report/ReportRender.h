#pragma once

// Drawing laid-out report pages: on screen, on a printer, into PDF, RTF,
// ODS and ODT, and handing a report to the mail program.

#include <string>
#include <vector>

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

// An RTF document: the texts of each page line by line as ExportOdt writes
// them, a page break between pages. False when the file cannot be written.
bool ExportRtf(const PreparedReport& report, const std::string& path);

// An OpenDocument spreadsheet: one sheet per page, one row per line, the
// items of a line in the cells from the left. False when the file cannot be
// written.
bool ExportOds(const PreparedReport& report, const std::string& path);

// The exports the preview offers, in its tool bar's order: the action's
// name and caption, the file dialog's filter and the file's suffix, and the
// writer.
struct PreviewExport {
  const char* action;
  const char* caption;
  const char* filter;
  const char* suffix;
  bool (*write)(const PreparedReport& report, const std::string& path);
};
const std::vector<PreviewExport>& PreviewExports();

// The question for the file an export writes (caption, filter, a suggested
// name) -> the chosen path, empty when cancelled; the save dialog by
// default (a null asker restores it).
using ExportFileAsker = std::string (*)(const std::string& caption, const std::string& filter,
                                        const std::string& suggested);
void SetExportFileAsker(ExportFileAsker asker);

// The program that hands a file to the desktop's mail program ("xdg-email"
// by default; a name is looked up on the PATH).
void SetMailProgram(const std::string& program);

// E-mail: the report as PDF in the temporary folder, handed to the mail
// program as "--attach <file>" (no shell between). When the program is
// missing, cannot start or ends with a failure, a box tells the operator.
// Returns at once; the mail program runs on its own.
void MailReport(const PreparedReport& report, const std::string& title);

// The preview window with printing and the exports of PreviewExports and
// e-mail on its tool bar (modal). Throws JQException when the report cannot
// be laid out.
void ShowPreview(Report& report, QWidget* parent = nullptr);

// Prints to a printer chosen in the print dialog.
void PrintWithDialog(const PreparedReport& report, QWidget* parent = nullptr);

}  // namespace dortex::report
