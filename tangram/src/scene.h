// The scene file: background and basemap colours, the start camera and the
// raster tile sources. YAML:
//
//   global: { sdk_mapzen_api_key: "" }
//   camera: { position: [lng, lat], zoom: 4, tilt: 0, rotation: 0 }   # degrees
//   colors: { background: "#rrggbb", land: ..., coast: ..., borders: ... }
//   sources:
//     - name: streets
//       url: "https://host/{z}/{x}/{y}.png?api_key={global.sdk_mapzen_api_key}"
//       min_zoom: 0
//       max_zoom: 19
//
// {global.NAME} in a URL is replaced by that global, URL-encoded; a source whose
// URL names an empty or missing global is left out (no key, no tiles). A URL
// without a scheme is a path relative to the scene's folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "tangram/map.h"
#include "tangram/scene_update.h"

namespace Tangram {

// The deepest tile level a source may name; levels outside 0 to this are taken
// into it.
constexpr int MAX_TILE_ZOOM = 22;

struct TileSourceInfo {
  std::string name;
  std::string url;      // with the globals filled in: may hold a key, never log it
  std::string cacheId;  // names the source's disk cache; made without the globals
  int minZoom = 0;
  int maxZoom = 19;
  bool isFile = false;  // tiles read from disk: no disk cache
};

struct SceneData {
  glm::vec4 background{0.06f, 0.10f, 0.15f, 1.0f};
  glm::vec4 land{0.16f, 0.20f, 0.24f, 1.0f};
  glm::vec4 coast{0.33f, 0.40f, 0.46f, 1.0f};
  glm::vec4 borders{0.45f, 0.50f, 0.56f, 1.0f};
  std::optional<CameraPosition> camera;
  std::vector<TileSourceInfo> sources;
};

// Reads a scene's text with the updates applied. Errors are logged with logMsg
// (never the values of globals) and give nullopt; a bad entry is skipped.
std::optional<SceneData> parseScene(const std::string& text, const std::vector<SceneUpdate>& updates,
                                    const std::string& sceneUrl);

// The URL of one tile: {z}, {x} and {y} replaced.
std::string tileUrl(const std::string& urlTemplate, int z, int x, int y);

}  // namespace Tangram
