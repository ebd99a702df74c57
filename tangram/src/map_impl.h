// The parts of a Map: its platform, view, camera animations, scene and drawing.
#pragma once

#include <functional>
#include <memory>

#include "camera_animation.h"
#include "tangram/map.h"

namespace Tangram {

struct Map::Impl {
  explicit Impl(std::unique_ptr<Platform> p);
  ~Impl();

  void loadSceneAsync(const std::string& url, bool useScenePosition, const std::vector<SceneUpdate>& updates);
  void setupGL();
  bool update(double dt);
  void render();

  // Runs change on the view and then moves the centre so that the ground point
  // under (x, y) stays there (about the centre when (x, y) shows no ground).
  void keepGroundPoint(double x, double y, const std::function<void(View&)>& change);

  // How far from the point below the eye the ground is drawn and dragged.
  static double maxGroundDistance(const View& view) { return view.getCameraDistance() * 60.0; }

  std::unique_ptr<Platform> platform;
  View view;
  CameraEase ease;
  CameraFling fling;
};

}  // namespace Tangram
