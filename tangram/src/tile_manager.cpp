/*
 * Picks the tiles a view needs, gets them from the disk cache or by URL, and keeps their images
 * within a byte budget. For a frame, update collects finished results, builds the draw list, drops
 * requests no longer needed, evicts, and asks for missing tiles. request hands a job to Shared,
 * whose worker decodes it, posts a result and asks for a render, which leads back to update.
 * uploadTextures then needs the GL context, so other methods queue dead textures for it. Shared's
 * mutex guards what the threads exchange; the cache and request maps stay with update's thread.
 */
#include "tile_manager.h"

#include <epoxy/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "regular_file.h"

namespace Tangram {

namespace {

constexpr double s_dC = MapProjection::EARTH_CIRCUMFERENCE_METERS;
constexpr size_t s_uMaxInFlight = 48;
// A file of the disk cache past this is no tile (the URL client's bound).
constexpr size_t s_uMaxTileFile = 32u << 20;
// How long a failed tile is left alone before it counts as missing again.
constexpr double s_dRetrySeconds = 30.0;

// A steady clock, so setting the system time neither shortens nor stretches the waits.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Tests a west, south, east, north rectangle against a convex polygon by looking for a line that
// separates them. The bounding boxes settle the rectangle's own two directions, the loop the
// polygon's edges. Touching counts as meeting. The polygon must not be empty.
bool rectMeetsPolygon(const glm::dvec4& r, const std::vector<glm::dvec2>& poly) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const auto& p : poly) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  if (r.z < minX || r.x > maxX || r.w < minY || r.y > maxY) return false;
  // Separating axes: the polygon's edge normals.
  const glm::dvec2 corners[4] = {{r.x, r.y}, {r.z, r.y}, {r.z, r.w}, {r.x, r.w}};
  const size_t n = poly.size();
  glm::dvec2 inside(0.0);  // the centroid lies inside a convex polygon
  for (const auto& p : poly) inside += p / static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    const glm::dvec2 a = poly[i], b = poly[(i + 1) % n];
    const glm::dvec2 normal(b.y - a.y, a.x - b.x);
    const double limit = glm::dot(normal, a);
    // The polygon lies on the centroid's side; is every corner beyond?
    const double side = glm::dot(normal, inside) - limit;
    bool allOut = true;
    for (const auto& c : corners) {
      // The product is negative when the corner and the centroid lie on opposite sides, whichever
      // way round the polygon runs: a side of 5 and a corner at -2 give -10. A degenerate edge
      // gives 0 and separates nothing.
      if ((glm::dot(normal, c) - limit) * side >= 0) allOut = false;
    }
    if (allOut) return false;
  }
  return true;
}

// Makes the folders above the last slash and not the last part, which is the file: "/a/b/c.tile"
// makes "/a" and "/a/b". Starting at 1 passes over the root's slash.
bool makeFolders(const std::string& path) {
  for (size_t at = 1; at < path.size(); ++at) {
    if (path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

// Walks the tile tree from level 0 with an explicit stack, in three copies of the world so that a
// view across the date line finds tiles on both sides. A tile out of sight is dropped with
// everything below it; one that looks too large is replaced by its four children. When maxCount or
// the visit limit is reached, the result holds what was found so far.
std::vector<VisibleTile> selectTiles(View& view, int minZoom, int maxZoom, size_t maxCount) {
  std::vector<VisibleTile> out;
  const double maxDistance = view.getCameraDistance() * 60.0;
  const std::vector<glm::dvec2> ground = view.visibleGround(maxDistance);
  if (ground.empty()) return out;
  const glm::dvec3 eye = view.getEye();
  const glm::dvec3 centre = view.getPosition();
  // Focal length in pixels: a length s at distance d spans about s / d * focal pixels on screen.
  const double focal = 0.5 * view.getHeight() / std::tan(0.5 * View::FIELD_OF_VIEW);
  // Finer while a tile's pixels would be stretched by more than √2.
  const double threshold = View::TILE_PIXELS * 1.41421356;

  struct tItem {
    TileID id;
    int world;
  };
  // Whatever the caller asks, levels stay inside the tile grid, and the walk
  // stops after a bounded number of tiles even when none of them is kept.
  minZoom = std::clamp(minZoom, 0, MAX_TILE_ZOOM);
  maxZoom = std::clamp(maxZoom, minZoom, MAX_TILE_ZOOM);
  // At least 64 * 16 = 1024 visits, even for a tiny maxCount.
  size_t visits = 64 * std::max<size_t>(maxCount, 16);
  std::vector<tItem> stack;
  for (int w = -1; w <= 1; ++w) stack.push_back({{0, 0, 0}, w});
  while (!stack.empty() && out.size() < maxCount && visits-- > 0) {
    const tItem item = stack.back();
    stack.pop_back();
    glm::dvec4 b = MapProjection::tileBounds(item.id);
    const double shift = item.world * s_dC - centre.x;
    glm::dvec4 rect(b.x + shift, b.y - centre.y, b.z + shift, b.w - centre.y);
    if (!rectMeetsPolygon(rect, ground)) continue;
    // The distance is taken to the tile's point nearest the eye, so a large tile that reaches
    // under the camera is judged by its closest part and gets divided.
    const glm::dvec2 nearest(std::clamp(eye.x, rect.x, rect.z), std::clamp(eye.y, rect.y, rect.w));
    const double dist = glm::length(glm::dvec3(nearest - glm::dvec2(eye), -eye.z));
    // A tile 1000 m wide at 2000 m with a focal length of 800 spans 400 pixels.
    const double pixels = (rect.z - rect.x) / dist * focal;
    if (item.id.z < maxZoom && (pixels > threshold || item.id.z < minZoom)) {
      for (int k = 0; k < 4; ++k) {
        // The low bit of k picks the column and the high bit the row: for k = 3, tile (1, 0) of
        // level 1 gives (3, 1) of level 2.
        stack.push_back({{item.id.x * 2 + (k & 1), item.id.y * 2 + (k >> 1), item.id.z + 1}, item.world});
      }
      continue;
    }
    if (item.id.z >= minZoom) out.push_back({item.id, item.world});
  }
  // Nearest the centre first, the order in which update asks for tiles. Squared distances sort the
  // same, so no root is taken.
  std::sort(out.begin(), out.end(), [&](const VisibleTile& a, const VisibleTile& b) {
    auto d = [&](const VisibleTile& t) {
      const glm::dvec4 r = MapProjection::tileBounds(t.id);
      const double x = (r.x + r.z) / 2 + t.worldOffset * s_dC - centre.x, y = (r.y + r.w) / 2 - centre.y;
      return x * x + y * y;
    };
    return d(a) < d(b);
  });
  return out;
}

// Between the GUI thread, the worker and the URL callbacks.
struct TileManager::Shared {
  struct tJob {
    TileID id;
    uint64_t generation;
    std::string path;        // read this file, or
    std::vector<char> data;  // decode these bytes
    const char* error = nullptr;
    long status = 0;
    std::string savePath;  // where good network bytes go on disk
  };
  struct tResult {
    TileID id;
    uint64_t generation;
    bool ok;
    Image image;
    bool busy = false;  // not decoded for want of room: asked again later
  };
  Platform* platform;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<tJob> jobs;
  std::vector<tResult> results;
  bool stop = false;
  std::string sourceName;
  double lastNetworkLog = -1e9;
  size_t quietNetworkErrors = 0;
  size_t waitingBytes = 0;  // bodies of the jobs not yet decoded
  size_t peakWaiting = 0;

  // Takes a job from update's thread or from a URL callback on whatever thread it runs. Bodies
  // waiting to be decoded are bounded by MAX_WAITING_BYTES; one that does not fit is thrown away
  // and answered with a busy result.
  void push(tJob&& job) {
    bool busy = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stop) return;
      const size_t n = job.data.size();
      // A body is always let in when no bytes wait, since one larger than the whole bound could
      // otherwise never be decoded. A job that names a file has no bytes yet and passes too.
      if (n > 0 && waitingBytes > 0 && waitingBytes + n > MAX_WAITING_BYTES) {
        busy = true;
        results.push_back({job.id, job.generation, false, {}, true});
      } else {
        waitingBytes += n;
        peakWaiting = std::max(peakWaiting, waitingBytes);
        jobs.push_back(std::move(job));
      }
    }
    if (busy) {
      // No worker will announce a busy result, so the frame that collects it is asked for here.
      platform->requestRender();
    } else {
      cv.notify_one();
    }
  }
  void run();
  void work(tJob& job);
};

// Runs on the worker and holds the mutex just to copy the name and to post the result, so a slow
// read or decode does not hold up update.
void TileManager::Shared::work(tJob& job) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    name = sourceName;
  }
  const TileID& t = job.id;
  tResult result{t, job.generation, false, {}};
  // Taken before a file is read into job.data: push never counted those bytes, and subtracting
  // them below would wrap waitingBytes round.
  const size_t waiting = job.data.size();
  if (!job.path.empty()) {
    const char* why = nullptr;
    readRegularFile(job.path, s_uMaxTileFile, job.data, why);
  }
  if (job.error) {
    // Offline, every tile fails the same way: one line every half minute.
    const double now = nowSeconds();
    // The log time and the error count are used by the worker alone and need no lock.
    if (now - lastNetworkLog >= 30.0) {
      logMsg("Tiles: tile %d/%d/%d of '%s' failed: %s (HTTP %ld); %zu more failures since the last report", t.z, t.x,
             t.y, name.c_str(), job.error, job.status, quietNetworkErrors);
      lastNetworkLog = now;
      quietNetworkErrors = 0;
    } else {
      ++quietNetworkErrors;
    }
  } else {
    std::string why;
    result.ok = decodeImage(job.data.data(), job.data.size(), result.image, why);
    // Done before the image is posted, so that it fits the room update reserves for a tile on its
    // way.
    if (result.ok) shrinkImage(result.image, MAX_KEPT_SIDE);
    if (!result.ok) {
      logMsg("Tiles: tile %d/%d/%d of '%s' skipped: %zu bytes that do not decode: %s", t.z, t.x, t.y, name.c_str(),
             job.data.size(), why.c_str());
      // path is set just for files of the disk cache, so this removes a spoilt copy and never a
      // source's own file; the next request then goes to the source.
      if (!job.path.empty()) std::remove(job.path.c_str());
    } else if (!job.savePath.empty() && makeFolders(job.savePath)) {
      // Written under another name and then renamed, so a reader never finds half a tile under the
      // real one.
      const std::string tmp = job.savePath + ".part";
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(job.data.data(), static_cast<std::streamsize>(job.data.size()));
      out.close();
      // Tested after close, so a failure to flush the last bytes counts as well.
      if (!out || std::rename(tmp.c_str(), job.savePath.c_str()) != 0) std::remove(tmp.c_str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Given back after decoding, so the bound includes the body being worked on.
    waitingBytes -= waiting;
    results.push_back(std::move(result));
  }
  platform->requestRender();
}

void TileManager::Shared::run() {
  for (;;) {
    tJob job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return stop || !jobs.empty(); });
      // Tested before the queue is looked at: on stop the jobs still waiting are dropped, and the
      // destructor waits for the current one at most.
      if (stop) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    work(job);
  }
}

// The byte limit is raised to eight tiles of the largest kept size, because update asks for a tile
// only if a full tile's room is free. The worker starts in the body, once m_shared exists, and
// holds its own reference to it.
TileManager::TileManager(Platform& platform, std::string cacheFolder, size_t maxCachedBytes)
    : m_platform(platform),
      m_cacheFolder(std::move(cacheFolder)),
      m_maxBytes(std::max(maxCachedBytes, 8 * bytesPerTile(MAX_KEPT_SIDE))),
      m_shared(std::make_shared<Shared>()) {
  m_shared->platform = &platform;
  m_worker = std::thread([shared = m_shared] {
    setCurrentThreadPriority(0);
    shared->run();
  });
}

TileManager::~TileManager() {
  for (auto& [id, handle] : m_inFlight) {
    if (handle) m_platform.cancelUrlRequest(handle);
  }
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Set under the mutex: otherwise it could fall between the worker's test and its sleep, the
    // notify would be lost, and join would wait forever.
    m_shared->stop = true;
  }
  m_shared->cv.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

// Forgets everything that belongs to the old source, including the waits of failed tiles. No GL
// call is made here: textures are queued for uploadTextures.
void TileManager::setSource(std::optional<TileSourceInfo> source) {
  for (auto& [id, handle] : m_inFlight) {
    // Handle 0 stands for a tile read from the disk cache, which has no request to cancel.
    if (handle) m_platform.cancelUrlRequest(handle);
  }
  m_inFlight.clear();
  m_failedUntil.clear();
  for (auto& [id, e] : m_cache) {
    if (e.texture) m_deadTextures.push_back(e.texture);
  }
  m_cache.clear();
  m_bytes = 0;
  m_draw.clear();
  m_source = std::move(source);
  // Results of the old source that are still to come carry the old number, and update drops them.
  ++m_generation;
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->sourceName = m_source ? m_source->name : "";
}

// Needs a source to be set. A tile in the disk cache goes straight to the worker; otherwise the
// URL callback passes the bytes on, with savePath telling the worker where to keep them. savePath
// stays empty for sources on disk or without a cache folder.
void TileManager::request(const TileID& id, double now) {
  const TileSourceInfo& src = *m_source;
  std::string savePath;
  if (!src.isFile && !m_cacheFolder.empty()) {
    savePath = m_cacheFolder + "/" + src.cacheId + "/" + std::to_string(id.z) + "/" + std::to_string(id.x) + "/" +
               std::to_string(id.y) + ".tile";
    struct stat st;
    if (stat(savePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      m_inFlight[id] = 0;
      Shared::tJob job{id, m_generation, savePath, {}, nullptr, 0, {}};
      m_shared->push(std::move(job));
      return;
    }
  }
  m_inFlight[id] = 0;
  // The callback holds a weak pointer, so an answer that comes after the manager has gone finds
  // nothing and returns.
  std::weak_ptr<Shared> weak = m_shared;
  const uint64_t generation = m_generation;
  const UrlRequestHandle handle = m_platform.startUrlRequest(
      tileUrl(src.url, id.z, id.x, id.y), [weak, id, generation, savePath](UrlResponse&& response) {
        auto shared = weak.lock();
        if (!shared) return;
        Shared::tJob job{id,
                         generation,
                         {},
                         std::move(response.content),
                         response.error,
                         response.httpStatus,
                         response.error ? std::string() : savePath};
        shared->push(std::move(job));
      });
  // The callback may have run already (a platform that answers at once).
  auto it = m_inFlight.find(id);
  if (it != m_inFlight.end()) it->second = handle;
}

// Call it before drawing the frame: it rebuilds the draw list and m_covers. Gives true while tiles
// are on their way.
bool TileManager::update(View& view) {
  ++m_frame;
  const double now = nowSeconds();
  std::vector<Shared::tResult> results;
  size_t waiting;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Swapped out, so the mutex is not held while the results are worked through.
    results.swap(m_shared->results);
    waiting = m_shared->waitingBytes;
  }
  // The generation is compared before the erase, because a late result of the old source may have
  // the same id as a tile the new source is still waiting for.
  for (Shared::tResult& r : results) {
    // A tile no longer asked for (cancelled, or of an earlier source) is dropped:
    // its room among the bytes was given back when it was cancelled.
    if (r.generation != m_generation || m_inFlight.erase(r.id) == 0) continue;
    if (r.busy) continue;  // asked again on a later frame
    if (!r.ok) {
      m_failedUntil[r.id] = now + s_dRetrySeconds;
      continue;
    }
    Entry& e = m_cache[r.id];
    if (e.texture) m_deadTextures.push_back(e.texture);
    // A width above 0 means that the entry held an image before, whose bytes must leave the count
    // before the new ones are added.
    if (e.width > 0) m_bytes -= entryBytes(e);
    e.texture = 0;
    e.width = r.image.width;
    e.height = r.image.height;
    e.image = std::move(r.image);
    e.lastUsed = m_frame - 1;  // kept this frame only if the view needs it
    m_bytes += entryBytes(e);
  }
  // Once its wait is over, a tile counts as missing again.
  for (auto it = m_failedUntil.begin(); it != m_failedUntil.end();) {
    it = it->second <= now ? m_failedUntil.erase(it) : std::next(it);
  }

  m_draw.clear();
  m_covers = true;
  if (!m_source) {
    m_covers = false;
    return false;
  }
  const std::vector<VisibleTile> visible = selectTiles(view, m_source->minZoom, m_source->maxZoom);
  if (visible.empty()) m_covers = false;
  std::map<TileID, bool> needed;
  std::vector<TileID> missing;  // nearest the centre first
  const glm::dvec3 centre = view.getPosition();
  for (const VisibleTile& v : visible) {
    needed[v.id] = true;
    const glm::dvec4 b = MapProjection::tileBounds(v.id);
    const double shift = v.worldOffset * s_dC - centre.x;
    const glm::dvec4 rect(b.x + shift, b.y - centre.y, b.z + shift, b.w - centre.y);
    if (!m_cache.count(v.id) && !m_inFlight.count(v.id) && !m_failedUntil.count(v.id)) missing.push_back(v.id);
    // The tile itself, or the nearest cached parent's part of it.
    TileID t = v.id;
    while (!m_cache.count(t) && t.z > 0) t = t.parent();
    auto it = m_cache.find(t);
    if (it == m_cache.end()) {
      // A hole, so the basemap has to be drawn beneath. A parent that stands in for a tile leaves
      // m_covers as it is.
      m_covers = false;
      continue;
    }
    // Marks a parent that stands in as well, so evict spares it while it is drawn.
    it->second.lastUsed = m_frame;
    const int levels = v.id.z - t.z;
    const double n = std::ldexp(1.0, levels);
    // The tile's place inside the cached one, as fractions. Tile (5, 6) of level 3 drawn from (1,
    // 1) of level 1: n = 4, u0 = (5 - 4) / 4 = 0.25, v0 = (6 - 4) / 4 = 0.5, and each side is 0.25
    // long.
    const double u0 = (v.id.x - t.x * n) / n, v0 = (v.id.y - t.y * n) / n;
    m_draw.push_back({t, rect, glm::vec4(u0, v0, u0 + 1.0 / n, v0 + 1.0 / n)});
  }
  for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
    // Tiles with handle 0 cannot be withdrawn and stay until their result comes.
    if (!needed.count(it->first) && it->second != 0) {
      m_platform.cancelUrlRequest(it->second);
      it = m_inFlight.erase(it);
    } else {
      ++it;
    }
  }
  // Each tile on its way keeps room for the largest image it can become, so the
  // cache never holds more than its bytes; what the view draws now stays.
  const size_t room = bytesPerTile(MAX_KEPT_SIDE);
  // With 10 on their way and 60 missing, 38 are wanted. The inner min keeps the unsigned
  // difference from wrapping.
  const size_t wanted = std::min(missing.size(), s_uMaxInFlight - std::min(s_uMaxInFlight, m_inFlight.size()));
  const size_t reserve = (m_inFlight.size() + wanted) * room;
  // Must follow the loop over the visible tiles, which marks what this frame draws.
  evict(m_maxBytes > reserve ? m_maxBytes - reserve : 0);
  for (const TileID& id : missing) {
    // Tested again for each tile: evict may have freed less than asked, since it spares what is
    // drawn.
    if (m_inFlight.size() >= s_uMaxInFlight || m_bytes + (m_inFlight.size() + 1) * room > m_maxBytes) break;
    if (waiting >= MAX_WAITING_BYTES) break;  // the decoder is behind: no more downloads yet
    request(id, now);
  }
  return !m_inFlight.empty();
}

// Drops the least recently used tiles until the target is met. Tiles used in this frame are left
// out, so m_bytes can stay above the target.
void TileManager::evict(size_t target) {
  if (m_bytes <= target) return;
  std::vector<std::pair<uint64_t, TileID>> order;
  for (const auto& [id, e] : m_cache) {
    if (e.lastUsed != m_frame) order.emplace_back(e.lastUsed, id);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& o : order) {
    if (m_bytes <= target) break;
    auto it = m_cache.find(o.second);
    if (it->second.texture) m_deadTextures.push_back(it->second.texture);
    m_bytes -= entryBytes(it->second);
    m_cache.erase(it);
  }
}

void TileManager::uploadTextures() {
  if (!m_deadTextures.empty()) {
    glDeleteTextures(static_cast<GLsizei>(m_deadTextures.size()), m_deadTextures.data());
    m_deadTextures.clear();
  }
  for (auto& [id, e] : m_cache) {
    // Already on the GPU, or no pixels to send.
    if (e.texture || e.image.rgba.empty()) continue;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Without clamping, linear filtering would mix in the opposite edge and show seams between
    // tiles.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, e.width, e.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, e.image.rgba.data());
    e.texture = tex;
    // Frees the pixels once GL has its copy; width and height stay in the entry.
    e.image = Image();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Gives 0 for a tile that is not cached or has no texture yet, which drawTiles skips.
unsigned TileManager::texture(const TileID& id) const {
  auto it = m_cache.find(id);
  return it == m_cache.end() ? 0 : it->second.texture;
}

void TileManager::releaseTextures() {
  for (auto& [id, e] : m_cache) {
    if (e.texture) m_deadTextures.push_back(e.texture);
    e.texture = 0;
  }
  // Deletes at once rather than on the next upload, so the GL context must be current here.
  if (!m_deadTextures.empty()) glDeleteTextures(static_cast<GLsizei>(m_deadTextures.size()), m_deadTextures.data());
  m_deadTextures.clear();
}

TileManager::Stats TileManager::stats() const {
  Stats s;
  s.cached = m_cache.size();
  s.inFlight = m_inFlight.size();
  s.failed = m_failedUntil.size();
  // Adds up the entries afresh instead of copying m_bytes, so the two can be compared.
  for (const auto& [id, e] : m_cache) s.bytes += entryBytes(e);
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  s.peakWaiting = m_shared->peakWaiting;
  return s;
}

}  // namespace Tangram
