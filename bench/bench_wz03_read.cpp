// A whole Wz03 read (command 17) through Wz03_Dev and the serial transport
// at 9600 baud; see NrvReadBench.h for the ratio it reports.

#include "NrvReadBench.h"

namespace {

void BM_Wz03Read(benchmark::State& state) {
  RunNrvReadBench(state, "Wz03_Dev", "Wz03", nrvsim::Wz03Table(), nrvsim::SampleWz03Memory());
}
BENCHMARK(BM_Wz03Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
