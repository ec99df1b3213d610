/*
 * Turns the in-memory workbook into an .xlsx file through libxlsxwriter and reads such a file back
 * with libzip and Qt's XML reader. Saving walks the sheets, their widths and cells, and ends by
 * renaming a finished temporary file over the target. Loading follows the references inside the
 * file: styles and shared strings come first, because cells name both by index, then the
 * relationships that lead from a sheet's id to its zip member, then the sheets themselves. The
 * parse helpers report a reason through error, and LoadWorkbook empties the book on failure, so a
 * half-read workbook never reaches the caller.
 */
#include "plugin/excel/XlsxBook.h"

#include <xlsxwriter.h>
#include <zip.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/TextUtil.h"

namespace fs = std::filesystem;

namespace dortex::excel {

// ---- model -------------------------------------------------------------------

const Cell* Sheet::At(int row, int col) const {
  // Uses find, since operator[] would add an empty cell for each position asked about.
  auto it = cells.find({row, col});
  return it == cells.end() ? nullptr : &it->second;
}

// The first match in sheet order wins. The pointer goes into the sheets vector, so a later Add or
// Remove can invalidate it.
Sheet* Workbook::Find(const std::string& name) {
  for (Sheet& s : sheets)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

const Sheet* Workbook::Find(const std::string& name) const {
  return const_cast<Workbook*>(this)->Find(name);
}

// Takes out every sheet whose name matches without regard to case, and does nothing when there is
// none.
void Workbook::Remove(const std::string& name) {
  std::erase_if(sheets, [&](const Sheet& s) { return EqualsNoCase(s.name, name); });
}

// The name is taken as given, without a check for duplicates or length; libxlsxwriter refuses such
// a sheet later, in SaveWorkbook. The reference holds only until the next Add or Remove, because
// the vector may move its elements.
Sheet& Workbook::Add(const std::string& name) {
  sheets.push_back(Sheet{});
  sheets.back().name = name;
  return sheets.back();
}

std::string SafeSheetName(const std::string& name) {
  std::string s;
  for (char c : name) {
    // Replacing single bytes cannot split a UTF-8 character, as all bytes of a multi-byte one are
    // 0x80 or above. The cast matters where char is signed: Cyrillic bytes would be negative there
    // and count as control characters.
    const bool bad = c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']' ||
                     static_cast<unsigned char>(c) < 0x20;
    s += bad ? '_' : c;
  }
  s = Utf8Left(s, 31);
  if (s.empty()) s = "_";
  return s;
}

// ---- saving ------------------------------------------------------------------

namespace {

// The width in characters of a stored column width. The writer stores a
// whole number of pixels (7 per character) plus 5 pixels of padding, so a
// width read back writes the same stored width again.
double StoredWidthToChars(double stored) {
  // A width of 10 is stored as about 10.71; 10.71 * 7 - 5 rounds to 70 pixels, which is 10 again.
  // A result of 0 makes SaveWorkbook leave the column at its default width.
  const double pixels = std::round(stored * 7.0 - 5.0);
  return pixels > 0 ? pixels / 7.0 : 0;
}

std::string SystemText(int err) { return err ? std::strerror(err) : "неизвестная ошибка"; }

}  // namespace

bool SaveWorkbook(const Workbook& book, const std::string& path, std::string* error) {
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep two saves running at once from sharing a temporary file.
  // It lies in the target's folder so that the final rename stays within one file system.
  const std::string tmp = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // Removes the temporary file through an error_code, so a file that was never created does not
  // raise an exception over the real reason.
  auto fail = [&](const std::string& why) {
    std::error_code ec;
    fs::remove(tmp, ec);
    if (error) *error = "Невозможно сохранить файл " + path + ": " + why;
    return false;
  };

  lxw_workbook* wb = workbook_new(tmp.c_str());
  if (!wb) return fail("нет памяти");

  // One writer format per distinct CellStyle, so thousands of cells with the same look share one
  // entry in the file. The formats belong to wb and are freed by workbook_close.
  std::map<CellStyle, lxw_format*> formats;
  auto formatOf = [&](const CellStyle& s) -> lxw_format* {
    if (s == CellStyle{}) return nullptr;
    auto it = formats.find(s);
    if (it != formats.end()) return it->second;
    lxw_format* f = workbook_add_format(wb);
    if (!s.numFormat.empty()) format_set_num_format(f, s.numFormat.c_str());
    if (s.fill >= 0) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, static_cast<lxw_color_t>(s.fill));
    }
    if (s.bold) format_set_bold(f);
    if (s.border) format_set_border(f, LXW_BORDER_THIN);
    formats.emplace(s, f);
    return f;
  };

  // After workbook_new succeeds, workbook_close has to run in any case because it frees the
  // writer. Errors in the loop are therefore kept here and reported after the close, not returned
  // at once.
  std::string sheetError;
  for (const Sheet& sheet : book.sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
    if (!ws) {
      sheetError = "недопустимое имя листа \"" + sheet.name + "\"";
      break;
    }
    for (const auto& [col, width] : sheet.widths)
      if (width > 0) worksheet_set_column(ws, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
    for (const auto& [pos, cell] : sheet.cells) {
      const auto row = static_cast<lxw_row_t>(pos.first);
      const auto col = static_cast<lxw_col_t>(pos.second);
      lxw_format* f = formatOf(cell.style);
      lxw_error e = LXW_NO_ERROR;
      switch (cell.type) {
        case Cell::Type::Number:
          e = worksheet_write_number(ws, row, col, cell.number, f);
          break;
        case Cell::Type::Text:
          // An empty text goes out as a blank cell, so its fill and border survive; it reads back
          // as Blank, not as Text.
          e = cell.text.empty() ? worksheet_write_blank(ws, row, col, f)
                                : worksheet_write_string(ws, row, col, cell.text.c_str(), f);
          break;
        case Cell::Type::Blank:
          e = worksheet_write_blank(ws, row, col, f);
          break;
      }
      // Keeps the first error only. The rest of this sheet is still walked, then the sheet loop
      // stops, and one failed cell fails the whole save.
      if (e != LXW_NO_ERROR && sheetError.empty())
        sheetError = std::string("лист \"") + sheet.name + "\": " + lxw_strerror(e);
    }
    if (!sheetError.empty()) break;
  }

  // Cleared first so that an old errno is not reported as the cause, and copied right after the
  // close, before the file removal in fail can change it.
  errno = 0;
  const lxw_error closed = workbook_close(wb);
  const int err = errno;
  if (!sheetError.empty()) return fail(sheetError);
  if (closed != LXW_NO_ERROR)
    return fail(closed == LXW_ERROR_CREATING_XLSX_FILE || closed == LXW_ERROR_CREATING_TMPFILE
                    ? SystemText(err)
                    : std::string(lxw_strerror(closed)));

  std::error_code ec;
  // The target is touched only here, when the new file is complete and closed.
  fs::rename(tmp, path, ec);
  if (ec) return fail(ec.message());
  return true;
}

// ---- loading -----------------------------------------------------------------

namespace {

// Opens an archive for reading only. ok() has to be checked before Read, which passes the handle
// on without a test of its own.
class ZipReader {
 public:
  explicit ZipReader(const std::string& path) {
    int err = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
  }
  ~ZipReader() {
    if (zip_) zip_discard(zip_);
  }
  bool ok() const { return zip_ != nullptr; }

  // The bytes of one member; false when it is missing or unreadable.
  bool Read(const std::string& name, QByteArray* out) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The size is needed beforehand to allocate the buffer, so a member that does not state it
    // counts as unreadable.
    if (zip_stat(zip_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    // Members above 512 MiB (536870912 bytes) are refused before memory is allocated for them.
    if (st.size > (512u << 20)) return false;
    zip_file_t* f = zip_fopen(zip_, name.c_str(), 0);
    if (!f) return false;
    out->resize(static_cast<qsizetype>(st.size));
    zip_int64_t got = st.size ? zip_fread(f, out->data(), st.size) : 0;
    zip_fclose(f);
    // A short read is a failure, while an empty member is a success with empty output.
    return got == static_cast<zip_int64_t>(st.size);
  }

 private:
  zip_t* zip_ = nullptr;
};

std::string Std(QStringView s) { return s.toString().toStdString(); }

// The formats Excel knows by number without listing them.
std::string BuiltInFormat(int id) {
  // Ids not listed here, such as 0 (General), give the empty text that CellStyle uses for no
  // number format.
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 14: return "mm-dd-yy";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 49: return "@";
    default: return "";
  }
}

// The position in xfs is the number a cell carries in its "s" attribute.
struct Styles {
  std::vector<CellStyle> xfs;
};

// Collects fonts, fills and borders in file order, because the xf records refer to them by
// position, and combines them into one CellStyle per xf once the whole part is read.
bool ParseStyles(const QByteArray& xml, Styles* out, std::string* error) {
  std::map<int, std::string> numFmts;
  std::vector<bool> fontBold;
  std::vector<int32_t> fills;
  std::vector<bool> borders;
  struct Xf {
    int numFmt = 0, font = 0, fill = 0, border = 0;
  };
  std::vector<Xf> xfs;

  // The section matters because the same element names occur elsewhere: cellStyleXfs also holds xf
  // elements and dxfs holds fonts and fills. Counting those would shift the indexes.
  enum class Section { None, Fonts, Fills, Borders, CellXfs };
  Section section = Section::None;
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    r.readNext();
    if (r.isEndElement()) {
      const auto n = r.name();
      if (n == u"fonts" || n == u"fills" || n == u"borders" || n == u"cellXfs") section = Section::None;
      continue;
    }
    if (!r.isStartElement()) continue;
    const auto n = r.name();
    const auto a = r.attributes();
    if (n == u"numFmt") {
      numFmts[a.value("numFmtId").toInt()] = Std(a.value("formatCode"));
    } else if (n == u"fonts") {
      section = Section::Fonts;
    } else if (n == u"fills") {
      section = Section::Fills;
    } else if (n == u"borders") {
      section = Section::Borders;
    } else if (n == u"cellXfs") {
      section = Section::CellXfs;
    } else if (section == Section::Fonts && n == u"font") {
      fontBold.push_back(false);
    } else if (section == Section::Fonts && n == u"b" && !fontBold.empty()) {
      // A bare b element means bold; only val="0" switches it off.
      fontBold.back() = a.value("val") != u"0";
    } else if (section == Section::Fills && n == u"fill") {
      // Each fill takes a place even without a colour. Excel reserves the first two, so the first
      // colour of one's own normally has index 2.
      fills.push_back(-1);
    } else if (section == Section::Fills && n == u"fgColor" && !fills.empty()) {
      // In a solid fill the visible colour is stored as fgColor, although saving sets it as the
      // background. The last six digits drop the alpha part: FFA6CAF0 gives A6CAF0.
      const QString rgb = a.value("rgb").toString();
      bool ok = false;
      const uint v = rgb.right(6).toUInt(&ok, 16);
      if (ok && rgb.size() >= 6) fills.back() = static_cast<int32_t>(v);
    } else if (section == Section::Borders && n == u"border") {
      borders.push_back(false);
    } else if (section == Section::Borders && (n == u"left" || n == u"right" || n == u"top" || n == u"bottom") &&
               !borders.empty()) {
      // CellStyle has one flag for all edges, so a single styled edge already sets it.
      if (!a.value("style").isEmpty()) borders.back() = true;
    } else if (section == Section::CellXfs && n == u"xf") {
      xfs.push_back({a.value("numFmtId").toInt(), a.value("fontId").toInt(), a.value("fillId").toInt(),
                     a.value("borderId").toInt()});
    }
  }
  if (r.hasError()) {
    *error = "styles: " + r.errorString().toStdString();
    return false;
  }
  for (const Xf& x : xfs) {
    CellStyle s;
    auto it = numFmts.find(x.numFmt);
    // Formats listed in the file go before the built-in ones. Below, an index outside its list
    // leaves the default of CellStyle.
    s.numFormat = it != numFmts.end() ? it->second : BuiltInFormat(x.numFmt);
    if (x.font >= 0 && x.font < static_cast<int>(fontBold.size())) s.bold = fontBold[x.font];
    if (x.fill >= 0 && x.fill < static_cast<int>(fills.size())) s.fill = fills[x.fill];
    if (x.border >= 0 && x.border < static_cast<int>(borders.size())) s.border = borders[x.border];
    out->xfs.push_back(s);
  }
  return true;
}

// Adds one entry per si element, empty ones included, because cells refer to the strings by
// position. The pieces of a rich text are joined: "Doz" and "7" become "Doz7".
bool ParseSharedStrings(const QByteArray& xml, std::vector<std::string>* out, std::string* error) {
  QXmlStreamReader r(xml);
  bool inSi = false;
  std::string cur;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      if (r.name() == u"si") {
        inSi = true;
        cur.clear();
      } else if (inSi && r.name() == u"t") {
        cur += r.readElementText().toStdString();
      }
    } else if (r.isEndElement() && r.name() == u"si") {
      inSi = false;
      out->push_back(cur);
    }
  }
  if (r.hasError()) {
    *error = "sharedStrings: " + r.errorString().toStdString();
    return false;
  }
  return true;
}

// "B12" -> row 11, column 1.
bool ParseRef(QStringView ref, int* row, int* col) {
  int c = 0, i = 0;
  while (i < ref.size() && ref[i].isLetter()) {
    // Letters are base-26 digits from A=1 to Z=26. For "AB3", A gives 1, B gives 1 * 26 + 2 = 28,
    // so the column is 27 and the row 2.
    c = c * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    ++i;
  }
  bool ok = false;
  const int r = ref.mid(i).toInt(&ok);
  if (c == 0 || !ok || r < 1) return false;
  *row = r - 1;
  *col = c - 1;
  return true;
}

bool ParseSheet(const QByteArray& xml, const Styles& styles, const std::vector<std::string>& strings, Sheet* sheet,
                std::string* error) {
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    const auto n = r.name();
    const auto a = r.attributes();
    if (n == u"col") {
      const int min = a.value("min").toInt(), max = a.value("max").toInt();
      const double w = StoredWidthToChars(a.value("width").toDouble());
      // One col element covers a range counted from 1: min 2 and max 4 set columns 1 to 3. The
      // loop ends at 16384, Excel's last column, however large max is.
      for (int c = min; c >= 1 && c <= max && c <= 16384; ++c) sheet->widths[c - 1] = w;
    } else if (n == u"c") {
      int row = 0, col = 0;
      if (!ParseRef(a.value("r"), &row, &col)) {
        *error = "неверная ссылка на ячейку";
        return false;
      }
      Cell cell;
      // A missing attribute reads as 0, the first xf.
      const int s = a.value("s").toInt();
      if (s >= 0 && s < static_cast<int>(styles.xfs.size())) cell.style = styles.xfs[s];
      const QString type = a.value("t").toString();
      // The value: <v> or an inline string <is><t>.
      QString v;
      bool hasValue = false;
      // Moves the reader to the end of this cell. Text in other elements, such as a formula, is
      // passed over, and atEnd stops the loop on broken XML, which is reported after the outer
      // loop.
      while (!(r.isEndElement() && r.name() == u"c") && !r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && (r.name() == u"v" || r.name() == u"t")) {
          v += r.readElementText();
          hasValue = true;
        }
      }
      if (hasValue) {
        // For type "s" the value is an index into the shared strings, for the next three types it
        // is the text itself, and anything else, a missing type included, is read as a number.
        if (type == "s") {
          const int idx = v.toInt();
          if (idx < 0 || idx >= static_cast<int>(strings.size())) {
            *error = "неверный номер строки";
            return false;
          }
          cell.type = Cell::Type::Text;
          cell.text = strings[idx];
        } else if (type == "str" || type == "inlineStr" || type == "e") {
          cell.type = Cell::Type::Text;
          cell.text = v.toStdString();
        } else {
          cell.type = Cell::Type::Number;
          cell.number = v.toDouble();
        }
      }
      // A cell without a value is stored too, as Blank with its style, so coloured and bordered
      // empty cells are kept.
      sheet->cells[{row, col}] = std::move(cell);
    }
  }
  if (r.hasError()) {
    *error = sheet->name + ": " + r.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace

LoadResult LoadWorkbook(const std::string& path, Workbook* book, std::string* error) {
  book->sheets.clear();
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // Only a certain absence counts as Missing. If the check itself fails, the result is Failed, so
  // the caller does not take an existing file for a new one.
  if (!ec && !exists) return LoadResult::Missing;

  std::string why;
  auto fail = [&](const std::string& reason) {
    book->sheets.clear();
    if (error) *error = "Невозможно прочитать файл " + path + ": " + reason;
    return LoadResult::Failed;
  };
  if (ec) return fail(ec.message());

  ZipReader zip(path);
  if (!zip.ok()) return fail("файл не является книгой Excel");

  QByteArray workbookXml, relsXml, stylesXml, stringsXml;
  if (!zip.Read("xl/workbook.xml", &workbookXml) || !zip.Read("xl/_rels/workbook.xml.rels", &relsXml))
    return fail("файл не является книгой Excel");

  Styles styles;
  // Styles and shared strings are optional: without styles the cells get the default look, and
  // without strings only a cell that refers to one fails.
  if (zip.Read("xl/styles.xml", &stylesXml) && !ParseStyles(stylesXml, &styles, &why)) return fail(why);
  std::vector<std::string> strings;
  if (zip.Read("xl/sharedStrings.xml", &stringsXml) && !ParseSharedStrings(stringsXml, &strings, &why))
    return fail(why);

  std::map<QString, QString> targets;
  {
    QXmlStreamReader r(relsXml);
    while (!r.atEnd()) {
      r.readNext();
      if (r.isStartElement() && r.name() == u"Relationship")
        targets[r.attributes().value("Id").toString()] = r.attributes().value("Target").toString();
    }
    if (r.hasError()) return fail("workbook.xml.rels: " + r.errorString().toStdString());
  }

  std::vector<std::pair<std::string, QString>> sheetList;  // name, member
  {
    QXmlStreamReader r(workbookXml);
    while (!r.atEnd()) {
      r.readNext();
      if (!r.isStartElement() || r.name() != u"sheet") continue;
      QString rid;
      // Compares the name without its prefix, so r:id matches while sheetId does not.
      for (const QXmlStreamAttribute& at : r.attributes())
        if (at.name() == u"id") rid = at.value().toString();
      auto it = targets.find(rid);
      if (it == targets.end()) return fail("нет листа " + rid.toStdString());
      QString member = it->second;
      // Targets are relative to xl/ unless they start with a slash: "worksheets/sheet1.xml"
      // becomes "xl/worksheets/sheet1.xml", while "/xl/worksheets/sheet1.xml" only loses its
      // slash.
      member = member.startsWith('/') ? member.mid(1) : "xl/" + member;
      sheetList.emplace_back(Std(r.attributes().value("name")), member);
    }
    if (r.hasError()) return fail("workbook.xml: " + r.errorString().toStdString());
  }

  for (const auto& [name, member] : sheetList) {
    QByteArray xml;
    if (!zip.Read(member.toStdString(), &xml)) return fail("нет листа " + name);
    // The reference is used up before the next Add can move the sheets.
    Sheet& sheet = book->Add(name);
    if (!ParseSheet(xml, styles, strings, &sheet, &why)) return fail(why);
  }
  return LoadResult::Loaded;
}

}  // namespace dortex::excel
