/*
 * Moves a View over time, either between two fixed cameras or with a decaying velocity. An ease
 * records both ends when it starts, and each step computes the camera from the elapsed fraction,
 * so rounding does not pile up. A fling keeps only its velocity and adds to whatever centre the
 * view has at that moment.
 */
#include "camera_animation.h"

#include <algorithm>
#include <cmath>

namespace Tangram {

namespace {
constexpr double s_dTwoPi = 6.283185307179586;
constexpr double s_dHalf = MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS;
constexpr double s_dCircumference = MapProjection::EARTH_CIRCUMFERENCE_METERS;

// The difference b − a folded into [−period/2, period/2].
double shortest(double a, double b, double period) {
  // fmod leaves less than one period either way, so one correction is enough: from 350 to 10 with
  // period 360 gives −340, then 20.
  double d = std::fmod(b - a, period);
  if (d > period / 2) d -= period;
  if (d < -period / 2) d += period;
  return d;
}
}  // namespace

// Turns the fraction of time into the fraction of the way; a non-finite t counts as the end. For
// example, cubic at 0.25 gives 0.0625 × 2.5 = 0.156.
float ease(EaseType type, float t) {
  t = std::clamp(std::isfinite(t) ? t : 1.0f, 0.0f, 1.0f);
  switch (type) {
    case EaseType::linear:
      return t;
    case EaseType::cubic:
      return t * t * (3.0f - 2.0f * t);
    case EaseType::quint:
      return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
    case EaseType::sine:
      return 0.5f - 0.5f * std::cos(t * 3.14159265f);
  }
  return t;
}

void CameraEase::start(View& view, const CameraPosition& target, float seconds, EaseType type) {
  m_from = {view.getPosition().x, view.getPosition().y, view.getZoom(), view.getRotation(), view.getTilt()};
  const double lat = std::clamp(target.latitude, -MapProjection::MAX_LATITUDE, MapProjection::MAX_LATITUDE);
  const ProjectedMeters m = MapProjection::lngLatToProjectedMeters({target.longitude, lat});
  // The target may lie past the edge of the world, so that the path stays continuous across the
  // antimeridian; setPosition wraps each point on the way.
  m_to.x = m_from.x + shortest(m_from.x, m.x, s_dCircumference);
  m_to.y = std::clamp(m.y, -s_dHalf, s_dHalf);
  m_to.zoom = std::clamp(target.zoom, View::MIN_ZOOM, View::MAX_ZOOM);
  m_to.rotation = m_from.rotation + shortest(m_from.rotation, target.rotation, s_dTwoPi);
  m_to.tilt = std::clamp(target.tilt, 0.0f, View::MAX_TILT);
  m_type = type;
  m_duration = seconds;
  m_elapsed = 0;
  m_active = true;
  if (!(seconds > 0) || !std::isfinite(seconds)) step(view, 0.0);
}

bool CameraEase::step(View& view, double dt) {
  if (!m_active) return false;
  if (std::isfinite(dt) && dt > 0) m_elapsed += dt;
  // A duration of zero counts as finished, so such an ease lands on its target in the first step.
  const double f = m_duration > 0 ? std::min(1.0, m_elapsed / m_duration) : 1.0;
  // The end skips the curve, whose float rounding could leave the camera just short.
  const double e = f >= 1.0 ? 1.0 : ease(m_type, static_cast<float>(f));
  auto mix = [e](double a, double b) { return a + (b - a) * e; };
  view.setPosition(mix(m_from.x, m_to.x), mix(m_from.y, m_to.y));
  view.setZoom(static_cast<float>(mix(m_from.zoom, m_to.zoom)));
  view.setRotation(static_cast<float>(mix(m_from.rotation, m_to.rotation)));
  view.setTilt(static_cast<float>(mix(m_from.tilt, m_to.tilt)));
  if (f >= 1.0) m_active = false;
  return m_active;
}

bool CameraFling::step(View& view, double dt) {
  if (!m_active) return false;
  if (!std::isfinite(dt) || dt <= 0) return true;
  // Exact integral of v·e^(−kt) over dt: stable for any dt, a huge one included.
  const double k = DECAY_PER_SECOND;
  const double decay = std::exp(-k * dt);
  // With k = 4 and dt = 0.25 s the centre moves 0.158 times the velocity; a whole fling approaches
  // a quarter of it.
  const glm::dvec2 moved = m_velocity * ((1.0 - decay) / k);
  const glm::dvec3& pos = view.getPosition();
  view.setPosition(pos.x + moved.x, pos.y + moved.y);
  m_velocity *= decay;
  // Stop once it moves less than a pixel per second.
  if (glm::length(m_velocity) < view.getMetersPerPixel()) m_active = false;
  return m_active;
}

}  // namespace Tangram
