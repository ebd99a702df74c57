// The view's matrices and conversions, through a Map that never renders.
#include <gtest/gtest.h>

#include <cmath>

#include "tangram/map.h"
#include "test_platform.h"

using Tangram::Map;
using Tangram::MapProjection;

namespace {

std::unique_ptr<Map> makeMap(int w = 1440, int h = 780) {
  auto map = std::make_unique<Map>(std::make_unique<nTest::tTestPlatform>());
  map->resize(w, h);
  return map;
}

}  // namespace

TEST(MapView, CentreIsTheOriginOfTheGlFrame) {
  auto map = makeMap();
  map->setPosition(8.55, 47.37);
  map->setZoom(11);
  double x = 1, y = 1;
  map->lngLatToGlPosition(8.55, 47.37, &x, &y);
  EXPECT_NEAR(x, 0.0, 1e-6);
  EXPECT_NEAR(y, 0.0, 1e-6);
  // The centre shows in the middle of the viewport at any tilt and rotation.
  map->setTilt(1.0f);
  map->setRotation(0.7f);
  double sx, sy;
  EXPECT_TRUE(map->lngLatAltToScreenPosition(8.55, 47.37, 0.0, &sx, &sy, false));
  EXPECT_NEAR(sx, 720.0, 1e-2);
  EXPECT_NEAR(sy, 390.0, 1e-2);
  const glm::vec4 clip = map->getViewProjectionMatrix() * glm::vec4(0, 0, 0, 1);
  EXPECT_NEAR(clip.x / clip.w, 0.0f, 1e-5f);
  EXPECT_NEAR(clip.y / clip.w, 0.0f, 1e-5f);
}

TEST(MapView, ScreenAxesFollowTheRotation) {
  // At rotation r, screen-right points along (cos r, sin r) and screen-up along
  // (−sin r, cos r) on the ground; tilt 0 looks straight down.
  for (float r : {0.0f, 0.5f, 2.0f, -1.2f}) {
    auto map = makeMap(800, 600);
    map->setPosition(0, 0);
    map->setZoom(10);
    map->setRotation(r);
    auto& view = map->getView();
    glm::dvec2 right, up;
    ASSERT_TRUE(view.screenToGroundPlane(500, 300, right));
    ASSERT_TRUE(view.screenToGroundPlane(400, 200, up));
    const double mpp = view.getMetersPerPixel();
    EXPECT_NEAR(right.x / (100 * mpp), std::cos(r), 1e-6) << r;
    EXPECT_NEAR(right.y / (100 * mpp), std::sin(r), 1e-6) << r;
    EXPECT_NEAR(up.x / (100 * mpp), -std::sin(r), 1e-6) << r;
    EXPECT_NEAR(up.y / (100 * mpp), std::cos(r), 1e-6) << r;
  }
}

TEST(MapView, ScreenAndLngLatRoundTrip) {
  struct tCase {
    float tilt, rotation, zoom;
    double lng, lat;
  };
  const tCase cases[] = {
      {0.0f, 0.0f, 3.0f, 10.0, 50.0},       {0.6f, 0.0f, 8.0f, -70.5, -33.4}, {1.0f, 2.5f, 12.0f, 139.7, 35.7},
      {1.3613568f, -1.0f, 15.0f, 0.0, 0.0}, {0.3f, 3.1f, 5.0f, 179.8, 64.1},  {1.2f, 5.9f, 18.0f, -179.9, -60.0},
  };
  const double pixels[][2] = {{2, 779}, {1439, 779}, {720, 390}, {100, 600}, {1300, 500}, {720, 700}};
  for (const tCase& c : cases) {
    auto map = makeMap();
    map->setPosition(c.lng, c.lat);
    map->setZoom(c.zoom);
    map->setTilt(c.tilt);
    map->setRotation(c.rotation);
    for (const auto& p : pixels) {
      double lng, lat;
      ASSERT_TRUE(map->screenPositionToLngLat(p[0], p[1], &lng, &lat)) << c.tilt << " " << p[0] << "," << p[1];
      EXPECT_GE(lng, -180.0);
      EXPECT_LE(lng, 180.0);
      double x, y;
      EXPECT_TRUE(map->lngLatToScreenPosition(lng, lat, &x, &y));
      EXPECT_NEAR(x, p[0], 0.05) << "tilt " << c.tilt << " rotation " << c.rotation;
      EXPECT_NEAR(y, p[1], 0.05) << "tilt " << c.tilt << " rotation " << c.rotation;
    }
  }
}

TEST(MapView, AboveTheHorizonHasNoGround) {
  auto map = makeMap();
  map->setPosition(0, 45);
  map->setZoom(10);
  map->setTilt(1.3613568f);
  double lng = 99, lat = 99;
  EXPECT_FALSE(map->screenPositionToLngLat(720, 0, &lng, &lat));
  EXPECT_EQ(lng, 99);
  EXPECT_EQ(lat, 99);
  EXPECT_TRUE(map->screenPositionToLngLat(720, 779, &lng, &lat));
  // Looking straight down, every pixel has ground.
  map->setTilt(0);
  EXPECT_TRUE(map->screenPositionToLngLat(720, 0, &lng, &lat));
}

TEST(MapView, AltitudeAndOutsideFlags) {
  auto map = makeMap();
  map->setPosition(8.0, 47.0);
  map->setZoom(9);
  map->setTilt(1.0f);
  // Altitude 0 is the ground conversion.
  double gx, gy, ax, ay;
  EXPECT_TRUE(map->lngLatToScreenPosition(8.3, 47.1, &gx, &gy));
  EXPECT_TRUE(map->lngLatAltToScreenPosition(8.3, 47.1, 0.0, &ax, &ay));
  EXPECT_DOUBLE_EQ(gx, ax);
  EXPECT_DOUBLE_EQ(gy, ay);
  // A point in the air shows higher on the screen than its ground point.
  EXPECT_TRUE(map->lngLatAltToScreenPosition(8.3, 47.1, 3000.0, &ax, &ay));
  EXPECT_LT(ay, gy);

  // Behind the camera: outside even where its normalised coordinates would fall
  // inside [−1, 1] after the division by a negative w.
  auto& view = map->getView();
  const glm::dvec3 eye = view.getEye();
  const glm::dvec3 pos = view.getPosition();
  const auto behind = MapProjection::projectedMetersToLngLat({pos.x + eye.x * 3, pos.y + eye.y * 3});
  const glm::vec4 clip =
      map->getViewProjectionMatrix() * glm::vec4(float(eye.x * 3), float(eye.y * 3), float(eye.z * 0.5), 1.0f);
  ASSERT_LT(clip.w, 0.0f);
  double bx, by;
  EXPECT_FALSE(map->lngLatAltToScreenPosition(behind.longitude, behind.latitude, eye.z * 0.5, &bx, &by, false));

  // Off screen: unclipped stays off screen, clipped lands on the edge.
  double ox, oy;
  EXPECT_FALSE(map->lngLatToScreenPosition(40.0, 47.0, &ox, &oy, false));
  EXPECT_GT(ox, 1440.0);
  EXPECT_FALSE(map->lngLatToScreenPosition(40.0, 47.0, &ox, &oy, true));
  EXPECT_GE(ox, -1e-3);
  EXPECT_LE(ox, 1440.0 + 1e-3);
  EXPECT_GE(oy, -1e-3);
  EXPECT_LE(oy, 780.0 + 1e-3);
  EXPECT_TRUE(std::abs(ox) < 1e-3 || std::abs(ox - 1440) < 1e-3 || std::abs(oy) < 1e-3 || std::abs(oy - 780) < 1e-3);

  // The eye's own position has no direction on screen: the clipped answer is finite.
  const auto above = MapProjection::projectedMetersToLngLat({pos.x + eye.x, pos.y + eye.y});
  EXPECT_FALSE(map->lngLatAltToScreenPosition(above.longitude, above.latitude, eye.z, &ox, &oy, true));
  EXPECT_TRUE(std::isfinite(ox) && std::isfinite(oy));
}

TEST(MapView, AntimeridianWrapsForTheScreenButNotForTheGlFrame) {
  auto map = makeMap();
  map->setPosition(179.0, 0.0);
  map->setZoom(6);
  double x, y;
  map->lngLatToGlPosition(-179.0, 0.0, &x, &y);
  const double degree = MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS / 180.0;
  EXPECT_NEAR(x, -358.0 * degree, 1e-3);
  EXPECT_NEAR(y, 0.0, 1e-6);

  double sx, sy;
  EXPECT_TRUE(map->lngLatToScreenPosition(-179.0, 0.0, &sx, &sy));
  const double mpp = map->getView().getMetersPerPixel();
  EXPECT_NEAR(sx - 720.0, 2.0 * degree / mpp, 1e-2);
  EXPECT_NEAR(sy, 390.0, 1e-2);

  // And the other way: from −179°, 179° lies 2° west.
  map->setPosition(-179.0, 0.0);
  EXPECT_TRUE(map->lngLatToScreenPosition(179.0, 0.0, &sx, &sy));
  EXPECT_NEAR(720.0 - sx, 2.0 * degree / mpp, 1e-2);
  // Moving the centre across the antimeridian keeps the longitude in range.
  map->setPosition(181.0, 0.0);
  double lng, lat;
  map->getPosition(lng, lat);
  EXPECT_NEAR(lng, -179.0, 1e-9);
}

TEST(MapView, CameraInputIsClampedToFiniteValues) {
  auto map = makeMap();
  struct tCase {
    double lat;
    double expected;
  };
  for (const tCase& c :
       {tCase{90.0, 85.05112878}, tCase{-90.0, -85.05112878}, tCase{89.0, 85.05112878}, tCase{45.0, 45.0}}) {
    map->setPosition(10.0, c.lat);
    double lng, lat;
    map->getPosition(lng, lat);
    EXPECT_NEAR(lat, c.expected, 1e-7) << c.lat;
    EXPECT_TRUE(std::isfinite(map->getView().getPosition().y));
  }
  map->setZoom(-5.0f);
  EXPECT_EQ(map->getZoom(), Tangram::View::MIN_ZOOM);
  map->setZoom(40.0f);
  EXPECT_EQ(map->getZoom(), Tangram::View::MAX_ZOOM);
  map->setTilt(3.0f);
  EXPECT_FLOAT_EQ(map->getTilt(), 1.3613568165555772f);
  // Non-finite input leaves the camera where it was.
  map->setZoom(7.0f);
  map->setPosition(std::nan(""), 3.0);
  map->setZoom(INFINITY);
  map->setRotation(std::nanf(""));
  double lng, lat;
  map->getPosition(lng, lat);
  EXPECT_NEAR(lat, 45.0, 1e-9);
  EXPECT_EQ(map->getZoom(), 7.0f);
  EXPECT_TRUE(std::isfinite(map->getRotation()));
  // The 3D mouse keeps the rotation inside (−2π, 2π) with fmod; the map keeps it too.
  map->setRotation(7.0f);
  EXPECT_NEAR(map->getRotation(), 7.0 - 6.283185307179586, 1e-6);
  map->setRotation(-1.0f);
  EXPECT_FLOAT_EQ(map->getRotation(), -1.0f);
}
