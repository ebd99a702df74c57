// The built-in world basemap (Natural Earth land, coastlines and borders), read
// from the asset that scripts/make-basemap.sh writes and the build embeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Tangram {

struct BasemapData {
  std::vector<glm::vec2> land;     // projected metres, three per triangle
  std::vector<glm::vec2> coast;    // projected metres, two per line segment
  std::vector<glm::vec2> borders;  // the same
};

// Primitives sorted into the cells of a grid over the square world, so that a
// view draws only the cells it sees: one vertex array, one range per cell.
struct BasemapChunks {
  struct Range {
    int first = 0;
    int count = 0;
    glm::vec4 bounds{0.0f};  // west, south, east, north of what the range holds
  };
  std::vector<glm::vec2> vertices;
  std::vector<Range> ranges;  // empty cells left out
};
// verticesPerPrimitive: 3 for triangles, 2 for line segments.
BasemapChunks chunkBasemap(const std::vector<glm::vec2>& primitives, int verticesPerPrimitive, int grid = 16);

// Decodes an asset; false with the reason for a damaged one.
bool decodeBasemap(const unsigned char* data, size_t size, BasemapData& out, std::string& why);

enum class BasemapDetail { coarse, fine };  // Natural Earth 1:110 million, 1:50 million
// Views below this zoom draw the coarse world: the fine one would only cost time.
constexpr float BASEMAP_FINE_ZOOM = 5.0f;

// The embedded world, decoded once on first use (thread-safe); empty if damaged.
const BasemapData& worldBasemap(BasemapDetail detail = BasemapDetail::fine);

}  // namespace Tangram
