/*
 * Feeds aircraft entries with made-up times into a tPlaneDataManager, lets
 * tGeometryTrajectory::getNewPoints turn them into a line, and checks the points, then the drawn
 * pixels. The trail keeps its state between calls: later calls append new entries, and a gap of
 * more than 10 s starts the line again while the origin stays. Points carry metre offsets from
 * that origin and whole seconds from the start of the line. Drawing needs the points fetched first
 * and a current program.
 */
#include "geometry_trajectory.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "gfx_fixture.h"
#include "tangram/map.h"
#include "test_platform.h"

namespace {

using namespace std::chrono_literals;
using tTime = tPlaneTime;

constexpr double s_dPi = 3.141592653589793;
// Web Mercator, written out here rather than taken from the engine.
double mercatorX(double lon) { return lon * 20037508.342789244 / 180.0; }
// lat / 360 times pi is half the latitude in radians; the equator gives tan(pi / 4) = 1 and so 0.
double mercatorY(double lat) { return std::log(std::tan(s_dPi / 4 + lat * s_dPi / 360.0)) * 6378137.0; }

const tTime s_tStart = tTime(std::chrono::hours(24 * 365 * 50));  // some day in 2020

struct tEntry {
  double secondsAfterStart;
  double lat, lon;  // NaN: no position
  double altFeet;   // NaN: no altitude
};

// Builds the frame without parsing, so validity and kind are set by hand. All entries share one
// id, the one the tests ask for.
tProtoFrame frameOf(const tEntry& e) {
  tProtoFrame f;
  f.m_valid = true;
  f.m_kind = tProtoFrame::kindAircraft;
  f.m_id = "4CA2B1";
  f.m_position = nApp::tLatLon(e.lat, e.lon);
  f.m_baroAlt = e.altFeet;
  return f;
}

// Expected update times go through this function as well, so cutting 2.9 s to clock ticks cannot
// upset the exact comparison.
tTime timeAt(double seconds) {
  return s_tStart + std::chrono::duration_cast<tTime::duration>(std::chrono::duration<double>(seconds));
}

class TrajectoryTest : public ::testing::Test {
 protected:
  TrajectoryTest() : m_map(std::make_unique<nTest::tTestPlatform>()) {
    m_map.resize(800, 600);
    m_map.setPosition(10.0, 50.0);
    m_map.setZoom(12.0f);
  }
  void seed(const std::vector<tEntry>& entries) {
    for (const auto& e : entries) m_store.insertFrame(frameOf(e), timeAt(e.secondsAfterStart));
  }
  std::vector<float> times(const tGeometryTrajectory& t) const {
    std::vector<float> out;
    for (const auto& p : t.points()) out.push_back(p.m_t);
    return out;
  }

  Tangram::Map m_map;
  tPlaneDataManager m_store;
};

constexpr double s_dNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(TrajectoryTest, TimingEdgesOfTheLine) {
  struct tCase {
    const char* what;
    std::vector<tEntry> entries;
    std::vector<float> t;  // of the points after one update
    double lastUpdate;     // seconds after start
  };
  // In the restart case the step from 1 to 11.5 is 10.5 s, so the old points go and the new one
  // counts from 0. In the last case the usable entries at 0 and 9 are within the limit.
  const std::vector<tCase> cases = {
      {"five entries a second apart",
       {{0, 50, 10, 1000}, {1, 50, 10.001, 1000}, {2, 50, 10.002, 1000}, {3, 50, 10.003, 1000}, {4, 50, 10.004, 1000}},
       {0, 1, 2, 3, 4},
       4},
      {"whole seconds, truncated", {{0, 50, 10, 1000}, {2.9, 50, 10.001, 1000}}, {0, 2}, 2.9},
      {"a gap of exactly 10 s keeps the line", {{0, 50, 10, 1000}, {10, 50, 10.001, 1000}}, {0, 10}, 10},
      {"a gap of 10.5 s restarts it", {{0, 50, 10, 1000}, {1, 50, 10.001, 1000}, {11.5, 50, 10.002, 1000}}, {0}, 11.5},
      {"unusable entries neither extend nor break the line",
       {{0, 50, 10, 1000}, {6, s_dNaN, s_dNaN, 1000}, {8, 50, 10.001, s_dNaN}, {9, 50, 10.002, 1000}},
       {0, 9},
       9},
  };
  for (const auto& c : cases) {
    m_store.clear();
    seed(c.entries);
    tGeometryTrajectory trail;
    trail.getNewPoints("4CA2B1", m_map, m_store);
    EXPECT_EQ(times(trail), c.t) << c.what;
    EXPECT_EQ(trail.getTimeNow(), c.t.back()) << c.what;
    EXPECT_EQ(trail.getUpdateTime(), timeAt(c.lastUpdate)) << c.what;
  }
}

TEST_F(TrajectoryTest, PointsAreMetreOffsetsFromTheFirstUsableEntry) {
  // The first two entries lack an altitude or a position: the origin is the third.
  seed({{0, 50.0, 10.0, s_dNaN},
        {1, s_dNaN, s_dNaN, 500},
        {2, 50.0, 10.0, 2000},
        {3, 50.01, 10.02, 3000},
        {4, 49.99, 9.97, 1000}});
  tGeometryTrajectory trail;
  trail.getNewPoints("4CA2B1", m_map, m_store);
  const tLngLatAlt origin = trail.getInitialPos();
  EXPECT_EQ(origin.m_pos.m_lat, 50.0);
  EXPECT_EQ(origin.m_pos.m_lon, 10.0);
  // The origin keeps its altitude in feet, while m_z is in metres: (3000 - 2000) * 0.3048 = 304.8.
  EXPECT_EQ(origin.m_alt, 2000.0);
  ASSERT_EQ(trail.points().size(), 3u);
  const auto& first = trail.points()[0];
  EXPECT_EQ(first.m_x, 0.0f);
  EXPECT_EQ(first.m_y, 0.0f);
  EXPECT_EQ(first.m_z, 0.0f);
  const auto& p = trail.points()[1];
  // Differences of Mercator metres, not distances on the ground: 0.02 degrees of longitude are
  // about 2226 m at any latitude.
  EXPECT_NEAR(p.m_x, mercatorX(10.02) - mercatorX(10.0), 0.01);
  EXPECT_NEAR(p.m_y, mercatorY(50.01) - mercatorY(50.0), 0.01);
  EXPECT_FLOAT_EQ(p.m_z, 304.8f);  // 1,000 ft above the origin
  EXPECT_FLOAT_EQ(trail.points()[2].m_z, -304.8f);
}

TEST_F(TrajectoryTest, UpdatesAppendOnlyWhatIsNewAndTheOriginStaysAcrossRestarts) {
  seed({{0, 50.0, 10.0, 1000}, {1, 50.0, 10.001, 1000}});
  tGeometryTrajectory trail;
  trail.getNewPoints("4CA2B1", m_map, m_store);
  trail.getNewPoints("4CA2B1", m_map, m_store);  // nothing new: nothing changes
  EXPECT_EQ(times(trail), (std::vector<float>{0, 1}));
  seed({{2, 50.0, 10.002, 1000}});
  trail.getNewPoints("4CA2B1", m_map, m_store);
  EXPECT_EQ(times(trail), (std::vector<float>{0, 1, 2}));
  seed({{20, 50.0, 10.01, 1000}});  // after a gap the line restarts, from the same origin
  trail.getNewPoints("4CA2B1", m_map, m_store);
  EXPECT_EQ(times(trail), (std::vector<float>{0}));
  EXPECT_EQ(trail.getInitialPos().m_pos.m_lon, 10.0);
  // The time began again at 0, but the offset of about 1113 m still counts from longitude 10.0.
  EXPECT_NEAR(trail.points()[0].m_x, mercatorX(10.01) - mercatorX(10.0), 0.01);
}

TEST_F(TrajectoryTest, WithoutAUsableEntryTheOriginStaysUnset) {
  // One entry has only an altitude and the other only a position; the two are not combined into an
  // origin.
  seed({{0, s_dNaN, s_dNaN, 1000}, {1, 50.0, 10.0, s_dNaN}});
  tGeometryTrajectory trail;
  trail.getNewPoints("4CA2B1", m_map, m_store);
  EXPECT_TRUE(trail.points().empty());
  EXPECT_TRUE(std::isnan(trail.getInitialPos().m_pos.m_lat));
  EXPECT_TRUE(std::isnan(trail.getInitialPos().m_alt));
  EXPECT_THROW(trail.getNewPoints("000000", m_map, m_store), std::out_of_range);
}

// Drawn: black, fading with age from the newest point.
class TrajectoryDrawTest : public nTest::tGfxTest {
 protected:
  TrajectoryDrawTest() : tGfxTest(420, 40), m_map(std::make_unique<nTest::tTestPlatform>()) {
    m_map.resize(800, 600);
    m_map.setPosition(0.0, 0.0);
  }
  // One pixel per metre east, the line on row 20.
  glm::mat4 viewProjection() const { return glm::ortho(-10.0f, 410.0f, -20.5f, 19.5f, -1.0f, 1.0f); }
  // Entries every second, 10 m apart eastwards.
  void seed(int from, int to) {
    // Mercator x turned round: 10 m as degrees of longitude. Latitude 0 keeps y at 0.
    const double step = 10.0 * 180.0 / 20037508.342789244;
    for (int i = from; i <= to; ++i) m_store.insertFrame(frameOf({double(i), 0.0, i * step, 1000}), timeAt(i));
  }
  // The line is one pixel wide; which of the rows at its height gets it is up to GL.
  int darknessAt(const std::vector<nTest::tRgba>& px, double metres) const {
    int darkest = 0;
    for (int row = 17; row <= 23; ++row) {
      // The left edge lies at -10 m, so metre 150 is column 160. Black on white makes 255 minus
      // red the line's opacity.
      darkest = std::max(darkest, 255 - at(px, static_cast<int>(std::lround(metres + 10.0)), row).r);
    }
    return darkest;
  }

  Tangram::Map m_map;
  tPlaneDataManager m_store;
};

TEST_F(TrajectoryDrawTest, FadesByAgeAndRedrawsWhenTheLineGrows) {
  tShader program = nTest::trajectoryProgram();
  ASSERT_TRUE(program.isValid());
  glUseProgram(program);
  seed(0, 30);
  tGeometryTrajectory trail;
  trail.getNewPoints("4CA2B1", m_map, m_store);
  trail.draw(glm::mat4(1.0f), viewProjection());
  auto px = pixels();
  // Alpha falls as 1 - age / 30 down to 0.1. At 150 m the line is 15 s old, and 0.5 * 255 gives
  // about 128; at 298 m it is 0.2 s old, which gives about 253.
  EXPECT_GE(darknessAt(px, 298), 250);       // newest: alpha 1
  EXPECT_NEAR(darknessAt(px, 150), 128, 3);  // 15 s old: 0.5
  EXPECT_NEAR(darknessAt(px, 30), 25, 3);    // 27 s old: 0.1
  EXPECT_NEAR(darknessAt(px, 2), 25, 3);     // 30 s old: still 0.1
  EXPECT_EQ(darknessAt(px, 350), 0);         // nothing beyond the newest point

  seed(31, 40);  // ten seconds more: everything shifts by ten in age
  trail.getNewPoints("4CA2B1", m_map, m_store);
  // Without this the new line would blend over the old one and come out too dark.
  clear();
  trail.draw(glm::mat4(1.0f), viewProjection());
  px = pixels();
  screenshot("trajectory_fade", px);
  EXPECT_GE(darknessAt(px, 398), 250);
  EXPECT_NEAR(darknessAt(px, 250), 128, 3);
  EXPECT_NEAR(darknessAt(px, 50), 25, 3);
  EXPECT_TRUE(errors().empty()) << errors()[0];
  program.dealloc();
}

TEST_F(TrajectoryDrawTest, AnEmptyTrailDrawsNothingAndABufferFailureIsLogged) {
  tShader program = nTest::trajectoryProgram();
  glUseProgram(program);
  tGeometryTrajectory empty;
  empty.draw(glm::mat4(1.0f), viewProjection());
  seed(0, 5);
  tGeometryTrajectory trail;
  trail.getNewPoints("4CA2B1", m_map, m_store);
  // A made-up error makes the buffer creation look failed; the trail must then log it and draw
  // nothing.
  _tGlHelpers::setErrorQuery([]() -> unsigned { return 0x0505; });
  trail.draw(glm::mat4(1.0f), viewProjection());
  _tGlHelpers::setErrorQuery(nullptr);
  // Six points of four floats each: 6 * 16 = 96 bytes.
  EXPECT_EQ(countLogged("Error creating trajectory buffer (size: 96)"), 1u);
  const auto px = pixels();
  for (const auto& p : px) ASSERT_TRUE(nTest::sameColor(p, 255, 255, 255));
  program.dealloc();
}

}  // namespace
