/*
 * Converts both points to Cartesian coordinates about the sphere's centre and takes the chord
 * between them, which cuts below the surface arc.
 */
#include "lat_lon_alt.h"

namespace {

struct tXyz {
  double x, y, z;
};

tXyz toXyz(const tLngLatAlt& p) {
  // Angle down from the north pole: latitude 90 gives 0, on the z axis, and latitude 0 gives 90
  // degrees.
  const double theta = nApp::degToRad(90.0 - p.m_pos.m_lat);
  const double lambda = nApp::degToRad(p.m_pos.m_lon);
  const double r = s_dEarthRadius + p.m_alt;
  return {r * std::sin(theta) * std::cos(lambda), r * std::sin(theta) * std::sin(lambda), r * std::cos(theta)};
}

}  // namespace

double tLngLatAlt::distanceBetween(const tLngLatAlt& other) const {
  const tXyz a = toXyz(*this), b = toXyz(other);
  return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
}

tLngLatAlt& tLngLatAlt::moveByMeters(double east, double north, double up) {
  m_pos.moveByMeters(east, north);
  m_alt += up;
  return *this;
}
