// The camera over the Web Mercator plane: a perspective camera that looks at a
// centre point from a distance set by the zoom, turned by a rotation about the
// vertical and tilted away from straight down.
//
// The GL frame of the matrices: x east, y north, in metres relative to the
// centre; z metres above the ground. At rotation r, screen-right is (cos r, sin r)
// and screen-up is (−sin r, cos r). Screen positions are pixels from the top left.
// Plain maths, no GL: usable without a context.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <vector>

#include "tangram/map_projection.h"

namespace Tangram {

class View {
 public:
  static constexpr float MIN_ZOOM = 0.0f;
  static constexpr float MAX_ZOOM = 20.0f;
  static constexpr float MAX_TILT = 1.3613568165555772f;  // 78°
  // Pixels of one tile at integer zoom: the world is 256 × 2^zoom pixels wide.
  static constexpr double TILE_PIXELS = 256.0;
  // Vertical field of view, radians.
  static constexpr double FIELD_OF_VIEW = 0.7853981633974483;  // 45°

  View(int width = 800, int height = 600);

  // Viewport in pixels; sizes below 1 are taken as 1.
  void setSize(int width, int height);
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }

  // Centre in projected metres: x is wrapped onto the one world, y is kept inside
  // the square world. Non-finite values are ignored.
  void setPosition(double x, double y);
  // (x, y, 0): the centre of the view in projected metres.
  const glm::dvec3& getPosition() const { return m_pos; }

  // Clamped to [MIN_ZOOM, MAX_ZOOM]; non-finite values are ignored.
  void setZoom(float zoom);
  float getZoom() const { return m_zoom; }
  // Radians, kept inside (−2π, 2π) with fmod; non-finite values are ignored.
  void setRotation(float radians);
  float getRotation() const { return m_rotation; }
  // Radians, clamped to [0, MAX_TILT]; non-finite values are ignored.
  void setTilt(float radians);
  float getTilt() const { return m_tilt; }

  // Metres per pixel at the centre, and the camera's distance from the centre.
  double getMetersPerPixel() const;
  double getCameraDistance() const;
  // Eye position in the GL frame.
  glm::dvec3 getEye() const;

  // Rebuilds the matrices when something changed since the last call.
  void updateMatrices();
  bool matricesDirty() const { return m_dirty; }
  const glm::mat4& getViewMatrix();
  const glm::mat4& getProjectionMatrix();
  // Maps (metres from the centre, height in metres) to clip space.
  const glm::mat4& getViewProjectionMatrix();
  // The same in double precision, for the conversions.
  const glm::dmat4& getViewProjectionMatrixD();

  // Projected metres relative to the centre, the shorter way around the globe.
  glm::dvec2 getRelativeMeters(glm::dvec2 projectedMeters) const;

  // Screen position of a point at an altitude in metres; outsideViewport is set
  // when it lies behind the camera or off the viewport. With clipToViewport an
  // outside point is moved onto the viewport's edge in its direction.
  glm::vec2 lngLatAltToScreenPosition(double lng, double lat, double altitude, bool& outsideViewport,
                                      bool clipToViewport);
  glm::vec2 lngLatToScreenPosition(double lng, double lat, bool& outsideViewport, bool clipToViewport) {
    return lngLatAltToScreenPosition(lng, lat, 0.0, outsideViewport, clipToViewport);
  }

  // Ground point under a screen position, in metres relative to the centre; false
  // when the ray from the eye does not meet the ground (above the horizon).
  bool screenToGroundPlane(double x, double y, glm::dvec2& relativeMeters);
  // The same as longitude and latitude; the longitude is wrapped to [−180, 180].
  bool screenPositionToLngLat(double x, double y, double& lng, double& lat);

  // The part of the ground inside the view, no farther than maxDistance from the
  // point below the eye: a convex polygon in metres relative to the centre.
  std::vector<glm::dvec2> visibleGround(double maxDistance);

 private:
  int m_width = 1;
  int m_height = 1;
  glm::dvec3 m_pos{0.0, 0.0, 0.0};
  float m_zoom = 0.0f;
  float m_rotation = 0.0f;
  float m_tilt = 0.0f;
  bool m_dirty = true;
  glm::dmat4 m_viewD{1.0};
  glm::dmat4 m_projD{1.0};
  glm::dmat4 m_viewProjD{1.0};
  glm::dmat4 m_invViewProjD{1.0};
  glm::mat4 m_view{1.0f};
  glm::mat4 m_proj{1.0f};
  glm::mat4 m_viewProj{1.0f};
};

}  // namespace Tangram
