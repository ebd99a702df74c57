// The map canvas with tiles from a loopback HTTP server, decoded on the engine's
// threads while the window draws, zooms and pans; and tile and scene paths that
// are no regular files, which must neither stop the drawing nor hold the close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "test_env.h"
#include "tile_server.h"
#include "wx_test.h"
#include "frame_pixels.h"
#include "wxtangram.h"

namespace {

constexpr int s_iTileCanvasW = 800;
constexpr int s_iTileCanvasH = 560;

// Reads its frame back after each draw.
class tTileProbeCanvas : public wxTangram {
 public:
  using wxTangram::wxTangram;
  bool Render() override {
    ++frames;
    const bool shown = wxTangram::Render();
    pixels.read(s_iTileCanvasW, s_iTileCanvasH);
    return shown;
  }
  wxColour pixel(int x, int y) const { return pixels.at(x, y); }
  void save(const std::string& name) const { pixels.save(name); }
  int frames = 0;
  tFramePixels pixels;
};

// The colour tests/tools/make_tiles.py gives a tile.
wxColour fixtureTileColour(int z, int x, int y) {
  return wxColour(40 + (x * 53) % 200, 40 + (y * 71) % 200, 60 + (z * 60) % 196);
}

// The centre of tile z/x/y in degrees.
void tileCentre(int z, int x, int y, double& lng, double& lat) {
  const double n = std::ldexp(1.0, z);
  lng = (x + 0.5) / n * 360.0 - 180.0;
  lat = std::atan(std::sinh(M_PI * (1.0 - 2.0 * (y + 0.5) / n))) * 180.0 / M_PI;
}

class TileCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The disk cache goes to the test's folder.
    const char* old = getenv("XDG_CACHE_HOME");
    m_bHadCache = old != nullptr;
    if (old) m_sOldCache = old;
    setenv("XDG_CACHE_HOME", m_dir.file("cache").c_str(), 1);
  }
  void TearDown() override {
    close();
    if (m_bHadCache) {
      setenv("XDG_CACHE_HOME", m_sOldCache.c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  void open(const std::string& scenePath) {
    m_frame = new wxFrame(nullptr, wxID_ANY, "map tiles test", wxPoint(0, 0), wxSize(s_iTileCanvasW, s_iTileCanvasH));
    wxGLAttributes attrs;
    attrs.PlatformDefaults().Defaults().EndList();
    canvas = new tTileProbeCanvas(
        m_frame, attrs, [] { return true; }, wxID_ANY, "map", "", wxString::FromUTF8(scenePath), wxDefaultPosition,
        wxSize(s_iTileCanvasW, s_iTileCanvasH));
    m_frame->SetClientSize(s_iTileCanvasW, s_iTileCanvasH);
    m_frame->Show();
    nTest::waitUntil(
        [&] {
          wxYield();
          return canvas->IsShownOnScreen();
        },
        std::chrono::seconds(5));
  }
  // Destroys the window and its map; how long that took.
  std::chrono::steady_clock::duration close() {
    const auto start = std::chrono::steady_clock::now();
    if (m_frame) {
      m_frame->Destroy();
      for (int i = 0; i < 5; ++i) {
        wxYield();
        wxTheApp->ProcessIdle();
      }
      m_frame = nullptr;
      canvas = nullptr;
    }
    return std::chrono::steady_clock::now() - start;
  }
  template <class P>
  bool paintUntil(P pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return paintCanvasUntil(*canvas, pred, limit);
  }
  // The colour drawn at a place.
  wxColour at(double lng, double lat) {
    double x = -1, y = -1;
    canvas->GetMap().lngLatToScreenPosition(lng, lat, &x, &y);
    return canvas->pixel(static_cast<int>(x), static_cast<int>(y));
  }

  nTest::tTempDir m_dir;
  wxFrame* m_frame = nullptr;
  tTileProbeCanvas* canvas = nullptr;
  bool m_bHadCache = false;
  std::string m_sOldCache;
};

}  // namespace

TEST_F(TileCanvasTest, LoopbackTilesDecodeWhileTheWindowDrawsZoomsAndPans) {
  ASSERT_EQ(std::system(
                ("python3 " + nTest::sourceDir() + "/tests/tools/make_tiles.py " + m_dir.file("tiles") + " 4").c_str()),
            0);
  nTest::tTileServer server(m_dir.file("tiles"));
  ASSERT_GT(server.port, 0);
  std::ofstream(m_dir.file("scene.yaml")) << "camera: {position: [10, 45], zoom: 2}\n"
                                             "sources:\n  - {name: web, url: '"
                                          << server.url("/files/{z}/{x}/{y}.png") << "', max_zoom: 4}\n";
  nTest::tLogCapture log;
  open(m_dir.file("scene.yaml"));
  // At each level, two places across the view: the tile under each is drawn in
  // its own colour once it has come over the network and been decoded.
  struct tStep {
    int z, x, y;
  };
  const tStep steps[] = {{2, 2, 1}, {2, 1, 1}, {3, 4, 2}, {3, 5, 3}, {4, 8, 5}, {4, 9, 6}, {4, 3, 5}, {3, 2, 2}};
  for (const tStep& s : steps) {
    double lng, lat;
    tileCentre(s.z, s.x, s.y, lng, lat);
    canvas->GetMap().setZoom(static_cast<float>(s.z));
    canvas->GetMap().setPosition(lng, lat);
    ASSERT_TRUE(paintUntil([&] { return at(lng, lat) == fixtureTileColour(s.z, s.x, s.y); }))
        << s.z << "/" << s.x << "/" << s.y;
  }
  canvas->save("map_loopback_tiles.png");
  EXPECT_EQ(log.count("skipped"), 0u);
  EXPECT_EQ(log.count("failed"), 0u);
  // Closed at once after a jump to tiles not fetched yet: whatever is still on
  // its way ends with the window.
  double lng, lat;
  tileCentre(4, 14, 9, lng, lat);
  canvas->GetMap().setPosition(lng, lat);
  canvas->Prerender();
  wxYield();
  EXPECT_LT(close(), std::chrono::seconds(10));
}

TEST_F(TileCanvasTest, TilesAndScenesThatAreNoRegularFilesNeitherStopDrawingNorHoldTheClose) {
  // Every tile of levels 0 to 2 a FIFO without a writer or a link to /dev/zero.
  for (int z = 0; z <= 2; ++z) {
    for (int x = 0; x < (1 << z); ++x) {
      const std::string folder = m_dir.file("tiles/" + std::to_string(z) + "/" + std::to_string(x));
      ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
      for (int y = 0; y < (1 << z); ++y) {
        const std::string tile = folder + "/" + std::to_string(y) + ".png";
        ASSERT_EQ((x + y) % 2 ? symlink("/dev/zero", tile.c_str()) : mkfifo(tile.c_str(), 0600), 0) << tile;
      }
    }
  }
  std::ofstream(m_dir.file("scene.yaml")) << "camera: {position: [0, 20], zoom: 1.5}\n"
                                             "sources:\n  - {name: pipes, url: 'tiles/{z}/{x}/{y}.png', max_zoom: 2}\n";
  nTest::tLogCapture log;
  open(m_dir.file("scene.yaml"));
  ASSERT_TRUE(paintUntil([&] { return log.count("of 'pipes' failed: not a regular file") == 1; }));
  const int frames = canvas->frames;
  EXPECT_TRUE(paintUntil([&] { return canvas->frames >= frames + 5; }));
  canvas->save("map_fifo_tiles.png");
  EXPECT_LT(close(), std::chrono::seconds(10));

  // The scene itself a FIFO: said in the log, the built-in world drawn, a prompt close.
  ASSERT_EQ(mkfifo(m_dir.file("fifo.yaml").c_str(), 0600), 0);
  open(m_dir.file("fifo.yaml"));
  ASSERT_TRUE(paintUntil([&] { return log.count("not a regular file") >= 2 && log.count("Scene: cannot load") == 1; }));
  EXPECT_TRUE(paintUntil([&] { return canvas->frames >= 5; }));
  EXPECT_LT(close(), std::chrono::seconds(10));
}
