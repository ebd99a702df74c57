// Eases, flings and gestures of the map's camera.
#include <gtest/gtest.h>

#include <cmath>

#include "tangram/map.h"
#include "test_platform.h"

using Tangram::CameraPosition;
using Tangram::EaseType;
using Tangram::Map;

namespace {

// The view is 1000 by 800 pixels, so (500, 400), where many gestures below start, is its centre.
// Positions are given as longitude, then latitude.
std::unique_ptr<Map> makeCameraMap() {
  auto map = std::make_unique<Map>(std::make_unique<nTest::tTestPlatform>());
  map->resize(1000, 800);
  map->setPosition(10.0, 50.0);
  map->setZoom(8.0f);
  return map;
}

bool finiteCamera(const CameraPosition& c) {
  return std::isfinite(c.longitude) && std::isfinite(c.latitude) && std::isfinite(c.zoom) &&
         std::isfinite(c.rotation) && std::isfinite(c.tilt);
}

}  // namespace

// The quintic is 6t^5 - 15t^4 + 10t^3: at t = 0.25 that is 0.005859375 - 0.05859375 + 0.15625 =
// 0.103515625, and 0.75 mirrors it to 1 - 0.103515625. Times outside 0 to 1 are expected to clamp
// to the ends.
TEST(CameraEase, EaseCurves) {
  EXPECT_FLOAT_EQ(Tangram::ease(EaseType::quint, 0.5f), 0.5f);
  struct tCase {
    float t, quint;
  };
  for (const tCase& c : {tCase{0.0f, 0.0f}, tCase{1.0f, 1.0f}, tCase{0.25f, 0.103515625f}, tCase{0.75f, 0.896484375f},
                         tCase{-1.0f, 0.0f}, tCase{2.0f, 1.0f}}) {
    EXPECT_NEAR(Tangram::ease(EaseType::quint, c.t), c.quint, 1e-6) << c.t;
  }
  // Pins the enumerator's number, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(EaseType::quint), 2);
}

TEST(CameraEase, CameraDuringAndAfterAnEase) {
  auto map = makeCameraMap();
  CameraPosition target{20.0, 40.0, 10.0f, 1.0f, 0.5f};
  map->setCameraPositionEased(target, 1.0f, EaseType::quint);
  EXPECT_TRUE(map->update(0.25f));
  // A quarter of the time gives the quintic's share of the way, in projected metres.
  const CameraPosition mid = map->getCameraPosition();
  // Zoom covers 0.1035 of the way from 8 to 10, about 8.207. Longitude is proportional to
  // projected metres and takes the same share, about 11.035.
  EXPECT_NEAR(mid.zoom, 8.0f + 2.0f * 0.103515625f, 1e-4);
  EXPECT_NEAR(mid.tilt, 0.5f * 0.103515625f, 1e-5);
  EXPECT_NEAR(mid.longitude, 10.0 + 10.0 * 0.103515625, 1e-6);
  // Projected metres are not linear in latitude, so only the range is checked.
  EXPECT_GT(mid.latitude, 40.0);
  EXPECT_LT(mid.latitude, 50.0);
  // Together with the first quarter this is exactly the full second.
  map->update(0.75f);
  const CameraPosition end = map->getCameraPosition();
  EXPECT_NEAR(end.longitude, 20.0, 1e-9);
  EXPECT_NEAR(end.latitude, 40.0, 1e-9);
  EXPECT_FLOAT_EQ(end.zoom, 10.0f);
  EXPECT_FLOAT_EQ(end.rotation, 1.0f);
  EXPECT_FLOAT_EQ(end.tilt, 0.5f);
  // With the ease over, update has nothing left to animate and returns false.
  EXPECT_FALSE(map->update(0.1f));
}

TEST(CameraEase, ShorterWayRoundAndZeroDuration) {
  auto map = makeCameraMap();
  map->setPosition(170.0, 0.0);
  map->setRotation(6.0f);
  map->setCameraPositionEased({-170.0, 0.0, 8.0f, 0.0f, 0.0f}, 1.0f, EaseType::linear);
  map->update(0.5f);
  CameraPosition c = map->getCameraPosition();
  // From 170 to -170 is 20 degrees across the antimeridian but 340 the other way. Halfway lies at
  // 180, which may come out with either sign, hence the absolute value.
  EXPECT_NEAR(std::abs(c.longitude), 180.0, 1e-6);  // across the antimeridian, not over Europe
  // Rotation 6.0 to 0 is shorter upward to a full turn, 0.283 rather than 6.0 radians, so halfway
  // is about 6.142.
  EXPECT_NEAR(c.rotation, 6.0 + (6.283185307179586 - 6.0) / 2, 1e-5);
  map->setCameraPositionEased({5.0, 6.0, 3.0f, 0.0f, 0.0f}, 0.0f);
  // Read without an update in between: a zero duration has to take effect at once.
  c = map->getCameraPosition();
  EXPECT_NEAR(c.longitude, 5.0, 1e-9);
  EXPECT_FLOAT_EQ(c.zoom, 3.0f);
}

TEST(CameraEase, FirstFrameAfterStartEndsAnimationsWithoutNaN) {
  // The canvas's first step is the whole time since the epoch.
  const float sinceEpoch = 1.7e9f;
  auto map = makeCameraMap();
  map->setCameraPositionEased({30.0, 30.0, 5.0f, 0.3f, 0.2f}, 1.0f, EaseType::quint);
  // One step far longer than the ease must land on the target rather than beyond it, and leave
  // nothing running.
  EXPECT_FALSE(map->update(sinceEpoch));
  const CameraPosition c = map->getCameraPosition();
  EXPECT_TRUE(finiteCamera(c));
  EXPECT_NEAR(c.longitude, 30.0, 1e-9);

  map->handleFlingGesture(500, 400, 2000, -2000);
  EXPECT_FALSE(map->update(sinceEpoch));
  EXPECT_TRUE(finiteCamera(map->getCameraPosition()));
  // Steps that are no time leave everything as it was.
  for (float dt : {std::nanf(""), -1.0f, INFINITY}) {
    map->update(dt);
    EXPECT_TRUE(finiteCamera(map->getCameraPosition())) << dt;
  }
}

TEST(CameraEase, GestureInterruptsTheEase) {
  struct tGesture {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*run)(Map&);
  };
  const tGesture gestures[] = {
      {"pan", [](Map& m) { m.handlePanGesture(500, 400, 520, 400); }},
      {"fling", [](Map& m) { m.handleFlingGesture(500, 400, 100, 0); }},
      {"pinch", [](Map& m) { m.handlePinchGesture(500, 400, 1.1f, 0); }},
      {"rotate", [](Map& m) { m.handleRotateGesture(500, 400, 0.1f); }},
      {"tilt", [](Map& m) { m.setTilt(0.3f); }},
  };
  for (const tGesture& g : gestures) {
    auto map = makeCameraMap();
    map->setCameraPositionEased({40.0, 10.0, 3.0f, 0.0f, 0.0f}, 2.0f);
    // A quarter of the ease's time has passed, so the gesture meets it in motion.
    map->update(0.5f);
    g.run(*map);
    const CameraPosition after = map->getCameraPosition();
    map->update(0.5f);
    // These two steps add 5.5 s, more than the 1.5 s the ease had left. Had it survived, zoom
    // would have reached 3, below the 3.5 checked next.
    map->update(5.0f);
    const CameraPosition later = map->getCameraPosition();
    // The ease no longer moves the camera toward its target.
    EXPECT_GT(later.zoom, 3.5f) << g.name;
    // A fling goes on gliding by itself after the gesture, so its camera may still move; the
    // others must stay exactly where the gesture left them.
    if (std::string(g.name) != "fling") {
      EXPECT_DOUBLE_EQ(later.longitude, after.longitude) << g.name;
      EXPECT_FLOAT_EQ(later.zoom, after.zoom) << g.name;
    }
  }
}

TEST(CameraGestures, PanPutsTheGroundPointUnderTheEndPoint) {
  for (float tilt : {0.0f, 0.8f}) {
    auto map = makeCameraMap();
    map->setTilt(tilt);
    // Turned so that screen and map axes differ; a pan that ignored rotation would miss the end
    // point.
    map->setRotation(0.4f);
    double lng0, lat0;
    // The ground point is noted before the pan and must appear under the end point afterwards, to
    // a hundredth of a pixel.
    ASSERT_TRUE(map->screenPositionToLngLat(300, 500, &lng0, &lat0));
    map->handlePanGesture(300, 500, 640, 420);
    double x, y;
    EXPECT_TRUE(map->lngLatToScreenPosition(lng0, lat0, &x, &y));
    EXPECT_NEAR(x, 640, 1e-2) << tilt;
    EXPECT_NEAR(y, 420, 1e-2) << tilt;
  }
  // A pan that touches the sky changes nothing.
  auto map = makeCameraMap();
  // This is 78 degrees in radians, a tilt at which the top row of the view shows sky.
  map->setTilt(1.3613568f);
  const CameraPosition before = map->getCameraPosition();
  map->handlePanGesture(500, 0, 500, 700);
  // The drag is vertical and the map not turned, so a wrongly accepted pan would show in the
  // latitude.
  EXPECT_DOUBLE_EQ(map->getCameraPosition().latitude, before.latitude);
}

TEST(CameraGestures, PinchAndRotateKeepTheGroundPointInPlace) {
  auto map = makeCameraMap();
  map->setTilt(0.6f);
  double lng0, lat0;
  // Away from the centre on purpose: there, zooming or turning moves the point unless the camera
  // shifts to make up for it.
  ASSERT_TRUE(map->screenPositionToLngLat(200, 600, &lng0, &lat0));
  map->handlePinchGesture(200, 600, 1.1f, 0);
  // Zoom is logarithmic: a scale of 2 would add one level, and 1.1 adds about 0.1375.
  EXPECT_NEAR(map->getZoom(), 8.0f + std::log2(1.1f), 1e-5);
  double x, y;
  EXPECT_TRUE(map->lngLatToScreenPosition(lng0, lat0, &x, &y));
  EXPECT_NEAR(x, 200, 1e-2);
  EXPECT_NEAR(y, 600, 1e-2);

  map->handleRotateGesture(200, 600, 0.3f);
  EXPECT_NEAR(map->getRotation(), 0.3f, 1e-6);
  // Still the point noted before the pinch, so errors of both gestures would add up here.
  EXPECT_TRUE(map->lngLatToScreenPosition(lng0, lat0, &x, &y));
  EXPECT_NEAR(x, 200, 1e-2);
  EXPECT_NEAR(y, 600, 1e-2);

  // A scale of 0 or less, or NaN, is no zoom.
  for (float scale : {0.0f, -1.0f, std::nanf("")}) {
    map->handlePinchGesture(200, 600, scale, 0);
    // The expected zoom is the one left by the first, valid pinch.
    EXPECT_NEAR(map->getZoom(), 8.0f + std::log2(1.1f), 1e-5) << scale;
  }
}

TEST(CameraGestures, FlingDecaysInTheDirectionOfTheDrag) {
  auto map = makeCameraMap();
  double lng0, lat0;
  map->getPosition(lng0, lat0);
  // The pointer moves right: the map follows it, so the centre goes west.
  map->handleFlingGesture(500, 400, 1000, 0);
  EXPECT_TRUE(map->update(0.05f));
  double lng1, lat1;
  map->getPosition(lng1, lat1);
  EXPECT_LT(lng1, lng0);
  // A purely horizontal fling on an unturned map must not change the latitude.
  EXPECT_NEAR(lat1, lat0, 1e-9);
  // The whole glide is velocity / decay: 1000 px/s over 4/s is 250 px.
  for (int i = 0; i < 1000 && map->update(0.05f); ++i) {
  }
  // The loop also ends after 1000 steps, 50 s of map time; false here shows that the glide stopped
  // by itself.
  EXPECT_FALSE(map->update(0.05f));
  double lng2, lat2;
  map->getPosition(lng2, lat2);
  // Converts the westward shift to pixels: 180 degrees of longitude are half the projected
  // circumference in metres, then divided by metres per pixel.
  const double px = (lng0 - lng2) * Tangram::MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS / 180.0 /
                    map->getView().getMetersPerPixel();
  EXPECT_NEAR(px, 250.0, 2.0);
  // Non-finite velocities are dropped.
  map->handleFlingGesture(500, 400, std::nanf(""), 10);
  // False means that no glide was started, although the vertical velocity was a valid number.
  EXPECT_FALSE(map->update(0.05f));
}
