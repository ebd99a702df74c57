// The 3D traffic view in the real application window (run under a display with
// room for it, e.g. xvfb-run -s "-screen 0 1920x1200x24"), the map canvas made
// 1440 x 780 pixels and the aircraft list hidden:
// - frames per second with the frame cap at 200: the map alone, then the map with
//   1,000 and 3,000 aircraft from the crowd recordings (written by the build), each
//   with its trail (two minutes of history) and its two labels; the ratio to the
//   map alone;
// - the map alone with the cap at 10, 20, 30 and 60: frames per second at the cap
//   where the drawing keeps up, never above it;
// - nothing changing (no source, the traffic standing): the process's CPU share.
#include <benchmark/benchmark.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <time.h>

#include <string>

#include "gl_map.h"  // before the toolkit's GL headers

#include "core/window_ids.h"
#include "framer_drain.h"
#include "gui/event_loop.h"
#include "gui_harness.h"
#include "plane_data.h"
#include "tab_map.h"
#include "utils.h"

namespace {

using nGuiBench::processCpuSeconds;
using nGuiBench::runEventLoop;

constexpr int s_iWidth = 1440, s_iHeight = 780;

tGlMap& view() { return *getById<tGlMap>(ID_MAP_CANVAS); }

// The application with the map page shown, the list hidden and the canvas at its size.
bool prepareWindow() {
  static bool s_isReady = false;
  if (s_isReady) return true;
  tMyFrame& frame = nGuiTest::startApp();
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  getById<tTabMap>(ID_TAB_MAP)->toggleTable();
  for (int i = 0; i < 3; ++i) {  // the frame's decorations are known only once shown
    const wxSize now = view().GetClientSize();
    frame.SetSize(frame.GetSize() + wxSize(s_iWidth - now.x, s_iHeight - now.y));
    nGuiTest::pumpFor(std::chrono::milliseconds(300));
  }
  if (!nGuiTest::pumpUntil([] { return view().HasMap(); })) return false;
  s_isReady = view().GetClientSize() == wxSize(s_iWidth, s_iHeight);
  return s_isReady;
}

// Frames the view has drawn since the program started.
uint64_t s_uFrames = 0;

// The store holds a crowd recording, one clock second per time record, as played.
void loadTraffic(const char* file) {
  view().setFrameObserver([] { ++s_uFrames; });
  g_cPlaneDataManager.clear();
  runEventLoop(std::chrono::milliseconds(300));  // the view sees the empty store and drops its trails
  if (!file) return;
  tPlaneTime stamp{};
  forEachPieceOfFile(std::string(NORVIK_BENCH_RECORDINGS) + "/" + file,
                     [&](tProtoFrame& frame, const std::string&, flags::flags<tProcessFlags>) {
                       if (!frame.m_valid) return;
                       if (frame.m_kind == tProtoFrame::kindTime) stamp += std::chrono::seconds(1);
                       g_cPlaneDataManager.insertFrame(std::move(frame), stamp);
                     });
}

// Frames drawn over a stretch of the real event loop, per second; the stretch's
// length in seconds into *seconds when asked.
double framesPerSecond(std::chrono::milliseconds duration, double* stretch = nullptr) {
  runEventLoop(std::chrono::milliseconds(500));  // labels and trails made, the first ease done
  view().GetMap().setCameraPosition({18.4662, 54.3776, 7.3f, 0.0f, 0.0f});
  const uint64_t before = s_uFrames;
  const auto start = std::chrono::steady_clock::now();
  runEventLoop(duration);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (stretch) *stretch = seconds;
  return double(s_uFrames - before) / seconds;
}

double s_dMapAloneFps = 0;

void BM_ViewFrames(benchmark::State& state, const char* file) {
  if (!prepareWindow()) {
    state.SkipWithError("no 1440 x 780 canvas (is the display large enough?)");
    return;
  }
  loadTraffic(file);
  view().setMaxFps(200);
  for (auto _ : state) {
    const double fps = framesPerSecond(std::chrono::seconds(4));
    state.SetIterationTime(1.0 / fps);
    state.counters["fps"] = fps;
    if (!file) s_dMapAloneFps = fps;
    if (s_dMapAloneFps > 0) state.counters["of_map_alone"] = fps / s_dMapAloneFps;
  }
  state.counters["aircraft"] = double(view().labels().size());
  state.counters["trails"] = double(view().trajectories().size());
}
BENCHMARK_CAPTURE(BM_ViewFrames, map_alone, nullptr)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrames, aircraft_1000, "traffic-1000.vxl")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrames, aircraft_3000, "traffic-3000.vxl")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The map alone under caps below and at the default: the cap's rate where the
// drawing keeps up (of_cap near 1), never more frames than the cap (and the one
// frame on the stretch's edge).
void BM_FrameCap(benchmark::State& state) {
  if (!prepareWindow()) {
    state.SkipWithError("no 1440 x 780 canvas");
    return;
  }
  loadTraffic(nullptr);
  const int cap = static_cast<int>(state.range(0));
  view().setMaxFps(cap);
  for (auto _ : state) {
    double seconds = 0;
    const double fps = framesPerSecond(std::chrono::seconds(4), &seconds);
    state.SetIterationTime(1.0 / fps);
    state.counters["fps"] = fps;
    state.counters["of_cap"] = fps / cap;
    if (fps > cap + 1.0 / seconds) state.SkipWithError("more frames per second than the cap");
  }
}
BENCHMARK(BM_FrameCap)
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CpuWhileNothingChanges(benchmark::State& state) {
  if (!prepareWindow()) {
    state.SkipWithError("no 1440 x 780 canvas");
    return;
  }
  loadTraffic("traffic-1000.vxl");
  view().setMaxFps(60);
  runEventLoop(std::chrono::seconds(1));
  for (auto _ : state) {
    const double cpu = processCpuSeconds();
    const uint64_t frames = s_uFrames;
    const auto start = std::chrono::steady_clock::now();
    runEventLoop(std::chrono::seconds(4));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_share"] = (processCpuSeconds() - cpu) / wall;
    state.counters["fps"] = double(s_uFrames - frames) / wall;
  }
}
BENCHMARK(BM_CpuWhileNothingChanges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_cPlaneDataManager.clear();
  nGuiTest::stopApp();
  benchmark::Shutdown();
  return 0;
}
