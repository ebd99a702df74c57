/*
 * Haversine distance and metre shifts on a sphere of radius s_dEarthRadius, computed in radians
 * from stored degrees; an unset coordinate comes through as NaN.
 */
#include "lat_lon.h"

#include <algorithm>

namespace nApp {

double tLatLon::flatDistanceFrom(const tLatLon& other) const {
  return flatDistanceFrom(other, std::cos(degToRad(m_lat)));
}

double tLatLon::flatDistanceFrom(const tLatLon& other, double cosOfLat) const {
  const double dLat = degToRad(m_lat - other.m_lat);
  const double dLon = degToRad(m_lon - other.m_lon);
  double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
             cosOfLat * std::cos(degToRad(other.m_lat)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  if (std::isnan(a)) return a;
  // Rounding near the antipode can push a just past 1.
  a = std::clamp(a, 0.0, 1.0);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return s_dEarthRadius * c;
}

tLatLon& tLatLon::moveByMeters(double east, double north) {
  m_lat += radToDeg(north / s_dEarthRadius);
  // m_lat is already the new latitude here; at 60 degrees its cosine is 0.5, so the same metres
  // east span twice the degrees they do at the equator.
  m_lon += radToDeg(east / s_dEarthRadius) / std::cos(degToRad(m_lat));
  return *this;
}

}  // namespace nApp
