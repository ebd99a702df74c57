// The map: a Web Mercator raster map drawn with OpenGL under a tilted
// perspective camera, with the built-in world basemap beneath the tiles of the
// scene's tile source. Call everything on one thread (the GUI thread), with the
// GL context current for setupGL and render. Camera and projection work without
// GL, so tests can drive a map that never renders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "tangram/map_projection.h"
#include "tangram/platform.h"
#include "tangram/scene_update.h"
#include "tangram/view.h"

namespace Tangram {

enum class EaseType : int { linear = 0, cubic = 1, quint = 2, sine = 3 };

// The eased fraction for a linear fraction t in [0, 1] (quint: 6t⁵ − 15t⁴ + 10t³).
float ease(EaseType type, float t);

struct CameraPosition {
  double longitude = 0.0;  // degrees
  double latitude = 0.0;   // degrees
  float zoom = 0.0f;
  float rotation = 0.0f;  // radians
  float tilt = 0.0f;      // radians, 0 looks straight down
};

class Map {
 public:
  explicit Map(std::unique_ptr<Platform> platform);
  // Stops the engine's threads, shuts the platform down and joins.
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Reads the scene through the platform in the background; the next update
  // applies it (and, with useScenePosition, its camera). Errors go to logMsg.
  void loadSceneAsync(const std::string& url, bool useScenePosition = false,
                      const std::vector<SceneUpdate>& updates = {});
  // True from loadSceneAsync until an update has applied its scene, or until the
  // load has failed; an older load overtaken by a newer one no longer counts.
  bool isLoadingScene() const;

  // GL context current: creates the GL objects and sets blending on
  // (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), depth test and culling off.
  void setupGL();
  void resize(int width, int height);
  // Advances animations by dt seconds (any dt: a huge one ends them) and asks for
  // the tiles of the view. Returns true while the camera is still moving.
  bool update(float dt);
  // Draws a frame into the current viewport. Leaves the GL state of setupGL.
  void render();

  int getViewportWidth() const;
  int getViewportHeight() const;

  // Camera. Latitude is kept within ±85.05112878°, zoom within the view's range;
  // non-finite values are ignored. Setting the camera ends an ease or fling.
  void setPosition(double lng, double lat);
  void getPosition(double& lng, double& lat) const;
  void setZoom(float zoom);
  float getZoom() const;
  void setRotation(float radians);
  float getRotation() const;
  void setTilt(float radians);
  float getTilt() const;

  // The current camera, also part-way through an ease.
  CameraPosition getCameraPosition() const;
  void setCameraPosition(const CameraPosition& camera);
  // Moves there over the given seconds (0 or less: at once); the longitude and the
  // rotation go the shorter way round.
  void setCameraPositionEased(const CameraPosition& camera, float seconds, EaseType ease = EaseType::quint);
  void cancelCameraAnimation();
  // True while an ease or a fling moves the camera; update advances them.
  bool isCameraAnimating() const;

  // Ground point under a screen pixel; false above the horizon.
  bool screenPositionToLngLat(double x, double y, double* lng, double* lat);
  // Screen pixel of a ground point; true when it is in front of the camera and
  // inside the viewport.
  bool lngLatToScreenPosition(double lng, double lat, double* x, double* y, bool clipToViewport = false);
  // The same for a point altM metres above the ground.
  bool lngLatAltToScreenPosition(double lng, double lat, double altM, double* x, double* y,
                                 bool clipToViewport = false);
  // Position in the GL frame of getViewProjectionMatrix: projected metres minus
  // the view's centre, not wrapped across the antimeridian.
  void lngLatToGlPosition(double lng, double lat, double* x, double* y);
  glm::mat4 getViewProjectionMatrix();

  // Gestures, in screen pixels. Each ends a running ease.
  // The ground point under (startX, startY) moves under (endX, endY).
  void handlePanGesture(float startX, float startY, float endX, float endY);
  // An inertial pan that decays, started with a pointer velocity in px/s.
  void handleFlingGesture(float x, float y, float velocityX, float velocityY);
  // Zooms by log2(scale) keeping the ground point under (x, y) in place.
  void handlePinchGesture(float x, float y, float scale, float velocity);
  // Turns the view by radians about the ground point under (x, y).
  void handleRotateGesture(float x, float y, float radians);

  View& getView();
  Platform& getPlatform();

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Tangram
