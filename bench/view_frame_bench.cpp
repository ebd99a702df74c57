// The 3D view's work per frame that needs no GL: the snapshot at the view time,
// sorting it into models and disks, a model matrix per aircraft and the label
// placement, over the crowd recordings of 1,000 and 3,000 aircraft (written by the
// build, samples/make_sample.py crowd) loaded through the framer into the store.
// The frame budget at the default cap of 60 fps is 16.7 ms for everything.
#include <benchmark/benchmark.h>

#include <string>

#include "framer_drain.h"
#include "gl_map_logic.h"
#include "plane_data.h"

namespace {

// Loads a recording the way playback does, one clock second per time record.
void load(tPlaneDataManager& store, const std::string& path) {
  tPlaneTime stamp{};
  forEachPieceOfFile(path, [&](tProtoFrame& frame, const std::string&, flags::flags<tProcessFlags>) {
    if (!frame.m_valid) return;
    if (frame.m_kind == tProtoFrame::kindTime) stamp += std::chrono::seconds(1);
    store.insertFrame(std::move(frame), stamp);
  });
}

void viewFrame(benchmark::State& state, const char* file) {
  tPlaneDataManager store;
  load(store, std::string(NORVIK_BENCH_RECORDINGS) + "/" + file);
  const tPlaneTime view = store.getUpdateTime() + std::chrono::milliseconds(500);
  std::vector<const tPlaneDataPoint*> planes, others;
  size_t drawn = 0;
  for (auto _ : state) {
    const auto snapshot = store.getPlanesFromTime(view, false);
    nGlMap::classify(snapshot, view, planes, others);
    const double unit = nGlMap::getScaledUnit(9.0f) * 0.5;
    for (const tPlaneDataPoint* p : planes) {
      const tLngLatAlt pos = nGlMap::modelPosition(p->m_frame);
      // Stands in for the map's projection: metres east and north of a centre.
      const double x = (pos.m_pos.m_lon - 18.4662) * 65000, y = (pos.m_pos.m_lat - 54.3776) * 111000;
      benchmark::DoNotOptimize(nGlMap::modelMatrix(x, y, pos.m_alt, p->m_frame.m_track, unit));
      benchmark::DoNotOptimize(nGlMap::labelPlace(x / 500 + 720, 390 - y / 500, 1.0));
    }
    drawn = planes.size() + others.size();
  }
  state.counters["aircraft"] = double(drawn);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(drawn));
}

}  // namespace

BENCHMARK_CAPTURE(viewFrame, aircraft_1000, "traffic-1000.vxl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, aircraft_3000, "traffic-3000.vxl")->Unit(benchmark::kMillisecond);
