// A whole Nrv100 read (command 17) through Nrv100_Dev and the serial
// transport at 9600 baud; see NrvReadBench.h for the ratio it reports.

#include "NrvReadBench.h"

namespace {

void BM_Nrv100Read(benchmark::State& state) {
  RunNrvReadBench(state, "Nrv100_Dev", "Nrv100", nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
}
BENCHMARK(BM_Nrv100Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
