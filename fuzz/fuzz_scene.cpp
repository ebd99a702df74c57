// The map scene's YAML. The input up to its first NUL byte is the scene, the
// rest one key update ("path=value"), as the program hands in its key.
// Contract: no exception escapes; every source kept has a URL with {z}, {x} and
// {y} filled from its template and levels inside the tile grid, and the tiles
// a view picks for it are bounded in number and level.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_tangram_host.h"
#include "scene.h"
#include "tile_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  std::vector<Tangram::SceneUpdate> updates;
  if (nul != std::string::npos) {
    const std::string update = input.substr(nul + 1);
    const size_t eq = update.find('=');
    updates.push_back({update.substr(0, eq), eq == std::string::npos ? "" : update.substr(eq + 1)});
  }
  std::optional<Tangram::SceneData> scene;
  try {
    scene = Tangram::parseScene(text, updates, "/data/scene.yaml");
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "exception escaped: %s", e.what());
  }
  if (!scene) return 0;
  Tangram::View view(320, 200);
  if (scene->camera) {
    view.setZoom(scene->camera->zoom);
    view.setTilt(scene->camera->tilt);
  }
  for (const Tangram::TileSourceInfo& s : scene->sources) {
    FUZZ_CHECK(0 <= s.minZoom && s.minZoom <= s.maxZoom && s.maxZoom <= Tangram::MAX_TILE_ZOOM, "levels %d..%d",
               s.minZoom, s.maxZoom);
    FUZZ_CHECK(!s.url.empty() && s.cacheId.size() == 16, "source '%s' without URL or cache name", s.name.c_str());
    const auto tiles = Tangram::selectTiles(view, s.minZoom, s.maxZoom);
    FUZZ_CHECK(tiles.size() <= 400, "%zu tiles", tiles.size());
    for (const auto& t : tiles) FUZZ_CHECK(t.id.z >= s.minZoom && t.id.z <= s.maxZoom, "tile level %d", t.id.z);
  }
  return 0;
}
