/*
 * Ties the platform, scene, camera animations, tiles and renderer together. A loaded scene is
 * parsed in the request's callback and left in a slot guarded by a mutex; the next update takes it
 * out and applies it. A serial number per request lets only the newest answer count. In update the
 * animations run before the tiles, so that tiles are chosen for the camera about to be drawn.
 */
#include "map_impl.h"

#include <cstdlib>

namespace Tangram {

// The tile manager is built from the member, since p has already been moved from.
Map::Impl::Impl(std::unique_ptr<Platform> p)
    : platform(std::move(p)), tiles(std::make_unique<TileManager>(*platform, tileCacheFolder())) {}

Map::Impl::~Impl() {
  // No response may arrive while the parts below go away.
  if (platform) platform->shutdown();
  if (glSetUp) {
    tiles->releaseTextures();
    renderer.release();
  }
  // The tile manager was given a reference to the platform, so it goes first.
  tiles.reset();
}

// Only absolute paths are accepted; if neither variable holds one, the result is empty.
std::string Map::Impl::tileCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Quellon/tiles";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/Quellon/tiles";
  return {};
}

void Map::Impl::loadSceneAsync(const std::string& url, bool useScenePosition, const std::vector<SceneUpdate>& updates) {
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(sceneSlot->mutex);
    // Makes the answers to all earlier requests stale.
    serial = ++sceneSlot->serial;
  }
  // A weak pointer, so that a pending request does not keep the slot alive. The raw platform
  // pointer relies on the shutdown in the destructor.
  std::weak_ptr<tSceneSlot> weak = sceneSlot;
  Platform* p = platform.get();
  platform->startUrlRequest(url, [weak, p, url, useScenePosition, updates, serial](UrlResponse&& response) {
    auto slot = weak.lock();
    if (!slot) return;
    std::optional<SceneData> scene;
    if (response.error) {
      logMsg("Scene: cannot load '%s': %s", url.c_str(), response.error);
    } else if (response.content.size() > MAX_SCENE_BYTES) {
      // A scene is a page of YAML: one far larger would only keep this thread
      // (and a close waiting for it) busy parsing.
      logMsg("Scene: cannot load '%s': %zu bytes, more than a scene", url.c_str(), response.content.size());
    } else {
      // Parsed before the lock is taken, so that update does not wait for it.
      scene = parseScene(std::string(response.content.begin(), response.content.end()), updates, url);
    }
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (serial != slot->serial) return;
      // Set for a failed load too, or isLoadingScene would stay true; the scene in use then
      // remains.
      slot->answered = serial;
      if (!scene) return;
      slot->scene = std::move(scene);
      slot->useScenePosition = useScenePosition;
    }
    p->requestRender();
  });
}

void Map::Impl::setupGL() {
  renderer.setup();
  glSetUp = true;
}

bool Map::Impl::update(double dt) {
  std::optional<SceneData> loaded;
  bool usePosition = false;
  {
    std::lock_guard<std::mutex> lock(sceneSlot->mutex);
    // Takes the scene and leaves the slot empty, so each one is applied once and the lock is held
    // only briefly.
    loaded.swap(sceneSlot->scene);
    usePosition = sceneSlot->useScenePosition;
  }
  if (loaded) {
    scene = std::move(*loaded);
    if (usePosition && scene.camera) {
      ease.cancel();
      fling.cancel();
      const CameraPosition& c = *scene.camera;
      // With zero seconds the camera is applied inside this call, clamped like any eased target.
      ease.start(view, c, 0.0f, EaseType::linear);
    }
    tiles->setSource(scene.sources.empty() ? std::nullopt : std::optional<TileSourceInfo>(scene.sources.front()));
  }
  bool moving = ease.step(view, dt);
  // The step stands on the left of the || so that it runs even while moving is already true.
  moving = fling.step(view, dt) || moving;
  const bool loading = tiles->update(view);
  return moving || loading;
}

bool Map::Impl::isLoadingScene() const {
  std::lock_guard<std::mutex> lock(sceneSlot->mutex);
  // A scene that has arrived but not yet been picked up by update still counts as loading.
  return sceneSlot->answered != sceneSlot->serial || sceneSlot->scene.has_value();
}

void Map::Impl::render() { renderer.draw(view, scene, tiles.get()); }

// Applies a change and then shifts the centre so that the ground under (x, y) stays there. If that
// point was 100 m east of the centre and zooming in makes it 50 m, the centre moves 50 m east. If
// the pixel misses the ground before or after, the change stands without a shift.
void Map::Impl::keepGroundPoint(double x, double y, const std::function<void(View&)>& change) {
  glm::dvec2 before;
  const bool hit = view.screenToGroundPlane(x, y, before);
  change(view);
  glm::dvec2 after;
  if (!hit || !view.screenToGroundPlane(x, y, after)) return;
  const glm::dvec3& pos = view.getPosition();
  view.setPosition(pos.x + before.x - after.x, pos.y + before.y - after.y);
}

}  // namespace Tangram
