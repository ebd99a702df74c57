// Tiles, scene and basemap of the engine, without GL: fixture tiles on disk
// served by a test platform.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "basemap.h"
#include "image.h"
#include "map_impl.h"
#include "scene.h"
#include "test_platform.h"
#include "tile_manager.h"

using namespace Tangram;

namespace {

struct tFolder {
  tFolder() {
    char tmpl[] = "/tmp/tangram-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~tFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

void makeTiles(const std::string& folder, int maxZoom, int side = 256) {
  const std::string cmd = std::string("python3 ") + NORVIK_SOURCE_DIR + "/tests/tools/make_tiles.py " + folder + " " +
                          std::to_string(maxZoom) + " " + std::to_string(side);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Runs work on a thread of its own; false when it has not returned in time (the
// thread is then left behind: it owns everything it uses).
bool returnsWithin(std::function<void()> work, std::chrono::seconds limit) {
  struct tState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<tState>();
  std::thread([state, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mutex);
  return state->cv.wait_for(lock, limit, [&] { return state->done; });
}

// Resident memory of the process in bytes.
size_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool s_bSanitized = true;  // their allocators keep freed memory a while
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool s_bSanitized = true;
#else
constexpr bool s_bSanitized = false;
#endif
#else
constexpr bool s_bSanitized = false;
#endif

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs updates until pred holds or the (generous) time is up.
template <class P>
bool settle(TileManager& tiles, View& view, P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    tiles.update(view);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TileSourceInfo fileSource(const std::string& folder, int maxZoom) {
  TileSourceInfo s;
  s.name = "fixture";
  s.url = folder + "/{z}/{x}/{y}.png";
  s.maxZoom = maxZoom;
  s.isFile = true;
  s.cacheId = "fixture";
  return s;
}

// Serves http://fixture/PATH from a folder, as a tile service would; with
// oneFile set, that file for every tile.
struct tHttpPlatform : nTest::tTestPlatform {
  std::string root;
  std::string oneFile;
  int asked = 0;
  std::vector<char> oneBody;  // oneFile, read once: answers as fast as memory
  // Held requests are answered together by answerHeld(), back to back, so the
  // answers come faster than any decoder whatever the scheduler does.
  bool hold = false;
  std::vector<UrlRequestHandle> held;
  bool startUrlRequestImpl(const Url& url, UrlRequestHandle handle, UrlRequestId& id) override {
    ++asked;
    if (hold) {
      held.push_back(handle);
      return false;
    }
    UrlResponse r;
    if (!oneFile.empty() && oneBody.empty()) oneBody = readAll(oneFile);
    r.content = oneFile.empty() ? readAll(root + url.string().substr(std::string("http://fixture").size())) : oneBody;
    if (r.content.empty()) r.error = "HTTP status is not success";
    onUrlResponse(handle, std::move(r));
    return false;
  }
  void answerHeld() {
    if (oneBody.empty()) oneBody = readAll(oneFile);
    std::vector<UrlRequestHandle> handles;
    handles.swap(held);
    std::vector<std::vector<char>> bodies(handles.size(), oneBody);
    for (size_t i = 0; i < handles.size(); ++i) {
      UrlResponse r;
      r.content = std::move(bodies[i]);
      onUrlResponse(handles[i], std::move(r));
    }
  }
};

}  // namespace

TEST(TileSelection, VisibleAreaOnlyAtTheViewsLevel) {
  View view(1024, 640);
  view.setZoom(3.0f);
  // Straight down at zoom 3 over (0, 0): 1024 × 640 pixels need 4 × 3 to 5 × 4 tiles of level 3.
  auto tiles = selectTiles(view, 0, 19);
  ASSERT_FALSE(tiles.empty());
  for (const auto& t : tiles) EXPECT_EQ(t.id.z, 3);
  EXPECT_GE(tiles.size(), 12u);
  EXPECT_LE(tiles.size(), 36u);
  // Nearest the centre first: one of the four tiles that meet at (0, 0).
  EXPECT_TRUE(tiles[0].id.x == 3 || tiles[0].id.x == 4);
  EXPECT_TRUE(tiles[0].id.y == 3 || tiles[0].id.y == 4);
  // The source's top level caps the level; tilted, the far tiles get coarser.
  for (const auto& t : selectTiles(view, 0, 2)) EXPECT_EQ(t.id.z, 2);
  view.setZoom(12.0f);
  view.setTilt(1.3f);
  tiles = selectTiles(view, 0, 19);
  int minZ = 99, maxZ = 0;
  for (const auto& t : tiles) minZ = std::min(minZ, t.id.z), maxZ = std::max(maxZ, t.id.z);
  EXPECT_GE(maxZ, 12);  // the bottom of the screen is nearer than the centre
  EXPECT_LE(maxZ, 13);
  EXPECT_LT(minZ, 10);
  EXPECT_LT(tiles.size(), 200u);
  // Across the antimeridian the tiles of both sides come, each in its own world.
  view.setTilt(0);
  view.setZoom(4.0f);
  view.setPosition(MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS - 1000.0, 0);
  bool west = false, east = false;
  for (const auto& t : selectTiles(view, 0, 19)) {
    if (t.id.x == 0 && t.worldOffset == 1) east = true;
    if (t.id.x == 15 && t.worldOffset == 0) west = true;
  }
  EXPECT_TRUE(west && east);
}

TEST(TileSelection, EveryGroundPixelOnScreenHasATile) {
  struct tCase {
    double lng, lat;
    float zoom, tiltDeg, rotation;
  };
  const tCase cases[] = {{0, 20, 2.6f, 30, 0},
                         {10, 50, 4, 0, 0},
                         {-120, 40, 7.3f, 60, 1.0f},
                         {179, -30, 5, 45, 2.5f},
                         {0, 0, 10, 78, -0.5f}};
  for (const tCase& c : cases) {
    View view(1024, 640);
    const auto m = MapProjection::lngLatToProjectedMeters({c.lng, c.lat});
    view.setPosition(m.x, m.y);
    view.setZoom(c.zoom);
    view.setTilt(c.tiltDeg * 3.14159265f / 180);
    view.setRotation(c.rotation);
    const auto tiles = selectTiles(view, 0, 19);
    for (int y = 10; y < 640; y += 50) {
      for (int x = 10; x < 1024; x += 50) {
        glm::dvec2 g;
        if (!view.screenToGroundPlane(x, y, g)) continue;
        if (glm::length(g - glm::dvec2(view.getEye())) > view.getCameraDistance() * 59) continue;
        const bool covered = std::any_of(tiles.begin(), tiles.end(), [&](const VisibleTile& t) {
          const glm::dvec4 b = MapProjection::tileBounds(t.id);
          const double shift = t.worldOffset * MapProjection::EARTH_CIRCUMFERENCE_METERS - view.getPosition().x;
          const double gx = g.x, gy = g.y + view.getPosition().y;
          return gx >= b.x + shift && gx <= b.z + shift && gy >= b.y && gy <= b.w;
        });
        EXPECT_TRUE(covered) << "view " << c.lng << "," << c.lat << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(TileSelection, SourceLevelsPastTheGridReturnAtOnce) {
  // From the scene: levels past the grid are taken into it, with a line in the log.
  nTest::takeLog();
  const auto scene = parseScene(
      "sources:\n"
      "  - {name: deep, url: 't/{z}/{x}/{y}.png', min_zoom: 23}\n"
      "  - {name: deeper, url: 't/{z}/{x}/{y}.png', min_zoom: 100, max_zoom: 100}\n"
      "  - {name: upside, url: 't/{z}/{x}/{y}.png', min_zoom: -4, max_zoom: -9}\n"
      "  - {name: plain, url: 't/{z}/{x}/{y}.png', min_zoom: 2, max_zoom: 19}\n",
      {}, "/data/scene.yaml");
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->sources.size(), 4u);
  const std::pair<int, int> levels[] = {{22, 22}, {22, 22}, {0, 0}, {2, 19}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(scene->sources[i].minZoom, levels[i].first) << scene->sources[i].name;
    EXPECT_EQ(scene->sources[i].maxZoom, levels[i].second) << scene->sources[i].name;
  }
  const auto log = nTest::takeLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("zoom levels") != std::string::npos; }),
            3);

  // Asked directly, whatever the pair and the view, the walk ends.
  const std::pair<int, int> pairs[] = {{23, 23}, {100, 100}, {23, 19}, {22, 0}, {-5, 200}, {INT_MAX, INT_MAX}};
  for (const auto& [minZ, maxZ] : pairs) {
    for (float tilt : {0.0f, 1.3f}) {
      auto view = std::make_shared<View>(1024, 640);
      view->setZoom(1.0f);
      view->setTilt(tilt);
      auto tiles = std::make_shared<std::vector<VisibleTile>>();
      ASSERT_TRUE(returnsWithin([view, tiles, minZ = minZ, maxZ = maxZ] { *tiles = selectTiles(*view, minZ, maxZ); },
                                std::chrono::seconds(30)))
          << minZ << ".." << maxZ << " tilt " << tilt;
      EXPECT_LE(tiles->size(), 400u);
      for (const auto& t : *tiles) ASSERT_TRUE(t.id.z >= 0 && t.id.z <= MAX_TILE_ZOOM) << t.id.z;
    }
  }

  // A map whose scene starts at level 23 and 100 keeps drawing frames.
  for (int minZoom : {23, 100}) {
    tFolder dir;
    std::ofstream(dir.path + "/scene.yaml") << "camera: {position: [10, 50], zoom: 3}\n"
                                               "sources:\n  - {name: deep, url: 'tiles/{z}/{x}/{y}.png', min_zoom: "
                                            << minZoom << "}\n";
    const std::string path = dir.path + "/scene.yaml";
    EXPECT_TRUE(returnsWithin(
        [path] {
          Map map(std::make_unique<nTest::tTestPlatform>());
          map.resize(800, 600);
          map.loadSceneAsync("file://" + path, true, {});
          for (int i = 0; i < 3; ++i) map.update(0.016f);
        },
        std::chrono::seconds(30)))
        << minZoom;
  }
  nTest::takeLog();
}

TEST(TileManager, FileTilesParentsAndCorruptTiles) {
  tFolder dir;
  makeTiles(dir.path, 3);
  // One tile cut short and one that is not an image at all.
  const std::string cut = dir.path + "/3/4/3.png";
  auto bytes = readAll(cut);
  std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size() / 2);
  std::ofstream(dir.path + "/3/3/3.png", std::ios::trunc) << "<html>not found</html>";
  nTest::takeLog();

  nTest::tTestPlatform platform;
  TileManager tiles(platform, "");
  View view(1024, 640);
  view.setZoom(2.0f);
  const auto ll = MapProjection::lngLatToProjectedMeters({0.0, 20.0});
  view.setPosition(ll.x, ll.y);
  tiles.setSource(fileSource(dir.path, 3));
  ASSERT_TRUE(settle(tiles, view, [&] { return tiles.stats().inFlight == 0 && tiles.coversView(); }));
  EXPECT_EQ(tiles.stats().failed, 0u);
  const size_t level2 = tiles.stats().cached;

  // Zoomed in: level-3 tiles replace them; the two bad ones are skipped and logged,
  // and their parent's quarter is drawn in their place.
  view.setZoom(3.0f);
  ASSERT_TRUE(settle(tiles, view, [&] { return tiles.stats().inFlight == 0; }));
  EXPECT_FALSE(tiles.isCached({4, 3, 3}));
  EXPECT_FALSE(tiles.isCached({3, 3, 3}));
  EXPECT_EQ(tiles.stats().failed, 2u);
  EXPECT_GT(tiles.stats().cached, level2);
  const auto log = nTest::takeLog();
  auto logged = [&](const std::string& what) {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  EXPECT_EQ(logged("tile 3/4/3 of 'fixture' skipped"), 1);
  EXPECT_EQ(logged("tile 3/3/3 of 'fixture' skipped"), 1);
  bool parentDrawn = false;
  for (const DrawTile& d : tiles.drawList()) {
    EXPECT_NE(d.source, (TileID{4, 3, 3}));
    if (d.source == TileID{2, 1, 2} && d.uv == glm::vec4(0.0f, 0.5f, 0.5f, 1.0f)) parentDrawn = true;
  }
  EXPECT_TRUE(parentDrawn);
  EXPECT_TRUE(tiles.coversView());
}

TEST(Scene, KeyUpdateColoursCameraAndSources) {
  nTest::takeLog();
  const std::string text =
      "global: {sdk_mapzen_api_key: ''}\n"
      "camera: {position: [12.5, 41.9], zoom: 6, tilt: 45, rotation: 90}\n"
      "colors: {background: '#102030', land: '#aabbccdd', coast: 'blue'}\n"
      "sources:\n"
      "  - {name: keyed, url: 'https://t.example/{z}/{x}/{y}.png?k={global.sdk_mapzen_api_key}', max_zoom: 18}\n"
      "  - {name: local, url: 'tiles/{z}/{x}/{y}.png', max_zoom: 30}\n"
      "  - {name: broken, url: 'https://t.example/tile.png'}\n";
  struct tCase {
    std::string key;
    bool keyedOn;
    std::string url;
  };
  const tCase cases[] = {
      {"", false, ""},
      {"abcDEF_123-xyz", true, "https://t.example/{z}/{x}/{y}.png?k=abcDEF_123-xyz"},
      {"a&b=c d/é", true, "https://t.example/{z}/{x}/{y}.png?k=a%26b%3Dc%20d%2F%C3%A9"},  // cannot change the URL
      {"123", true, "https://t.example/{z}/{x}/{y}.png?k=123"},
  };
  for (const tCase& c : cases) {
    auto scene = parseScene(text, {{"global.sdk_mapzen_api_key", c.key}}, "file:///data/tangram/scene.yaml");
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->sources.size(), c.keyedOn ? 2u : 1u) << c.key;
    if (c.keyedOn) {
      EXPECT_EQ(scene->sources[0].url, c.url);
      EXPECT_FALSE(scene->sources[0].isFile);
    }
    const TileSourceInfo& local = scene->sources.back();
    EXPECT_EQ(local.url, "file:///data/tangram/tiles/{z}/{x}/{y}.png");
    EXPECT_TRUE(local.isFile);
    EXPECT_EQ(local.maxZoom, 22);
    EXPECT_EQ(scene->background, glm::vec4(0x10 / 255.f, 0x20 / 255.f, 0x30 / 255.f, 1.f));
    EXPECT_NEAR(scene->land.a, 0xdd / 255.f, 1e-6);
    ASSERT_TRUE(scene->camera);
    EXPECT_NEAR(scene->camera->tilt, M_PI / 4, 1e-6);
    EXPECT_NEAR(scene->camera->rotation, M_PI / 2, 1e-6);
    EXPECT_DOUBLE_EQ(scene->camera->longitude, 12.5);
    // The disk cache is named without the key.
    if (c.keyedOn) {
      EXPECT_EQ(scene->sources[0].cacheId.find(c.key), std::string::npos);
    }
  }
  const auto log = nTest::takeLog();
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("abcDEF"), std::string::npos) << line;  // the key is never logged
  }
  auto logged = [&](const std::string& what) {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  EXPECT_EQ(logged("tile source 'keyed' is off: global.sdk_mapzen_api_key is empty"), 1);
  EXPECT_EQ(logged("tile source 'broken' has no {z}/{x}/{y} URL"), 4);
  EXPECT_EQ(logged("colour 'coast'"), 4);

  // Broken scenes are logged, never thrown.
  for (const char* bad : {"camera: [1, 2\n", "- just\n- a list\n", "camera: {position: [a, b]}\nsources: 7\n"}) {
    EXPECT_NO_THROW(parseScene(bad, {}, "scene.yaml")) << bad;
  }
  EXPECT_FALSE(parseScene("camera: [1, 2\n", {}, "scene.yaml"));
  EXPECT_FALSE(nTest::takeLog().empty());
  EXPECT_EQ(tileUrl("https://h/{z}/{x}/{y}.png?{q}", 3, 5, 7), "https://h/3/5/7.png?{q}");
}

TEST(Scene, MapLoadsTheSceneAndItsCamera) {
  tFolder dir;
  std::ofstream(dir.path + "/scene.yaml") << "camera: {position: [-3.7, 40.4], zoom: 7.5}\n";
  auto map = std::make_unique<Map>(std::make_unique<nTest::tTestPlatform>());
  map->resize(800, 600);
  map->loadSceneAsync("file://" + dir.path + "/scene.yaml", true, {});
  map->update(0.0f);
  const CameraPosition c = map->getCameraPosition();
  EXPECT_NEAR(c.longitude, -3.7, 1e-9);
  EXPECT_NEAR(c.latitude, 40.4, 1e-9);
  EXPECT_FLOAT_EQ(c.zoom, 7.5f);
  // A missing scene is logged and leaves the map as it is.
  nTest::takeLog();
  map->loadSceneAsync("file://" + dir.path + "/missing.yaml", true, {});
  map->update(0.0f);
  EXPECT_FLOAT_EQ(map->getZoom(), 7.5f);
  auto log = nTest::takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Scene: cannot load"), std::string::npos);
  // So is one past the size of any scene, without being parsed.
  {
    std::ofstream big(dir.path + "/big.yaml");
    big << "camera: {position: [1, 2], zoom: 3}\n";
    for (size_t i = 0; i < Map::Impl::MAX_SCENE_BYTES / 16; ++i) big << "k" << i << ": [1, 2, 3]\n";
  }
  map->loadSceneAsync("file://" + dir.path + "/big.yaml", true, {});
  map->update(0.0f);
  EXPECT_FLOAT_EQ(map->getZoom(), 7.5f);
  log = nTest::takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("more than a scene"), std::string::npos);
}

// Holds every request until answer(): a scene read late, as on a busy machine.
struct tHeldPlatform : nTest::tTestPlatform {
  std::vector<std::pair<std::string, UrlRequestHandle>> held;
  bool startUrlRequestImpl(const Url& url, UrlRequestHandle handle, UrlRequestId& id) override {
    held.emplace_back(url.filePath(), handle);
    return false;
  }
  void answer(size_t i) {
    UrlResponse r;
    r.content = readAll(held[i].first);
    if (r.content.empty()) r.error = "cannot read file";
    onUrlResponse(held[i].second, std::move(r));
  }
};

TEST(Scene, LoadingLastsUntilTheSceneIsAppliedOrRefused) {
  tFolder dir;
  std::ofstream(dir.path + "/first.yaml") << "camera: {position: [10.0, 50.0], zoom: 7.5}\n";
  std::ofstream(dir.path + "/second.yaml") << "camera: {position: [-3.7, 40.4], zoom: 5}\n";
  auto owned = std::make_unique<tHeldPlatform>();
  tHeldPlatform& platform = *owned;
  Map map(std::move(owned));
  map.resize(800, 600);
  EXPECT_FALSE(map.isLoadingScene());

  map.loadSceneAsync("file://" + dir.path + "/first.yaml", true, {});
  map.update(0.0f);
  EXPECT_TRUE(map.isLoadingScene()) << "not read yet";
  platform.answer(0);
  EXPECT_TRUE(map.isLoadingScene()) << "read, not yet applied";
  map.update(0.0f);
  EXPECT_FALSE(map.isLoadingScene());
  EXPECT_FLOAT_EQ(map.getZoom(), 7.5f);

  // A newer load overtakes an older one: the older answer neither applies nor ends it.
  map.loadSceneAsync("file://" + dir.path + "/first.yaml", true, {});
  map.loadSceneAsync("file://" + dir.path + "/second.yaml", true, {});
  platform.answer(1);
  map.update(0.0f);
  EXPECT_TRUE(map.isLoadingScene());
  platform.answer(2);
  map.update(0.0f);
  EXPECT_FALSE(map.isLoadingScene());
  EXPECT_FLOAT_EQ(map.getZoom(), 5.0f);

  // A scene that cannot be read or parsed ends the loading too, and is logged.
  nTest::takeLog();
  map.loadSceneAsync("file://" + dir.path + "/missing.yaml", true, {});
  platform.answer(3);
  EXPECT_FALSE(map.isLoadingScene());
  std::ofstream(dir.path + "/bad.yaml") << "camera: [1, 2\n";
  map.loadSceneAsync("file://" + dir.path + "/bad.yaml", true, {});
  platform.answer(4);
  EXPECT_FALSE(map.isLoadingScene());
  EXPECT_EQ(nTest::takeLog().size(), 2u);
  EXPECT_FLOAT_EQ(map.getZoom(), 5.0f);
}

TEST(Basemap, BuiltInWorldAndDamagedCopies) {
  const BasemapData& coarse = worldBasemap(BasemapDetail::coarse);
  EXPECT_GT(coarse.land.size(), 10000u);
  const BasemapData& world = worldBasemap(BasemapDetail::fine);
  EXPECT_GT(world.land.size(), 100000u);
  EXPECT_EQ(world.land.size() % 3, 0u);
  EXPECT_GT(world.coast.size(), 50000u);
  EXPECT_GT(world.borders.size(), 10000u);
  for (const auto& v : world.land) {
    ASSERT_LE(std::abs(v.x), MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS * 1.0001);
    ASSERT_LE(std::abs(v.y), MapProjection::EARTH_HALF_CIRCUMFERENCE_METERS * 1.0001);
  }
  const auto asset = readAll(std::string(NORVIK_SOURCE_DIR) + "/assets/tangram/world-basemap-50m.bin");
  const auto* bytes = reinterpret_cast<const unsigned char*>(asset.data());
  BasemapData copy;
  std::string why;
  ASSERT_TRUE(decodeBasemap(bytes, asset.size(), copy, why)) << why;
  EXPECT_EQ(copy.land.size(), world.land.size());
  for (size_t cut : {size_t(0), size_t(7), size_t(12), asset.size() / 2, asset.size() - 1}) {
    EXPECT_FALSE(decodeBasemap(bytes, cut, copy, why)) << cut;
    EXPECT_FALSE(why.empty());
  }
  std::vector<unsigned char> flipped(bytes, bytes + asset.size());
  flipped[100] ^= 0x55;
  EXPECT_FALSE(decodeBasemap(flipped.data(), flipped.size(), copy, why));

  // Sorted into cells, every primitive stays whole and inside its cell's bounds.
  const BasemapChunks chunks = chunkBasemap(coarse.land, 3);
  EXPECT_EQ(chunks.vertices.size(), coarse.land.size());
  size_t total = 0;
  for (const auto& r : chunks.ranges) {
    EXPECT_EQ(r.first % 3, 0);
    EXPECT_EQ(r.count % 3, 0);
    total += r.count;
    for (int i = r.first; i < r.first + r.count; ++i) {
      const glm::vec2 v = chunks.vertices[i];
      ASSERT_TRUE(v.x >= r.bounds.x && v.x <= r.bounds.z && v.y >= r.bounds.y && v.y <= r.bounds.w);
    }
  }
  EXPECT_EQ(total, coarse.land.size());
}

TEST(TileManager, DiskCacheServesTilesWithoutTheNetwork) {
  tFolder dir;
  makeTiles(dir.path + "/server", 2);
  TileSourceInfo src;
  src.name = "web";
  src.url = "http://fixture/{z}/{x}/{y}.png";
  src.cacheId = "0123abcd";
  src.maxZoom = 2;
  View view(600, 400);
  view.setZoom(2.0f);
  size_t cached = 0;
  {
    tHttpPlatform platform;
    platform.root = dir.path + "/server";
    TileManager tiles(platform, dir.path + "/cache");
    tiles.setSource(src);
    ASSERT_TRUE(settle(tiles, view, [&] { return tiles.stats().inFlight == 0 && tiles.coversView(); }));
    cached = tiles.stats().cached;
    EXPECT_EQ(platform.asked, static_cast<int>(cached));
  }
  struct stat st;
  EXPECT_EQ(stat((dir.path + "/cache/0123abcd/2/1/1.tile").c_str(), &st), 0);
  tHttpPlatform offline;  // serves nothing now
  offline.root = dir.path + "/gone";
  TileManager tiles(offline, dir.path + "/cache");
  tiles.setSource(src);
  ASSERT_TRUE(settle(tiles, view, [&] { return tiles.stats().inFlight == 0 && tiles.coversView(); }));
  EXPECT_EQ(tiles.stats().cached, cached);
  EXPECT_EQ(offline.asked, 0);
}

TEST(TileManager, CacheHoldsItsBytesWhilePanningAcrossAContinent) {
  tFolder dir;
  makeTiles(dir.path, 0);
  tHttpPlatform platform;
  platform.oneFile = dir.path + "/0/0/0.png";
  const size_t budget = 40 * TileManager::bytesPerTile(256);
  TileManager tiles(platform, "", budget);
  TileSourceInfo src;
  src.name = "web";
  src.url = "http://fixture/{z}/{x}/{y}.png";
  tiles.setSource(src);
  View view(800, 500);
  view.setZoom(6.0f);
  size_t most = 0;
  // From Lisbon to Moscow.
  for (int step = 0; step <= 40; ++step) {
    const double lng = -9.1 + (37.6 + 9.1) * step / 40, lat = 38.7 + (55.7 - 38.7) * step / 40;
    const auto m = MapProjection::lngLatToProjectedMeters({lng, lat});
    view.setPosition(m.x, m.y);
    settle(tiles, view, [&] {
      EXPECT_LE(tiles.stats().bytes, budget);
      return tiles.stats().inFlight == 0;
    });
    most = std::max(most, tiles.stats().cached);
    EXPECT_TRUE(tiles.coversView()) << step;
  }
  EXPECT_LE(tiles.stats().bytes, budget);
  EXPECT_GE(most, 16u);  // more than one view's tiles are kept
}

TEST(TileManager, MemoryStaysUnderItsBudgetOverLargeTiles) {
  // 2048 x 2048 tiles, 16 MiB each once decoded, while the view zooms in from
  // level 4 to 13 and pans: the cache keeps them at the side they are drawn at
  // and holds its bytes, and the process does not grow with the tiles seen.
  tFolder dir;
  makeTiles(dir.path, 0, 2048);
  tHttpPlatform platform;
  platform.oneFile = dir.path + "/0/0/0.png";
  const size_t budget = size_t(24) << 20;
  TileManager tiles(platform, "", budget);
  TileSourceInfo src;
  src.name = "big";
  src.url = "http://fixture/{z}/{x}/{y}.png";
  tiles.setSource(src);
  View view(400, 300);
  const size_t before = residentBytes();
  size_t most = 0, mostResident = 0;
  int steps = 0;
  // Three quarters of a level at a time, moving east as it goes.
  for (int step = 0; step <= 12; ++step, ++steps) {
    const auto m = MapProjection::lngLatToProjectedMeters({10.0 + step * 0.6, 50.0 - step * 0.2});
    view.setPosition(m.x, m.y);
    view.setZoom(4.0f + step * 0.75f);
    ASSERT_TRUE(settle(tiles, view, [&] {
      most = std::max(most, tiles.stats().bytes);
      return tiles.stats().inFlight == 0;
    })) << step;
    EXPECT_TRUE(tiles.coversView()) << step;
    mostResident = std::max(mostResident, residentBytes());
  }
  EXPECT_LE(most, budget);
  EXPECT_GT(tiles.stats().cached, 4u);
  EXPECT_LE(tiles.stats().bytes, tiles.stats().cached * TileManager::bytesPerTile(MAX_KEPT_SIDE));
  // Without the bound the tiles seen here alone take well over a gigabyte.
  if (!s_bSanitized) {
    EXPECT_LT(mostResident, before + (size_t(256) << 20)) << steps << " views";
  }
}

TEST(TileManager, DownloadsWaitingForTheDecoderStayBounded) {
  // Every tile a 1024 x 1024 PNG of noise (4 MiB that do not compress), the
  // answers of a frame's requests coming back to back, far faster than the
  // decoder takes them. What waits for the decoder stays bounded; tiles turned
  // back for want of room are asked again.
  tFolder dir;
  const std::string png = dir.path + "/noise.png";
  ASSERT_EQ(std::system(("python3 -c \"import os, struct, zlib, sys\n"
                         "def chunk(k, d):\n"
                         "    return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
                         "raw = b''.join(b'\\0' + os.urandom(1024 * 4) for _ in range(1024))\n"
                         "ihdr = struct.pack('>IIBBBBB', 1024, 1024, 8, 6, 0, 0, 0)\n"
                         "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + "
                         "chunk(b'IDAT', zlib.compress(raw, 1)) + chunk(b'IEND', b''))\" " +
                         png)
                            .c_str()),
            0);
  tHttpPlatform platform;
  platform.oneFile = png;
  platform.hold = true;
  TileManager tiles(platform, "");
  TileSourceInfo src;
  src.name = "noise";
  src.url = "http://fixture/{z}/{x}/{y}.png";
  tiles.setSource(src);
  View view(1024, 640);
  view.setZoom(4.0f);
  const size_t visible = selectTiles(view, 0, 19).size();
  ASSERT_GT(visible, 20u);
  ASSERT_TRUE(settle(tiles, view, [&] {
        platform.answerHeld();
        return tiles.stats().inFlight == 0 && tiles.coversView();
      },
      std::chrono::seconds(240)));  // a sanitizer build on a busy machine decodes slowly
  EXPECT_EQ(tiles.stats().cached, visible);
  EXPECT_EQ(tiles.stats().failed, 0u);
  EXPECT_LE(tiles.stats().peakWaiting, TileManager::MAX_WAITING_BYTES);
  EXPECT_GT(platform.asked, static_cast<int>(visible));
}

TEST(TileImage, LargeImagesAreKeptAtTheDrawnSide) {
  struct tCase {
    int w, h, keptW, keptH;
  };
  const tCase cases[] = {{2048, 2048, 512, 512}, {1024, 512, 512, 256}, {512, 512, 512, 512},
                         {1000, 30, 500, 15},    {2048, 1, 512, 1},     {256, 256, 256, 256}};
  for (const tCase& c : cases) {
    Image image;
    image.width = c.w;
    image.height = c.h;
    image.rgba.resize(static_cast<size_t>(c.w) * c.h * 4);
    // Left half black, right half white; alpha from the row.
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        uint8_t* p = &image.rgba[(static_cast<size_t>(y) * c.w + x) * 4];
        p[0] = p[1] = p[2] = x < c.w / 2 ? 0 : 255;
        p[3] = 200;
      }
    }
    shrinkImage(image, MAX_KEPT_SIDE);
    EXPECT_EQ(image.width, c.keptW) << c.w << "x" << c.h;
    EXPECT_EQ(image.height, c.keptH) << c.w << "x" << c.h;
    ASSERT_EQ(image.rgba.size(), static_cast<size_t>(image.width) * image.height * 4);
    EXPECT_EQ(image.rgba[0], 0);
    EXPECT_EQ(image.rgba[image.rgba.size() - 4], 255);
    EXPECT_EQ(image.rgba[3], 200);
  }
}
