// A whole read (command 17) of an Nrv100 and of an Nrv130 through their
// plug-ins (Nrv100_Dev, Nrv130_Dev) and the serial transport at 9600 baud;
// see NrvReadBench.h for the ratio it reports.

#include "Nrv130Memory.h"
#include "NrvReadBench.h"
#include "devices/Nrv130/Nrv130Meter.h"

namespace {

void BM_Nrv100Read(benchmark::State& state) {
  RunNrvReadBench(state, "Nrv100_Dev", "Nrv100", nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
}
void BM_Nrv130Read(benchmark::State& state) {
  RunNrvReadBench(state, "Nrv130_Dev", "Nrv130", nrvsim::Nrv130Table(),
                  nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family()));
}
BENCHMARK(BM_Nrv100Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nrv130Read)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
