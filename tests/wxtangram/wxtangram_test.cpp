// The map canvas in a real window: mouse gestures from synthetic events, the
// paint path, the platform's log output and fonts, and frames read back from GL.
#include "frame_pixels.h"
#include "wxtangram.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "test_env.h"
#include "tile_server.h"
#include "wx_test.h"
#include "wxtangramplatform.h"

namespace {

constexpr int s_iWidth = 1024;
constexpr int s_iHeight = 640;

struct tCall {
  std::string what;
  std::vector<float> args;
};

class tRecorder : public aMapGestures {
 public:
  explicit tRecorder(std::vector<tCall>& calls) : m_calls(calls) {}
  void pan(float a, float b, float c, float d) override { m_calls.push_back({"pan", {a, b, c, d}}); }
  void fling(float a, float b, float c, float d) override { m_calls.push_back({"fling", {a, b, c, d}}); }
  void pinch(float a, float b, float c, float d) override { m_calls.push_back({"pinch", {a, b, c, d}}); }
  void rotate(float a, float b, float c) override { m_calls.push_back({"rotate", {a, b, c}}); }
  float getTilt() override { return tilt; }
  void setTilt(float t) override {
    tilt = t;
    m_calls.push_back({"tilt", {t}});
  }
  int getViewportWidth() override { return 800; }
  int getViewportHeight() override { return 601; }
  float tilt = 0.0f;

 private:
  std::vector<tCall>& m_calls;
};

// A canvas that can read its frame back and count its frames.
class tProbeCanvas : public wxTangram {
 public:
  using wxTangram::wxTangram;
  bool Render() override {
    ++frames;
    if (reenter && frames == 1) Prerender();  // a paint that arrives mid-frame
    const bool shown = wxTangram::Render();
    if (capture) pixels.read(s_iWidth, s_iHeight);
    if (captureBacking) {
      // The whole backing store, whatever the viewport.
      glGetIntegerv(GL_VIEWPORT, viewport);
      backing = GetPixelSize();
      backingPixels.read(backing.x, backing.y);
    }
    return shown;
  }
  // Top-left origin, like the screen.
  wxColour backingPixel(int x, int y) const { return backingPixels.at(x, y); }
  wxColour pixel(int x, int y) const { return pixels.at(x, y); }
  void save(const std::string& name) const { pixels.save(name); }
  int frames = 0;
  bool reenter = false;
  bool capture = false;
  tFramePixels pixels;
  bool captureBacking = false;
  GLint viewport[4] = {0, 0, 0, 0};
  wxSize backing;
  tFramePixels backingPixels;
};

std::string exeFolder() { return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdString(); }

class CanvasTest : public ::testing::Test {
 protected:
  void open(const std::string& scenePath, const wxString& key = "") {
    create(scenePath, key);
    show();
  }
  // The window exists but is not shown: nothing has been painted.
  void create(const std::string& scenePath, const wxString& key = "") {
    m_frame = new wxFrame(nullptr, wxID_ANY, "map test", wxPoint(0, 0), wxSize(s_iWidth, s_iHeight));
    wxGLAttributes attrs;
    attrs.PlatformDefaults().Defaults().EndList();
    canvas = new tProbeCanvas(
        m_frame, attrs, [] { return true; }, wxID_ANY, "map", key, wxString::FromUTF8(scenePath), wxDefaultPosition,
        wxSize(s_iWidth, s_iHeight));
    m_frame->SetClientSize(s_iWidth, s_iHeight);
  }
  void show() {
    m_frame->Show();
    nTest::waitUntil(
        [&] {
          wxYield();
          return canvas->IsShownOnScreen();
        },
        std::chrono::seconds(5));
    for (int i = 0; i < 10; ++i) {
      wxYield();
      wxMilliSleep(5);
    }
  }
  void TearDown() override {
    if (m_frame) {
      m_frame->Destroy();
      for (int i = 0; i < 5; ++i) {
        wxYield();
        wxTheApp->ProcessIdle();
      }
    }
  }
  // Paints until pred holds or the time is up.
  template <class P>
  bool paintUntil(P pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return paintCanvasUntil(*canvas, pred, limit);
  }
  void send(wxEventType type, int x, int y, bool left = false, bool right = false, bool middle = false) {
    wxMouseEvent ev(type);
    ev.SetPosition(wxPoint(x, y));
    ev.m_leftDown = left;
    ev.m_rightDown = right;
    ev.m_middleDown = middle;
    ev.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(ev);
  }
  void wheel(int x, int y, int rotation, int delta) {
    wxMouseEvent ev(wxEVT_MOUSEWHEEL);
    ev.SetPosition(wxPoint(x, y));
    ev.m_wheelRotation = rotation;
    ev.m_wheelDelta = delta;
    ev.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(ev);
  }

  wxFrame* m_frame = nullptr;
  tProbeCanvas* canvas = nullptr;
  long long m_fakeMs = 1000000;  // a clock for the canvas
};

std::string shippedScene() { return exeFolder() + "/tangram/refill-zinc.yaml"; }
// The shipped scene's start: a receiver's range across the view.
constexpr float s_fSceneZoom = 7.5f;

void expectCall(const std::vector<tCall>& calls, size_t i, const std::string& what, std::vector<float> args) {
  ASSERT_LT(i, calls.size()) << what;
  EXPECT_EQ(calls[i].what, what);
  ASSERT_EQ(calls[i].args.size(), args.size()) << what;
  for (size_t k = 0; k < args.size(); ++k) EXPECT_NEAR(calls[i].args[k], args[k], 1e-5) << what << " arg " << k;
}

}  // namespace

TEST(WxTangramPlatform, LogMsgStripsLineEndsKeepsPercentAndCuts) {
  nTest::tLogCapture log;
  const std::string longText(3000, 'a');
  struct tCase {
    std::string in, out;
  };
  const tCase cases[] = {
      {"scene loaded\r\n", "scene loaded"},
      {"100% of 5 %s %d\n", "100% of 5 %s %d"},
      {"\n", "\n"},  // the first character always stays
      {"tab\t\x01\x1f", "tab"},
      {longText, std::string(2047, 'a')},
  };
  for (const tCase& c : cases) Tangram::logMsg("%s", c.in.c_str());
  const auto texts = log.texts(wxLOG_Debug);
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(texts[i], cases[i].out) << i;
}

TEST(WxTangramPlatform, FontsAndUrlClientOptions) {
  Tangram::wxTangramPlatform platform(nullptr);
  const auto fonts = platform.systemFontFallbacksHandle();
  const std::vector<std::string> expected = {"fonts/NotoSans-Regular.ttf", "fonts/NotoNaskh-Regular.ttf",
                                             "fonts/NotoSansHebrew-Regular.ttf", "fonts/DroidSansJapanese.ttf",
                                             "fonts/DroidSansFallback.ttf"};
  ASSERT_EQ(fonts.size(), expected.size());
  for (size_t i = 0; i < fonts.size(); ++i) EXPECT_EQ(fonts[i].fontPath.string(), expected[i]);
  const auto o = Tangram::wxTangramPlatform::defaultOptions();
  EXPECT_EQ(o.maxActiveTasks, 20u);
  EXPECT_EQ(o.connectionTimeoutMs, 3000u);
  EXPECT_EQ(o.requestTimeoutMs, 30000u);
  EXPECT_EQ(o.userAgentString, "tangram");
  platform.shutdown();
}

TEST_F(CanvasTest, GestureTable) {
  create(shippedScene());
  std::vector<tCall> calls;
  auto recorder = std::make_unique<tRecorder>(calls);
  tRecorder* rec = recorder.get();
  canvas->SetGestureTarget(std::move(recorder));
  // The fixture's, so that it outlives the paints of the tear-down.
  long long& clock = m_fakeMs;
  canvas->SetClock([this] { return wxLongLong(m_fakeMs); });

  // Before the first paint the handlers do nothing, and there is no map to get.
  send(wxEVT_LEFT_DOWN, 10, 10, true);
  send(wxEVT_MOTION, 20, 20, true);
  send(wxEVT_LEFT_UP, 20, 20);
  wheel(5, 5, 120, 120);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(canvas->HasMap());
  EXPECT_THROW(canvas->GetMap(), std::logic_error);
  show();
  canvas->Prerender();
  ASSERT_TRUE(canvas->HasMap());

  // A click neither pans nor flings.
  send(wxEVT_LEFT_DOWN, 50, 60, true);
  send(wxEVT_LEFT_UP, 50, 60);
  EXPECT_TRUE(calls.empty());

  // Wheel: delta 0 counts as 3; notches of 0.1.
  calls.clear();
  wheel(100, 50, 120, 120);
  wheel(100, 50, 240, 120);
  wheel(100, 50, -120, 120);
  wheel(7, 8, 3, 0);
  wheel(7, 8, 6, 0);
  expectCall(calls, 0, "pinch", {100, 50, 1.1f, 0});
  expectCall(calls, 1, "pinch", {100, 50, 1.2f, 0});
  expectCall(calls, 2, "pinch", {100, 50, 0.9f, 0});
  expectCall(calls, 3, "pinch", {7, 8, 1.1f, 0});
  expectCall(calls, 4, "pinch", {7, 8, 1.2f, 0});

  // Left drag: a motion within the drag threshold does nothing; the first past it
  // pans from the press; a fast drag flings at 2000.
  const wxSize threshold = canvas->DragThreshold();
  ASSERT_GE(threshold.x, 2);
  ASSERT_GE(threshold.y, 2);
  ASSERT_LT(threshold.x, 15) << "the rows below drag by 15 px steps";
  calls.clear();
  send(wxEVT_LEFT_DOWN, 100, 100, true);
  clock += 10;
  send(wxEVT_MOTION, 100, 100, true);
  clock += 10;
  send(wxEVT_MOTION, 150, 90, true);
  send(wxEVT_MOTION, 150, 90, true);  // the same millisecond: no velocity, nothing NaN
  send(wxEVT_LEFT_UP, 150, 90);
  ASSERT_EQ(calls.size(), 3u);
  expectCall(calls, 0, "pan", {100, 100, 150, 90});
  expectCall(calls, 1, "pan", {150, 90, 150, 90});
  expectCall(calls, 2, "fling", {150, 90, 2000, -500});

  // A motion 5 s or more after the last one keeps the velocity.
  calls.clear();
  send(wxEVT_LEFT_DOWN, 150, 90, true);
  clock += 5000;
  send(wxEVT_MOTION, 165, 90, true);
  send(wxEVT_LEFT_UP, 165, 90);
  ASSERT_EQ(calls.size(), 2u);
  expectCall(calls, 0, "pan", {150, 90, 165, 90});
  expectCall(calls, 1, "fling", {165, 90, 2000, -500});

  // After that drag, clicks as a hand and the X server give them: press, release,
  // double click, a slip of the pointer 8 ms after the press, release (or a single
  // press that slips). Up to the drag threshold each is still a click: nothing pans
  // and no release flings, with the drag's speed or the slip's (1 px in 8 ms is
  // 125 px/s): either would stop the ease that a double click starts.
  struct tSlip {
    const char* what;
    bool doubleClick;
    int dx, dy;
  };
  // clang-format off
  const tSlip slips[] = {
      {"double click, no slip", true, 0, 0},
      {"double click, 1 px right", true, 1, 0},
      {"double click, 2 px right", true, 2, 0},
      {"double click, 1 px up and left", true, -1, -1},
      {"double click, 2 px down", true, 0, 2},
      {"click, 1 px down", false, 0, 1},
      {"click, 2 px left", false, -2, 0},
      {"double click, to the threshold", true, threshold.x, -threshold.y},
  };
  // clang-format on
  for (const tSlip& c : slips) {
    calls.clear();
    clock += 300;
    const wxPoint at(300, 200), to = at + wxPoint(c.dx, c.dy);
    send(wxEVT_MOTION, at.x, at.y);
    send(wxEVT_LEFT_DOWN, at.x, at.y, true);
    if (c.doubleClick) {
      clock += 80;
      send(wxEVT_LEFT_UP, at.x, at.y);
      clock += 80;
      send(wxEVT_LEFT_DCLICK, at.x, at.y, true);
    }
    clock += 8;
    send(wxEVT_MOTION, to.x, to.y, true);
    clock += 40;
    send(wxEVT_LEFT_UP, to.x, to.y);
    EXPECT_TRUE(calls.empty()) << c.what << ": " << calls.size() << " calls, the first "
                               << (calls.empty() ? "" : calls.front().what);
  }
  // A pixel past the threshold the press is a drag: it pans from the press, and
  // its release flings.
  calls.clear();
  clock += 300;
  send(wxEVT_LEFT_DOWN, 300, 200, true);
  clock += 8;
  send(wxEVT_MOTION, 300, 201 + threshold.y, true);
  send(wxEVT_LEFT_UP, 300, 201 + threshold.y);
  ASSERT_EQ(calls.size(), 2u);
  expectCall(calls, 0, "pan", {300, 200, 300, float(201 + threshold.y)});
  expectCall(calls, 1, "fling", {300, float(201 + threshold.y), 0, (1 + threshold.y) / 0.008f});

  // A drag from the second press of a double click pans and flings like any other.
  calls.clear();
  clock += 300;
  send(wxEVT_LEFT_DOWN, 300, 200, true);
  send(wxEVT_LEFT_UP, 300, 200);
  send(wxEVT_LEFT_DCLICK, 300, 200, true);
  clock += 10;
  send(wxEVT_MOTION, 315, 200, true);
  clock += 10;
  send(wxEVT_MOTION, 330, 200, true);
  send(wxEVT_LEFT_UP, 330, 200);
  ASSERT_EQ(calls.size(), 3u);
  expectCall(calls, 0, "pan", {300, 200, 315, 200});
  expectCall(calls, 1, "pan", {315, 200, 330, 200});
  expectCall(calls, 2, "fling", {330, 200, 1500, 0});

  // A press the canvas never saw (the view took it as a pick): the drag that
  // follows does not pan and its release does not fling.
  calls.clear();
  clock += 10;
  send(wxEVT_MOTION, 340, 200, true);
  clock += 10;
  send(wxEVT_MOTION, 370, 200, true);
  send(wxEVT_LEFT_UP, 370, 200);
  EXPECT_TRUE(calls.empty());

  // Right drag: rotation about the viewport centre (integer halves), tilt stops at 78°.
  calls.clear();
  rec->tilt = 1.35f;
  send(wxEVT_MOTION, 400, 300);
  send(wxEVT_MOTION, 420, 280, false, true);
  expectCall(calls, 0, "rotate", {400, 300, -0.2f});
  expectCall(calls, 1, "tilt", {1.3613568165555772f});
  calls.clear();
  rec->tilt = 0.05f;
  send(wxEVT_MOTION, 420, 380, false, true);
  expectCall(calls, 0, "rotate", {400, 300, 0.0f});
  expectCall(calls, 1, "tilt", {0.0f});

  // Middle drag: pinch at the press's y, up zooms in.
  calls.clear();
  send(wxEVT_MIDDLE_DOWN, 420, 200, false, false, true);
  send(wxEVT_MOTION, 430, 370, false, false, true);
  expectCall(calls, 0, "pinch", {430, 200, 1.1f, 0});
}

TEST_F(CanvasTest, GesturesMoveTheRealMap) {
  open(shippedScene());
  canvas->Prerender();
  ASSERT_TRUE(canvas->HasMap());
  ASSERT_TRUE(paintUntil([&] { return std::abs(canvas->GetMap().getZoom() - s_fSceneZoom) < 1e-4; }));
  Tangram::Map& map = canvas->GetMap();
  wheel(s_iWidth / 2, s_iHeight / 2, 120, 120);
  EXPECT_NEAR(map.getZoom(), s_fSceneZoom + std::log2(1.1f), 1e-4);
  double lng0, lat0, lng1, lat1;
  map.getPosition(lng0, lat0);
  send(wxEVT_LEFT_DOWN, 500, 300, true);
  send(wxEVT_MOTION, 500, 300, true);
  send(wxEVT_MOTION, 600, 300, true);
  map.getPosition(lng1, lat1);
  EXPECT_LT(lng1, lng0);  // dragged east: the map moves with the pointer
  send(wxEVT_LEFT_UP, 600, 300);
  // The release flings; the map tells while the camera still moves (tests wait on it).
  EXPECT_TRUE(map.isCameraAnimating()) << "the drag's release flings";
  map.update(60.0f);
  EXPECT_FALSE(map.isCameraAnimating()) << "a fling decays";
  map.setCameraPositionEased({lng0, lat0, 8.0f, 0.0f, 0.0f}, 1.0f);
  map.update(0.9f);
  EXPECT_TRUE(map.isCameraAnimating());
  map.update(0.2f);
  EXPECT_FALSE(map.isCameraAnimating()) << "the ease ends at its time";
  EXPECT_FLOAT_EQ(map.getZoom(), 8.0f);
  send(wxEVT_MOTION, 500, 300);
  send(wxEVT_MOTION, 500, 250, false, true);
  EXPECT_GT(map.getTilt(), 0.3f);
}

TEST_F(CanvasTest, PaintDuringAFrameIsSkippedAndCloseStopsPainting) {
  open(shippedScene());
  canvas->frames = 0;
  canvas->reenter = true;
  canvas->Prerender();
  EXPECT_EQ(canvas->frames, 1);
  canvas->reenter = false;
  wxCloseEvent close(wxEVT_CLOSE_WINDOW);
  canvas->GetEventHandler()->ProcessEvent(close);
  for (int i = 0; i < 5; ++i) {
    canvas->Prerender();
    wxYield();
  }
  EXPECT_EQ(canvas->frames, 1);
}

TEST_F(CanvasTest, BasemapOnlyWithoutKey) {
  nTest::tLogCapture log;
  open(shippedScene());
  // Europe at zoom 4, once the scene has put the camera at its start.
  ASSERT_TRUE(paintUntil([&] { return canvas->HasMap() && canvas->GetMap().getZoom() == s_fSceneZoom; }));
  canvas->GetMap().setCameraPosition({10.0, 50.0, 4.0f, 0.0f, 0.0f});
  canvas->capture = true;
  const wxColour land(0xe6, 0xe6, 0xe3), sea(0xb9, 0xc6, 0xd0);  // the shipped scene's
  auto share = [&](const wxColour& c) {
    size_t n = 0;
    for (int y = 0; y < s_iHeight; y += 4) {
      for (int x = 0; x < s_iWidth; x += 4) n += canvas->pixel(x, y) == c;
    }
    return n / double((s_iWidth / 4) * (s_iHeight / 4));
  };
  ASSERT_TRUE(paintUntil([&] { return !canvas->pixels.empty() && share(land) > 0.2 && share(sea) > 0.1; }));
  canvas->save("map_basemap.png");
  // Europe at zoom 4: Germany is land.
  double x, y;
  ASSERT_TRUE(canvas->GetMap().lngLatToScreenPosition(10.0, 51.0, &x, &y));
  EXPECT_EQ(canvas->pixel(int(x), int(y)), land);
  ASSERT_TRUE(canvas->GetMap().lngLatToScreenPosition(-20.0, 45.0, &x, &y));
  EXPECT_EQ(canvas->pixel(int(x), int(y)), sea);
  EXPECT_EQ(log.count("is off: global.sdk_mapzen_api_key is empty"), 1u);
}

TEST_F(CanvasTest, FileTilesOverTheBasemap) {
  nTest::tTempDir dir;
  const std::string folder = dir.path();
  ASSERT_EQ(
      std::system(("python3 " + nTest::sourceDir() + "/tests/tools/make_tiles.py " + folder + "/tiles 3").c_str()), 0);
  std::ofstream(folder + "/scene.yaml") << "camera: {position: [0, 20], zoom: 2.6, tilt: 30}\n"
                                           "sources:\n  - {name: fixture, url: 'tiles/{z}/{x}/{y}.png', max_zoom: 3}\n";
  open(folder + "/scene.yaml");
  canvas->capture = true;
  auto tileColour = [](int z, int x, int y) {
    return wxColour(40 + (x * 53) % 200, 40 + (y * 71) % 200, 60 + (z * 60) % 196);
  };
  // Longitude 0, latitude 20 lies in tile 3/4/3.
  ASSERT_TRUE(paintUntil([&] {
    if (canvas->pixels.empty()) return false;
    double x, y;
    canvas->GetMap().lngLatToScreenPosition(10.0, 10.0, &x, &y);
    return canvas->pixel(int(x), int(y)) == tileColour(3, 4, 3);
  })) << (canvas->save("map_file_tiles.png"), "see map_file_tiles.png");
  canvas->save("map_file_tiles.png");
  double x, y;
  ASSERT_TRUE(canvas->GetMap().lngLatToScreenPosition(-10.0, 10.0, &x, &y));
  EXPECT_EQ(canvas->pixel(int(x), int(y)), tileColour(3, 3, 3));
}

TEST_F(CanvasTest, UnreachableTileServerLeavesTheBasemapAndKeepsPainting) {
  nTest::tTempDir dir;
  // A port that nothing listens on: connections are refused at once.
  std::ofstream(dir.path() + "/scene.yaml")
      << "camera: {position: [10, 50], zoom: 4}\n"
         "colors: {land: '#1f2b36'}\n"
         "sources:\n  - {name: gone, url: 'http://127.0.0.1:9/{z}/{x}/{y}.png'}\n";
  open(dir.path() + "/scene.yaml");
  canvas->capture = true;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(paintUntil([&] {
    if (canvas->pixels.empty() || canvas->frames < 30) return false;
    double x, y;
    canvas->GetMap().lngLatToScreenPosition(10.0, 51.0, &x, &y);
    return canvas->pixel(int(x), int(y)) == wxColour(0x1f, 0x2b, 0x36);
  }));
  // Thirty frames while every tile fails: no frame waits for the network.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(CanvasTest, BasemapAtBothLevelsOfDetail) {
  struct tCase {
    const char* file;
    double lng, lat;
    float zoom;
    std::vector<std::pair<double, double>> land, sea;
  };
  const tCase cases[] = {
      {"map_world.png", 0, 20, 1.2f, {{20, 20}, {-100, 45}, {100, 60}, {135, -25}}, {{-30, 45}, {-140, 10}, {75, -20}}},
      {"map_bering.png", 180, 65, 5.0f, {{177, 65.5}, {-160, 65.5}}, {{-172, 60}, {178, 60}, {-170, 70}}},
  };
  open(shippedScene());
  canvas->capture = true;
  const wxColour land(0xe6, 0xe6, 0xe3), sea(0xb9, 0xc6, 0xd0);  // the shipped scene's
  ASSERT_TRUE(paintUntil([&] { return canvas->HasMap() && canvas->GetMap().getZoom() == s_fSceneZoom; }));
  for (const tCase& c : cases) {
    canvas->GetMap().setCameraPosition({c.lng, c.lat, c.zoom, 0.0f, 0.0f});
    for (int i = 0; i < 3; ++i) paintUntil([] { return true; });
    canvas->save(c.file);
    for (const auto& [list, colour] : {std::make_pair(&c.land, land), std::make_pair(&c.sea, sea)}) {
      for (const auto& p : *list) {
        double x, y;
        ASSERT_TRUE(canvas->GetMap().lngLatToScreenPosition(p.first, p.second, &x, &y)) << c.file;
        EXPECT_EQ(canvas->pixel(int(x), int(y)), colour) << c.file << " at " << p.first << "," << p.second;
      }
    }
  }
}

TEST_F(CanvasTest, HttpTilesThroughThePlatformWithACorruptOne) {
  nTest::tTempDir dir;
  ASSERT_EQ(
      std::system(("python3 " + nTest::sourceDir() + "/tests/tools/make_tiles.py " + dir.path() + "/tiles 3").c_str()),
      0);
  // Tile 3/4/3 cut short on the server: logged, skipped, its parent's quarter drawn.
  const std::string cut = dir.path() + "/tiles/3/4/3.png";
  std::ifstream in(cut, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 3);
  nTest::tTileServer server(dir.path() + "/tiles");
  ASSERT_GT(server.port, 0);
  // The disk cache goes to the test's folder.
  const char* old = getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", (dir.path() + "/cache").c_str(), 1);
  std::ofstream(dir.path() + "/scene.yaml") << "camera: {position: [0, 20], zoom: 2}\n"
                                               "sources:\n  - {name: web, url: '"
                                            << server.url("/files/{z}/{x}/{y}.png") << "', max_zoom: 3}\n";
  nTest::tLogCapture log;
  open(dir.path() + "/scene.yaml");
  canvas->capture = true;
  auto tileColour = [](int z, int x, int y) {
    return wxColour(40 + (x * 53) % 200, 40 + (y * 71) % 200, 60 + (z * 60) % 196);
  };
  auto at = [&](double lng, double lat) {
    double x, y;
    canvas->GetMap().lngLatToScreenPosition(lng, lat, &x, &y);
    return canvas->pixel(int(x), int(y));
  };
  // Level 2 first, then closer: level 3 over it.
  ASSERT_TRUE(paintUntil([&] { return !canvas->pixels.empty() && at(10, 10) == tileColour(2, 2, 1); }));
  canvas->GetMap().setZoom(3.0f);
  ASSERT_TRUE(paintUntil([&] { return at(-10, 10) == tileColour(3, 3, 3); }));
  EXPECT_TRUE(paintUntil([&] { return log.count("tile 3/4/3 of 'web' skipped") == 1; }));
  EXPECT_TRUE(at(10, 10) == tileColour(2, 2, 1));  // the parent of 3/4/3
  // Its neighbour arrives in its own time.
  EXPECT_TRUE(paintUntil([&] { return at(50, 10) == tileColour(3, 5, 3); }));
  canvas->save("map_http_tiles.png");
  struct stat st;
  EXPECT_EQ(stat((dir.path() + "/cache").c_str(), &st), 0);
  if (old) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

TEST(CanvasPixels, LogicalSizeTimesTheScaleRounded) {
  struct tCase {
    wxSize logical;
    double scale;
    wxSize pixels;
  };
  const tCase cases[] = {
      {{1024, 640}, 1.0, {1024, 640}},
      {{1024, 640}, 2.0, {2048, 1280}},
      {{333, 101}, 1.5, {500, 152}},
      {{0, 0}, 2.0, {0, 0}},
  };
  for (const tCase& c : cases) EXPECT_EQ(wxTangram::pixelSize(c.logical, c.scale), c.pixels) << c.scale;
}

// On a display scaled by 2 the window's size and the pointer are logical, the
// backing store has twice as many pixels each way: GL and the map cover all of it,
// and the pointer reaches the map in its pixels.
TEST_F(CanvasTest, ScaledDisplayFillsTheBackingStore) {
  const char* scale = getenv("GDK_SCALE");
  if (!scale || std::string(scale) != "2") {
    // The toolkit reads the scale once, at its start: a process of its own, which
    // must run its checks to their end. A child that skips, or runs no test, leaves
    // no mark and fails here.
    nTest::tTempDir dir;
    const std::string marker = dir.file("finished"), out = dir.file("out.txt");
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string command = "GDK_SCALE=2 NORVIK_SCALED_FINISHED='" + marker + "' '" + exe +
                                "' --gtest_filter=CanvasTest.ScaledDisplayFillsTheBackingStore >'" + out + "' 2>&1";
    const int rc = std::system(command.c_str());
    const std::string tail = nTest::childOutputTail(nTest::readFile(out));
    EXPECT_EQ(rc, 0) << tail;
    EXPECT_TRUE(std::ifstream(marker).good()) << "the scaled run did not reach its end (skipped?):\n" << tail;
    return;
  }
  nTest::tTempDir dir;
  ASSERT_EQ(
      std::system(("python3 " + nTest::sourceDir() + "/tests/tools/make_tiles.py " + dir.path() + "/tiles 3").c_str()),
      0);
  // Tiles over the whole view, each of its own colour.
  std::ofstream(dir.path() + "/scene.yaml")
      << "camera: {position: [0, 20], zoom: 3.2}\n"
         "colors: {background: '#ff00ff'}\n"
         "sources:\n  - {name: fixture, url: 'tiles/{z}/{x}/{y}.png', max_zoom: 3}\n";
  open(dir.path() + "/scene.yaml");
  if (canvas->GetContentScaleFactor() != 2.0) GTEST_SKIP() << "the toolkit does not scale this display";
  // Twice this still fits the virtual screen.
  m_frame->SetClientSize(480, 300);
  ASSERT_TRUE(nTest::waitUntil(
      [&] {
        wxYield();
        return canvas->GetClientSize() == wxSize(480, 300);
      },
      std::chrono::seconds(5)));
  canvas->captureBacking = true;
  const wxSize logical = canvas->GetClientSize();
  const wxSize pixels(2 * logical.x, 2 * logical.y);
  auto isTile = [&](int x, int y) { return canvas->backingPixel(x, y) != wxColour(0xff, 0x00, 0xff); };
  const bool drawn = paintUntil([&] {
    return !canvas->backingPixels.empty() && isTile(10, 10) && isTile(pixels.x - 10, 10) && isTile(10, pixels.y - 10) &&
           isTile(pixels.x - 10, pixels.y - 10);
  });
  ASSERT_EQ(canvas->backing, pixels);
  EXPECT_EQ(canvas->viewport[2], pixels.x);
  EXPECT_EQ(canvas->viewport[3], pixels.y);
  EXPECT_EQ(canvas->GetMap().getViewportWidth(), pixels.x);
  EXPECT_EQ(canvas->GetMap().getViewportHeight(), pixels.y);
  EXPECT_TRUE(drawn) << "a corner of the backing store without the map";
  canvas->backingPixels.save("map_scaled_backing.png");
  // The camera's centre is the middle of the backing store.
  double x = 0, y = 0;
  ASSERT_TRUE(canvas->GetMap().lngLatToScreenPosition(0, 20, &x, &y));
  EXPECT_NEAR(x, pixels.x / 2.0, 1.0);
  EXPECT_NEAR(y, pixels.y / 2.0, 1.0);

  // The pointer, in logical units, reaches the map in its pixels.
  std::vector<tCall> calls;
  canvas->SetGestureTarget(std::make_unique<tRecorder>(calls));
  wheel(100, 50, 120, 120);
  expectCall(calls, 0, "pinch", {200, 100, 1.1f, 0});
  if (const char* marker = getenv("NORVIK_SCALED_FINISHED")) nTest::writeFile(marker, "");
}
