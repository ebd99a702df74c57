/*
 * Converts degrees to spherical Mercator metres and back, and gives the square a tile covers in
 * those metres.
 */
#include "tangram/map_projection.h"

#include <cmath>

namespace Tangram {

ProjectedMeters MapProjection::lngLatToProjectedMeters(LngLat lngLat) {
  const double x = lngLat.longitude * EARTH_HALF_CIRCUMFERENCE_METERS / 180.0;
  const double y = std::log(std::tan(M_PI / 4.0 + lngLat.latitude * M_PI / 360.0)) * EARTH_RADIUS_METERS;
  return {x, y};
}

LngLat MapProjection::projectedMetersToLngLat(ProjectedMeters meters) {
  LngLat out;
  out.longitude = meters.x * 180.0 / EARTH_HALF_CIRCUMFERENCE_METERS;
  out.latitude = (2.0 * std::atan(std::exp(meters.y / EARTH_RADIUS_METERS)) - M_PI / 2.0) * 180.0 / M_PI;
  return out;
}

double MapProjection::metersPerTileAtZoom(int z) { return EARTH_CIRCUMFERENCE_METERS / std::ldexp(1.0, z); }

glm::dvec4 MapProjection::tileBounds(const TileID& tile) {
  const double size = metersPerTileAtZoom(tile.z);
  const double west = tile.x * size - EARTH_HALF_CIRCUMFERENCE_METERS;
  // Tile rows count from the north edge down while metres grow northwards, hence the subtraction:
  // at zoom 1 the row y = 1 has its north edge at 0, the equator.
  const double north = EARTH_HALF_CIRCUMFERENCE_METERS - tile.y * size;
  return {west, north - size, west + size, north};
}

}  // namespace Tangram
