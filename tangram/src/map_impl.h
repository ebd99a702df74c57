// The parts of a Map: its platform, view, camera animations, scene and drawing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "camera_animation.h"
#include "renderer.h"
#include "scene.h"
#include "tangram/map.h"
#include "tile_manager.h"

namespace Tangram {

struct Map::Impl {
  explicit Impl(std::unique_ptr<Platform> p);
  ~Impl();

  void loadSceneAsync(const std::string& url, bool useScenePosition, const std::vector<SceneUpdate>& updates);
  void setupGL();
  bool update(double dt);
  void render();
  bool isLoadingScene() const;

  // Runs change on the view and then moves the centre so that the ground point
  // under (x, y) stays there (about the centre when (x, y) shows no ground).
  void keepGroundPoint(double x, double y, const std::function<void(View&)>& change);

  static constexpr size_t MAX_SCENE_BYTES = size_t(1) << 20;
  // How far from the point below the eye the ground is drawn and dragged.
  static double maxGroundDistance(const View& view) { return view.getCameraDistance() * 60.0; }
  // $XDG_CACHE_HOME/Quellon/tiles, or ~/.cache/Quellon/tiles; empty without either.
  static std::string tileCacheFolder();

  // A scene read by the platform's thread, waiting for the next update.
  struct tSceneSlot {
    std::mutex mutex;
    std::optional<SceneData> scene;
    bool useScenePosition = false;
    uint64_t serial = 0;    // of the last load asked for; older answers are dropped
    uint64_t answered = 0;  // serial of the last load read or refused
  };

  std::unique_ptr<Platform> platform;
  View view;
  CameraEase ease;
  CameraFling fling;
  std::shared_ptr<tSceneSlot> sceneSlot = std::make_shared<tSceneSlot>();
  SceneData scene;
  std::unique_ptr<TileManager> tiles;
  Renderer renderer;
  bool glSetUp = false;
};

}  // namespace Tangram
