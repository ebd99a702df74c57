// One change applied to a scene after it is read: a dotted path of keys and a
// new value as YAML text ("global.sdk_mapzen_api_key", "abc").
#pragma once

#include <string>

namespace Tangram {

struct SceneUpdate {
  SceneUpdate() = default;
  SceneUpdate(std::string p, std::string v) : path(std::move(p)), value(std::move(v)) {}
  std::string path;
  std::string value;
};

}  // namespace Tangram
