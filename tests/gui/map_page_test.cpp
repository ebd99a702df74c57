// The map canvas on the main frame's map page: it shows the built-in world without a
// key or network, follows the mouse, and reads its key from the configuration.
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/simplebook.h>

#include <cmath>
#include <fstream>

#include "core/window_ids.h"
#include "test_env.h"
#include "gui_harness.h"
#include "core/app_config.h"
#include "map_page.h"
#include "utils.h"
#include "wxtangram.h"

namespace {

// What the X server shows, as <build>/screenshots/<name>.png: GTK's screen device
// context does not see what a GL window presents after its first frame. Needs xwd.
void screenshotOfScreen(const std::string& name) {
  nGuiTest::pumpFor(std::chrono::milliseconds(300));
  const std::string folder = nTest::binaryDir() + "/screenshots";
  const std::string dump = folder + "/" + name + ".xwd";
  const std::string cmd = "mkdir -p '" + folder + "' && xwd -root -silent > '" + dump + "' && python3 " +
                          nTest::sourceDir() + "/tests/tools/xwd_to_png.py '" + dump + "' '" + folder + "/" + name +
                          ".png' && rm -f '" + dump + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "no screenshot: " << cmd;
}

}  // namespace

TEST(MapPage, ShowsTheWorldAndFollowsTheMouse) {
  tMyFrame& frame = nGuiTest::startApp();
  frame.getBook()->ChangeSelection(1);
  auto* canvas = getById<wxTangram>(ID_MAP_CANVAS);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->GetParent()->GetId(), ID_TAB_MAP);
  // The scene beside the program sets the start camera: Europe at zoom 4.
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return canvas->HasMap() && canvas->GetMap().getZoom() == 4.0f; }));
  Tangram::Map& map = canvas->GetMap();
  double lng, lat;
  map.getPosition(lng, lat);
  EXPECT_NEAR(lng, 10.0, 1e-9);
  EXPECT_NEAR(lat, 50.0, 1e-9);
  screenshotOfScreen("app_map_page");

  // A wheel notch zooms about the pointer; a right drag upward tilts.
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  wheel.SetPosition(wxPoint(canvas->GetSize().x / 2, canvas->GetSize().y / 2));
  wheel.m_wheelRotation = 120;
  wheel.m_wheelDelta = 120;
  canvas->GetEventHandler()->ProcessEvent(wheel);
  EXPECT_NEAR(map.getZoom(), 4.0f + std::log2(1.1f), 1e-4);
  for (int y : {400, 300}) {
    wxMouseEvent move(wxEVT_MOTION);
    move.SetPosition(wxPoint(500, y));
    move.m_rightDown = y == 300;
    canvas->GetEventHandler()->ProcessEvent(move);
  }
  EXPECT_GT(map.getTilt(), 0.5f);
  // Frames keep coming on their own: an ease runs to its end.
  map.setCameraPositionEased({2.35, 48.85, 6.0f, 0.5f, 0.8f}, 0.3f, Tangram::EaseType::quint);
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return std::abs(map.getZoom() - 6.0f) < 1e-4; }, std::chrono::seconds(5)))
      << map.getZoom();
  screenshotOfScreen("app_map_page_paris_tilted");
  // The log names the tile source that is off, never a key.
  std::ifstream log(nGuiTest::logFilePath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("is off: global.sdk_mapzen_api_key is empty"), std::string::npos);
  EXPECT_EQ(text.find("Unknown render error"), std::string::npos) << text;
}

TEST(MapPage, KeyAndSceneLocation) {
  nGuiTest::startApp();
  EXPECT_EQ(readTileServiceKey(), "");
  {
    auto config = nApp::openConfig();
    config->Write("norvikApp/map/apiKey", "Ab3-_xyzXYZ0123456789q");
    config->Flush();
  }
  EXPECT_EQ(readTileServiceKey(), "Ab3-_xyzXYZ0123456789q");
  EXPECT_TRUE(mapScenePath().EndsWith("/tangram/refill-zinc.yaml"));
  EXPECT_TRUE(wxFileExists(mapScenePath()));
}
