// SPT-941/943 answers: the frame check, the number field, and the decoders
// of current values and of month, day and hour records. Input: a selector
// byte (bit 0 the model, bits 1..2 the decoder), two scheme bytes, then
// the answer bytes.

#include "FuzzInput.h"
#include "devices/SptProto/SptArchive.h"
#include "devices/SptProto/SptProtocol.h"
#include "runtime/JQException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  const uint8_t schemes[2] = {in.Byte(), in.Byte()};
  std::span<const uint8_t> answer(in.Rest(), in.RestSize());
  try {
    if (answer.size() >= 3) spt::PrepareDataAfterRead(answer.data(), static_cast<int>(answer.size()) - 2);
  } catch (const JQException&) {
  }
  try {
    if (answer.size() >= 11) spt::SptNumberField(answer.data(), 3, 8, "GetDevNum");
  } catch (const JQException&) {
  }
  for (size_t at = 0; at + 4 <= answer.size() && at < 64; at += 4) SptFloatAt(answer, at);

  archive_spt archive;
  archive.Model = selector & 1 ? kSpt943Model : kSpt941Model;
  const TDateTime date = EncodeDateTime(2012, 3, 10, 14, 0, 0);
  switch ((selector >> 1) & 3) {
    case 0: {
      const size_t split = std::min<size_t>(answer.size(), kSptValuesBuffer);
      archive.add_current(answer.first(split), answer.subspan(split), date, 12345, schemes);
      break;
    }
    case 1: archive.add_month_record(answer, spt::StepMonthsBack(selector >> 3, date)); break;
    case 2: archive.add_day_record(answer, date); break;
    default: archive.add_hour_record(answer, date); break;
  }
  return 0;
}
