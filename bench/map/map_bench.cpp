// Map speed: frame time of the map alone at 1440 × 780 with a full screen of
// tiles and with the basemap only, against a cleared empty frame; tile decode
// throughput; memory per cached tile. Needs a display: xvfb-run -a build/bin/map_bench
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <wx/wx.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "image.h"
#include "tile_manager.h"
#include "wxtangram.h"

namespace {

// Times the map's drawing and its tile decoding with wx started by hand instead of through a wx
// main. main fills a temporary folder with tiles and two scene files, starts wx, then registers
// and runs the benchmarks, which find their input through s_sFolder. A frame benchmark opens a
// window, lets it settle and times Prerender alone; the decode benchmarks need no window and work
// on bytes already in memory. The folder must be complete and wx started before a window is built.
constexpr int s_iWidth = 1440;
constexpr int s_iHeight = 780;

class tApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Finishes every frame so that the time is the GL work, not its queueing.
class tTimedCanvas : public wxTangram {
 public:
  using wxTangram::wxTangram;
  bool Render() override {
    const bool shown = wxTangram::Render();
    // Blocks until GL has completed the commands issued so far; without it a frame could end with
    // its work still queued and be timed too short.
    glFinish();
    return shown;
  }
};

std::string s_sFolder;

struct tWindow {
  explicit tWindow(const std::string& scene) {
    frame = new wxFrame(nullptr, wxID_ANY, "map bench", wxPoint(0, 0), wxSize(s_iWidth, s_iHeight));
    wxGLAttributes attrs;
    attrs.PlatformDefaults().Defaults().EndList();
    canvas = new tTimedCanvas(
        frame, attrs, [] { return true; }, wxID_ANY, "map", "", wxString::FromUTF8(scene), wxDefaultPosition,
        wxSize(s_iWidth, s_iHeight));
    // The size given to the frame's constructor includes title bar and borders, so the client area
    // has to be set separately to reach 1440 × 780.
    frame->SetClientSize(s_iWidth, s_iHeight);
    frame->Show();
    // At least 300 × 5 ms = 1.5 s for each window, spent in the constructor and so before the
    // timed loop.
    for (int i = 0; i < 300; ++i) {  // shown, scene read, every tile loaded
      wxYield();
      canvas->Prerender();
      wxMilliSleep(5);
    }
  }
  // The frame owns the canvas, so neither pointer is deleted here. Destroy only queues a top-level
  // window for deletion, which happens in idle processing; the passes below let it go before the
  // next benchmark opens its own.
  ~tWindow() {
    frame->Destroy();
    for (int i = 0; i < 5; ++i) wxYield(), wxTheApp->ProcessIdle();
  }
  wxFrame* frame;
  tTimedCanvas* canvas;
};

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void frames(benchmark::State& state, const std::string& scene, bool showMap) {
  tWindow window(scene);
  window.canvas->ShowMap(showMap);
  // Each pass of the loop is one frame, so the iteration rate below is the frame rate: 100 passes
  // in 0.5 s give 200 fps.
  for (auto _ : state) window.canvas->Prerender();
  state.counters["fps"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FrameFullScreenOfTiles(benchmark::State& state) { frames(state, s_sFolder + "/tiles.yaml", true); }
void BM_FrameBasemapOnly(benchmark::State& state) { frames(state, s_sFolder + "/basemap.yaml", true); }
void BM_FrameClearedEmpty(benchmark::State& state) { frames(state, s_sFolder + "/basemap.yaml", false); }

void BM_DecodePngTile(benchmark::State& state) {
  // Read before the loop to keep file access out of the time. The path is zoom/x/y, the tile under
  // the scenes' centre: at longitude 10, x = (10 + 180) / 360 × 16 = 8.4, hence 8.
  const auto png = readAll(s_sFolder + "/tiles/4/8/5.png");
  for (auto _ : state) {
    Tangram::Image image;
    std::string why;
    benchmark::DoNotOptimize(Tangram::decodeImage(png.data(), png.size(), image, why));
  }
  state.counters["tiles/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DecodeJpegTile(benchmark::State& state) {
  // A photo-like 256 × 256 tile: a gradient with noise, at quality 85.
  std::vector<unsigned char> rgb(256 * 256 * 3);
  unsigned seed = 7;
  // i / 3 is the pixel and % 256 its column, so the gradient runs from 0 to 127 and the noise adds
  // 0 to 63: at most 190, which fits a byte. The fixed seed gives the same image on every run.
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<unsigned char>((i / 3 % 256) / 2 + (seed = seed * 1103515245 + 12345) % 64);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The null buffer makes the library allocate the output, which is why tjFree releases it once
  // the bytes are copied. Pitch 0 means rows packed without padding.
  tjCompress2(tj, rgb.data(), 256, 0, 256, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, 0);
  const std::vector<char> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  for (auto _ : state) {
    Tangram::Image image;
    std::string why;
    benchmark::DoNotOptimize(Tangram::decodeImage(bytes.data(), bytes.size(), image, why));
  }
  state.counters["tiles/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes/tile in memory"] = static_cast<double>(Tangram::TileManager::bytesPerTile(256));
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(tApp);

int main(int argc, char** argv) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/map-bench-XXXXXX";
  s_sFolder = mkdtemp(tmpl);
  const std::string make =
      std::string("python3 ") + NORVIK_SOURCE_DIR + "/tests/tools/make_tiles.py " + s_sFolder + "/tiles 4";
  if (std::system(make.c_str()) != 0) return 1;
  // The temporary stream closes at the end of its statement, so the file is on disk before a
  // window reads it. Both scenes share one camera and differ only in the tile source.
  std::ofstream(s_sFolder + "/tiles.yaml")
      << "camera: {position: [10, 45], zoom: 3.6}\n"
         "sources:\n  - {name: bench, url: 'tiles/{z}/{x}/{y}.png', max_zoom: 4}\n";
  std::ofstream(s_sFolder + "/basemap.yaml") << "camera: {position: [10, 45], zoom: 3.6}\n";
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  // Frames are rated by wall time, since waiting for GL may use little CPU time on this thread;
  // the two decoders keep the default CPU time.
  benchmark::RegisterBenchmark("FrameFullScreenOfTiles", BM_FrameFullScreenOfTiles)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("FrameBasemapOnly", BM_FrameBasemapOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("FrameClearedEmpty", BM_FrameClearedEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("DecodePngTile", BM_DecodePngTile)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("DecodeJpegTile", BM_DecodeJpegTile)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wxEntryCleanup();
  std::system(("rm -rf '" + s_sFolder + "'").c_str());
  return 0;
}
