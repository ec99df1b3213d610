#include "devices/Jz2/window/Jz2Window.h"

const JzWindowFamily& Jz2WindowFamily() {
  static const JzWindowFamily family = [] {
    JzWindowFamily f;
    f.prefix = "Jz2";
    f.dayTable = "JZ1_DAY";
    f.hourTable = "JZ1_HOUR";
    f.curTable = "JZ1_CUR";
    f.journalTable = "JZ2_JOURNAL";
    f.reportKind = 12;
    f.builtInReports = {"Стандартный отчет", "Холодная вода по суточным данным"};
    f.numberDigits = 5;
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
    SetJzGridColumns(f, true);
    f.minutes = {"TAU1", "TAU2", "TAU_WORK", "TAU1_ERR", "TAU2_ERR"};
    return f;
  }();
  return family;
}
