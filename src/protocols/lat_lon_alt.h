// Position with altitude: latitude, longitude, altitude (in that order, despite the name).
#pragma once

#include "lat_lon.h"

constexpr double s_dEarthRadius = nApp::s_dEarthRadius;

class tLngLatAlt {
 public:
  tLngLatAlt() = default;
  tLngLatAlt(const nApp::tLatLon& pos, double alt) : m_pos(pos), m_alt(alt) {}
  tLngLatAlt(double lat, double lon, double alt) : m_pos(lat, lon), m_alt(alt) {}

  bool isValid() const { return m_pos.isValid() && !std::isnan(m_alt); }
  // Straight-line distance in metres between the two points lifted above the sphere
  // (altitude added to the radius as it stands).
  double distanceBetween(const tLngLatAlt& other) const;
  tLngLatAlt& moveByMeters(double east, double north, double up);

  nApp::tLatLon m_pos;
  double m_alt = std::numeric_limits<double>::quiet_NaN();  // unit of the producer (feet from frames)
};
