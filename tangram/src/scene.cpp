/*
 * Turns a scene's YAML text into SceneData. parseScene applies the updates to the node tree first,
 * so colours, camera, globals and sources are all read with the overrides in place. A bad colour,
 * camera or source is logged and passed over; unreadable text, a root that is no map, or a YAML
 * error outside those entries gives no scene. Globals are filled into a source's URL once, here,
 * while tileUrl puts in the level, column and row for each tile later.
 */
#include "scene.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

namespace Tangram {

namespace {

std::string urlEncode(const std::string& s) {
  std::string out;
  // Unsigned, so a byte past 127 is valid for isalnum and prints as two hex digits; a space
  // becomes %20.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Sets the node at a dotted path, making the maps on the way.
void applyUpdate(YAML::Node root, const SceneUpdate& update) {
  std::vector<std::string> keys;
  size_t from = 0;
  for (;;) {
    const size_t dot = update.path.find('.', from);
    // Without a further dot the count is still huge, so substr takes the rest: "global.key" gives
    // "global" and "key".
    keys.push_back(update.path.substr(from, dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  YAML::Node value;
  try {
    // Read as YAML so that an update can put in a whole map or list; text that does not parse is
    // kept as a string.
    value = YAML::Load(update.value);
  } catch (const YAML::Exception&) {
    value = YAML::Node(update.value);
  }
  // A key is text, whatever it looks like in YAML (empty, a number, a date).
  if (!value.IsDefined() || value.IsNull() || value.IsScalar()) value = YAML::Node(update.value);
  // Assigning to a yaml-cpp Node makes the old node refer to the new one, so walking down with a
  // single variable would rewrite the tree. The vector keeps a separate handle for each level.
  std::vector<YAML::Node> chain{root};
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    YAML::Node next = chain.back()[keys[i]];
    // A scalar, a list or nothing at this key gives way to an empty map.
    if (!next.IsMap()) {
      chain.back()[keys[i]] = YAML::Node(YAML::NodeType::Map);
      next = chain.back()[keys[i]];
    }
    chain.push_back(next);
  }
  chain.back()[keys.back()] = value;
}

bool parseColor(const YAML::Node& node, glm::vec4& out) {
  if (!node || !node.IsScalar()) return false;
  const std::string s = node.as<std::string>();
  unsigned r, g, b, a = 255;
  // The length is tested as well because %2x also accepts a single digit. "#ff8000" gives about
  // (1, 0.5, 0) with alpha left at 255, that is 1.
  if (s.size() == 7 && std::sscanf(s.c_str(), "#%2x%2x%2x", &r, &g, &b) == 3) {
  } else if (s.size() == 9 && std::sscanf(s.c_str(), "#%2x%2x%2x%2x", &r, &g, &b, &a) == 4) {
  } else {
    return false;
  }
  out = glm::vec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  return true;
}

// Keeps the slash: "maps/dark.yaml" gives "maps/", and a bare file name gives an empty folder.
std::string folderOf(const std::string& sceneUrl) {
  const size_t slash = sceneUrl.find_last_of('/');
  return slash == std::string::npos ? std::string() : sceneUrl.substr(0, slash + 1);
}

// Fills {global.NAME}; false (with the name) when one is missing or empty.
bool fillGlobals(const std::string& in, const YAML::Node& globals, std::string& out, std::string& missing) {
  out.clear();
  size_t at = 0;
  for (;;) {
    const size_t open = in.find("{global.", at);
    if (open == std::string::npos) break;
    const size_t close = in.find('}', open);
    if (close == std::string::npos) break;
    out.append(in, at, open - at);
    // 8 is the length of "{global.". An opening without a closing brace ends the loop and stays in
    // the text as it is.
    const std::string name = in.substr(open + 8, close - open - 8);
    std::string value;
    if (globals && globals.IsMap() && globals[name] && globals[name].IsScalar())
      value = globals[name].as<std::string>();
    if (value.empty()) {
      missing = "global." + name;
      return false;
    }
    out += urlEncode(value);
    at = close + 1;
  }
  out.append(in, at, std::string::npos);
  return true;
}

// Gives the same number for the same text in every run, which std::hash does not promise; changing
// it would orphan the cached tiles.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

}  // namespace

// One pass over the template: with z 3, x 4 and y 2, "{z}/{x}/{y}.png" becomes "3/4/2.png". Other
// braces are copied as they stand.
std::string tileUrl(const std::string& urlTemplate, int z, int x, int y) {
  std::string out;
  out.reserve(urlTemplate.size() + 16);
  for (size_t i = 0; i < urlTemplate.size(); ++i) {
    if (urlTemplate[i] == '{' && i + 2 < urlTemplate.size() && urlTemplate[i + 2] == '}') {
      const char c = urlTemplate[i + 1];
      if (c == 'z' || c == 'x' || c == 'y') {
        out += std::to_string(c == 'z' ? z : c == 'x' ? x : y);
        // With the loop's own step this passes the three characters of the placeholder.
        i += 2;
        continue;
      }
    }
    out.push_back(urlTemplate[i]);
  }
  return out;
}

std::optional<SceneData> parseScene(const std::string& text, const std::vector<SceneUpdate>& updates,
                                    const std::string& sceneUrl) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from 0.
    logMsg("Scene: cannot read the scene: line %d: %s", e.mark.line + 1, e.msg.c_str());
    return std::nullopt;
  }
  if (!root.IsMap()) {
    logMsg("Scene: the scene is not a map of keys");
    return std::nullopt;
  }
  SceneData scene;
  try {
    for (const SceneUpdate& u : updates) applyUpdate(root, u);

    const YAML::Node colors = root["colors"];
    if (colors && colors.IsMap()) {
      const std::pair<const char*, glm::vec4*> fields[] = {{"background", &scene.background},
                                                           {"land", &scene.land},
                                                           {"coast", &scene.coast},
                                                           {"borders", &scene.borders}};
      for (const auto& f : fields) {
        // parseColor writes on success alone, so a bad colour leaves the default.
        if (colors[f.first] && !parseColor(colors[f.first], *f.second)) {
          logMsg("Scene: colour '%s' is not #rrggbb or #rrggbbaa", f.first);
        }
      }
    }

    const YAML::Node cam = root["camera"];
    if (cam && cam.IsMap()) {
      try {
        CameraPosition c;
        const YAML::Node pos = cam["position"];
        if (pos && pos.IsSequence() && pos.size() >= 2) {
          c.longitude = pos[0].as<double>();
          c.latitude = pos[1].as<double>();
        }
        c.zoom = cam["zoom"] ? cam["zoom"].as<float>() : 3.0f;
        // The file has degrees, CameraPosition radians: 45 becomes about 0.785.
        c.tilt = cam["tilt"] ? static_cast<float>(cam["tilt"].as<double>() * M_PI / 180.0) : 0.0f;
        c.rotation = cam["rotation"] ? static_cast<float>(cam["rotation"].as<double>() * M_PI / 180.0) : 0.0f;
        // YAML reads .nan and .inf as numbers; with one of them in the position or zoom the scene
        // gets no camera.
        if (std::isfinite(c.longitude) && std::isfinite(c.latitude) && std::isfinite(c.zoom)) scene.camera = c;
      } catch (const YAML::Exception& e) {
        logMsg("Scene: camera ignored: %s", e.msg.c_str());
      }
    }

    const YAML::Node sources = root["sources"];
    if (sources && sources.IsSequence()) {
      for (const YAML::Node& s : sources) {
        TileSourceInfo info;
        // Caught for each source, so a value of the wrong type costs that source and not the
        // scene.
        try {
          info.name = s["name"] ? s["name"].as<std::string>() : "tiles";
          const std::string url = s["url"] ? s["url"].as<std::string>() : "";
          if (s["min_zoom"]) info.minZoom = s["min_zoom"].as<int>();
          if (s["max_zoom"]) info.maxZoom = s["max_zoom"].as<int>();
          if (url.find("{z}") == std::string::npos || url.find("{x}") == std::string::npos ||
              url.find("{y}") == std::string::npos) {
            logMsg("Scene: tile source '%s' has no {z}/{x}/{y} URL", info.name.c_str());
            continue;
          }
          std::string missing;
          if (!fillGlobals(url, root["global"], info.url, missing)) {
            logMsg("Scene: tile source '%s' is off: %s is empty", info.name.c_str(), missing.c_str());
            continue;
          }
          const Url parsed(info.url);
          // In the scene "maps/dark.yaml", "tiles/{z}/{x}/{y}.png" becomes
          // "maps/tiles/{z}/{x}/{y}.png"; a path from the root stays.
          if (!parsed.hasScheme() && !info.url.empty() && info.url[0] != '/') info.url = folderOf(sceneUrl) + info.url;
          // Parsed again because the folder may have brought a scheme along: a relative source of
          // a scene from the web is fetched from the web too.
          const std::string scheme = Url(info.url).scheme();
          info.isFile = scheme.empty() || scheme == "file";
          char id[17];
          // Hashes the template rather than the filled URL, so a new key finds the same cache
          // folder and no key shows in a path.
          std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(fnv1a(url)));
          info.cacheId = id;
          // Levels past the tile grid's deepest would only be divided without end.
          if (info.minZoom < 0 || info.minZoom > MAX_TILE_ZOOM || info.maxZoom < 0 || info.maxZoom > MAX_TILE_ZOOM) {
            logMsg("Scene: tile source '%s': zoom levels %d to %d taken into 0 to %d", info.name.c_str(), info.minZoom,
                   info.maxZoom, MAX_TILE_ZOOM);
          }
          info.minZoom = std::clamp(info.minZoom, 0, MAX_TILE_ZOOM);
          // Comes after minZoom, its lower bound: levels 30 to 5 become 22 to 22.
          info.maxZoom = std::clamp(info.maxZoom, info.minZoom, MAX_TILE_ZOOM);
          scene.sources.push_back(std::move(info));
        } catch (const YAML::Exception& e) {
          logMsg("Scene: tile source '%s' ignored: %s", info.name.c_str(), e.msg.c_str());
        }
      }
    }
  } catch (const YAML::Exception& e) {
    logMsg("Scene: %s", e.msg.c_str());
    return std::nullopt;
  }
  return scene;
}

}  // namespace Tangram
