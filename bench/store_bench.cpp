// Aircraft store: insertion and snapshots with 10,000 aircraft.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "plane_data.h"
#include "synthetic_aircraft.h"

namespace {

// Measures the store with one report for each of 10,000 distinct aircraft, prepared by frames()
// ahead of the timed loops. The insertion benchmark feeds the whole set on each pass, while the
// snapshot benchmark fills a store once and then only reads it.
constexpr int s_iAircraft = 10000;

std::vector<tProtoFrame> frames() {
  std::vector<tProtoFrame> out;
  for (int i = 0; i < s_iAircraft; ++i) {
    tProtoFrame f = syntheticAircraft(i);
    f.m_position = nApp::tLatLon(50 + i * 1e-4, 10 + i * 1e-4);
    f.m_baroAlt = 30000;
    f.m_track = 90;
    f.m_groundSpeed = 400;
    out.push_back(f);
  }
  return out;
}

void BM_StoreInsert(benchmark::State& state) {
  const auto source = frames();
  std::vector<tProtoFrame> batch;
  tPlaneDataManager store;
  store.setRefPosition(tLngLatAlt(52, 21, 0));
  long long ms = 0;
  for (auto _ : state) {
    // Copying the batch and emptying the store stay outside the measured time.
    state.PauseTiming();
    batch = source;  // insertFrame consumes its frame
    if (ms >= 60) {  // a minute of one report per second, then start over
      store.clear();
      store.setRefPosition(tLngLatAlt(52, 21, 0));
      ms = 0;
    }
    state.ResumeTiming();
    const tPlaneTime t{std::chrono::milliseconds(++ms)};
    for (auto& f : batch) store.insertFrame(std::move(f), t);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * s_iAircraft);
}
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond);

void BM_StoreSnapshot(benchmark::State& state) {
  tPlaneDataManager store;
  const auto source = frames();
  for (int s = 0; s < 20; ++s)  // twenty seconds of history each
    for (auto f : source) store.insertFrame(std::move(f), tPlaneTime{std::chrono::seconds(s)});
  // Taken once: with nothing inserted during the loop, each pass asks for the same moment, and the
  // last n stands for them all.
  const tPlaneTime now = store.getUpdateTime();
  size_t n = 0;
  for (auto _ : state) {
    auto snap = store.getPlanesFromTime(now, false);
    n = snap.size();
    benchmark::DoNotOptimize(snap.data());
  }
  state.counters["aircraft"] = (double)n;
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_StoreSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
