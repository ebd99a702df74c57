// The built-in world basemap (Natural Earth land, coastlines and borders), read
// from the asset that scripts/make-basemap.sh writes and the build embeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

namespace Tangram {

struct BasemapData {
  std::vector<glm::vec2> land;     // projected metres, three per triangle
  std::vector<glm::vec2> coast;    // projected metres, two per line segment
  std::vector<glm::vec2> borders;  // the same
};

// Decodes an asset; false with the reason for a damaged one.
bool decodeBasemap(const unsigned char* data, size_t size, BasemapData& out, std::string& why);

// The embedded world, decoded once on first use (thread-safe); empty if damaged.
const BasemapData& worldBasemap();

}  // namespace Tangram
