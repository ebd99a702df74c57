#include "basemap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "tangram/map_projection.h"
#include "tangram/platform.h"

extern "C" {
extern const unsigned char tangram_world_basemap[];
extern const size_t tangram_world_basemap_size;
}

namespace Tangram {

namespace {

class tReader {
 public:
  tReader(const std::vector<unsigned char>& b) : m_b(b) {}
  bool u32(uint32_t& v) {
    if (m_at + 4 > m_b.size()) return false;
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
    if (out.size() > (64u << 20)) rc = Z_MEM_ERROR;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

glm::vec2 toMeters(uint16_t qx, uint16_t qy) {
  const double lon = qx / 65535.0 * 360.0 - 180.0;
  const double lat = std::clamp(qy / 65535.0 * 180.0 - 90.0, -MapProjection::MAX_LATITUDE, MapProjection::MAX_LATITUDE);
  const ProjectedMeters m = MapProjection::lngLatToProjectedMeters({lon, lat});
  return {static_cast<float>(m.x), static_cast<float>(m.y)};
}

}  // namespace

bool decodeBasemap(const unsigned char* data, size_t size, BasemapData& out, std::string& why) {
  out = BasemapData();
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
    if (!r.u32(kind) || !r.u32(nVerts) || nVerts > r.left() / 4) {
      why = "cut short";
      return false;
    }
    std::vector<glm::vec2> verts(nVerts);
    std::vector<uint32_t> edge(nVerts);  // bit 0 on the antimeridian cut, bit 1 on the south edge
    uint16_t qx = 0, qy = 0;
    for (uint32_t i = 0; i < nVerts; ++i) {
      int16_t dx = 0, dy = 0;
      r.i16(dx);
      r.i16(dy);
      qx = static_cast<uint16_t>(qx + dx);
      qy = static_cast<uint16_t>(qy + dy);
      verts[i] = toMeters(qx, qy);
      edge[i] = (qx == 0 || qx == 65535 ? 1u : 0u) | (qy == 0 ? 2u : 0u);
    }
    if (!r.u32(nRuns) || nRuns > r.left() / 4) {
      why = "cut short";
      return false;
    }
    std::vector<glm::vec2>& lines = kind == 1 ? out.coast : out.borders;
    uint64_t first = 0;
    for (uint32_t i = 0; i < nRuns; ++i) {
      uint32_t len = 0;
      r.u32(len);
      if (first + len > nVerts) {
        why = "run past the vertices";
        return false;
      }
      for (uint32_t k = 1; k < len; ++k) {
        // Polygons are cut at ±180° and closed along the south pole: those edges
        // are no coast.
        if (edge[first + k - 1] & edge[first + k]) continue;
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
      index += static_cast<int32_t>(step);
      if (index < 0 || index >= nVerts) {
        why = "index past the vertices";
        return false;
      }
      if (kind == 1) out.land.push_back(verts[index]);
    }
    if (kind == 1 && out.land.size() % 3 != 0) {
      why = "incomplete triangle";
      return false;
    }
  }
  return true;
}

const BasemapData& worldBasemap() {
  static std::once_flag once;
  static BasemapData data;
  std::call_once(once, [] {
    std::string why;
    if (!decodeBasemap(tangram_world_basemap, tangram_world_basemap_size, data, why)) {
      logMsg("Basemap: the built-in world is damaged: %s", why.c_str());
    }
  });
  return data;
}

}  // namespace Tangram
