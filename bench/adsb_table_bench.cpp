// Aircraft list: one update (store snapshot, sort, stale-row drop, selection
// restore) with 1,000 to 100,000 aircraft, and how long a worker inserting at full
// speed waits for the store while the list updates and paints.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "adsb_table_rows.h"
#include "synthetic_aircraft.h"

namespace {

using nAdsbList::tRows;
using std::chrono::seconds;

tPlaneTime at(int s) { return tPlaneTime(seconds(s)); }

tProtoFrame aircraft(int i) {
  tProtoFrame f = syntheticAircraft(i);
  f.m_position = nApp::tLatLon(50 + (i % 977) * 1e-3, 10 + (i % 991) * 1e-3);
  f.m_baroAlt = (i % 7 == 0) ? tProtoFrame::s_dNaN : 1000.0 + (i * 37) % 40000;
  f.m_track = (i * 13) % 360;
  f.m_groundSpeed = 100 + (i * 7) % 400;
  f.m_squawk = (i * 11) % 7777;
  return f;
}

// n aircraft, one in ten of them last heard long ago (dropped as stale at every
// update); the others with points at 10 s and 11 s. The store's time is 12 s.
void fill(tPlaneDataManager& store, int n) {
  // The store stamps a point no earlier than its update time: the stale ones first.
  for (int s : {1, 2})
    for (int i = 0; i < n; i += 10) store.insertFrame(aircraft(i), at(s));
  for (int s : {10, 11})
    for (int i = 0; i < n; i++)
      if (i % 10) store.insertFrame(aircraft(i), at(s));
  tProtoFrame last = aircraft(1);
  store.insertFrame(std::move(last), at(12));
}

// Args: aircraft, sort column.
void BM_ListUpdate(benchmark::State& state) {
  tPlaneDataManager store;
  const int n = (int)state.range(0);
  fill(store, n);
  tRows rows;
  rows.clickColumn((int)state.range(1));
  rows.setLastUpdate(at(11));
  rows.updateData(store);
  const std::string selected = rows.row(rows.size() / 2).m_frame.m_id;
  rows.select(selected);
  size_t count = 0;
  for (auto _ : state) {
    rows.setLastUpdate(at(11));  // the store's time moved since: a full update
    auto u = rows.updateData(store);
    count = u ? u->count : 0;
    benchmark::DoNotOptimize(u);
  }
  if (rows.getSelectedPlane() != selected) state.SkipWithError("selection lost");
  state.counters["rows"] = (double)count;
  state.SetComplexityN(n);
}
BENCHMARK(BM_ListUpdate)
    ->ArgNames({"aircraft", "column"})
    ->ArgsProduct({{1000, 3000, 10000, 30000, 100000}, {nAdsbList::COL_TYPE}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_ListUpdate)
    ->ArgNames({"aircraft", "column"})
    ->ArgsProduct({{1000, 3000, 10000, 30000, 100000}, {nAdsbList::COL_ICAO}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_ListUpdate)
    ->ArgNames({"aircraft", "column"})
    ->ArgsProduct({{1000, 3000, 10000, 30000, 100000}, {nAdsbList::COL_ALT_BARO}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// A worker inserts reports as fast as it can (playback at the highest speed) while
// the list updates and paints a screenful of cells as scrolling does. Reports the
// worker's longest wait for one insert against the list's longest update.
void BM_WorkerWaitWhileListUpdates(benchmark::State& state) {
  tPlaneDataManager store;
  const int n = (int)state.range(0);
  fill(store, n);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> worstInsertNs{0};
  std::atomic<int64_t> inserts{0};
  std::thread worker([&] {
    int i = 0, s = 13;
    while (!stop.load(std::memory_order_relaxed)) {
      tProtoFrame f = aircraft(i);
      const auto t0 = std::chrono::steady_clock::now();
      store.insertFrame(std::move(f), at(s));
      const int64_t ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      if (ns > worstInsertNs.load(std::memory_order_relaxed)) worstInsertNs.store(ns, std::memory_order_relaxed);
      inserts.fetch_add(1, std::memory_order_relaxed);
      if (++i == n) {
        i = 0;
        ++s;
      }
    }
  });
  tRows rows;
  int64_t worstUpdateNs = 0;
  size_t first = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rows.setLastUpdate(tPlaneTime());  // every pass a full update, nothing stale
    auto u = rows.updateData(store);
    worstUpdateNs = std::max<int64_t>(
        worstUpdateNs,
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    // One screen of 40 rows, scrolled by a row per pass.
    const size_t count = u ? u->count : 0;
    for (size_t r = 0; r < 40 && count; r++)
      for (long c = 0; c < nAdsbList::COL_COUNT; c++)
        benchmark::DoNotOptimize(rows.cellText((long)((first + r) % count), c));
    first++;
  }
  stop = true;
  worker.join();
  state.counters["worker_worst_wait_ms"] = (double)worstInsertNs.load() / 1e6;
  state.counters["list_worst_update_ms"] = (double)worstUpdateNs / 1e6;
  state.counters["inserts_per_s"] = benchmark::Counter((double)inserts.load(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkerWaitWhileListUpdates)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
