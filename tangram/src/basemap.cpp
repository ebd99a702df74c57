/*
 * Turns the embedded, zlib-compressed world asset into triangles and line segments in projected
 * metres, and sorts such primitives into grid cells for drawing. decodeBasemap inflates the whole
 * body first, then walks it section by section through a bounds-checked reader; the first
 * inconsistency ends the decode with a reason. worldBasemap runs that decode once per detail level
 * and keeps the result for the life of the process. chunkBasemap does not depend on the decoding:
 * it takes a flat vertex array with a fixed number of vertices per primitive.
 */
#include "basemap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <glm/vec2.hpp>

#include "tangram/map_projection.h"
#include "tangram/platform.h"

extern "C" {
extern const unsigned char tangram_world_basemap_50m[];
extern const size_t tangram_world_basemap_50m_size;
extern const unsigned char tangram_world_basemap_110m[];
extern const size_t tangram_world_basemap_110m_size;
}

namespace Tangram {

namespace {

// Reads little-endian values from a vector it only refers to, so the vector must outlive the
// reader. A read that would pass the end returns false and leaves the position and the output
// untouched.
class tReader {
 public:
  tReader(const std::vector<unsigned char>& b) : m_b(b) {}
  bool u32(uint32_t& v) {
    if (m_at + 4 > m_b.size()) return false;
    // The top byte is widened to unsigned first: shifted by 24 as an int, a byte of 128 or more
    // would reach the sign bit.
    v = m_b[m_at] | m_b[m_at + 1] << 8 | m_b[m_at + 2] << 16 | static_cast<uint32_t>(m_b[m_at + 3]) << 24;
    m_at += 4;
    return true;
  }
  bool i16(int16_t& v) {
    if (m_at + 2 > m_b.size()) return false;
    v = static_cast<int16_t>(m_b[m_at] | m_b[m_at + 1] << 8);
    m_at += 2;
    return true;
  }
  size_t left() const { return m_b.size() - m_at; }

 private:
  const std::vector<unsigned char>& m_b;
  size_t m_at = 0;
};

// Appends to out and succeeds only if the zlib stream reaches its end. On truncated input inflate
// can make no more progress and returns an error code, which ends the loop.
bool inflateAll(const unsigned char* data, size_t size, std::vector<unsigned char>& out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  unsigned char chunk[65536];
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    // Caps the output at 64 MiB, so that a small input cannot expand without limit. The error code
    // both ends the loop and makes the result false.
    if (out.size() > (64u << 20)) rc = Z_MEM_ERROR;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Spreads 0..65535 over the full range of degrees: qx 65535 is 180° and qy 0 is −90°. The clamp is
// needed because the Mercator y of a pole is infinite.
glm::vec2 toMeters(uint16_t qx, uint16_t qy) {
  const double lon = qx / 65535.0 * 360.0 - 180.0;
  const double lat = std::clamp(qy / 65535.0 * 180.0 - 90.0, -MapProjection::MAX_LATITUDE, MapProjection::MAX_LATITUDE);
  const ProjectedMeters m = MapProjection::lngLatToProjectedMeters({lon, lat});
  return {static_cast<float>(m.x), static_cast<float>(m.y)};
}

}  // namespace

bool decodeBasemap(const unsigned char* data, size_t size, BasemapData& out, std::string& why) {
  out = BasemapData();
  // The size test comes first, so that the eight header bytes can be read.
  if (size < 8 || std::memcmp(data, "NVWB", 4) != 0 || data[4] != 1 || data[5] || data[6] || data[7]) {
    why = "not a version 1 basemap";
    return false;
  }
  std::vector<unsigned char> body;
  if (!inflateAll(data + 8, size - 8, body)) {
    why = "damaged compressed data";
    return false;
  }
  tReader r(body);
  uint32_t sections = 0;
  if (!r.u32(sections)) {
    why = "cut short";
    return false;
  }
  for (uint32_t s = 0; s < sections; ++s) {
    uint32_t kind, nVerts, nRuns, nIndex;
    // A vertex takes four bytes. Checking the count against what is left bounds the allocations
    // below and means the i16 reads in the loop cannot run out.
    if (!r.u32(kind) || !r.u32(nVerts) || nVerts > r.left() / 4) {
      why = "cut short";
      return false;
    }
    std::vector<glm::vec2> verts(nVerts);
    std::vector<uint32_t> edge(nVerts);  // bit 0 on the antimeridian cut, bit 1 on the south edge
    std::vector<uint16_t> lon(nVerts);
    uint16_t qx = 0, qy = 0;
    for (uint32_t i = 0; i < nVerts; ++i) {
      int16_t dx = 0, dy = 0;
      r.i16(dx);
      r.i16(dy);
      // Vertices are stored as steps from the previous one, starting at 0 in each section. The sum
      // wraps modulo 65536, so a step of −1 from 0 gives 65535.
      qx = static_cast<uint16_t>(qx + dx);
      qy = static_cast<uint16_t>(qy + dy);
      verts[i] = toMeters(qx, qy);
      edge[i] = (qx == 0 || qx == 65535 ? 1u : 0u) | (qy == 0 ? 2u : 0u);
      lon[i] = qx;
    }
    if (!r.u32(nRuns) || nRuns > r.left() / 4) {
      why = "cut short";
      return false;
    }
    std::vector<glm::vec2>& lines = kind == 1 ? out.coast : out.borders;
    // 64 bits wide, so that first + len cannot wrap and slip under nVerts.
    uint64_t first = 0;
    for (uint32_t i = 0; i < nRuns; ++i) {
      uint32_t len = 0;
      r.u32(len);
      if (first + len > nVerts) {
        why = "run past the vertices";
        return false;
      }
      // A run of 4 vertices gives at most 3 segments; a run of 0 or 1 gives none.
      for (uint32_t k = 1; k < len; ++k) {
        // Polygons are cut at ±180° and closed along the south pole: those edges
        // are no coast; a line that jumps across the antimeridian is no line.
        if (edge[first + k - 1] & edge[first + k]) continue;
        // Half the world is about 32767 steps: going from 65000 to 500 differs by 64500 and is
        // dropped.
        if (std::abs(lon[first + k] - lon[first + k - 1]) > 32767) continue;
        lines.push_back(verts[first + k - 1]);
        lines.push_back(verts[first + k]);
      }
      first += len;
    }
    if (!r.u32(nIndex) || nIndex > r.left() / 4) {
      why = "cut short";
      return false;
    }
    int64_t index = 0;
    for (uint32_t i = 0; i < nIndex; ++i) {
      uint32_t step = 0;
      r.u32(step);
      // Indices are signed steps from the previous index, so 0xFFFFFFFF means one back. The sum is
      // checked after each step, before it is used.
      index += static_cast<int32_t>(step);
      if (index < 0 || index >= nVerts) {
        why = "index past the vertices";
        return false;
      }
      if (kind == 1) out.land.push_back(verts[index]);
    }
    // Checked per section, so that leftover corners cannot shift the triangles of the next one.
    if (kind == 1 && out.land.size() % 3 != 0) {
      why = "incomplete triangle";
      return false;
    }
  }
  return true;
}

// Puts each primitive whole into the cell of its centre, so it may stick out of that cell; the
// bounds are therefore measured from the vertices, not taken from the grid. A trailing incomplete
// primitive is dropped. verticesPerPrimitive and grid must be positive.
BasemapChunks chunkBasemap(const std::vector<glm::vec2>& primitives, int verticesPerPrimitive, int grid) {
  const double half = MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS;
  const double cell = 2 * half / grid;
  std::vector<std::vector<size_t>> cells(static_cast<size_t>(grid) * grid);
  const size_t n = primitives.size() / verticesPerPrimitive;
  for (size_t i = 0; i < n; ++i) {
    glm::dvec2 c(0.0);
    for (int k = 0; k < verticesPerPrimitive; ++k) c += glm::dvec2(primitives[i * verticesPerPrimitive + k]);
    c /= verticesPerPrimitive;
    // A centre exactly on the east edge would give index grid, one too many; the clamp puts it in
    // the last column.
    const int cx = std::clamp(static_cast<int>((c.x + half) / cell), 0, grid - 1);
    const int cy = std::clamp(static_cast<int>((c.y + half) / cell), 0, grid - 1);
    cells[static_cast<size_t>(cy) * grid + cx].push_back(i);
  }
  BasemapChunks out;
  out.vertices.reserve(primitives.size());
  for (const auto& list : cells) {
    if (list.empty()) continue;
    BasemapChunks::Range r;
    r.first = static_cast<int>(out.vertices.size());
    // Starts inside out, so that the first vertex sets all four sides.
    glm::vec4 b(1e30f, 1e30f, -1e30f, -1e30f);
    for (size_t i : list) {
      for (int k = 0; k < verticesPerPrimitive; ++k) {
        const glm::vec2 v = primitives[i * verticesPerPrimitive + k];
        b = glm::vec4(std::min(b.x, v.x), std::min(b.y, v.y), std::max(b.z, v.x), std::max(b.w, v.y));
        out.vertices.push_back(v);
      }
    }
    r.count = static_cast<int>(out.vertices.size()) - r.first;
    r.bounds = b;
    out.ranges.push_back(r);
  }
  return out;
}

const BasemapData& worldBasemap(BasemapDetail detail) {
  static std::once_flag once[2];
  static BasemapData data[2];
  const int i = detail == BasemapDetail::fine ? 1 : 0;
  // Other callers wait here while the first one decodes. A failed decode is logged but counts as
  // done, so it is not tried again.
  std::call_once(once[i], [i] {
    std::string why;
    const bool ok = i == 1 ? decodeBasemap(tangram_world_basemap_50m, tangram_world_basemap_50m_size, data[i], why)
                           : decodeBasemap(tangram_world_basemap_110m, tangram_world_basemap_110m_size, data[i], why);
    if (!ok) logMsg("Basemap: the built-in world is damaged: %s", why.c_str());
  });
  return data[i];
}

}  // namespace Tangram
