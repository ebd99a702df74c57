// The map tab and the 3D traffic view in the real application under Xvfb: the
// splitter and its rules, the ribbon's sliders and view buttons, and frames of a
// played recording read back from the screen: models where the map projects them
// in the list's colours, labels, fading trails, hover, selection, pick mode, the
// status texts and the 3D mouse. Screenshots of the demo recording go to
// build/screenshots.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gl_map.h"  // before the toolkit's GL headers

#include "adsb_table.h"
#include "core/app_config.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "fake_spacenavd.h"
#include "gui_harness.h"
#include "tab_map.h"
#include "tab_map_logic.h"
#include "test_env.h"
#include "tile_server.h"
#include "utils.h"
#include "wx_test.h"

using namespace std::chrono_literals;

namespace {

tTabMap& tab() { return *getById<tTabMap>(ID_TAB_MAP); }
tGlMap& view() { return *getById<tGlMap>(ID_MAP_CANVAS); }
tAdsbTable& table() { return *getById<tAdsbTable>(ID_ADSB_TABLE); }
Tangram::Map& map() { return view().GetMap(); }
wxString statusText(int field) { return nGuiTest::frame().GetStatusBar()->GetStatusText(field); }
// The map exists and its scene has been applied: the scene's start position no
// longer moves the camera a test puts somewhere.
bool mapReady() { return view().HasMap() && !map().isLoadingScene(); }

constexpr double s_dHomeLat = 54.3776, s_dHomeLon = 18.4662;

// The known traffic: three aircraft standing still (two with a track, one without,
// drawn as a disk), one flying east at 300 kt, a FLARM glider and a drone, with the
// receiver's position and a time mark every second.
struct tStill {
  const char* id;
  double lat, lon, altFt;
  const char* track;  // empty: none
};
const tStill s_aStill[] = {
    {"AAA001", 54.42, 18.38, 6000, "90"},
    {"AAA002", 54.34, 18.56, 3000, "0"},
    {"AAA003", 54.33, 18.40, 4000, ""},
};
constexpr const char* s_szMover = "AAA004";
constexpr double s_dMoverLat = 54.45, s_dMoverLon0 = 18.20, s_dMoverAltFt = 8000;
constexpr double s_dMoverMps = 300 * 0.514444;

double moverLon(int second) {
  return s_dMoverLon0 + s_dMoverMps * second / (6378137.0 * std::cos(s_dMoverLat * M_PI / 180)) * 180 / M_PI;
}

std::string knownTraffic(int seconds) {
  std::string out;
  char line[256];
  for (int s = 0; s < seconds; ++s) {
    std::snprintf(line, sizeof line, "#G:%.6f,%.6f,587.0,11,AB\n#T:%d,AB\n", s_dHomeLat, s_dHomeLon, 1000 + s);
    out += line;
    for (const auto& a : s_aStill) {
      std::snprintf(line, sizeof line, "#A:%s,0,TEST%s,1000,%.5f,%.5f,%.0f,%s,0,0,-60.0,90,10,9A,%.0f,3,AB\n", a.id,
                    a.id + 3, a.lat, a.lon, a.altFt, a.track, a.altFt + 150);
      out += line;
    }
    std::snprintf(line, sizeof line, "#A:%s,0,MOVER,2000,%.5f,%.6f,%.0f,90,300,0,-60.0,90,10,9A,%.0f,3,AB\n", s_szMover,
                  s_dMoverLat, moverLon(s), s_dMoverAltFt, s_dMoverAltFt + 150);
    out += line;
    std::snprintf(line, sizeof line, "#ALRM,0,DDA001,2,1,0,%d,%d,500,45,20,150,0,0,0,0,AB\n", 544400000, 185500000);
    out += line;
    out += "#B:DRONE1,1,0,54.3600000,18.3000000,-3.0,59.5,92.0,0,0.0,0.0,0,,0,1090.8,-54,AB\n";
  }
  return out;
}

// Plays the known traffic at a speed (the slider's value too, which the view reads).
std::shared_ptr<tDataSourceFile> playKnownTraffic(int speed) {
  static nTest::tTempDir s_dir;
  const std::string path = s_dir.file("known.vxl");
  nTest::writeFile(path, knownTraffic(2000));
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(speed);
  auto source = std::make_shared<tDataSourceFile>(path, speed);
  nGuiTest::frame().setDataSource(source);
  source->setState(tDataSourceBase::tWorkerState::running);
  return source;
}

// Pumps until no ease or fling moves the camera any more: it is where it stops.
bool cameraAtRest() {
  return nGuiTest::pumpUntil([] { return !map().isCameraAnimating(); }, 20s);
}

// Shows the map page and waits for the map, the first aircraft and the view's
// one ease to it; then puts the camera where the test wants it.
void showMapAt(double lon, double lat, float zoom, float rotation = 0, float tilt = 0) {
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(
      nGuiTest::pumpUntil([] { return mapReady() && !view().labels().empty() && view().hasCentredOnce(); }, 10s));
  ASSERT_TRUE(cameraAtRest()) << "the centring ease";
  map().setCameraPosition({lon, lat, zoom, rotation, tilt});
  nGuiTest::pumpFor(300ms);
}

// Where a point is on the screen, in screen pixels.
wxPoint onScreen(double lat, double lon, double altM) {
  double x = 0, y = 0;
  map().lngLatAltToScreenPosition(lon, lat, altM, &x, &y, false);
  return view().GetScreenPosition() + wxPoint(int(x), int(y));
}
wxPoint onCanvas(double lat, double lon, double altM = 0) {
  return onScreen(lat, lon, altM) - view().GetScreenPosition();
}

// Pixels of a colour in a square around a screen point.
int countColour(const wxImage& shot, const wxRect& shotRect, wxPoint at, int r, int g, int b, int half = 3) {
  int n = 0;
  for (int dy = -half; dy <= half; ++dy) {
    for (int dx = -half; dx <= half; ++dx) {
      const int x = at.x + dx - shotRect.x, y = at.y + dy - shotRect.y;
      if (x < 0 || y < 0 || x >= shot.GetWidth() || y >= shot.GetHeight()) continue;
      n += std::abs(shot.GetRed(x, y) - r) <= 6 && std::abs(shot.GetGreen(x, y) - g) <= 6 &&
           std::abs(shot.GetBlue(x, y) - b) <= 6;
    }
  }
  return n;
}
// The darkest red channel in a square around a screen point.
int darkest(const wxImage& shot, const wxRect& shotRect, wxPoint at, int half = 2) {
  int m = 255;
  for (int dy = -half; dy <= half; ++dy) {
    for (int dx = -half; dx <= half; ++dx) {
      const int x = at.x + dx - shotRect.x, y = at.y + dy - shotRect.y;
      if (x >= 0 && y >= 0 && x < shot.GetWidth() && y < shot.GetHeight()) m = std::min(m, int(shot.GetRed(x, y)));
    }
  }
  return m;
}

struct tShot {
  wxRect rect;
  wxImage image;
};
// The next frame the view draws, read back before it is shown: other test programs'
// windows on the same display cannot cover it.
tShot shootView() {
  tShot s{view().GetScreenRect(), wxImage()};
  bool done = false;
  view().setFrameObserver([&] {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int w = viewport[2], h = viewport[3];
    std::vector<unsigned char> rgba(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    s.image.Create(w, h, false);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = &rgba[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4];
        s.image.SetRGB(x, y, p[0], p[1], p[2]);
      }
    }
    done = true;
  });
  view().Refresh();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return done; }));
  view().setFrameObserver(nullptr);
  return s;
}

void sendMouse(wxEventType type, wxPoint canvasPoint, bool leftDown = false) {
  wxMouseEvent event(type);
  event.SetPosition(canvasPoint);
  event.SetEventObject(&view());
  event.m_leftDown = leftDown;
  view().GetEventHandler()->ProcessEvent(event);
}

// The left-button events that reach the view, in their order.
class tLeftButtonLog {
 public:
  tLeftButtonLog()
      : m_down(&view(), wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { m_events.push_back("down"); }),
        m_up(&view(), wxEVT_LEFT_UP, [this](wxMouseEvent&) { m_events.push_back("up"); }),
        m_double(&view(), wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { m_events.push_back("double"); }) {}
  std::vector<std::string> m_events;

 private:
  nGuiTest::tScopedBind<wxMouseEvent> m_down, m_up, m_double;
};

// A double click through the X server (press, release, press, release), which the
// toolkit delivers as down, up, double click, up.
void doubleClickThroughTheServer(wxPoint canvasPoint) {
  wxUIActionSimulator sim;
  sim.MouseMove(view().ClientToScreen(canvasPoint));
  nGuiTest::pumpFor(100ms);
  sim.MouseDblClick();
}

// The same as a hand makes it: the pointer slips by a pixel or two 8 ms after the
// second press, before the release (down, up, double click, motion, up).
void doubleClickWithASlip(wxPoint canvasPoint, wxPoint slip, const std::vector<std::string>& buttons) {
  wxUIActionSimulator sim;
  sim.MouseMove(view().ClientToScreen(canvasPoint));
  nGuiTest::pumpFor(100ms);
  sim.MouseDown();
  sim.MouseUp();
  sim.MouseDown();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return buttons.size() >= 3; }));
  std::this_thread::sleep_for(8ms);
  sim.MouseMove(view().ClientToScreen(canvasPoint + slip));
  sim.MouseUp();
}

// The same sequence queued as the toolkit delivers it.
void queueDoubleClick(wxPoint canvasPoint) {
  sendMouse(wxEVT_LEFT_DOWN, canvasPoint, true);
  sendMouse(wxEVT_LEFT_UP, canvasPoint);
  sendMouse(wxEVT_LEFT_DCLICK, canvasPoint, true);
  sendMouse(wxEVT_LEFT_UP, canvasPoint);
}

// A fast drag on the map: its release flings, and the canvas keeps its speed.
void fastDrag(wxPoint from, wxPoint by) {
  sendMouse(wxEVT_LEFT_DOWN, from, true);
  sendMouse(wxEVT_MOTION, from, true);
  std::this_thread::sleep_for(5ms);
  sendMouse(wxEVT_MOTION, from + by, true);
  sendMouse(wxEVT_LEFT_UP, from + by);
}

void moveSlider(int id, int value) {
  auto* slider = getById<wxSlider>(id);
  slider->SetValue(value);
  wxCommandEvent event(wxEVT_SLIDER, id);
  event.SetInt(value);
  event.SetEventObject(slider);
  slider->GetEventHandler()->ProcessEvent(event);
}

long rowOf(const std::string& id) {
  for (long i = 0; i < table().GetItemCount(); i++)
    if (table().GetItemText(i, nAdsbList::COL_ICAO) == id) return i;
  return -1;
}

}  // namespace

// Puts back what a test changed of the tab, the view, the ribbon's options and the
// store's picked position, so that the tests also pass in one process.
class tMapTest : public nGuiTest::tGuiTest {
 protected:
  void TearDown() override {
    nGuiTest::frame().removeDataSource();
    if (!tab().isTableShown()) tab().toggleTable();
    tab().SetSize(nGuiTest::frame().getBook()->GetClientSize());
    tab().Layout();
    tab().getSplitter()->SetSashPosition(tab().getSplitter()->GetSize().x / 2);
    view().leavePickMode();
    moveSlider(ID_MAX_MAP_FPS, 60);
    moveSlider(ID_PLAYBACK_SPEED, 1);
    getById<wxCheckBox>(ID_SHOW_TRAJECTORIES)->SetValue(true);
    getById<wxCheckBox>(ID_SHOW_MAP)->SetValue(true);
    g_cPlaneDataManager.clearOverridePosition();
    nGuiTest::pumpFor(100ms);
    nGuiTest::tGuiTest::TearDown();
  }
};
class MapTab : public tMapTest {};
class TrafficView : public tMapTest {};

TEST_F(MapTab, SplitterHoldsTheViewLeftAndTheListRight) {
  wxSplitterWindow* splitter = tab().getSplitter();
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(tab().GetName(), "panel");
  EXPECT_EQ(splitter->GetName(), "splitter");
  EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_VERTICAL);
  EXPECT_EQ(splitter->GetWindow1(), &view());
  EXPECT_EQ(splitter->GetWindow2(), &table());
  EXPECT_EQ(view().GetName(), "ADS-B Map");
  EXPECT_EQ(splitter->GetMinimumPaneSize(), 100);
  EXPECT_EQ(splitter->GetSashGravity(), 1.0);
  EXPECT_TRUE(splitter->HasFlag(wxSP_LIVE_UPDATE));
  EXPECT_TRUE(wxFileExists(tTabMap::scenePath())) << tTabMap::scenePath();
  EXPECT_EQ(view().getMaxFps(), 60u);
  EXPECT_TRUE(view().redrawTimer().IsOneShot());
  // Until the next frame is due: at most a period (16.7 ms), at least a quarter of it.
  EXPECT_LE(view().redrawTimer().GetInterval(), 17);
  EXPECT_GE(view().redrawTimer().GetInterval(), 4);

  // Toggle table twice: hidden, then back where it was.
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  nGuiTest::pumpFor(200ms);
  splitter->SetSashPosition(splitter->GetSize().x - 300);
  nGuiTest::pump();
  const int sash = splitter->GetSashPosition();
  nGuiTest::clickRibbonButton(ID_ADSB_TOGGLE_TABLE);
  EXPECT_FALSE(splitter->IsSplit());
  EXPECT_FALSE(table().IsShown());
  EXPECT_FALSE(tab().isTableShown());
  nGuiTest::clickRibbonButton(ID_ADSB_TOGGLE_TABLE);
  EXPECT_TRUE(splitter->IsSplit());
  EXPECT_TRUE(table().IsShown());
  EXPECT_EQ(splitter->GetSashPosition(), sash);
}

TEST_F(MapTab, TileKeyComesFromTheSettingsAndIsNeverLogged) {
  auto set = [](const char* key) {
    auto config = nApp::openConfig();
    config->Write(tGlMap::s_szTileKeySetting, key);
    config->Flush();
  };
  EXPECT_EQ(tGlMap::tileServiceKey(), "");
  set("AbCdEfGhIjKlMnOpQr-_09");
  EXPECT_EQ(tGlMap::tileServiceKey(), "AbCdEfGhIjKlMnOpQr-_09");
  nTest::tLogCapture log;
  set("secret&x=1secret&x=1ab");  // 22 characters, not all of the key's alphabet
  EXPECT_EQ(tGlMap::tileServiceKey(), "") << "a text that would change the tile URLs";
  EXPECT_EQ(log.count("is not a tile-service key"), 1u);
  EXPECT_EQ(log.count("secret"), 0u) << "the setting's value is never logged";
  nApp::openConfig()->DeleteEntry(tGlMap::s_szTileKeySetting);
}

TEST_F(MapTab, SashWidensTheListOnlyAsFarAsItsContentsNeed) {
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  nGuiTest::pumpFor(200ms);
  wxSplitterWindow* splitter = tab().getSplitter();
  // Wider than the screen, so that the list's 18 columns fit with room to spare.
  tab().SetSize(wxSize(2600, tab().GetSize().y));
  tab().Layout();
  const int width = tab().GetClientSize().x;
  table().InvalidateBestSize();
  const int need = table().GetEffectiveMinSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, &table());
  ASSERT_LT(need + 200, width) << "the tab is too narrow for the cases";
  auto drag = [&](int to) {
    wxSplitterEvent event(wxEVT_SPLITTER_SASH_POS_CHANGING, splitter);
    event.SetSashPosition(to);
    splitter->GetEventHandler()->ProcessEvent(event);
    return event.IsAllowed();
  };
  // From a narrow list, widen it to exactly what it needs: allowed.
  splitter->SetSashPosition(width - 150);
  EXPECT_TRUE(drag(width - 150));
  EXPECT_TRUE(drag(width - need));
  // Any wider is refused and the sash goes to what it needs.
  EXPECT_FALSE(drag(width - need - 120));
  EXPECT_EQ(splitter->GetSashPosition(), width - std::max(need, table().GetSize().x));
  // Narrowing again is free.
  EXPECT_TRUE(drag(width - 120));
}

TEST_F(MapTab, SlidersSetTheFrameCapAndThePlaybackSpeed) {
  moveSlider(ID_MAX_MAP_FPS, 57);
  EXPECT_EQ(getById<wxSlider>(ID_MAX_MAP_FPS)->GetValue(), 55);
  EXPECT_EQ(getById<wxStaticText>(ID_MAX_MAP_FPS_LABEL)->GetLabel(), "Max map FPS:  55x");
  EXPECT_EQ(view().getMaxFps(), 55u);
  moveSlider(ID_MAX_MAP_FPS, 200);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return view().redrawTimer().GetInterval() <= 5; }));
  moveSlider(ID_MAX_MAP_FPS, 10);
  EXPECT_EQ(view().getMaxFps(), 10u);
  // A quarter of a tenth of a second at least.
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return view().redrawTimer().GetInterval() >= 25; }));
  EXPECT_EQ(getById<wxStaticText>(ID_MAX_MAP_FPS_LABEL)->GetLabel(), "Max map FPS:  10x");
  // The view never takes a rate the timer would divide by zero with.
  view().setMaxFps(0);
  EXPECT_EQ(view().getMaxFps(), 10u);

  // Without a source only the label follows; with a recording its speed does too.
  moveSlider(ID_PLAYBACK_SPEED, 3);
  EXPECT_EQ(getById<wxStaticText>(ID_PLAYBACK_SPEED_LABEL)->GetLabel(), "Playback speed:   3x");
  auto source = playKnownTraffic(1);
  moveSlider(ID_PLAYBACK_SPEED, 7);
  EXPECT_EQ(source->getPlaybackSpeed(), 7.0);
  EXPECT_EQ(getById<wxStaticText>(ID_PLAYBACK_SPEED_LABEL)->GetLabel(), "Playback speed:   7x");
}

TEST_F(MapTab, FrameRateSliderMovesAStepOfFiveFromTheKeyboard) {
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  nGuiTest::pumpFor(200ms);
  auto* slider = getById<wxSlider>(ID_MAX_MAP_FPS);
  ASSERT_EQ(slider->GetValue(), 60);
  // The keys through the X server, to the slider under the pointer with the focus.
  wxUIActionSimulator sim;
  sim.MouseMove(slider->GetScreenRect().GetBottomRight() - wxPoint(4, 4));
  slider->SetFocus();
  nGuiTest::pumpFor(200ms);
  struct tStep {
    int key, value;
  };
  const tStep steps[] = {{WXK_RIGHT, 65}, {WXK_RIGHT, 70}, {WXK_LEFT, 65}, {WXK_LEFT, 60}, {WXK_LEFT, 55}};
  for (const tStep& step : steps) {
    sim.Char(step.key);
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return view().getMaxFps() == uint32_t(step.value); }))
        << "key " << step.key << ": cap " << view().getMaxFps() << ", slider " << slider->GetValue();
    EXPECT_EQ(slider->GetValue(), step.value);
    EXPECT_EQ(getById<wxStaticText>(ID_MAX_MAP_FPS_LABEL)->GetLabel(), wxString(nTabMap::maxFpsLabel(step.value)));
  }
}

TEST_F(TrafficView, ModelsLabelsAndDisksWhereTheMapProjectsThem) {
  playKnownTraffic(2);
  showMapAt(s_dHomeLon, 54.39, 10.0f);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return rowOf("AAA001") >= 0 && rowOf("AAA002") >= 0; }));
  tShot shot = shootView();
  ASSERT_TRUE(shot.image.IsOk());
  nGuiTest::saveScreenshot(&nGuiTest::frame(), "map_known_traffic");

  auto modelAt = [](const tStill& a) { return onScreen(a.lat, a.lon, a.track[0] ? a.altFt * 0.3048 : 0.0); };
  for (const auto& a : s_aStill) {
    const wxPoint p = modelAt(a);
    EXPECT_GE(countColour(shot.image, shot.rect, p, 255, 191, 0), 4) << a.id << " at " << p.x << "," << p.y;
    // The name label 13 px above the model (over the labels' height), the distance below.
    int dark = 0;
    for (int dx = -25; dx <= 25; ++dx)
      for (int dy = -24; dy <= -14; ++dy) dark += darkest(shot.image, shot.rect, p + wxPoint(dx, dy), 0) < 180;
    EXPECT_GT(dark, 10) << a.id << " has no name label";
  }
  // The glider and the drone have models of their own, in the same colour.
  EXPECT_GE(countColour(shot.image, shot.rect, onScreen(54.44, 18.55, 500), 255, 191, 0), 2) << "glider";
  EXPECT_GE(countColour(shot.image, shot.rect, onScreen(54.36, 18.30, 92), 255, 191, 0), 2) << "drone";
  EXPECT_EQ(view().labels().count("AAA003"), 1u) << "a disk is labelled too";
  EXPECT_EQ(view().labels().count("DDA001"), 1u);
  EXPECT_EQ(view().labels().count("DRONE1"), 1u);
  // The receiver's position: the green disk.
  EXPECT_GE(countColour(shot.image, shot.rect, onScreen(s_dHomeLat, s_dHomeLon, 587 * 0.3048), 56, 168, 56), 4);

  // The list's marks: the selected colour wins over the highlighted one.
  table().highlightPlane("AAA001");
  shot = shootView();
  EXPECT_GE(countColour(shot.image, shot.rect, modelAt(s_aStill[0]), 143, 255, 0), 4);
  table().selectPlane("AAA001");  // also eases the camera to it
  EXPECT_TRUE(cameraAtRest());
  shot = shootView();
  EXPECT_GE(countColour(shot.image, shot.rect, modelAt(s_aStill[0]), 255, 26, 0), 4);
  EXPECT_EQ(countColour(shot.image, shot.rect, modelAt(s_aStill[0]), 143, 255, 0), 0);
}

TEST_F(TrafficView, TrailsFadeBehindAMovingAircraft) {
  playKnownTraffic(4);
  showMapAt(s_dHomeLon, 54.39, 10.0f);
  nGuiTest::pumpFor(8s);  // half a minute of recording
  const tPlaneDataPoint latest = g_cPlaneDataManager.getLatestPlaneData(s_szMover);
  ASSERT_TRUE(latest.isValid());
  map().setCameraPosition({latest.m_frame.m_position.m_lon, s_dMoverLat, 11.5f, 0, 0});
  nGuiTest::pumpFor(300ms);
  const int now = int(std::lround((latest.m_frame.m_position.m_lon - s_dMoverLon0) / (moverLon(1) - moverLon(0))));
  const tShot shot = shootView();
  nGuiTest::saveScreenshot(&view(), "map_trail");
  const double altM = s_dMoverAltFt * 0.3048;
  const wxPoint farPoint = onScreen(s_dMoverLat, moverLon(now - 22), s_dMoverAltFt * 0.3048);
  ASSERT_TRUE(shot.rect.Contains(farPoint)) << farPoint.x << "," << farPoint.y << " second " << now << " in "
                                            << shot.rect.x << "," << shot.rect.y << " " << shot.rect.width;
  const int near = darkest(shot.image, shot.rect, onScreen(s_dMoverLat, moverLon(now - 6), altM));
  const int far = darkest(shot.image, shot.rect, onScreen(s_dMoverLat, moverLon(now - 22), altM));
  const int ahead = darkest(shot.image, shot.rect, onScreen(s_dMoverLat, moverLon(now + 20), altM));
  // A one-pixel line, shared between two rows by the multisampling of the default
  // attributes: half its alpha on each (the land is 230).
  EXPECT_LT(near, 180) << "a trail right behind the aircraft";
  EXPECT_LT(near + 40, far) << "fading with age";
  EXPECT_GT(ahead, 220) << "nothing ahead of it";

  // Without "Show trajectories" no trail is drawn.
  getById<wxCheckBox>(ID_SHOW_TRAJECTORIES)->SetValue(false);
  const tShot off = shootView();
  EXPECT_GT(darkest(off.image, off.rect, onScreen(s_dMoverLat, moverLon(now - 6), altM)), 220);
}

TEST_F(TrafficView, PauseHoldsTheTrafficStopClearsIt) {
  auto source = playKnownTraffic(2);
  showMapAt(s_dHomeLon, 54.39, 10.0f);
  const wxPoint p = onScreen(s_aStill[0].lat, s_aStill[0].lon, s_aStill[0].altFt * 0.3048);
  nGuiTest::sendRibbonClick(ID_OFFLINE_PAUSE);
  ASSERT_EQ(source->getState(), tDataSourceBase::tWorkerState::paused);
  nGuiTest::pumpFor(6s);  // longer than an aircraft is drawn without news
  tShot shot = shootView();
  EXPECT_GE(countColour(shot.image, shot.rect, p, 255, 191, 0), 4) << "paused: the view time stands still";
  EXPECT_FALSE(view().trajectories().empty());

  nGuiTest::sendRibbonClick(ID_OFFLINE_STOP);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return view().trajectories().empty() && view().labels().empty(); }));
  shot = shootView();
  EXPECT_EQ(countColour(shot.image, shot.rect, p, 255, 191, 0), 0) << "stopped: nothing is drawn";
}

// The scene read late (a busy machine) after the traffic is drawn: the view's one
// ease to the traffic waits for it, and the first view shows the traffic at the
// scene's zoom rather than the scene's own start position.
TEST_F(TrafficView, FirstEaseToTheTrafficWaitsForALateScene) {
  nTest::tTempDir dir;
  nTest::writeFile(dir.file("late.yaml"), "camera: {position: [10.0, 50.0], zoom: 8.5}\n");
  nTest::tTileServer server(dir.path());
  ASSERT_NE(server.port, 0);
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(nGuiTest::pumpUntil(mapReady));
  map().loadSceneAsync(server.url("/files/late.yaml?after=release"), true, {});
  const double lonBefore = map().getCameraPosition().longitude;
  playKnownTraffic(2);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return !view().labels().empty(); }, 10s));
  ASSERT_TRUE(map().isLoadingScene());
  nGuiTest::pumpFor(300ms);  // frames with the traffic in them
  EXPECT_FALSE(view().hasCentredOnce()) << "eased before the scene came";
  EXPECT_FALSE(map().isCameraAnimating()) << "eased before the scene came";
  EXPECT_EQ(map().getCameraPosition().longitude, lonBefore) << "eased before the scene came";

  nTest::writeFile(dir.file("release"), "");
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return !map().isLoadingScene() && view().hasCentredOnce(); }, 30s));
  EXPECT_TRUE(cameraAtRest()) << "the ease";
  const Tangram::CameraPosition c = map().getCameraPosition();
  EXPECT_FLOAT_EQ(c.zoom, 8.5f) << "the scene's zoom";
  // At one of the known aircraft, all within a few tenths of a degree of the receiver.
  EXPECT_NEAR(c.latitude, s_dHomeLat, 0.3);
  EXPECT_NEAR(c.longitude, s_dHomeLon, 0.5);
}

TEST_F(TrafficView, TrailUpdateSurvivesAStoreClearedAfterTheSnapshot) {
  // Stop and the end of a recording clear the store from the source's thread; the
  // clear (and the next recording's first data) can fall between a frame's
  // snapshot and its trail update.
  auto source = playKnownTraffic(4);
  showMapAt(s_dHomeLon, 54.39, 10.0f);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return view().trajectories().count(s_szMover) == 1; }));
  source->setState(tDataSourceBase::tWorkerState::paused);
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return source->getState() == tDataSourceBase::tWorkerState::paused; }));
  nGuiTest::pumpFor(200ms);
  const tPlaneTime storeTime = g_cPlaneDataManager.getUpdateTime();
  const std::vector<tPlaneDataPoint> snapshot = g_cPlaneDataManager.getPlanesFromTime(storeTime + 1s, false);
  ASSERT_GE(snapshot.size(), 5u);
  nTest::tLogCapture log;
  g_cPlaneDataManager.clear();
  tProtoFrame next;
  next.m_valid = true;
  next.m_kind = tProtoFrame::kindAircraft;
  next.m_idType = tProtoFrame::idIcao;
  next.m_id = "NEW001";
  next.m_position = nApp::tLatLon(54.40, 18.40);
  next.m_baroAlt = 5000;
  next.m_track = 45;
  g_cPlaneDataManager.insertFrame(std::move(next), storeTime + 2s);
  ASSERT_TRUE(g_cPlaneDataManager.hasNewerDataThan(storeTime + 1s));
  EXPECT_NO_THROW(view().updateTrajectories(snapshot, storeTime + 1s));
  for (const auto& p : snapshot) EXPECT_EQ(view().trajectories().count(p.m_frame.m_id), 1u) << p.m_frame.m_id;
  // Frames go on with the store as it is now; nothing is logged.
  for (int i = 0; i < 3; ++i) shootView();
  EXPECT_EQ(log.count("exception"), 0u);
  EXPECT_EQ(log.count("map::at"), 0u);
  EXPECT_EQ(log.count("No trajectory"), 0u);
}

TEST_F(TrafficView, PointerHighlightsDoubleClickSelectsAndTheCanvasStillPans) {
  playKnownTraffic(2);
  showMapAt(s_dHomeLon, 54.39, 10.0f, 0.3f, 0.4f);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return rowOf("AAA001") >= 0 && rowOf("AAA002") >= 0 && rowOf("AAA003") >= 0; }));
  const tStill& a = s_aStill[1];
  const wxPoint at = onCanvas(a.lat, a.lon);

  // Motion: the cursor position in the status bar, the nearest aircraft highlighted.
  sendMouse(wxEVT_MOTION, at);
  double lng = 0, lat = 0;
  ASSERT_TRUE(map().screenPositionToLngLat(at.x, at.y, &lng, &lat));
  EXPECT_EQ(statusText(STATUS_CURSOR), wxString::Format("Cursor lat/lon: %.6lf, %.6lf", lat, lng));
  EXPECT_EQ(table().getHighlightedPlane(), "AAA002");

  // Double clicks, each after a fast drag elsewhere whose speed the canvas keeps:
  // selected in the list, and the camera eases to it keeping the rest. No release of
  // the click flings the map (which would stop the ease), a slip of the hand
  // between the second press and its release included.
  struct tCase {
    const char* shot;
    const tStill& aircraft;
    wxPoint slip;
  };
  const tCase cases[] = {
      {"map_double_click", s_aStill[1], {0, 0}},
      {"map_double_click_slip_1px", s_aStill[0], {1, 0}},
      {"map_double_click_slip_2px", s_aStill[2], {0, 2}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.shot);
    fastDrag(wxPoint(100, 300), wxPoint(60, 20));
    map().setCameraPosition({s_dHomeLon, 54.39, 10.0f, 0.3f, 0.4f});
    nGuiTest::pumpFor(300ms);
    const wxPoint target = onCanvas(c.aircraft.lat, c.aircraft.lon);
    tLeftButtonLog buttons;
    if (c.slip == wxPoint(0, 0)) {
      doubleClickThroughTheServer(target);
    } else {
      doubleClickWithASlip(target, c.slip, buttons.m_events);
    }
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return table().getSelectedPlane() == c.aircraft.id; }));
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return buttons.m_events.size() >= 4; }));
    EXPECT_EQ(buttons.m_events, (std::vector<std::string>{"down", "up", "double", "up"}));
    EXPECT_TRUE(cameraAtRest());
    const Tangram::CameraPosition camera = map().getCameraPosition();
    EXPECT_NEAR(camera.longitude, c.aircraft.lon, 1e-3);
    EXPECT_NEAR(camera.latitude, c.aircraft.lat, 1e-3);
    EXPECT_FLOAT_EQ(camera.zoom, 10.0f);
    EXPECT_NEAR(camera.rotation, 0.3f, 1e-5);
    EXPECT_NEAR(camera.tilt, 0.4f, 1e-5);
    nGuiTest::saveScreenshot(&nGuiTest::frame(), c.shot);
  }
  const tStill& last = cases[std::size(cases) - 1].aircraft;

  // The view's handlers pass the events on: a drag still pans the map.
  const wxPoint from(100, 300);
  sendMouse(wxEVT_LEFT_DOWN, from, true);
  sendMouse(wxEVT_MOTION, from, true);
  sendMouse(wxEVT_MOTION, from + wxPoint(40, 0), true);
  sendMouse(wxEVT_LEFT_UP, from + wxPoint(40, 0));
  EXPECT_LT(map().getCameraPosition().longitude, last.lon - 0.01) << "dragged to the right: the map moves west";
  EXPECT_TRUE(statusText(STATUS_CURSOR).StartsWith("Cursor lat/lon: "));
}

// On a display scaled by 2 the pointer comes in the window's logical units and the
// map counts the backing store's pixels, twice as many each way. The toolkit reads
// the scale once, at its start: the scaled run is a process of its own, which must
// run its checks to their end (a child that skips, or runs nothing, fails here).
namespace {
bool scaledRun() {
  const char* scale = std::getenv("GDK_SCALE");
  return scale && std::string(scale) == "2";
}
}  // namespace

class ScaledTrafficView : public tMapTest {
 protected:
  // Only the child starts the application: the parent's window would cover the
  // child's on the same display.
  void SetUp() override {
    if (scaledRun()) tMapTest::SetUp();
  }
  void TearDown() override {
    if (scaledRun()) tMapTest::TearDown();
  }
  // In the parent: runs this test again with GDK_SCALE=2.
  void runScaled() {
    nTest::tTempDir dir;
    const std::string marker = dir.file("finished"), out = dir.file("out.txt");
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string command = "GDK_SCALE=2 NORVIK_SCALED_FINISHED='" + marker + "' '" + exe +
                                "' --gtest_filter=" + name + " >'" + out + "' 2>&1";
    const int rc = std::system(command.c_str());
    const std::string tail = nTest::childOutputTail(nTest::readFile(out));
    EXPECT_EQ(rc, 0) << tail;
    EXPECT_TRUE(std::ifstream(marker).good()) << "the scaled run did not reach its end (skipped?):\n" << tail;
  }
  // In the child, after its last check.
  static void finished() {
    if (const char* marker = std::getenv("NORVIK_SCALED_FINISHED")) nTest::writeFile(marker, "");
  }
};

TEST_F(ScaledTrafficView, HoverPickAndDoubleClickOnADisplayScaledByTwo) {
  if (!scaledRun()) {
    runScaled();
    return;
  }
  const double scale = view().GetContentScaleFactor();
  ASSERT_EQ(scale, 2.0) << "the toolkit does not scale this display";
  // The frame at the top left of the screen (half the server's pixels each way), so
  // that the server's pointer reaches the aircraft.
  nGuiTest::frame().Move(0, 0);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return nGuiTest::frame().GetScreenPosition() == wxPoint(0, 0); }));
  playKnownTraffic(2);
  showMapAt(s_dHomeLon, 54.39, 10.0f, 0.3f, 0.4f);
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return rowOf("AAA001") >= 0 && rowOf("AAA002") >= 0; }));
  ASSERT_EQ(map().getViewportWidth(), int(view().GetClientSize().x * scale));
  // Where a ground point is on the canvas, in logical units, and the ground under a
  // logical point.
  auto logicalOf = [&](const tStill& a) {
    double x = 0, y = 0;
    map().lngLatToScreenPosition(a.lon, a.lat, &x, &y);
    return wxPoint(int(std::lround(x / scale)), int(std::lround(y / scale)));
  };
  auto groundAt = [&](wxPoint logical, double& lat, double& lng) {
    return map().screenPositionToLngLat(logical.x * scale, logical.y * scale, &lng, &lat);
  };
  const wxRect shown(view().ScreenToClient(wxPoint(0, 0)), wxGetDisplaySize());
  wxUIActionSimulator sim;
  auto pointAt = [&](wxPoint logical) {
    ASSERT_TRUE(shown.Contains(logical)) << logical.x << "," << logical.y << " is off the screen";
    sim.MouseMove(view().ClientToScreen(logical));
  };

  // Hover through the server: the ground under the pointer in the status bar, the
  // aircraft under it highlighted.
  const wxPoint over = logicalOf(s_aStill[1]);
  pointAt(over);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return table().getHighlightedPlane() == "AAA002"; }))
      << table().getHighlightedPlane();
  double lat = 0, lng = 0;
  ASSERT_TRUE(groundAt(over, lat, lng));
  EXPECT_EQ(statusText(STATUS_CURSOR), wxString::Format("Cursor lat/lon: %.6lf, %.6lf", lat, lng));

  // Pick: the ground under the click becomes the reference position.
  nGuiTest::clickRibbonButton(ID_ADSB_POSITION);
  ASSERT_TRUE(view().isInPickMode());
  const wxPoint picked = logicalOf(s_aStill[2]) + wxPoint(-40, 30);
  ASSERT_TRUE(groundAt(picked, lat, lng));
  pointAt(picked);
  nGuiTest::pumpFor(100ms);
  sim.MouseClick();
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return !view().isInPickMode(); }));
  const tLngLatAlt ref = g_cPlaneDataManager.getRefPos();
  EXPECT_DOUBLE_EQ(ref.m_pos.m_lat, lat);
  EXPECT_DOUBLE_EQ(ref.m_pos.m_lon, lng);

  // A double click whose second press slips by a pixel: selected, and the camera
  // eases to the aircraft keeping the rest.
  const tStill& a = s_aStill[0];
  tLeftButtonLog buttons;
  doubleClickWithASlip(logicalOf(a), wxPoint(1, 0), buttons.m_events);
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return table().getSelectedPlane() == a.id; }));
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return buttons.m_events.size() >= 4; }));
  EXPECT_EQ(buttons.m_events, (std::vector<std::string>{"down", "up", "double", "up"}));
  EXPECT_TRUE(cameraAtRest());
  const Tangram::CameraPosition camera = map().getCameraPosition();
  EXPECT_NEAR(camera.longitude, a.lon, 1e-3);
  EXPECT_NEAR(camera.latitude, a.lat, 1e-3);
  EXPECT_FLOAT_EQ(camera.zoom, 10.0f);
  EXPECT_NEAR(camera.rotation, 0.3f, 1e-5);
  EXPECT_NEAR(camera.tilt, 0.4f, 1e-5);
  // The view's whole backing store (the harness's screen shot takes the logical
  // size in the server's pixels, a quarter of the window here).
  const tShot shot = shootView();
  EXPECT_EQ(shot.image.GetWidth(), map().getViewportWidth());
  std::filesystem::create_directories(nTest::binaryDir() + "/screenshots");
  EXPECT_TRUE(shot.image.SaveFile(nTest::binaryDir() + "/screenshots/map_scaled_double_click.png", wxBITMAP_TYPE_PNG));
  finished();
}

TEST_F(TrafficView, PickPositionSetsTheReferenceAndTheDistancesFollow) {
  playKnownTraffic(2);
  showMapAt(s_dHomeLon, 54.39, 10.0f);
  // A fast drag before the pick: the canvas keeps its speed for a release.
  fastDrag(wxPoint(100, 300), wxPoint(60, 20));
  nGuiTest::clickRibbonButton(ID_ADSB_POSITION);
  ASSERT_TRUE(view().isInPickMode());

  // Above the horizon there is nothing to pick: pick mode stays on.
  map().setTilt(1.3613568f);
  nGuiTest::pumpFor(100ms);
  sendMouse(wxEVT_LEFT_DOWN, wxPoint(view().GetClientSize().x / 2, 2), true);
  sendMouse(wxEVT_LEFT_UP, wxPoint(view().GetClientSize().x / 2, 2));
  EXPECT_TRUE(view().isInPickMode());
  map().setCameraPosition({s_dHomeLon, 54.39, 10.0f, 0.0f, 0.0f});
  nGuiTest::pumpFor(100ms);

  const wxPoint at = onCanvas(54.30, 18.70);
  double lng = 0, lat = 0;
  ASSERT_TRUE(map().screenPositionToLngLat(at.x, at.y, &lng, &lat));
  const Tangram::CameraPosition before = map().getCameraPosition();
  // The whole click, with a motion at the press's own place and a small slip.
  sendMouse(wxEVT_LEFT_DOWN, at, true);
  EXPECT_FALSE(view().isInPickMode());
  sendMouse(wxEVT_MOTION, at, true);
  sendMouse(wxEVT_MOTION, at + wxPoint(3, 2), true);
  sendMouse(wxEVT_LEFT_UP, at + wxPoint(3, 2));
  const tLngLatAlt ref = g_cPlaneDataManager.getRefPos();
  EXPECT_DOUBLE_EQ(ref.m_pos.m_lat, lat);
  EXPECT_DOUBLE_EQ(ref.m_pos.m_lon, lng);
  EXPECT_EQ(ref.m_alt, 0.0);
  nGuiTest::pumpFor(500ms);  // a fling would have moved the map by now
  EXPECT_EQ(map().getCameraPosition().longitude, before.longitude) << "the pick does not pan or fling";
  EXPECT_EQ(map().getCameraPosition().latitude, before.latitude) << "the pick does not pan or fling";

  // A double click in pick mode, on an aircraft: one pick, no selection, no fling.
  const std::string selected = table().getSelectedPlane();
  const wxPoint onAircraft = onCanvas(s_aStill[1].lat, s_aStill[1].lon);
  int picks = 0;
  view().enterPickMode([&](double, double) { ++picks; });
  queueDoubleClick(onAircraft);
  nGuiTest::pumpFor(500ms);
  EXPECT_EQ(picks, 1);
  EXPECT_FALSE(view().isInPickMode());
  EXPECT_EQ(table().getSelectedPlane(), selected) << "a double click in pick mode selects nothing";
  EXPECT_EQ(map().getCameraPosition().longitude, before.longitude);
  EXPECT_EQ(map().getCameraPosition().latitude, before.latitude);

  // The list's distance follows the picked position.
  const double expectKm =
      nApp::tLatLon(lat, lng).flatDistanceFrom(nApp::tLatLon(s_aStill[0].lat, s_aStill[0].lon)) / 1000;
  // clang-format off
  EXPECT_TRUE(nGuiTest::pumpUntil([&] {
    const long row = rowOf("AAA001");
    double km = 0;
    return row >= 0 && table().GetItemText(row, nAdsbList::COL_DST).ToCDouble(&km) && std::fabs(km - expectKm) < 0.05;
  })) << "expected " << expectKm << " km";
  // clang-format on
  // The disk of the reference position moved there.
  const tShot shot = shootView();
  EXPECT_GE(countColour(shot.image, shot.rect, onScreen(lat, lng, 0), 56, 168, 56), 4);

  // The next press is the canvas's again.
  sendMouse(wxEVT_LEFT_DOWN, at, true);
  sendMouse(wxEVT_MOTION, at, true);
  sendMouse(wxEVT_MOTION, at + wxPoint(0, 40), true);
  sendMouse(wxEVT_LEFT_UP, at + wxPoint(0, 40));
  EXPECT_GT(map().getCameraPosition().latitude, 54.39 + 0.01);
  EXPECT_EQ(g_cPlaneDataManager.getRefPos().m_pos.m_lat, lat);
}

TEST_F(TrafficView, ResetViewLevelsAndTurnsNorthUp) {
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(nGuiTest::pumpUntil(mapReady));
  map().setCameraPosition({18.5, 54.4, 9.0f, 1.0f, 0.7f});
  nGuiTest::clickRibbonButton(ID_ADSB_RESET_VIEW);
  EXPECT_TRUE(cameraAtRest());
  const Tangram::CameraPosition c = map().getCameraPosition();
  EXPECT_NEAR(c.longitude, 18.5, 1e-9);
  EXPECT_NEAR(c.latitude, 54.4, 1e-9);
  EXPECT_FLOAT_EQ(c.zoom, 9.0f);
  EXPECT_NEAR(c.rotation, 0.0f, 1e-6);
  EXPECT_NEAR(c.tilt, 0.0f, 1e-6);
}

TEST_F(TrafficView, StatusShowsTheDrawRateAndTheMissingThreeDMouse) {
  if (nTest::daemonOfTheMachine()) GTEST_SKIP() << "this machine runs a 3D-mouse daemon";
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return statusText(STATUS_3DMOUSE) == "3D mouse: drivers not found"; }, 20s));
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return statusText(STATUS_MAP_FPS).StartsWith("Map draw FPS: "); }, 20s));
  // The figure is the frames of the last second (their rate is the next test's).
  long fps = -1;
  EXPECT_TRUE(statusText(STATUS_MAP_FPS).Mid(14).ToLong(&fps));
  EXPECT_GE(fps, 0);
  EXPECT_LE(fps, 61);
}

// The empty map drawn under a cap, the frames timed as they are drawn in the real
// window. A loaded machine may draw slower than a cap asks; never faster.
TEST_F(TrafficView, FrameCapGivesItsRateInTheRealWindow) {
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(nGuiTest::pumpUntil(mapReady));
  std::vector<std::chrono::steady_clock::time_point> frames;
  view().setFrameObserver([&] { frames.push_back(std::chrono::steady_clock::now()); });
  // The frames of a stretch: the mean period of the last n frames, in seconds, and the
  // most frames any second of the stretch holds.
  auto meanPeriod = [&](size_t n) {
    return frames.size() < n + 1
               ? 1e9
               : std::chrono::duration<double>(frames.back() - frames[frames.size() - 1 - n]).count() / n;
  };
  auto mostInASecond = [&] {
    size_t most = 0;
    for (size_t i = 0, j = 0; i < frames.size(); ++i) {
      while (j < frames.size() && frames[j] < frames[i] + 1s) ++j;
      most = std::max(most, j - i);
    }
    return most;
  };
  // At cap 10 every machine keeps up (a tenth of a second for a frame): twenty
  // frames in a row come at the cap's rate, within 2 %.
  moveSlider(ID_MAX_MAP_FPS, 10);
  nGuiTest::pumpFor(300ms);
  frames.clear();
  const bool atTen = nGuiTest::pumpUntil([&] { return meanPeriod(20) <= 0.102; }, 20s);
  EXPECT_TRUE(atTen) << "mean period of the last 20 frames " << meanPeriod(20) << " s";
  // A second from any frame on: the cap, the frame on its edge, and one frame
  // drawn early to make up for a late one.
  EXPECT_LE(mostInASecond(), 12u);
  // At cap 60 as many frames as the machine draws, never more than the cap.
  moveSlider(ID_MAX_MAP_FPS, 60);
  nGuiTest::pumpFor(300ms);
  frames.clear();
  nGuiTest::pumpFor(3s);
  EXPECT_LE(mostInASecond(), 62u);
  std::printf("cap 60 in the real window: %.1f frames a second\n", 1.0 / meanPeriod(frames.size() - 1));
  view().setFrameObserver(nullptr);
}

TEST_F(TrafficView, ThreeDMouseMovesTheMap) {
  nTest::tFakeDaemon daemon;
  setenv("SPNAV_SOCKET", daemon.path().c_str(), 1);
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(nGuiTest::pumpUntil(mapReady));
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return statusText(STATUS_3DMOUSE) == "3D mouse: drivers initialized"; }, 20s));
  map().setCameraPosition({18.5, 54.4, 9.0f, 0.0f, 0.2f});
  daemon.send({0, 0, 250, 0, 50, 0, 0, 1000});  // up: zoom out by 2; tilt by 0.4
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return map().getZoom() < 8.5f; }));
  EXPECT_NEAR(map().getZoom(), 7.0f, 1e-4);
  EXPECT_NEAR(map().getTilt(), 0.6f, 1e-4);
  daemon.send({0, 0, 0, 0, 0, 0, 0, 0});  // period 0: nothing moves
  nGuiTest::pumpFor(100ms);
  EXPECT_NEAR(map().getZoom(), 7.0f, 1e-4);
  unsetenv("SPNAV_SOCKET");
}

// The daemon restarts: the view says the connection is lost, opens the device
// again once the daemon is back, and its motion moves the map.
TEST_F(TrafficView, ThreeDMouseComesBackAfterItsDaemonRestarts) {
  nTest::tFakeDaemon daemon;
  setenv("SPNAV_SOCKET", daemon.path().c_str(), 1);
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(nGuiTest::pumpUntil(mapReady));
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return statusText(STATUS_3DMOUSE) == "3D mouse: drivers initialized"; }, 10s));
  daemon.stop();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return statusText(STATUS_3DMOUSE) == "3D mouse: connection lost"; }, 10s));
  nGuiTest::pumpFor(1500ms);  // the retry timer finds no daemon and keeps the text
  EXPECT_EQ(statusText(STATUS_3DMOUSE), "3D mouse: connection lost");
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "map_3dmouse_lost").empty());
  daemon.start();
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return statusText(STATUS_3DMOUSE) == "3D mouse: drivers initialized"; }, 10s));
  ASSERT_TRUE(nGuiTest::pumpUntil([&daemon] { return daemon.hasClient(); }));
  map().setCameraPosition({18.5, 54.4, 9.0f, 0.0f, 0.2f});
  daemon.send({0, 0, 250, 0, 0, 0, 0, 1000});  // up: zoom out by 2
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return map().getZoom() < 8.5f; }));
  EXPECT_NEAR(map().getZoom(), 7.0f, 1e-4);
  unsetenv("SPNAV_SOCKET");
}

// What a user sees first of the demo recording, then after a double click on an
// aircraft: the scene's start zoom spreads the receiver's traffic over the view.
TEST_F(TrafficView, DemoRecordingFirstViewAndDoubleClick) {
  if (view().HasMap()) GTEST_SKIP() << "the map was used before in this process: run the test on its own";
  auto source = std::make_shared<tDataSourceFile>(NORVIK_DEMO_RECORDING, 2);
  moveSlider(ID_PLAYBACK_SPEED, 2);
  nGuiTest::frame().setDataSource(source);
  source->setState(tDataSourceBase::tWorkerState::running);
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  ASSERT_TRUE(
      nGuiTest::pumpUntil([] { return mapReady() && view().labels().size() > 50 && view().hasCentredOnce(); }, 20s));
  EXPECT_TRUE(cameraAtRest()) << "the first ease, to the first aircraft";
  source->setState(tDataSourceBase::tWorkerState::paused);
  nGuiTest::pumpFor(300ms);
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "map_demo_first_view").empty());
  const float zoom = map().getZoom();
  EXPECT_GE(zoom, 7.0f);
  EXPECT_LE(zoom, 8.0f);
  // Where the aircraft are on the canvas: most of them in view, spread out.
  const wxSize size = view().GetClientSize();
  std::vector<wxPoint> seen;
  for (const auto& [id, label] : view().labels()) {
    const tPlaneDataPoint p = g_cPlaneDataManager.getLatestPlaneData(id);
    if (!p.isValid()) continue;
    const wxPoint at = onCanvas(p.m_frame.m_position.m_lat, p.m_frame.m_position.m_lon);
    if (wxRect(size).Contains(at)) seen.push_back(at);
  }
  std::vector<double> nearest;
  for (const wxPoint& a : seen) {
    double best = 1e9;
    for (const wxPoint& b : seen)
      if (&a != &b) best = std::min(best, std::hypot(double(a.x - b.x), double(a.y - b.y)));
    nearest.push_back(best);
  }
  ASSERT_GE(seen.size(), 20u) << "of " << view().labels().size();
  std::sort(nearest.begin(), nearest.end());
  const double median = nearest[nearest.size() / 2];
  EXPECT_GE(median, 10.0) << "aircraft piled up: the median gap to the nearest is " << median << " px";
  std::printf("first view: zoom %.2f, %zu of %zu aircraft in view, median gap %.1f px\n", zoom, seen.size(),
              view().labels().size(), median);

  // A double click on an aircraft near the middle (but away from it, so that the
  // camera has some way to go): the camera eases to it.
  const wxPoint middle(size.x / 2, size.y / 2);
  auto gap = [](const wxPoint& a, const wxPoint& b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); };
  const wxPoint* target = nullptr;
  for (const wxPoint& a : seen) {
    if (gap(a, middle) < 80) continue;
    if (!target || gap(a, middle) < gap(*target, middle)) target = &a;
  }
  ASSERT_NE(target, nullptr);
  double lng = 0, lat = 0;
  ASSERT_TRUE(map().screenPositionToLngLat(target->x, target->y, &lng, &lat));
  const std::string id = g_cPlaneDataManager.getNearestPlaneIcao2d(nApp::tLatLon(lat, lng), 100000000.0);
  ASSERT_FALSE(id.empty());
  const tPlaneDataPoint plane = g_cPlaneDataManager.getLatestPlaneData(id);
  doubleClickThroughTheServer(*target);
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return table().getSelectedPlane() == id; }));
  EXPECT_TRUE(cameraAtRest());
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "map_demo_double_click").empty());
  // At the aircraft as the list last showed it (a second of flight is some 0.004
  // degrees); it was 80 pixels or more (40 km at this zoom) from the middle.
  const Tangram::CameraPosition camera = map().getCameraPosition();
  EXPECT_NEAR(camera.longitude, plane.m_frame.m_position.m_lon, 0.01) << id;
  EXPECT_NEAR(camera.latitude, plane.m_frame.m_position.m_lat, 0.01) << id;
  EXPECT_FLOAT_EQ(camera.zoom, zoom);
}

TEST_F(TrafficView, DemoRecordingScreenshots) {
  // At speed 2 the recording lasts seven minutes: its end never comes while a slow
  // build waits for the traffic.
  auto source = std::make_shared<tDataSourceFile>(NORVIK_DEMO_RECORDING, 2);
  moveSlider(ID_PLAYBACK_SPEED, 2);  // the label beside it shows the speed too
  // The map at its lowest rate: a slow build keeps time for the event loop the test
  // waits in (the rate does not change what the pictures show).
  moveSlider(ID_MAX_MAP_FPS, getById<wxSlider>(ID_MAX_MAP_FPS)->GetMin());
  nGuiTest::frame().setDataSource(source);
  source->setState(tDataSourceBase::tWorkerState::running);
  showMapAt(s_dHomeLon, s_dHomeLat, 9.5f);
  // Held for the pictures once the traffic is in.
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return view().labels().size() > 50u; }, 60s));
  source->setState(tDataSourceBase::tWorkerState::paused);
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "map_demo_top").empty());
  map().setCameraPosition({s_dHomeLon, s_dHomeLat, 10.0f, 0.5f, 0.9f});
  nGuiTest::pumpFor(1s);
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "map_demo_tilted").empty());
}
