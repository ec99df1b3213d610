// CRC-16 runs over every request and answer of every exchange.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/Extfunctions.h"

static void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)));
  // The cast keeps the low eight bits: i = 9 gives 279, stored as 23.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31);
  // DoNotOptimize keeps the result in use, so the compiler cannot drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(CalcCrc16(frame.data(), static_cast<int32_t>(frame.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(8)->Arg(256)->Arg(4096);
