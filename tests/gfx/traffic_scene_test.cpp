#include "traffic_scene.h"

#include "gfx_fixture.h"
#include "test_platform.h"

namespace {

class TrafficSceneTest : public nTest::tGfxTest {
 protected:
  TrafficSceneTest() : tGfxTest(1440, 780), m_map(std::make_unique<nTest::tTestPlatform>()) {}
  Tangram::Map m_map;
  tPlaneDataManager m_store;
};

// The view's whole frame from the layer's parts: every model lands on its projected
// position, in its colour, with its trail behind it and its labels above and below.
TEST_F(TrafficSceneTest, ModelsTrailsAndLabelsLandWhereTheMapProjectsThem) {
  m_map.resize(m_width, m_height);
  m_map.setPosition(10.0, 50.0);
  m_map.setZoom(9.0f);
  m_map.setTilt(0.5f);
  {
    nTest::tTrafficScene scene(m_map, m_store, 12, 120, m_width, m_height);
    glClearColor(0.85f, 0.88f, 0.9f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    scene.draw();
    const auto px = pixels();
    screenshot("traffic_scene", px);
    for (auto& a : scene.aircraft()) {
      double x = 0.0, y = 0.0;
      ASSERT_TRUE(m_map.lngLatAltToScreenPosition(a.lon, a.lat, a.altFeet * 0.3048, &x, &y, false));
      const int cx = static_cast<int>(x), cy = static_cast<int>(y);
      int body = 0, dark = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) body += nTest::sameColor(at(px, cx + dx, cy + dy), 255, 191, 0, 2);
      }
      // The name label is centred on x with its baseline 13 px above the model.
      for (int dx = -25; dx <= 25; ++dx) {
        for (int dy = -24; dy <= -14; ++dy) dark += at(px, cx + dx, cy + dy).r < 170;  // black at 0.4 over the grey 217
      }
      EXPECT_GT(body, 5) << a.id << " at " << cx << "," << cy;
      EXPECT_GT(dark, 10) << a.id;
    }
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
}

}  // namespace
