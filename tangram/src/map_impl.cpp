#include "map_impl.h"

namespace Tangram {

Map::Impl::Impl(std::unique_ptr<Platform> p) : platform(std::move(p)) {}

Map::Impl::~Impl() {
  if (platform) platform->shutdown();
}

void Map::Impl::loadSceneAsync(const std::string& url, bool useScenePosition, const std::vector<SceneUpdate>& updates) {}

void Map::Impl::setupGL() {}

bool Map::Impl::update(double dt) {
  bool moving = ease.step(view, dt);
  moving = fling.step(view, dt) || moving;
  return moving;
}

void Map::Impl::render() {}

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
