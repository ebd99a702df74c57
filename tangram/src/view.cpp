/*
 * Places a camera over a flat projected map and converts between longitude and latitude, ground
 * metres and screen pixels. The setters bring their input into range and only mark the matrices
 * stale; whatever needs a matrix first goes through updateMatrices, which rebuilds them together.
 * Matrices work in metres relative to the view's centre, so the position is subtracted before
 * projecting and added back after unprojecting. Screen positions are turned into ground points by
 * casting a ray from the eye through the inverse matrix.
 */
#include "tangram/view.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/matrix_inverse.hpp>

namespace Tangram {

namespace {

constexpr double s_dHalf = MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS;
constexpr double s_dCircumference = MapProjection::EARTH_CIRCUMFERENCE_METERS;
constexpr double s_dTwoPi = 6.283185307179586;

// Brings x into [-half, half), so the eastern edge itself becomes the western one. fmod keeps the
// sign of its input, hence the added circumference for negative remainders.
double wrapX(double x) {
  if (x >= -s_dHalf && x < s_dHalf) return x;
  x = std::fmod(x + s_dHalf, s_dCircumference);
  if (x < 0) x += s_dCircumference;
  return x - s_dHalf;
}

// A half-plane a·x + b·y + d ≥ 0 cuts a convex polygon.
std::vector<glm::dvec2> clipHalfPlane(const std::vector<glm::dvec2>& poly, double a, double b, double d) {
  std::vector<glm::dvec2> out;
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const glm::dvec2& p = poly[i];
    const glm::dvec2& q = poly[(i + 1) % n];
    const double fp = a * p.x + b * p.y + d;
    const double fq = a * q.x + b * q.y + d;
    if (fp >= 0) out.push_back(p);
    // The edge crosses the line, so the crossing point is added. The signs differ, so the divisor
    // cannot be zero: fp = 3 and fq = -1 give t = 0.75.
    if ((fp >= 0) != (fq >= 0)) {
      const double t = fp / (fp - fq);
      out.push_back(p + (q - p) * t);
    }
  }
  return out;
}

}  // namespace

View::View(int width, int height) { setSize(width, height); }

void View::setSize(int width, int height) {
  m_width = std::max(1, width);
  m_height = std::max(1, height);
  m_dirty = true;
}

// East to west the world repeats, so x wraps; north to south it ends, so y stops at the edge. A
// non-finite value leaves the old position.
void View::setPosition(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  m_pos.x = wrapX(x);
  m_pos.y = std::clamp(y, -s_dHalf, s_dHalf);
  m_dirty = true;
}

void View::setZoom(float zoom) {
  if (!std::isfinite(zoom)) return;
  m_zoom = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
  m_dirty = true;
}

void View::setRotation(float radians) {
  if (!std::isfinite(radians)) return;
  m_rotation = static_cast<float>(std::fmod(static_cast<double>(radians), s_dTwoPi));
  m_dirty = true;
}

void View::setTilt(float radians) {
  if (!std::isfinite(radians)) return;
  m_tilt = std::clamp(radians, 0.0f, MAX_TILT);
  m_dirty = true;
}

double View::getMetersPerPixel() const { return s_dCircumference / (TILE_PIXELS * std::exp2(m_zoom)); }

// The focal length in pixels times metres per pixel: from this distance, one pixel at the view's
// centre spans getMetersPerPixel on the ground when untilted.
double View::getCameraDistance() const {
  const double focal = 0.5 * m_height / std::tan(0.5 * FIELD_OF_VIEW);
  return focal * getMetersPerPixel();
}

// Relative to the view's centre. Tilt swings the eye back at constant distance; with rotation 0 it
// moves south, so the view looks north.
glm::dvec3 View::getEye() const {
  const double d = getCameraDistance();
  const double r = m_rotation, t = m_tilt;
  return {std::sin(r) * d * std::sin(t), -std::cos(r) * d * std::sin(t), d * std::cos(t)};
}

void View::updateMatrices() {
  if (!m_dirty) return;
  const double d = getCameraDistance();
  const double r = m_rotation;
  const glm::dvec3 eye = getEye();
  // Horizontal, because a vertical up vector would be parallel to the line of sight at tilt 0.
  const glm::dvec3 up(-std::sin(r), std::cos(r), 0.0);
  m_viewD = glm::lookAt(eye, glm::dvec3(0.0), up);
  const double aspect = static_cast<double>(m_width) / m_height;
  // Near and far scale with the distance, so the depth range suits every zoom.
  m_projD = glm::perspective(FIELD_OF_VIEW, aspect, d * 0.01, d * 100.0);
  m_viewProjD = m_projD * m_viewD;
  m_invViewProjD = glm::inverse(m_viewProjD);
  m_view = glm::mat4(m_viewD);
  m_proj = glm::mat4(m_projD);
  m_viewProj = glm::mat4(m_viewProjD);
  m_dirty = false;
}

const glm::mat4& View::getViewMatrix() {
  updateMatrices();
  return m_view;
}

const glm::mat4& View::getProjectionMatrix() {
  updateMatrices();
  return m_proj;
}

const glm::mat4& View::getViewProjectionMatrix() {
  updateMatrices();
  return m_viewProj;
}

const glm::dmat4& View::getViewProjectionMatrixD() {
  updateMatrices();
  return m_viewProjD;
}

glm::dvec2 View::getRelativeMeters(glm::dvec2 projectedMeters) const {
  double dx = projectedMeters.x - m_pos.x;
  const double dy = projectedMeters.y - m_pos.y;
  // Takes the shorter way round the world: with the centre at 0.9 half and the point at -0.9 half,
  // dx = -1.8 half becomes 0.2 half.
  if (dx > s_dHalf) {
    dx -= s_dCircumference;
  } else if (dx < -s_dHalf) {
    dx += s_dCircumference;
  }
  return {dx, dy};
}

glm::vec2 View::lngLatAltToScreenPosition(double lng, double lat, double altitude, bool& outsideViewport,
                                          bool clipToViewport) {
  updateMatrices();
  const glm::dvec2 rel = getRelativeMeters(MapProjection::lngLatToProjectedMeters({lng, lat}));
  const glm::dvec4 clip = m_viewProjD * glm::dvec4(rel.x, rel.y, altitude, 1.0);
  glm::dvec3 ndc = glm::dvec3(clip) / clip.w;
  // Written so that a NaN (a point on the eye's plane) also counts as outside.
  outsideViewport = clip.w < 0 || !(std::abs(ndc.x) <= 1.0) || !(std::abs(ndc.y) <= 1.0);
  if (outsideViewport && clipToViewport) {
    // With w = 0 the translation drops out, leaving the direction from the centre. Dividing by its
    // larger component puts it on the viewport's border: (4, -2) becomes (1, -0.5), which is pixel
    // (800, 450) in an 800 by 600 view.
    const glm::dvec4 dir = m_viewProjD * glm::dvec4(rel.x, rel.y, 0.0, 0.0);
    const double m = std::max(std::abs(dir.x), std::abs(dir.y));
    // A direction with no screen component points at the centre.
    ndc = (m > 0 && std::isfinite(m)) ? glm::dvec3(dir) / m : glm::dvec3(0.0);
  }
  return {static_cast<float>((ndc.x + 1.0) * m_width * 0.5), static_cast<float>((1.0 - ndc.y) * m_height * 0.5)};
}

bool View::screenToGroundPlane(double x, double y, glm::dvec2& relativeMeters) {
  updateMatrices();
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const double nx = 2.0 * x / m_width - 1.0;
  const double ny = 1.0 - 2.0 * y / m_height;
  // Unprojects the pixel onto the far plane, giving a second point on the ray from the eye.
  const glm::dvec4 far = m_invViewProjD * glm::dvec4(nx, ny, 1.0, 1.0);
  const glm::dvec3 eye = getEye();
  const glm::dvec3 dir = glm::dvec3(far) / far.w - eye;
  // Rays that do not point down, or graze the horizon, never meet the ground.
  if (!(dir.z < -1e-9 * glm::length(dir))) return false;
  // The ray's parameter where its height reaches zero.
  const double s = -eye.z / dir.z;
  relativeMeters = glm::dvec2(eye.x + s * dir.x, eye.y + s * dir.y);
  return std::isfinite(relativeMeters.x) && std::isfinite(relativeMeters.y);
}

bool View::screenPositionToLngLat(double x, double y, double& lng, double& lat) {
  glm::dvec2 rel;
  if (!screenToGroundPlane(x, y, rel)) return false;
  const LngLat ll = MapProjection::projectedMetersToLngLat({wrapX(m_pos.x + rel.x), m_pos.y + rel.y});
  lng = ll.longitude;
  lat = ll.latitude;
  return true;
}

// Starts from a square around the point below the eye and cuts it by each frustum plane.
// maxDistance bounds the result when a tilted view reaches the horizon. The corners are relative
// to the centre; the result is empty if no ground remains.
std::vector<glm::dvec2> View::visibleGround(double maxDistance) {
  updateMatrices();
  const glm::dvec3 eye = getEye();
  std::vector<glm::dvec2> poly = {{eye.x - maxDistance, eye.y - maxDistance},
                                  {eye.x + maxDistance, eye.y - maxDistance},
                                  {eye.x + maxDistance, eye.y + maxDistance},
                                  {eye.x - maxDistance, eye.y + maxDistance}};
  const glm::dmat4& m = m_viewProjD;
  // glm stores columns first, so a row is gathered across all four.
  auto row = [&](int i) { return glm::dvec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
  const glm::dvec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  // The frustum's planes, met by the ground z = 0.
  const glm::dvec4 planes[] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
  for (const glm::dvec4& p : planes) {
    if (poly.size() < 3) break;
    // p.z is left out because it multiplies a height of zero.
    poly = clipHalfPlane(poly, p.x, p.y, p.w);
  }
  if (poly.size() < 3) poly.clear();
  return poly;
}

}  // namespace Tangram
