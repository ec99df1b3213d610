/*
 * Sets up the family description the shared Jz window works from, and shows the parameter-change
 * journal. Td_Jz2 hands the description to its base class on construction. For the journal,
 * actChParamAttemptsExecute calls JournalLines, which queries the rows of the current header and
 * has the Jz2Journal functions word them.
 */
#include "devices/Jz2/window/Jz2Window.h"

#include <QApplication>

#include "devices/Jz2/window/Jz2Journal.h"
#include "runtime/DateTime.h"

const JzWindowFamily& Jz2WindowFamily() {
  // Built once, on the first call, and alive until the program ends, so the reference given to the
  // base window stays valid.
  static const JzWindowFamily family = [] {
    JzWindowFamily f;
    f.prefix = "Jz2";
    // The day, hour and current tables start with JZ1 while the journal and the prefix do not, so
    // the table names can't be derived from the prefix.
    f.dayTable = "JZ1_DAY";
    f.hourTable = "JZ1_HOUR";
    f.curTable = "JZ1_CUR";
    f.journalTable = "JZ2_JOURNAL";
    f.reportKind = 12;
    f.builtInReports = {"Стандартный отчет", "Холодная вода по суточным данным"};
    f.numberDigits = 5;
    f.hourDayLabelled = true;
    const char* line = "КЗ или обрыв на линии связи между преобразователем расхода и ZA-01";
    f.flags = {{
        {"1", "1", line, line},
        {"2", "2", "Событие на входе 1", "Событие на входе 2"},
        {"3", "3", "Расход 1 меньше gкр", "Расход 2 меньше gкр"},
        {"4", "4", "Расход 1 больше gкр", "Расход 2 больше gкр"},
        {"5_1", "5_2", "Событие на входе 3", "Событие таймера"},
        {"9", "9", "Пониженное напряжение питания", ""},
        {"8", "8", "Сброс системы", ""},
        {"0", "0", "Пропадание питания", ""},
    }};
    const char* v = "0.000";
    f.total = {{"VF1", "V1, м3", v}, {"VF2", "V2, м3", v}};
    SetJzGridColumns(f, true, true);
    f.minutes = {"TAU1", "TAU2", "TAU_WORK", "TAU1_ERR", "TAU2_ERR"};
    return f;
  }();
  return family;
}

QStringList Td_Jz2::JournalLines() {
  QStringList lines;
  if (!qrHdr->Active() || qrHdr->IsEmpty()) return lines;
  // Closes the query on every way out, exceptions included. The destructor swallows errors because
  // one leaving it while another exception unwinds would end the program.
  struct Closer {
    TIBQuery* q;
    ~Closer() {
      try {
        q->Close();
      } catch (...) {
      }
    }
  } closer{qrJournal};
  qrJournal->Close();
  qrJournal->ParamByName("HDR_ID") = qrHdr->FieldByName("HDR_ID").Value();
  qrJournal->Open();
  for (qrJournal->First(); !qrJournal->Eof(); qrJournal->Next()) {
    const TField& n = qrJournal->FieldByName("N_PARAM");
    // A NULL number becomes -1, which gets the unknown-parameter text and no value in brackets.
    const int number = n.IsNull() ? -1 : static_cast<int>(n.AsInt64());
    std::string line = DateTimeText(qrJournal->FieldByName("CURDATE").AsDateTime()) + JournalParamText(number);
    if (number >= 0 && number < 30) {
      const TField& param = qrJournal->FieldByName("PARAM");
      // From parameter 3 on, the format of a parameter is numbered one higher.
      const int format = number < 3 ? number : number + 1;
      line += " (" + FormatJournalValue(format, param.IsNull() ? 0 : static_cast<uint64_t>(param.AsInt64())) + ")";
    }
    lines << QString::fromStdString(line) << QString();
  }
  return lines;
}

void Td_Jz2::actChParamAttemptsExecute() {
  try {
    // Override cursors stack in Qt, so each one set needs one restore; the guard below does it
    // even when the query throws.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
      ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    const QStringList lines = JournalLines();
    if (!lines.isEmpty()) ShowDecoding("Попытки изменения параметров ZA-01", lines);
  } catch (...) {
  }
}
