/*
 * Turns the rows of data windows into .xlsx workbooks. ExportAllToExcel drives a run: it sets the
 * window's period, calls BeginExport, picks a sheet for each chosen kind of data, has
 * WriteDataSetToSheet fill it, saves, and ends with EndExport. The sheets go either into one
 * workbook per device or into one workbook per kind, where each device has a sheet. A flag shared
 * by all calls admits one run at a time, and errors raised during the run come back as text in the
 * result.
 */
#include "plugin/excel/ExcelExport.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "platform/gui/DesktopOpen.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/TextUtil.h"

namespace fs = std::filesystem;

namespace dortex::excel {

void IExportWindow::OpenFile(const std::string& path) {
  // The callback holds its own copy of the path, so it stays valid even if it runs after this call
  // has returned.
  OpenWithDesktop(QString::fromStdString(path), [path] { ShowBox(NothingOpensBox(path)); });
}

BoxRequest NothingOpensBox(const std::string& path) {
  std::string type = fs::path(path).extension().string();
  // The extension carries its dot (".xlsx") and is put into the sentence as it is; a path without
  // one gets general words instead.
  if (type.empty()) type = "этого типа";
  BoxRequest box;
  box.text = "Файл сохранен, но открыть его нечем: на этом компьютере нет программы, которая открывает файлы " +
             type + ".\n\nФайл: " + path +
             "\n\nУстановите программу для работы с электронными таблицами (например, LibreOffice Calc) или "
             "откройте файл в другой программе.";
  box.caption = "Открытие файла";
  box.kind = BoxKind::Warning;
  box.topmost = true;
  return box;
}

namespace {

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Every occurrence of what (Latin and Cyrillic letters in any case) in s
// replaced by with. Lower case keeps the byte length of those letters.
std::string ReplaceNoCase(const std::string& s, const std::string& what, const std::string& with) {
  const std::string lower = Utf8ToLower(s);
  const std::string key = Utf8ToLower(what);
  // Matches are found in the lowered copy but cut out of the original, so both need the same byte
  // offsets; if the lengths differ, the text is returned unchanged. An empty key would match at
  // the same place forever.
  if (lower.size() != s.size() || key.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = lower.find(key, pos)) != std::string::npos; pos = hit + key.size()) {
    out.append(s, pos, hit - pos);
    out += with;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

bool IsFlagField(const std::string& name) {
  for (const char* p : {"SYSFLAG", "SYSERR", "DISCRETEOUTPUTS", "NS_TOTAL", "NS_CHN", "NS_CON"})
    if (Contains(name, p)) return true;
  return false;
}

// The fill of a data cell by its field name (first match wins), given as
// Windows colour values (blue in the high byte), returned as 0xRRGGBB.
int32_t FillOf(const std::string& name) {
  struct Fill {
    const char* part;
    uint32_t windowsColour;
  };
  static const Fill kFills[] = {{"C1_", 0xC1B6FF}, {"C2_", 0x8CE6F0}, {"C3_", 0xCCFFCC}, {"C4_", 0xFFFFCC}};
  // The part may stand anywhere in the name, and the table's order decides when several fit.
  for (const Fill& f : kFills) {
    if (Contains(name, f.part)) {
      const uint32_t c = f.windowsColour;
      // Swaps the red and blue bytes: 0xC1B6FF becomes 0xFFB6C1.
      return static_cast<int32_t>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    }
  }
  // No colour can equal -1, so it stands for a cell without a fill.
  return -1;
}

std::string NumberFormatOf(const ExportField& f) {
  std::string fmt;
  switch (f.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
      fmt = f.format;
      break;
    case FieldType::DateTime:
    case FieldType::Date:
    case FieldType::Time:
      fmt = f.format;
      // Minutes are "n" in the field's mask but "m" in a workbook's, so "dd.mm.yyyy hh:nn" becomes
      // "dd/mm/yyyy hh:mm".
      for (char& c : fmt) {
        if (c == '.') c = '/';
        else if (c == 'n' || c == 'N') c = 'm';
      }
      break;
    // Text and other fields leave the mask empty and so end up with "0" below.
    default:
      break;
  }
  // Trimmed of blanks and control characters at both ends; nothing left
  // is the general number format.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!fmt.empty() && blank(fmt.back())) fmt.pop_back();
  size_t lead = 0;
  while (lead < fmt.size() && blank(fmt[lead])) ++lead;
  fmt.erase(0, lead);
  if (fmt.empty()) fmt = "0";
  return fmt;
}

// A float rounded to three decimals, as "0.000" formatting and reading back
// gives it (independent of the locale's decimal separator).
double Round3(double v) {
  // Infinity and NaN have no decimals to round.
  if (!std::isfinite(v)) return v;
  auto fixed = [](double x, int digits, double* out) {
    // A double has at most 309 digits before the point, so sign, point and three decimals need 314
    // bytes; the text with 64 decimals further down needs 375.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits);
    if (r.ec != std::errc()) return false;
    std::from_chars(buf, r.ptr, *out);
    return true;
  };
  double out = v;
  if (!fixed(v, 3, &out)) return v;
  // "0.000" rounds a value lying exactly halfway away from zero (2.0625 ->
  // 2.063), where the correct rounding goes to the even digit.
  char buf[400];
  // A double of 0.0005 or more has at most 63 binary places and so at most 63 decimals. The text
  // is therefore exact wherever a tie is possible, and zeros after the fourth decimal prove one.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 64);
  if (r.ec != std::errc()) return out;
  const std::string exact(buf, r.ptr);
  const size_t point = exact.find('.');
  if (point == std::string::npos || exact.size() < point + 5) return out;
  const bool tie = exact[point + 4] == '5' && exact.find_first_not_of('0', point + 5) == std::string::npos;
  // Only a tie that was rounded toward zero is corrected: 2.0625 gave 2.062 and becomes 2.063 by
  // adding 0.0005 first, while 2.1875 already gave 2.188. copysign makes negative values mirror
  // this.
  if (tie && std::fabs(out) < std::fabs(v)) {
    double up = out;
    if (fixed(v + std::copysign(0.0005, v), 3, &up)) out = up;
  }
  return out;
}

// These arrays run in parallel: the export loop uses one index for the sheet, file name, progress
// text and flag bit, and casts it to ExportKind. A change of order has to be made in all of them
// and must match that enum.
const char* const kSheetNames[] = {"Итоговые", "Текущие", "Суточные", "Часовые"};
const char* const kKindFiles[] = {"Итоговые данные", "Текущие данные", "Суточные данные", "Часовые данные"};
const char* const kProgressTexts[] = {"Экспорт итоговых данных", "Экспорт текущих данных", "Экспорт суточных данных",
                                      "Экспорт часовых данных"};
const uint8_t kKindBits[] = {kExportTotals, kExportCurrent, kExportDays, kExportHours};

// The workbooks' extension: the writer makes Office Open XML workbooks.
const char kExtension[] = ".xlsx";

}  // namespace

std::string FormatWithMask(int64_t number, const std::string& mask) {
  // Only the section before the first ";" counts; without one the whole mask is taken.
  std::string m = mask.substr(0, mask.find(';'));
  // A fraction part gives as many zeros after the decimal separator as it
  // has "0" placeholders (the number is whole).
  if (const size_t dot = m.find('.'); dot != std::string::npos) {
    const std::string frac = m.substr(dot + 1);
    const auto zeros = std::count(frac.begin(), frac.end(), '0');
    // The part passed on has no "." left, so this calls itself once at most. Mask "0000.00" with
    // 12 gives "0012" and then the separator and "00".
    const std::string whole = FormatWithMask(number, m.substr(0, dot));
    if (zeros == 0) return whole;
    const char32_t sep = DecimalSeparator();
    return whole + (sep == U',' ? "," : ".") + std::string(static_cast<size_t>(zeros), '0');
  }
  const bool negative = number < 0;
  std::string digits = std::to_string(number);
  // The sign is cut from the text because negating the smallest int64_t would overflow.
  if (negative) digits.erase(0, 1);
  size_t placeholders = 0;
  for (char c : m)
    if (c == '0' || c == '#') ++placeholders;
  // A mask without placeholders is appended to the number as plain text; an empty one gives the
  // number alone.
  if (placeholders == 0) return (negative ? "-" : "") + digits + m;

  // Digits right-aligned over the placeholders; extra leading digits go into
  // the first placeholder.
  std::string out;
  const size_t n = digits.size();
  size_t seen = 0;
  for (char c : m) {
    if (c != '0' && c != '#') {
      out += c;
      continue;
    }
    // With mask "00-00" and 123 the first placeholder is fourth from the right, beyond the three
    // digits, and gives "0"; the others take 1, 2 and 3, making "01-23". A "#" in that first place
    // would give nothing.
    const size_t fromRight = placeholders - seen;  // this placeholder's place, counted from the right (1..)
    // With the same mask 12345 puts "12" into the first placeholder and ends as "123-45", so no
    // digit is lost.
    if (seen == 0 && n > placeholders) {
      out += digits.substr(0, n - placeholders + 1);
    } else if (fromRight <= n) {
      out += digits[n - fromRight];
    } else if (c == '0') {
      out += '0';
    }
    ++seen;
  }
  return (negative ? "-" : "") + out;
}

std::string DeviceTitle(int64_t number, const std::string& mask, const std::string& model) {
  return FormatWithMask(number, mask) + "(" + model + ")";
}

std::string SafeFileStem(const std::string& stem) {
  std::string s;
  // The cast keeps the bytes of Cyrillic UTF-8 letters, which as signed chars would be negative
  // and fall below 0x20.
  for (char c : stem) s += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  // "." and ".." name folders, and an empty stem would leave only the extension.
  if (s.empty() || s == "." || s == "..") s = "_";
  return s;
}

HourExportQuery HourExport(const std::string& hourTable, const stPeriod& period) {
  HourExportQuery q;
  // Both ends must be set; otherwise all hours of the header are exported.
  if (period.first > 0 && period.last > 0) {
    q.sql = "select * from " + hourTable +
            " where HDR_ID = :HDR_ID and CURDAY >= :DFROM and CURDAY < :DTILL order by CURDAY, CURHOUR";
    q.bounded = true;
    q.from = std::floor(period.first);
    // The upper bound is exclusive and lies at the start of the day after the last, so that day is
    // read whole: a period of 45000.25 to 45002.75 gives 45000 and 45003.
    q.till = std::floor(period.last) + 1;
  } else {
    q.sql = "select * from " + hourTable + " where (HDR_ID=:HDR_ID) order by CURDAY, CURHOUR";
  }
  return q;
}

std::string HourDetailSql(const std::string& hourTable) {
  return "select * from " + hourTable + " where DAY_ID=:DAY_ID order by CURHOUR";
}

void WriteDataSetToSheet(IRowSource& ds, bool titles, Sheet& sheet) {
  WriteDataSetToSheet(ds, titles, sheet, SheetOptions());
}

// Works in two passes: the visible fields are first settled into columns with a finished style,
// then each record is written through that list, so no naming rule is looked up again per cell.
void WriteDataSetToSheet(IRowSource& ds, bool titles, Sheet& sheet, const SheetOptions& options) {
  ds.DisableControls();
  // Turns the controls back on even when reading a row throws. On a normal end it runs after
  // Written(), so that call still happens with the controls off.
  struct Enable {
    IRowSource& ds;
    ~Enable() { ds.EnableControls(); }
  } enable{ds};
  ds.First();

  struct Column {
    int field;
    ExportField def;
    CellStyle style;  // of a data cell
    bool flag;
  };
  std::vector<Column> columns;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    ExportField f = ds.Field(i);
    if (!f.visible) continue;
    // Hidden fields leave no gap: if the second of three fields is hidden, the third lands in
    // column 1 while `field` keeps its index 2 for reading.
    const int col = static_cast<int>(columns.size());
    if (f.width > 0 && (titles || !options.widthsWithTitlesOnly)) sheet.widths[col] = f.width;
    if (titles) {
      std::string label = f.label;
      // These columns hold minutes as numbers.
      bool minutes = !options.minuteMarker.empty() && Contains(f.name, options.minuteMarker.c_str());
      for (const std::string& m : options.moreMinuteMarkers) minutes = minutes || (!m.empty() && Contains(f.name, m.c_str()));
      if (minutes) label = ReplaceNoCase(label, "чч:мм", "мин.");
      Cell& c = sheet.Put(0, col);
      c.type = Cell::Type::Text;
      c.text = label;
      c.style.bold = true;
    }
    bool flag = IsFlagField(f.name);
    for (const std::string& m : options.moreFlagMarkers) flag = flag || (!m.empty() && Contains(f.name, m.c_str()));
    // A field recognised as a flag is written as display text only with flagTexts; without it the
    // raw value goes out with a number format.
    Column column{i, f, {}, options.flagTexts && flag};
    column.style.numFormat = column.flag ? std::string() : NumberFormatOf(f);
    // Switching fills off overrides everything, and a caller's fillOf replaces the built-in table
    // rather than adding to it.
    column.style.fill = !options.fills ? -1 : options.fillOf ? options.fillOf(f.name) : FillOf(f.name);
    column.style.border = options.borders;
    columns.push_back(std::move(column));
  }

  const int total = options.afterRow ? ds.RowCount() : -1;
  int written = 0;
  // This first call announces the total before any row; its answer is ignored, so a stop takes
  // effect after the first record at the earliest.
  if (options.afterRow) options.afterRow(0, total);
  // recordsFromRow2 leaves the first row empty when there are no titles, so records start in the
  // same place either way.
  for (int row = titles || options.recordsFromRow2 ? 1 : 0; !ds.Eof(); ds.Next(), ++row) {
    for (size_t col = 0; col < columns.size(); ++col) {
      const Column& column = columns[col];
      Cell& c = sheet.Put(row, static_cast<int>(col));
      c.style = column.style;
      if (column.flag) {
        c.type = Cell::Type::Text;
        c.text = ds.DisplayText(column.field);
        continue;
      }
      const ExportValue v = ds.Value(column.field);
      switch (v.type) {
        case ExportValue::Type::Null:
          if (options.nullRealsAsZero && column.def.type == FieldType::Float) {
            c.type = Cell::Type::Number;
            c.number = 0;
          } else {
            c.type = Cell::Type::Blank;
          }
          break;
        case ExportValue::Type::Number:
          c.type = Cell::Type::Number;
          // Only real-number fields are rounded. A date and time arrives as a number of days,
          // where three decimals could shift it by up to 43 seconds.
          c.number = column.def.type == FieldType::Float ? Round3(v.number) : v.number;
          break;
        case ExportValue::Type::Text:
          c.type = Cell::Type::Text;
          c.text = v.text;
          break;
      }
    }
    // A false answer stops after the row just written. The rows so far stay in the sheet, and the
    // function returns normally.
    if (options.afterRow && !options.afterRow(++written, total)) break;
  }
  ds.Written();
}

ExportResult ExportAllToExcel(IExportWindow& window, const stExportOptions* options, const std::string& baseFolder) {
  ExportResult result;
  if (!options) return result;
  // Exports never overlap: the progress repaint runs the message loop, and
  // an export of several devices started from the main window meanwhile
  // would write this window's sheets from data sets it switches under the
  // running export. The refused one fails, so that a caller does not count
  // it as written.
  static bool busy = false;
  if (busy) {
    result.ok = false;
    result.error = "Дождитесь окончания экспорта";
    return result;
  }
  busy = true;
  // Created after the refusal above, so a refused call cannot clear the flag of the running
  // export. It lasts until the function returns, closing box included.
  struct Unbusy {
    ~Unbusy() { busy = false; }
  } unbusy;

  // The run keeps its own copy, so changes to the caller's options while messages are handled do
  // not reach it.
  const stExportOptions opt = *options;
  const bool titles = opt.flags & kExportTitles;
  const bool oneFile = opt.flags & kExportOneFile;
  std::string deviceFile;
  bool begun = false;
  try {
    const std::string title = DeviceTitle(window.DeviceNumber(), window.NumberMask(), window.ModelName());
    const std::string sheetName = SafeSheetName(title);
    // Has to come before the hours are opened, since their query is built from window.Period().
    if (opt.hasPeriod) window.SetPeriod(opt.period.first, opt.period.last);
    window.BeginExport();
    begun = true;

    const fs::path folder = fs::path(baseFolder) / "export";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
      throw std::runtime_error("Невозможно создать папку " + folder.string() + (ec ? ": " + ec.message() : ""));

    Workbook deviceBook;
    // All four sheets are added up front, even for kinds not chosen, so that sheets[k] fits the
    // kind and no later Add can move a sheet in use.
    if (!oneFile)
      for (const char* name : kSheetNames) deviceBook.Add(name);

    for (int k = 0; k < 4; ++k) {
      if (!(opt.flags & kKindBits[k])) continue;
      const auto kind = static_cast<ExportKind>(k);
      Workbook kindBook;
      Sheet* sheet = nullptr;
      std::string kindFile;
      if (oneFile) {
        kindFile = (folder / (std::string(kKindFiles[k]) + kExtension)).string();
        std::string why;
        // A workbook that exists but cannot be read is not overwritten.
        if (LoadWorkbook(kindFile, &kindBook, &why) == LoadResult::Failed) throw std::runtime_error(why);
        // Exporting a device again replaces its sheet and leaves the sheets of other devices in
        // the workbook.
        kindBook.Remove(sheetName);
        sheet = &kindBook.Add(sheetName);
      } else {
        window.ShowProgress(kProgressTexts[k]);
        sheet = &deviceBook.sheets[k];
      }

      if (kind == ExportKind::Hours) {
        const std::string restore = HourDetailSql(window.HourTable());
        try {
          IRowSource& hours = window.OpenHoursForExport(HourExport(window.HourTable(), window.Period()));
          WriteDataSetToSheet(hours, titles, *sheet, window.SheetWriting());
        } catch (...) {
          // An error while restoring is dropped here so that the one that broke the export is
          // reported.
          try {
            window.RestoreHours(restore);
          } catch (...) {
          }
          throw;
        }
        // After a good write, a failing restore does count as a failed export.
        window.RestoreHours(restore);
      } else {
        WriteDataSetToSheet(window.DataSet(kind), titles, *sheet, window.SheetWriting());
      }

      if (oneFile) {
        std::string why;
        // Each kind is saved before the next begins, so a later failure leaves the earlier
        // workbooks on disk and in result.files.
        if (!SaveWorkbook(kindBook, kindFile, &why)) throw std::runtime_error(why);
        result.files.push_back(kindFile);
      }
    }

    if (!oneFile) {
      window.ShowProgress("Сохранение данных в файл");
      deviceFile = (folder / (SafeFileStem(title) + kExtension)).string();
      std::string why;
      if (!SaveWorkbook(deviceBook, deviceFile, &why)) throw std::runtime_error(why);
      result.files.push_back(deviceFile);
    }
  } catch (const JQException& e) {
    result.ok = false;
    result.error = e.text;
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
  } catch (...) {
    result.ok = false;
    result.error = "Неизвестная ошибка";
  }
  if (begun) {
    try {
      // Runs after failures too, but only if BeginExport came back; an error here does not change
      // the result.
      window.EndExport();
    } catch (...) {
    }
  }

  // The data window's own export tells where the workbook went; an export
  // of several devices is reported once by its caller. A failed export
  // ends without the message: it would tell of a file not written.
  if (opt.hasPeriod && result.ok) {
    if (!oneFile) {
      BoxRequest box;
      box.text = "Данные экспортированы в файл " + deviceFile;
      box.caption = "Экспорт завершен";
      box.kind = BoxKind::Information;
      box.topmost = true;
      ShowBox(box);
      if (opt.flags & kExportOpenFile) window.OpenFile(deviceFile);
    }
  }
  return result;
}

BoxRequest BatchExportMessage(const std::string& exportFolder, int processed,
                              const std::vector<std::string>& failures) {
  BoxRequest box;
  std::string text;
  const int failed = static_cast<int>(failures.size());
  // `processed` includes the failed devices. With 5 processed and 2 failures the text names the
  // folder and then "2 из 5"; with 12 of 12 failed it says nothing was exported, lists ten and
  // ends with "...".
  if (processed > failed)
    text += "Данные экспортированы в файл(ы) расположенные в каталоге " + exportFolder;
  else
    text += "Данные не экспортированы.";
  if (failed > 0) {
    text += "\nНе удалось экспортировать данные " + std::to_string(failed) + " из " + std::to_string(processed) + ":";
    const int shown = std::min(failed, 10);
    for (int i = 0; i < shown; ++i) text += "\n" + failures[i];
    if (failed > shown) text += "\n...";
  }
  box.text = text;
  box.caption = failed ? "Экспорт завершен с ошибками" : "Информация";
  box.kind = failed ? BoxKind::Warning : BoxKind::Information;
  return box;
}

}  // namespace dortex::excel
