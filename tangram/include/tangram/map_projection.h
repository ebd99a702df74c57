// Spherical Web Mercator (EPSG:3857) on the WGS 84 equatorial radius, and the
// XYZ tile grid over it. Degrees in, metres out, doubles throughout.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Tangram {

struct LngLat {
  double longitude = 0.0;
  double latitude = 0.0;
};

// x east, y north, metres from (0°, 0°).
using ProjectedMeters = glm::dvec2;

struct TileID {
  int x = 0;
  int y = 0;  // 0 at the north edge, as in XYZ URLs
  int z = 0;
  bool operator==(const TileID& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const TileID& o) const { return !(*this == o); }
  bool operator<(const TileID& o) const {
    if (z != o.z) return z < o.z;
    if (x != o.x) return x < o.x;
    return y < o.y;
  }
  TileID parent() const { return TileID{x >> 1, y >> 1, z - 1}; }
};

struct MapProjection {
  static constexpr double EARTH_RADIUS_METERS = 6378137.0;
  static constexpr double EARTH_HALF_CIRCUMFERENCE_METERS = 20037508.342789244;
  static constexpr double EARTH_CIRCUMFERENCE_METERS = 40075016.68557849;
  // The square world ends here: y of this latitude equals the half circumference.
  static constexpr double MAX_LATITUDE = 85.05112878;

  // x = lng × half circumference / 180; y = ln(tan(π/4 + lat·π/360)) × R.
  // Not finite at ±90°; the camera never goes past MAX_LATITUDE.
  static ProjectedMeters lngLatToProjectedMeters(LngLat lngLat);
  // The inverse; longitude is not wrapped.
  static LngLat projectedMetersToLngLat(ProjectedMeters meters);

  // Side of one tile at zoom z in metres.
  static double metersPerTileAtZoom(int z);
  // South-west and north-east corners of a tile in projected metres.
  static glm::dvec4 tileBounds(const TileID& tile);
};

}  // namespace Tangram
