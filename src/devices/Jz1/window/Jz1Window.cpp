/*
 * Describes the Jz1 window as data: its tables, report kinds, flag texts, error masks, SQL
 * fragments and columns, handed to the shared JzWindow. The description is built once, on the
 * first call, and later calls return the same object.
 */
#include "devices/Jz1/window/Jz1Window.h"

const JzWindowFamily& Jz1WindowFamily() {
  static const JzWindowFamily family = [] {
    JzWindowFamily f;
    f.prefix = "Jz1";
    f.dayTable = "JZ1_DAY";
    f.hourTable = "JZ1_HOUR";
    f.curTable = "JZ1_CUR";
    f.journalTable = "JZ1_DAY";  // no journal: the query is never opened
    f.reportKind = 5;
    // The flow converter reports as kind 6, the block device as kind 7.
    f.reportKindOf = [](bool oneChannel, const std::string& model) {
      // Tested before the model name, so a one-channel device is kind 6 whatever its name.
      if (oneChannel) return 6;
      if (model.find("ЩЮ") != std::string::npos || model == "DO-01.0.1") return 7;
      return 5;
    };
    // The block device's built-in reports print from the controller's
    // templates; its own templates keep their prefix.
    f.builtInReportKindOf = [](int kind) { return kind == 7 ? 5 : kind; };
    f.chartMinWidth = 560;
    f.chartMinHeight = 400;
    f.chartLineCaptions = {"К&1", "К&2"};
    f.currentIndicator = true;
    f.dayHourOnLastRow = true;
    f.builtInReports = {"Стандартный отчет", "Холодная вода по суточным данным"};
    f.numberDigits = 5;
    const char* shortCircuit = "Короткое замыкание датчика расхода";
    const char* broken = "Обрыв датчика расхода";
    const char* lowSupply = "Пониженное напряжение питания";
    const char* powerLoss = "Пропадание питания";
    const char* reset = "Сброс системы";
    // Entries 0 and 1 repeat as 2 and 3, one pair per channel, in step with the ERR masks 0x03 and
    // 0x0C below.
    f.flags = {{
        {"1", "1", shortCircuit, shortCircuit},
        {"2", "2", broken, broken},
        {"1", "1", shortCircuit, shortCircuit},
        {"2", "2", broken, broken},
        {"", "", "", ""},
        {"9", "9", lowSupply, lowSupply},
        {"0", "0", powerLoss, powerLoss},
        {"8", "8", reset, reset},
    }};
    const char* line = "КЗ на линии связи между преобразователем расхода и ZA-01";
    const char* lineBroken =
        "Обрыв линии связи между преобразователем расхода и ZA-01 или \n отсутствие питания у преобразователя "
        "расхода ЖЯ-Х.21-А(Б)-И-ХХХ";
    // Copied only after flags is filled, so entries 4 to 7 keep the common texts and just the four
    // sensor entries are replaced.
    f.flowFlags = f.flags;
    for (size_t i : {0u, 2u}) f.flowFlags[i] = {"1", "1", line, line};
    for (size_t i : {1u, 3u}) f.flowFlags[i] = {"2", "2", lineBroken, lineBroken};
    f.serr1 = {{"ERR", 0x03, false}};
    f.serr2 = {{"ERR", 0x0C, false}};
    f.serrSys = {{"CBYTE", 0x20, false}};
    f.decodeWhen = {{"ERR", 0xFF, false}, {"CBYTE", 0x20, false}};
    f.errCondition = "(ERR > 0) or (CBYTE > 0)";
    f.sumTotals = true;
    // A day has 1440 minutes, so a day with TAU1 = 1380 adds 60 to TAU_HC1.
    f.totalSelect =
        "select SUM(V1) as V1, SUM(V2) as V2, SUM(TAU1) as TAU1, SUM(TAU2) as TAU2, SUM(ERR) as ERR, SUM(1440 - TAU1) as "
        "TAU_HC1, SUM(1440 - TAU2) as TAU_HC2";
    f.firstLastSelect = "SUM(V1) as V1, SUM(V2) as V2,\nSUM(TAU1) as TAU1, SUM(TAU2) as TAU2,\nSUM(ERR) as ERR ";
    f.idleSelect = "SUM(1440 - TAU1) as TAU_HC1, SUM(1440 - TAU2) as TAU_HC2 ";
    // Keeps the differences from going negative: a TAU1 of 1500 would take 60 minutes off the sum.
    f.idleCondition = "(TAU1 <= 1440) and (TAU2 <= 1440)";
    f.oneChannelBit = true;
    // The second channel's columns, which have no meaning for a one-channel device.
    f.oneChannelHidden = {"C2", "V2", "TAU2", "SERR2"};
    const char* v = "0.000";
    f.total = {{"V1", "V1, м3", v, 15},
               {"V2", "V2, м3", v, 15},
               {"TAU1", "Tp1, чч:мм", nullptr, 11},
               {"TAU2", "Tp2, чч:мм", nullptr, 11}};
    SetJzGridColumns(f, false, false);
    f.minutes = {"TAU1", "TAU2"};
    return f;
  }();
  return family;
}
