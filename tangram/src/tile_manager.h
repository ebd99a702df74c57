// Raster tiles of one source: which tiles the view needs, fetching them through
// the platform (or the disk cache) off the GUI thread, decoding, and a memory
// cache bounded by its bytes. GUI thread, except the worker inside.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec4.hpp>

#include "image.h"
#include "scene.h"
#include "tangram/platform.h"
#include "tangram/view.h"

namespace Tangram {

struct VisibleTile {
  TileID id;            // x inside [0, 2^z)
  int worldOffset = 0;  // whole worlds east of the centre's world
};

// The tiles that cover the visible ground, each at the level whose pixels come
// closest to the screen's, no finer than maxZoom and none below minZoom.
// Nearest the centre first.
std::vector<VisibleTile> selectTiles(View& view, int minZoom, int maxZoom, size_t maxCount = 400);

// One quad to draw: an area in metres relative to the view's centre, and the
// part of a cached tile's image to put there.
struct DrawTile {
  TileID source;    // the cached tile whose image is drawn (the tile, or a parent)
  glm::dvec4 rect;  // west, south, east, north
  glm::vec4 uv;     // u0, v0 (west, north), u1, v1 (east, south)
};

class TileManager {
 public:
  struct Stats {
    size_t cached = 0;       // tiles held in memory
    size_t inFlight = 0;     // requested, not yet back
    size_t failed = 0;       // failed recently, not asked again yet
    size_t bytes = 0;        // memory held by cached tiles (pixels or textures)
    size_t peakWaiting = 0;  // most downloaded bytes that waited for the decoder at once
  };

  // Memory the cached tiles may hold, with room kept for the tiles on their way.
  static constexpr size_t DEFAULT_CACHE_BYTES = size_t(256) << 20;
  // Downloaded tile bytes waiting for the decoder; a tile past it is asked again later.
  static constexpr size_t MAX_WAITING_BYTES = size_t(64) << 20;

  // cacheFolder: where tiles are kept on disk (empty: no disk cache).
  TileManager(Platform& platform, std::string cacheFolder, size_t maxCachedBytes = DEFAULT_CACHE_BYTES);
  ~TileManager();

  void setSource(std::optional<TileSourceInfo> source);
  // Collects finished tiles, asks for the missing ones, cancels those no longer
  // needed and builds the draw list. True while tiles are still on their way.
  bool update(View& view);
  const std::vector<DrawTile>& drawList() const { return m_draw; }
  // True when every needed tile is drawn (by itself or a parent).
  bool coversView() const { return m_covers; }

  // GL context current: uploads decoded images, deletes evicted textures; the
  // texture of a cached tile (0 if none).
  void uploadTextures();
  unsigned texture(const TileID& id) const;
  void releaseTextures();  // GL context current, before the context goes

  bool isCached(const TileID& id) const { return m_cache.count(id) != 0; }
  Stats stats() const;
  // Memory of one cached tile of the given side, for reports.
  static size_t bytesPerTile(int side) { return static_cast<size_t>(side) * side * 4 + sizeof(Entry) + 64; }

  struct Shared;

 private:
  struct Entry {
    Image image;  // pixels until uploaded
    unsigned texture = 0;
    int width = 0, height = 0;
    uint64_t lastUsed = 0;
  };
  void request(const TileID& id, double now);
  void evict(size_t target);
  static size_t entryBytes(const Entry& e) { return static_cast<size_t>(e.width) * e.height * 4 + sizeof(Entry) + 64; }

  Platform& m_platform;
  std::string m_cacheFolder;
  size_t m_maxBytes;
  size_t m_bytes = 0;  // entryBytes of every cached tile
  std::optional<TileSourceInfo> m_source;
  uint64_t m_generation = 0;
  uint64_t m_frame = 0;
  std::map<TileID, Entry> m_cache;
  std::map<TileID, UrlRequestHandle> m_inFlight;  // handle 0: a disk read
  std::map<TileID, double> m_failedUntil;
  std::vector<unsigned> m_deadTextures;
  std::vector<DrawTile> m_draw;
  bool m_covers = false;
  std::shared_ptr<Shared> m_shared;
  std::thread m_worker;
};

}  // namespace Tangram
