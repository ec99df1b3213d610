/*
 * Carries failure codes to their texts and wraps both in an exception. ModbusError turns a meter's
 * exception byte into a code, Make pairs a code with the text DefaultText finds in the table, and
 * the JQException constructor takes that text into the object. IsForeignDevice and ForeignTypeId
 * only classify codes and use no text. The table is constant, so these functions share no changing
 * state.
 */
#include "runtime/JQException.h"

#include <utility>

JQException::JQException(int32_t c, std::string t) : code(c), text(std::move(t)) {}

// Out of line: anchors the type information in the runtime library.
JQException::~JQException() = default;

// The pointer leads into the object's own text, so it ends with the object or when text is
// changed.
const char* JQException::what() const noexcept { return text.c_str(); }

namespace jq {
namespace {
struct CodeText {
  int32_t code;
  const char* text;
};

// A code added to the header needs a row here too, or its exception carries an empty text. The
// first matching row wins.
constexpr CodeText kTexts[] = {
    {kPortNotOpen, "COM-порт не открыт"},
    {kNoAnswer, "Прибор не отвечает"},
    {kSocketError, "Ошибка SOCKET"},
    {kNoModems, "В системе отсутствуют установленные модемы"},
    {kNotConnected, "Соединение не установлено"},
    {kModemWrite, "Ошибка записи в порт"},
    {kModemRead, "Данные не приняты"},
    {kNoChannel, "Нет порта или порт не открыт"},
    {kHangUpFailed, "Невозможно прервать соединение"},
    {kEchoMismatch, "Несовпадение переданных и принятых данных"},
    {kChecksumMismatch, "Несовпадение контрольной суммы"},
    {kCommandFailed, "Невозможно выполнить команду"},
    {kPluginInit, "Невозможно подключить библиотеку прибора"},
    {kPluginRelease, "Невозможно отключить библиотеку прибора"},
    {kTransferBusy, "Дождитесь окончания обмена"},
    {kUnknownCommand, "Неизвестная команда"},
    {kDataWindow, "Невозможно открыть окно данных"},
    {kSystemTable, "Невозможно открыть системную таблицу"},
    {kCreateTable, "Невозможно создать Таблицу"},
    {kCreateIndex, "Невозможно создать индекс"},
    {kCreateDeviceType, "Невозможно создать тип прибора"},
    {kCreateModels, "Невозможно создать обслуживаемые модели приборов"},
    {kCommitSchema, "Невозможно зафиксировать изменения в БД"},
    {kDeviceInUse, "Прибор обрабатывается другим потоком обмена"},
    {kStoreFailed, "Невозможно сохранить прибор в базе данных"},
    {kFloatConversion, "Невозможно преобразовать дробное число"},
    {kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор"},
    {kForeignNrv100, "Не найдена библиотека обслуживающая НРВ-Н100"},
    {kForeignNrv120, "Не найдена библиотека обслуживающая НРВ-Н120"},
    {kForeignNrv130, "Не найдена библиотека обслуживающая НРВ-Н130"},
    {kForeignNrv20, "Не найдена библиотека обслуживающая НРВ-Н20"},
    {kForeignNrv30, "Не найдена библиотека обслуживающая НРВ-Н30"},
    {kModbusGeneral, "Общая ошибка(без конкретизации причины)"},
    {kModbusBadFunction, "Недопустимый(неподдерживаемый) код команды"},
    {kModbusBadRegister, "Недопустимый(неверный) номер регистра"},
    {kModbusBadValue, "Недопустимое значение в поле данных"},
    {kModbusDeviceFailure, "Внутренняя ошибка прибора"},
    {kModbusBusy, "Устройство занято"},
    {kModbusAccessDenied, "Доступ к регистру закрыт"},
};
}  // namespace

const char* DefaultText(int32_t code) {
  for (const auto& e : kTexts)
    if (e.code == code) return e.text;
  // Never null: Make builds a std::string from this result, which a null pointer would not allow.
  return "";
}

JQException Make(int32_t code) { return JQException(code, DefaultText(code)); }

// The range test relies on the six codes being consecutive; one numbered outside 1024-1029 would
// not be recognised.
bool IsForeignDevice(int32_t code) { return code >= kForeignDevice && code <= kForeignNrv30; }

int32_t ForeignTypeId(int32_t code) {
  switch (code) {
    case kForeignNrv100: return 12;
    case kForeignNrv120: return 19;
    case kForeignNrv130: return 20;
    case kForeignNrv20: return 21;
    case kForeignNrv30: return 22;
    // Code 1024 passes IsForeignDevice but ends here, so 0 can still mean a foreign device.
    default: return 0;
  }
}

JQException ModbusError(uint8_t exceptionCode) {
  switch (exceptionCode) {
    case 0: return Make(kModbusGeneral);
    case 1: return Make(kModbusBadFunction);
    case 2: return Make(kModbusBadRegister);
    case 3: return Make(kModbusBadValue);
    case 4: return Make(kModbusDeviceFailure);
    // From here the codes stop following 1100 + exceptionCode: 6 gives 1105 and 7 gives 1108,
    // hence a switch and not a sum.
    case 6: return Make(kModbusBusy);
    case 7: return Make(kModbusAccessDenied);
    default: return Make(kModbusGeneral);
  }
}
}  // namespace jq
