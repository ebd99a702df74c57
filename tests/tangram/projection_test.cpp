/*
 * Compares the projection with two references: pyproj's EPSG:3857 output, and bounds worked out by
 * hand from half the Earth's circumference. The first test sends the points to a Python process,
 * checks the metres and then projects them back to degrees. It is skipped when no interpreter
 * delivers results, while the second needs no outside process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tangram/map_projection.h"

using Tangram::LngLat;
using Tangram::MapProjection;

namespace {

const std::vector<LngLat> s_vPoints = {
    {0.0, 0.0},           {179.999, 0.0},  {-180.0, 85.05112878}, {13.4, 52.5},
    {-122.4194, 37.7749}, {151.2, -33.87}, {0.0, -85.0},          {45.0, 60.5},
};

// Runs pyproj (Debian's python3-pyproj) on the points; empty when it is missing.
std::vector<std::pair<double, double>> pyprojMeters(const std::vector<LngLat>& points) {
  std::ostringstream script;
  script << "from pyproj import Transformer\n"
            "t = Transformer.from_crs('EPSG:4326', 'EPSG:3857', always_xy=True)\n";
  for (const LngLat& p : points) {
    // Seventeen significant digits carry a double through text unchanged, and six decimals in the
    // answer are far finer than the test's 1e-3 tolerance.
    script << "print('%.6f %.6f' % t.transform(" << std::setprecision(17) << p.longitude << ", " << p.latitude
           << "))\n";
  }
  std::vector<std::pair<double, double>> out;
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    std::string cmd = std::string(python) + " -c \"" + script.str() + "\" 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) continue;
    double x, y;
    while (fscanf(f, "%lf %lf", &x, &y) == 2) out.emplace_back(x, y);
    pclose(f);
    // Results are matched to points by index, so a partial list is dropped before the next
    // interpreter is tried.
    if (out.size() == points.size()) return out;
    out.clear();
  }
  return out;
}

}  // namespace

TEST(MapProjection, ProjectedMetersMatchPyproj) {
  const auto expected = pyprojMeters(s_vPoints);
  if (expected.empty()) GTEST_SKIP() << "python3 with pyproj is not installed";
  for (size_t i = 0; i < s_vPoints.size(); ++i) {
    const auto m = MapProjection::lngLatToProjectedMeters(s_vPoints[i]);
    EXPECT_NEAR(m.x, expected[i].first, 1e-3) << "point " << i;
    EXPECT_NEAR(m.y, expected[i].second, 1e-3) << "point " << i;
    const LngLat back = MapProjection::projectedMetersToLngLat(m);
    EXPECT_NEAR(back.longitude, s_vPoints[i].longitude, 1e-9);
    EXPECT_NEAR(back.latitude, s_vPoints[i].latitude, 1e-9);
  }
}

TEST(MapProjection, SquareWorldAndTileGrid) {
  // The latitude limit is where the world becomes square.
  const auto corner = MapProjection::lngLatToProjectedMeters({180.0, MapProjection::MAX_LATITUDE});
  EXPECT_NEAR(corner.x, MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS, 1e-6);
  // Near this latitude y grows about 11.6 times as fast as at the equator, so rounding in the
  // limit shows more here than in x.
  EXPECT_NEAR(corner.y, MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS, 1.0);

  struct tCase {
    Tangram::TileID tile;
    double west, south, east, north;
  };
  const double h = MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS;
  // Rows count from the north. At level 2 a tile is h / 2 wide, so {3, 2, 2} starts at -h + 3 * h
  // / 2 = h / 2 and its top is h - 2 * h / 2 = 0.
  const tCase cases[] = {
      {{0, 0, 0}, -h, -h, h, h},
      {{1, 0, 1}, 0, 0, h, h},
      {{0, 1, 1}, -h, -h, 0, 0},
      {{3, 2, 2}, h / 2, -h / 2, h, 0},
  };
  for (const tCase& c : cases) {
    const auto b = MapProjection::tileBounds(c.tile);
    EXPECT_DOUBLE_EQ(b.x, c.west);
    EXPECT_DOUBLE_EQ(b.y, c.south);
    EXPECT_DOUBLE_EQ(b.z, c.east);
    EXPECT_DOUBLE_EQ(b.w, c.north);
  }
}
