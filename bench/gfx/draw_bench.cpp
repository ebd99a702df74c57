// Cost of drawing traffic with the 3D drawing layer at 1440 x 780 on the software
// GL of the machine (Xvfb's llvmpipe in CI): an empty frame, and frames of 100,
// 1,000 and 3,000 aircraft, each with a plane model, a 300-point trail and two
// labels, whole and by part. Each iteration ends with glFinish, so the time is
// that of the finished frame. Run under xvfb-run:
//   xvfb-run -a build/bin/norvik_gfx_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>

#include "gl_context.h"
#include "gl_helpers.h"
#include "gl_loader.h"
#include "test_platform.h"
#include "traffic_scene.h"

namespace {

constexpr int s_iWidth = 1440;
constexpr int s_iHeight = 780;
constexpr int s_iTrailPoints = 300;

struct tWorld {
  nTest::tGlContext context{s_iWidth, s_iHeight};
  Tangram::Map map{std::make_unique<nTest::tTestPlatform>()};
  tPlaneDataManager store;
  std::map<int, std::unique_ptr<nTest::tTrafficScene>> scenes;

  tWorld() {
    map.resize(s_iWidth, s_iHeight);
    map.setPosition(10.0, 50.0);
    map.setZoom(7.0f);
    map.setTilt(0.5f);
    glViewport(0, 0, s_iWidth, s_iHeight);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
  }
  ~tWorld() { scenes.clear(); }

  nTest::tTrafficScene& scene(int count) {
    auto& s = scenes[count];
    if (!s) s = std::make_unique<nTest::tTrafficScene>(map, store, count, s_iTrailPoints, s_iWidth, s_iHeight);
    return *s;
  }
};

tWorld* s_pWorld = nullptr;

void clearFrame() {
  glClearColor(0.85f, 0.88f, 0.9f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void emptyFrame(benchmark::State& state) {
  for (auto _ : state) {
    clearFrame();
    glFinish();
  }
}

template <void (nTest::tTrafficScene::*part)()>
void frame(benchmark::State& state) {
  auto& scene = s_pWorld->scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    clearFrame();
    (scene.*part)();
    glFinish();
  }
  state.counters["aircraft"] = static_cast<double>(state.range(0));
}

// The trails as they would cost if every draw uploaded the whole line into a new
// buffer and deleted it again: the baseline the kept buffer is measured against.
void trailsUploadedEveryDraw(benchmark::State& state) {
  auto& scene = s_pWorld->scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    clearFrame();
    for (auto& a : scene.aircraft()) {
      const auto& points = a.trail.points();
      const unsigned buffer =
          GL_HELPERS().makeBuffer(GL_ARRAY_BUFFER, points.data(), static_cast<int>(points.size() * sizeof(points[0])));
      GL_HELPERS().deleteBuffer(buffer);
    }
    scene.drawTrails();
    glFinish();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The software rasteriser allocates and frees blocks of megabytes while it draws.
  // With glibc's defaults those pages go back to the kernel and come again fault by
  // fault, and the figures swing tenfold with whatever happened to be allocated
  // before. Keeping them in the heap measures the drawing, not the page faults.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  tWorld world;
  if (!world.context.ok()) {
    std::fprintf(stderr, "no GL context: %s\n", world.context.error().c_str());
    return 1;
  }
  s_pWorld = &world;
  benchmark::RegisterBenchmark("EmptyFrame", emptyFrame)->Unit(benchmark::kMillisecond);
  for (int n : {100, 1000, 3000}) {
    benchmark::RegisterBenchmark("Frame", frame<&nTest::tTrafficScene::draw>)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  for (int n : {1000}) {
    benchmark::RegisterBenchmark("Trails", frame<&nTest::tTrafficScene::drawTrails>)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TrailsUploadedEveryDraw", trailsUploadedEveryDraw)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Models", frame<&nTest::tTrafficScene::drawModels>)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Labels", frame<&nTest::tTrafficScene::drawLabels>)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  s_pWorld = nullptr;
  return 0;
}
