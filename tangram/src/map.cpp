/*
 * Forwards the public calls to Impl, after filtering their input. Camera setters and gestures stop
 * a running ease or fling, since the next update would otherwise overwrite the new camera. The
 * gestures work on the ground: they ask the view where a pixel meets it, then move the centre or
 * start a fling from that. Gestures and eased moves that take effect also request a frame; the
 * plain setters do not.
 */
#include "tangram/map.h"

#include <algorithm>
#include <cmath>

#include "camera_animation.h"
#include "map_impl.h"

namespace Tangram {

namespace {
constexpr double s_dMaxLat = MapProjection::MAX_LATITUDE;

bool finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}
}  // namespace

Map::Map(std::unique_ptr<Platform> platform) : m_impl(std::make_unique<Impl>(std::move(platform))) {}

// Defined here because destroying m_impl needs the complete Impl type, which map_impl.h provides.
Map::~Map() = default;

void Map::loadSceneAsync(const std::string& url, bool useScenePosition, const std::vector<SceneUpdate>& updates) {
  m_impl->loadSceneAsync(url, useScenePosition, updates);
}

void Map::setupGL() { m_impl->setupGL(); }

void Map::resize(int width, int height) { m_impl->view.setSize(width, height); }

bool Map::update(float dt) {
  // The first frame after start may pass the whole time since the epoch: it ends
  // every animation; NaN or negative steps count as no time.
  const double step = (std::isfinite(dt) && dt > 0) ? dt : 0.0;
  return m_impl->update(step);
}

bool Map::isLoadingScene() const { return m_impl->isLoadingScene(); }

void Map::render() { m_impl->render(); }

int Map::getViewportWidth() const { return m_impl->view.getWidth(); }
int Map::getViewportHeight() const { return m_impl->view.getHeight(); }

void Map::setPosition(double lng, double lat) {
  if (!finite({lng, lat})) return;
  cancelCameraAnimation();
  // The clamp keeps the poles, which have no finite Mercator y, out of the projection.
  const ProjectedMeters m = MapProjection::lngLatToProjectedMeters({lng, std::clamp(lat, -s_dMaxLat, s_dMaxLat)});
  m_impl->view.setPosition(m.x, m.y);
}

void Map::getPosition(double& lng, double& lat) const {
  const glm::dvec3& pos = m_impl->view.getPosition();
  const LngLat ll = MapProjection::projectedMetersToLngLat({pos.x, pos.y});
  lng = ll.longitude;
  lat = ll.latitude;
}

void Map::setZoom(float zoom) {
  if (!std::isfinite(zoom)) return;
  cancelCameraAnimation();
  m_impl->view.setZoom(zoom);
}
float Map::getZoom() const { return m_impl->view.getZoom(); }

void Map::setRotation(float radians) {
  if (!std::isfinite(radians)) return;
  cancelCameraAnimation();
  m_impl->view.setRotation(radians);
}
float Map::getRotation() const { return m_impl->view.getRotation(); }

void Map::setTilt(float radians) {
  if (!std::isfinite(radians)) return;
  cancelCameraAnimation();
  m_impl->view.setTilt(radians);
}
float Map::getTilt() const { return m_impl->view.getTilt(); }

CameraPosition Map::getCameraPosition() const {
  CameraPosition c;
  getPosition(c.longitude, c.latitude);
  c.zoom = getZoom();
  c.rotation = getRotation();
  c.tilt = getTilt();
  return c;
}

void Map::setCameraPosition(const CameraPosition& camera) {
  // All five values are checked before the first is applied, so a bad one leaves the camera as it
  // was instead of half changed.
  if (!finite({camera.longitude, camera.latitude, camera.zoom, camera.rotation, camera.tilt})) return;
  // Also cancels the animations, which is why the remaining values can go straight to the view.
  setPosition(camera.longitude, camera.latitude);
  m_impl->view.setZoom(camera.zoom);
  m_impl->view.setRotation(camera.rotation);
  m_impl->view.setTilt(camera.tilt);
}

void Map::setCameraPositionEased(const CameraPosition& camera, float seconds, EaseType ease) {
  if (!finite({camera.longitude, camera.latitude, camera.zoom, camera.rotation, camera.tilt})) return;
  cancelCameraAnimation();
  // The ease takes the view's present camera as its starting point, so a move that interrupts
  // another continues from where that one had got to.
  m_impl->ease.start(m_impl->view, camera, seconds, ease);
  // The ease advances only in update, so a frame has to be asked for to get it going.
  m_impl->platform->requestRender();
}

void Map::cancelCameraAnimation() {
  m_impl->ease.cancel();
  m_impl->fling.cancel();
}

bool Map::isCameraAnimating() const { return m_impl->ease.active() || m_impl->fling.active(); }

// Returns false and leaves lng and lat unwritten when the pixel shows no ground. Either pointer
// may be null.
bool Map::screenPositionToLngLat(double x, double y, double* lng, double* lat) {
  double lo = 0, la = 0;
  if (!m_impl->view.screenPositionToLngLat(x, y, lo, la)) return false;
  if (lng) *lng = lo;
  if (lat) *lat = la;
  return true;
}

bool Map::lngLatToScreenPosition(double lng, double lat, double* x, double* y, bool clipToViewport) {
  return lngLatAltToScreenPosition(lng, lat, 0.0, x, y, clipToViewport);
}

// Returns true when the point is on the viewport. Unlike screenPositionToLngLat, it writes x and y
// in both cases, so the caller must look at the result. Either pointer may be null.
bool Map::lngLatAltToScreenPosition(double lng, double lat, double altM, double* x, double* y, bool clipToViewport) {
  bool outside = false;
  const glm::vec2 s = m_impl->view.lngLatAltToScreenPosition(lng, lat, altM, outside, clipToViewport);
  if (x) *x = s.x;
  if (y) *y = s.y;
  return !outside;
}

void Map::lngLatToGlPosition(double lng, double lat, double* x, double* y) {
  const ProjectedMeters m = MapProjection::lngLatToProjectedMeters({lng, lat});
  const glm::dvec3& pos = m_impl->view.getPosition();
  if (x) *x = m.x - pos.x;
  if (y) *y = m.y - pos.y;
}

glm::mat4 Map::getViewProjectionMatrix() { return m_impl->view.getViewProjectionMatrix(); }

// Drags the map so that the ground point under the start pixel comes to lie under the end pixel. A
// drag that starts or ends above the horizon does nothing beyond stopping the animations.
void Map::handlePanGesture(float startX, float startY, float endX, float endY) {
  cancelCameraAnimation();
  View& view = m_impl->view;
  glm::dvec2 from, to;
  if (!view.screenToGroundPlane(startX, startY, from) || !view.screenToGroundPlane(endX, endY, to)) return;
  // Near the horizon a pixel spans kilometres: a drag there would throw the map
  // across the world, so it is ignored.
  const double limit = Impl::maxGroundDistance(view);
  const glm::dvec3 eye = view.getEye();
  // Measured from the point below the eye, not from the centre: with tilt the two lie apart, and
  // the eye is what the horizon depends on.
  if (glm::length(from - glm::dvec2(eye)) > limit || glm::length(to - glm::dvec2(eye)) > limit) return;
  const glm::dvec3& pos = view.getPosition();
  // Both points are relative to the old centre. Dragging ground from 100 m east to 40 m east moves
  // the centre 60 m east.
  view.setPosition(pos.x + from.x - to.x, pos.y + from.y - to.y);
  m_impl->platform->requestRender();
}

void Map::handleFlingGesture(float x, float y, float velocityX, float velocityY) {
  cancelCameraAnimation();
  if (!finite({x, y, velocityX, velocityY})) return;
  View& view = m_impl->view;
  // Ground velocity from a short step of the pointer.
  constexpr double h = 0.01;
  glm::dvec2 a, b;
  if (!view.screenToGroundPlane(x, y, a) || !view.screenToGroundPlane(x + velocityX * h, y + velocityY * h, b)) return;
  // The centre moves against the pointer, hence a − b. At 500 pixels per second the step is 5
  // pixels; at 2 m per pixel, looking straight down, that is 10 m, or 1000 m/s.
  const glm::dvec2 velocity = (a - b) / h;
  if (!finite({velocity.x, velocity.y})) return;
  // Near the horizon a few pixels span a great distance, so such flings are dropped. As a fling
  // covers a quarter of its velocity, an accepted one travels at most a quarter of this limit.
  if (glm::length(velocity) > Impl::maxGroundDistance(view)) return;
  m_impl->fling.start(velocity);
  m_impl->platform->requestRender();
}

void Map::handlePinchGesture(float x, float y, float scale, float velocity) {
  cancelCameraAnimation();
  // The logarithm below needs a positive scale.
  if (!finite({x, y, scale}) || !(scale > 0)) return;
  // Each zoom level doubles the world's size in pixels, so a scale of 2 adds one level and 0.5
  // takes one away. The view clamps the sum.
  m_impl->keepGroundPoint(x, y, [&](View& view) { view.setZoom(view.getZoom() + std::log2(scale)); });
  m_impl->platform->requestRender();
}

void Map::handleRotateGesture(float x, float y, float radians) {
  cancelCameraAnimation();
  if (!finite({x, y, radians})) return;
  // The angle is added to the present rotation, and setRotation keeps the sum in range however
  // many turns add up.
  m_impl->keepGroundPoint(x, y, [&](View& view) { view.setRotation(view.getRotation() + radians); });
  m_impl->platform->requestRender();
}

// Changes made directly through this reference do not stop a running animation, which may then
// overwrite them.
View& Map::getView() { return m_impl->view; }
Platform& Map::getPlatform() { return *m_impl->platform; }

}  // namespace Tangram
