// Latitude/longitude in degrees with great-circle distance.
#pragma once

#include <cmath>
#include <limits>

namespace nApp {

constexpr double s_dEarthRadius = 6378137.0;  // metres
constexpr double s_dPi = 3.141592653589793;

constexpr double degToRad(double x) { return x * s_dPi / 180.0; }
constexpr double radToDeg(double x) { return x * 180.0 / s_dPi; }

class tLatLon {
 public:
  tLatLon() = default;
  tLatLon(double lat, double lon) : m_lat(lat), m_lon(lon) {}

  bool isValid() const { return !std::isnan(m_lat) && !std::isnan(m_lon); }
  // Great-circle (haversine) distance in metres; NaN if either side is unset.
  double flatDistanceFrom(const tLatLon& other) const;
  // The same, bit for bit, for a caller measuring from this point to many others:
  // cosOfLat must be std::cos(degToRad(m_lat)), worked out once.
  double flatDistanceFrom(const tLatLon& other, double cosOfLat) const;
  // Shifts by metres: latitude first, then longitude at the new latitude.
  tLatLon& moveByMeters(double east, double north);

  double m_lat = std::numeric_limits<double>::quiet_NaN();  // degrees, north positive
  double m_lon = std::numeric_limits<double>::quiet_NaN();  // degrees, east positive
};

}  // namespace nApp
