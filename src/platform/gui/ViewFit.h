#pragma once

// Columns of lists and tables that hold what they show: titles that turn
// bold on a selection, and the dates and types of Qt's own file dialogs.

#include <QString>

class QHeaderView;
class QObject;

namespace dortex {

// Widens every section of the header that is narrower than its title as the
// header draws it when the section is highlighted (bold, with room for the
// sort indicator). Narrower sections only: a wider one keeps its width.
void FitSectionsToTitles(QHeaderView* header);

// A file's size as the file dialogs show it, in Russian units: "512 байт",
// "18,53 КБ", "1,50 МБ" (1024 to the next unit).
QString FileSizeText(qint64 bytes);

// From now on the detail list of every Qt file dialog of the program shows
// sizes in Russian units (FileSizeText) and gives
// its size, type and date columns the width of their longest text once the
// folder is read (a Russian date and "Неизвестно" are wider than Qt's own
// first widths). The filter belongs to `owner`.
void FitFileDialogColumns(QObject* owner);

}  // namespace dortex
